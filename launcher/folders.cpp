#include "folders.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <system_error>

#include "environment.h"
#include "file_tree.h"

namespace fs = std::filesystem;

namespace folders {

namespace {

const wchar_t kManifest[] = L"quorrin_manifest.toml";

// The status of the path, links followed, names a regular file; an unreadable status does not.
bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

fs::path DevelopmentBuildExe(const fs::path& source) {
  return source / L"out" / L"build" / L"win-amd64-relwithdebinfo" / Utf8ToWide(ExeName("quorrin"));
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The length of a path's root: "C:\", "\\server\share\", "\\?\C:\" or "\\?\UNC\server\share\"
// (0 for a relative path). std::filesystem of this toolchain sees none but the first.
size_t RootLength(const std::wstring& path) {
  auto drive_at = [&](size_t i) {
    return path.size() >= i + 2 && std::iswalpha(path[i]) && path[i + 1] == L':';
  };
  auto after_components = [&](size_t start, int count) {
    size_t i = start;
    for (int n = 0; n < count; ++n) {
      while (i < path.size() && !IsSeparator(path[i])) ++i;
      if (i < path.size()) ++i;
    }
    return i;
  };
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return after_components(8, 2);
  if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) {
    if (drive_at(4)) return std::min(path.size(), size_t{7});
    return after_components(4, 1);
  }
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return after_components(2, 2);
  if (drive_at(0)) return std::min(path.size(), size_t{3});
  return 0;
}

// The path without separators at its end, unless they belong to its root.
std::wstring WithoutTrailingSeparators(std::wstring path) {
  const size_t root = RootLength(path);
  while (path.size() > root && IsSeparator(path.back())) path.pop_back();
  return path;
}

// The folder above, or an empty path at the root.
std::wstring ParentOf(const std::wstring& path) {
  const size_t root = RootLength(path);
  size_t end = path.size();
  while (end > root && !IsSeparator(path[end - 1])) --end;
  if (end <= root) return path.size() > root ? path.substr(0, root) : std::wstring();
  return WithoutTrailingSeparators(path.substr(0, end));
}

// The final path of an existing file or folder, links resolved, without a "\\?\" prefix.
std::wstring FinalPath(const std::wstring& path) {
  HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  std::wstring final(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()), VOLUME_NAME_DOS);
  if (length >= final.size()) {
    final.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()), VOLUME_NAME_DOS);
  }
  CloseHandle(handle);
  if (length == 0 || length >= final.size()) return {};
  final.resize(length);
  if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + final.substr(8);
  if (final.rfind(L"\\\\?\\", 0) == 0 && final.size() >= 6 && final[5] == L':') return final.substr(4);
  return final;
}

// Weakly canonical: absolute, "." and ".." removed, and the links of its existing part
// resolved. Empty when the path cannot be made absolute.
std::wstring WeaklyCanonical(const std::wstring& start) {
  const std::wstring full = WithoutTrailingSeparators(file_tree::FullPath(start));
  if (full.empty()) return {};
  std::wstring existing = full;
  std::wstring tail;
  while (!existing.empty()) {
    const std::wstring final = FinalPath(existing);
    if (!final.empty()) return tail.empty() ? final : WithoutTrailingSeparators(final) + L"\\" + tail;
    const std::wstring parent = ParentOf(existing);
    if (parent.empty() || parent.size() >= existing.size()) break;
    const std::wstring name = existing.substr(parent.size() + (IsSeparator(existing[parent.size()]) ? 1 : 0));
    tail = tail.empty() ? name : name + L"\\" + tail;
    existing = parent;
  }
  return full;
}

}  // namespace

bool Detect(const fs::path& root, Folders& out) {
  Folders found;
  const fs::path program_folder = root / L"program";
  const fs::path title_exe = program_folder / Utf8ToWide(GameExeName());
  if (IsRegularFile(root / L"source" / kManifest)) {
    found.source = root / L"source";
    found.program = title_exe;
    found.has_source = true;
    found.installed = true;
  } else if (IsRegularFile(root / kManifest)) {
    found.source = root;
    found.program = DevelopmentBuildExe(root);
    found.has_source = true;
  } else if (IsRegularFile(title_exe)) {
    found.program = title_exe;
  } else if (const fs::path built_exe = program_folder / Utf8ToWide(ExeName("quorrin")); IsRegularFile(built_exe)) {
    found.program = built_exe;
  } else {
    return false;
  }
  found.root = root;
  found.game = root / L"game";
  found.user = root / L"user";
  out = std::move(found);
  return true;
}

Folders FindUpwards(fs::path folder) {
  Folders found;
  std::wstring current = WithoutTrailingSeparators(folder.native());
  while (!current.empty()) {
    if (Detect(fs::path(current), found)) break;
    // A root (a drive, a share, a "\\?\" volume) ends the search: nothing above it is ours.
    if (current.size() <= RootLength(current)) break;
    current = ParentOf(current);
  }
  return found;
}

Folders Find(const fs::path& start) {
  Folders found;
  if (!start.empty()) {
    std::wstring folder = WeaklyCanonical(start.native());
    Detect(folder.empty() ? start : fs::path(folder), found);
    return found;
  }
  fs::path folder = OwnExePath().parent_path();
  if (folder.empty()) {
    std::error_code ec;
    folder = fs::current_path(ec);
  }
  return FindUpwards(std::move(folder));
}

std::string GameExeName() { return "Quorrin.exe"; }

fs::path BuildExe(const Folders& folders) {
  if (folders.source.empty()) return {};
  return DevelopmentBuildExe(folders.source);
}

bool HasProgram(const Folders& folders) { return !folders.program.empty() && IsRegularFile(folders.program); }

bool HasDisc(const Folders& folders) {
  return !folders.game.empty() && IsRegularFile(folders.game / L"default.xex") &&
         !IsRegularFile(UncheckedDiscMark(folders.root));
}

fs::path UncheckedDiscMark(const fs::path& root) { return root / L"game.unchecked"; }

std::string DisplayPath(const fs::path& path) { return WideToUtf8(path.native()); }

}  // namespace folders
