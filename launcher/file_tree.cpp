#include "file_tree.h"

#include <windows.h>

#include <iterator>
#include <optional>
#include <vector>

#include "environment.h"

namespace fs = std::filesystem;

namespace file_tree {
namespace {

DWORD Attributes(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

std::error_code LastError() { return std::error_code((int)GetLastError(), std::system_category()); }

// An entry of a folder's listing.
struct Listed {
  std::wstring name;
  DWORD attributes = 0;
  uint64_t size = 0;
};

// Lists a folder's entries (without "." and ".."), given in extended-length form. opened, when
// given, tells whether the folder could be opened at all. What was listed before a listing
// broke off is in out.
bool List(const std::wstring& folder, std::vector<Listed>& out, std::error_code& ec, bool* opened = nullptr) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (opened) *opened = find != INVALID_HANDLE_VALUE;
  if (find == INVALID_HANDLE_VALUE) {
    ec = LastError();
    return false;
  }
  do {
    if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
    out.push_back({data.cFileName, data.dwFileAttributes, ((uint64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow});
  } while (FindNextFileW(find, &data));
  DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) {
    ec = std::error_code((int)error, std::system_category());
    return false;
  }
  return true;
}

// A folder a walk is in: its listing, the next entry to take, and the length its path has in
// the walk's path text. The walks keep these on the heap, one per level from the root down,
// so a tree of any depth takes no more stack than a flat one.
struct Level {
  std::vector<Listed> entries;
  size_t next = 0;
  size_t path_size = 0;
  size_t long_size = 0;  // Walk's second path text
  DWORD attributes = 0;  // RemoveAll: the folder's own
  bool ok = true;        // RemoveAll: everything below it so far is gone
};

void Enter(std::wstring& path, const std::wstring& name) {
  path += L'\\';
  path += name;
}

bool Gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// One delete call under the retry rule; true when the entry is gone.
bool DeleteWithRetries(const std::wstring& path, bool folder, const RemoveOptions& options, DWORD& error) {
  for (int attempt = 1;; ++attempt) {
    if (folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) return true;
    error = GetLastError();
    if (Gone(error)) return true;
    if (options.attempts > 1) Sleep(100 * attempt);
    if (attempt >= options.attempts) return false;
  }
}

// Removes the entry at path (extended-length form) and everything under it, deepest first. A
// folder's entries are removed in listing order, each with everything under it, before the
// folder itself.
bool RemoveTree(std::wstring path, std::error_code& ec, const RemoveOptions& options) {
  auto fail = [&](DWORD error) {
    if (!ec) ec = std::error_code((int)error, std::system_category());
    if (options.first_failure && options.first_failure->empty()) *options.first_failure = path;
    return false;
  };
  // Removes the entry at path once nothing is left under it.
  auto remove = [&](DWORD attributes) {
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    // A link to a folder is removed as a folder entry; its target is never entered.
    DWORD error = 0;
    if (!DeleteWithRetries(path, folder, options, error)) return fail(error);
    if (!folder && !link && options.file_removed) options.file_removed();
    return true;
  };
  std::vector<Level> levels;
  // Starts on the entry at path: a real folder becomes the deepest level, anything else is
  // removed at once (its result given).
  auto start = [&]() -> std::optional<bool> {
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      return Gone(error) || fail(error);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      Level level;
      level.path_size = path.size();
      level.attributes = attributes;
      std::error_code list_error;
      level.ok = List(path, level.entries, list_error) || fail(list_error.value());
      levels.push_back(std::move(level));
      return std::nullopt;
    }
    return remove(attributes);
  };

  std::optional<bool> finished = start();  // the result of the entry just done with
  while (!levels.empty()) {
    Level& level = levels.back();
    if (finished) level.ok = *finished && level.ok;
    path.resize(level.path_size);
    if (level.next < level.entries.size()) {
      Enter(path, level.entries[level.next++].name);
      finished = start();
      continue;
    }
    // What stayed below keeps the folder; the failure is reported at the deepest entry.
    const bool emptied = level.ok;
    const DWORD attributes = level.attributes;
    levels.pop_back();
    finished = emptied && remove(attributes);
  }
  return *finished;
}

// Whether a walk goes on after a folder's listing failed: only when the folder couldn't be
// opened at all, is not the walk's root, and such folders are skipped. A listing that broke
// off part-way ends the walk.
bool WalkGoesOn(bool opened, bool root, Unopenable unopenable) {
  return !opened && !root && unopenable == Unopenable::Skip;
}

}  // namespace

bool IsLink(const fs::path& path) {
  DWORD attributes = Attributes(ExtendedLengthPath(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

fs::path FirstLinkBetween(const fs::path& folder, const fs::path& entry) {
  fs::path below = entry.lexically_normal().lexically_relative(folder.lexically_normal());
  if (!below.empty() && below.filename().empty()) below = below.parent_path();  // "x\" names x
  if (below.empty() || *below.begin() == L"..") return {};
  fs::path path = folder;
  for (auto part = below.begin(); part != below.end() && std::next(part) != below.end(); ++part) {
    if (*part == L".") continue;
    path /= *part;
    const DWORD attributes = Attributes(ExtendedLengthPath(path));
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return path;
  }
  return {};
}

bool IsRealFolder(const fs::path& path) {
  DWORD attributes = Attributes(ExtendedLengthPath(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsRealFile(const fs::path& path) {
  DWORD attributes = Attributes(ExtendedLengthPath(path));
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

std::wstring FullPath(const fs::path& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return {};
  full.resize(length);
  return full;
}

std::wstring ExtendedLengthPath(const fs::path& path) {
  std::wstring text = path.wstring();
  for (auto& c : text)
    if (c == L'/') c = L'\\';
  if (text.rfind(L"\\\\?\\", 0) == 0) return text;
  if (std::wstring full = FullPath(text); !full.empty()) text = std::move(full);
  while (text.size() > 3 && text.back() == L'\\') text.pop_back();
  if (text.rfind(L"\\\\?\\", 0) == 0) return text;
  if (text.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + text.substr(2);
  return L"\\\\?\\" + text;
}

bool RemoveAll(const fs::path& path, std::error_code& ec, const RemoveOptions& options) {
  ec.clear();
  return RemoveTree(ExtendedLengthPath(path), ec, options);
}

bool Walk(const fs::path& root, const std::function<bool(const Entry&)>& visit, std::error_code& ec,
          Unopenable unopenable) {
  ec.clear();
  // The folder being listed, in extended-length form for the system and as the caller gave its
  // root for the entries.
  std::wstring long_folder = ExtendedLengthPath(root);
  std::wstring folder = root.native();
  std::vector<Level> levels;
  // Lists the folder as the deepest level; false when that ends the walk.
  auto list = [&] {
    Level level;
    level.path_size = folder.size();
    level.long_size = long_folder.size();
    bool opened = false;
    std::error_code list_error;
    if (!List(long_folder, level.entries, list_error, &opened)) {
      if (WalkGoesOn(opened, levels.empty(), unopenable)) return true;
      ec = list_error;
      return false;
    }
    levels.push_back(std::move(level));
    return true;
  };
  if (!list()) return false;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      levels.pop_back();
      continue;
    }
    const Listed& listed = level.entries[level.next++];
    folder.resize(level.path_size);
    long_folder.resize(level.long_size);
    Entry entry;
    entry.path = fs::path(folder) / listed.name;
    entry.link = (listed.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entry.folder = !entry.link && (listed.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.size = entry.folder ? 0 : listed.size;
    if (!visit(entry)) return false;
    if (entry.folder) {
      // The entry's path is the folder's with the name added, so cutting it back to the
      // folder's length gives the folder again.
      Enter(long_folder, listed.name);
      folder = entry.path.native();
      if (!list()) return false;
    }
  }
  return true;
}

std::string SystemErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                (LPWSTR)&buffer, 0, nullptr);
  if (length == 0) length = FormatMessageW(flags, nullptr, code, 0, (LPWSTR)&buffer, 0, nullptr);
  std::wstring text;
  if (length != 0 && buffer) text.assign(buffer, length);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\r' || text.back() == L'\n' ||
                           text.back() == L'\t'))
    text.pop_back();
  if (text.empty()) return "unknown error";
  return WideToUtf8(text);
}

std::string ErrorText(const std::error_code& ec) {
  if (ec.category() == std::system_category()) return SystemErrorText(static_cast<unsigned long>(ec.value()));
  return ec.message();
}

}  // namespace file_tree
