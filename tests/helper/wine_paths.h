// Paths of the Wine prefix's drives and the host paths they stand for, by Wine's own mapping
// (kernel32's wine_get_unix_file_name and wine_get_dos_file_name). Shared by the test helper
// and the tests' support code.
#pragma once

#include <windows.h>

#include <string>

namespace wine_paths {

inline std::string Utf8Of(const std::wstring& text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), out.data(), size, nullptr, nullptr);
  return out;
}

inline FARPROC Kernel32Export(const char* name) { return GetProcAddress(GetModuleHandleW(L"kernel32"), name); }

// The host path of a path of the prefix's drives; empty when its drive maps to no host folder
// (or not under Wine). Folders that do not exist yet are carried over as named.
inline std::string HostPathOf(const std::wstring& path) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(Kernel32Export("wine_get_unix_file_name")));
  if (!to_unix || path.size() < 3) return {};
  // Wine names a path even on a drive letter that maps to nothing.
  if (GetDriveTypeW(path.substr(0, 3).c_str()) == DRIVE_NO_ROOT_DIR) return {};
  std::wstring head = path;
  std::string tail;
  for (;;) {
    if (char* unix_path = to_unix(head.c_str())) {
      std::string result = unix_path;
      HeapFree(GetProcessHeap(), 0, unix_path);
      if (!tail.empty() && !result.empty() && result.back() != '/') result += '/';
      return result + tail;
    }
    const size_t cut = head.find_last_of(L"\\/");
    if (cut == std::wstring::npos || cut <= 2) return {};
    tail = Utf8Of(head.substr(cut + 1)) + (tail.empty() ? "" : "/" + tail);
    head.resize(cut);
  }
}

// The path under the prefix's drives of a host path (empty when there is none).
inline std::wstring DosPathOf(const std::string& host_path) {
  using ToDos = wchar_t*(CDECL*)(const char*);
  const auto to_dos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(Kernel32Export("wine_get_dos_file_name")));
  if (!to_dos) return {};
  wchar_t* dos = to_dos(host_path.c_str());
  if (!dos) return {};
  std::wstring result = dos;
  HeapFree(GetProcessHeap(), 0, dos);
  return result;
}

}  // namespace wine_paths
