#include "file_tree.h"

#include <windows.h>

#include <iterator>
#include <vector>

#include "environment.h"

namespace fs = std::filesystem;

namespace file_tree {
namespace {

DWORD Attributes(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

std::error_code LastError() { return std::error_code((int)GetLastError(), std::system_category()); }

// Lists a folder's entries (without "." and ".."), given in extended-length form. opened, when
// given, tells whether the folder could be opened at all.
bool List(const std::wstring& folder, std::vector<WIN32_FIND_DATAW>& out, std::error_code& ec,
          bool* opened = nullptr) {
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
    out.push_back(data);
  } while (FindNextFileW(find, &data));
  DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) {
    ec = std::error_code((int)error, std::system_category());
    return false;
  }
  return true;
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

bool RemoveOne(const std::wstring& path, std::error_code& ec, const RemoveOptions& options) {
  auto fail = [&](DWORD error) {
    if (!ec) ec = std::error_code((int)error, std::system_category());
    if (options.first_failure && options.first_failure->empty()) *options.first_failure = path;
    return false;
  };
  DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    return Gone(error) || fail(error);
  }
  bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (folder && !link) {
    std::vector<WIN32_FIND_DATAW> entries;
    std::error_code list_error;
    bool ok = List(path, entries, list_error) || fail(list_error.value());
    for (const auto& entry : entries) ok = RemoveOne(path + L"\\" + entry.cFileName, ec, options) && ok;
    // What stayed below keeps the folder; the failure is reported at the deepest entry.
    if (!ok) return false;
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  // A link to a folder is removed as a folder entry; its target is never entered.
  DWORD error = 0;
  if (!DeleteWithRetries(path, folder, options, error)) return fail(error);
  if (!folder && !link && options.file_removed) options.file_removed();
  return true;
}

// Whether a walk goes on after a folder's listing failed: only when the folder couldn't be
// opened at all, is not the walk's root, and such folders are skipped. A listing that broke
// off part-way ends the walk.
bool WalkGoesOn(bool opened, bool root, Unopenable unopenable) {
  return !opened && !root && unopenable == Unopenable::Skip;
}

bool WalkIn(const std::wstring& long_folder, const fs::path& folder, const std::function<bool(const Entry&)>& visit,
            std::error_code& ec, Unopenable unopenable, bool root) {
  std::vector<WIN32_FIND_DATAW> entries;
  bool opened = false;
  std::error_code list_error;
  if (!List(long_folder, entries, list_error, &opened)) {
    if (WalkGoesOn(opened, root, unopenable)) return true;
    ec = list_error;
    return false;
  }
  for (const auto& data : entries) {
    Entry entry;
    entry.path = folder / data.cFileName;
    entry.link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entry.folder = !entry.link && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.size = entry.folder ? 0 : ((uint64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
    if (!visit(entry)) return false;
    if (entry.folder && !WalkIn(long_folder + L"\\" + data.cFileName, entry.path, visit, ec, unopenable, false))
      return false;
  }
  return true;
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
  return RemoveOne(ExtendedLengthPath(path), ec, options);
}

bool Walk(const fs::path& root, const std::function<bool(const Entry&)>& visit, std::error_code& ec,
          Unopenable unopenable) {
  ec.clear();
  return WalkIn(ExtendedLengthPath(root), root, visit, ec, unopenable, true);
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

}  // namespace file_tree
