/*
 * Converts between UTF-8 and UTF-16, reads the process environment and registry values, and finds
 * programs the way a shell would. FindInPathList uses HasExtension to decide whether a name may be
 * taken as written. It then asks ResolveExecutable at each PATH entry and finally in the user's
 * WindowsApps folder. RefreshEnvironmentFromRegistry rewrites this process's PATH, so later
 * FindProgram calls and children that inherit the environment see its result.
 */
#include "environment.h"

#include <cctype>
#include <cwctype>
#include <set>

namespace fs = std::filesystem;

// Takes two calls: the first measures, the second converts into a string of exactly that size.
// Empty input or a failed measure gives an empty string.
std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

// A failed call gives an empty path.
fs::path OwnExePath() {
  std::wstring buffer(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0) return {};
  buffer.resize(length);
  return fs::path(buffer);
}

// The first call gives the size including the terminator. A second result at or above that size
// means the value grew in between, and gives empty; an unset variable also gives empty.
std::wstring GetEnvW(const std::wstring& name) {
  DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(name.c_str(), value.data(), size);
  if (length == 0 || length >= size) return {};
  value.resize(length);
  return value;
}

std::wstring UserProfileW() { return GetEnvW(L"USERPROFILE"); }

std::string GetEnvUtf8(const std::string& name) { return WideToUtf8(GetEnvW(Utf8ToWide(name))); }

std::string ExeName(const std::string& name) { return name + ".exe"; }

// Empty parts are dropped: "a;;b;" gives {a, b}, and an empty list gives none.
std::vector<std::wstring> SplitSemicolons(const std::wstring& list) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    if (end > start) parts.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Drops everything from the first zero unit on, such as a terminator that a sized buffer keeps.
static std::wstring CutAtZero(std::wstring text) {
  size_t zero = text.find(L'\0');
  if (zero != std::wstring::npos) text.resize(zero);
  return text;
}

// Reads a string value without expansion, then expands %VAR% references against this process's
// environment. If expansion fails the raw text is returned; any failure to read gives empty.
std::wstring RegReadExpandString(HKEY root, const std::wstring& sub_key, const std::wstring& value_name) {
  const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  DWORD size = 0;
  if (RegGetValueW(root, sub_key.c_str(), value_name.c_str(), flags, nullptr, nullptr, &size) != ERROR_SUCCESS ||
      size == 0)
    return {};
  // size is in bytes; half of it in units plus one leaves room for a terminator the stored data
  // may lack.
  std::wstring data(size / 2 + 1, L'\0');
  DWORD read_size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  if (RegGetValueW(root, sub_key.c_str(), value_name.c_str(), flags, nullptr, data.data(), &read_size) !=
      ERROR_SUCCESS)
    return {};
  data = CutAtZero(std::move(data));
  DWORD expanded_size = ExpandEnvironmentStringsW(data.c_str(), nullptr, 0);
  if (expanded_size == 0) return data;
  std::wstring expanded(expanded_size, L'\0');
  if (ExpandEnvironmentStringsW(data.c_str(), expanded.data(), expanded_size) == 0) return data;
  return CutAtZero(std::move(expanded));
}

std::wstring LowerCase(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// Entries from the registry lists are not deduplicated among themselves; only current PATH entries
// are checked against them, case-insensitively. Example: machine C:\A, user C:\B, current
// c:\a;C:\C gives C:\A;C:\B;C:\C.
void RefreshEnvironmentFromRegistry() {
  static const wchar_t kMachineKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
  std::vector<std::wstring> entries = SplitSemicolons(RegReadExpandString(HKEY_LOCAL_MACHINE, kMachineKey, L"Path"));
  for (auto& entry : SplitSemicolons(RegReadExpandString(HKEY_CURRENT_USER, L"Environment", L"Path")))
    entries.push_back(std::move(entry));
  // With no registry PATH at all, nothing changes, VULKAN_SDK included.
  if (entries.empty()) return;

  std::set<std::wstring> seen;
  for (const auto& entry : entries) seen.insert(LowerCase(entry));
  for (auto& entry : SplitSemicolons(GetEnvW(L"PATH"))) {
    if (seen.insert(LowerCase(entry)).second) entries.push_back(std::move(entry));
  }
  std::wstring joined;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) joined += L';';
    joined += entries[i];
  }
  SetEnvironmentVariableW(L"PATH", joined.c_str());

  std::wstring vulkan = RegReadExpandString(HKEY_CURRENT_USER, L"Environment", L"VULKAN_SDK");
  // The user's value wins over the machine's; with neither, the current VULKAN_SDK stays.
  if (vulkan.empty()) vulkan = RegReadExpandString(HKEY_LOCAL_MACHINE, kMachineKey, L"VULKAN_SDK");
  if (!vulkan.empty()) SetEnvironmentVariableW(L"VULKAN_SDK", vulkan.c_str());
}

// A name with an extension is tried as written first. Then .exe, .cmd and .bat are appended in
// that order, even after an extension, so tool.v2 also tries tool.v2.exe. Folders never match.
fs::path ResolveExecutable(bool has_extension, const fs::path& candidate) {
  auto fits = [](const std::wstring& file) {
    DWORD attributes = GetFileAttributesW(file.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  };
  const std::wstring text = candidate.native();
  if (has_extension && fits(text)) return candidate;
  for (const wchar_t* suffix : {L".exe", L".cmd", L".bat"}) {
    std::wstring with_suffix = text + suffix;
    if (fits(with_suffix)) return fs::path(with_suffix);
  }
  return {};
}

// Whether a program name has an extension, by the usual path rules: the file-name part
// (after a drive's colon and the last slash, up to any stream colon) is at least two
// characters, holds a dot after its first character and is not "..".
static bool HasExtension(const std::string& name) {
  size_t start = 0;
  // Example: for C:tools\git, start moves past the drive to 2, then past the last slash; the file
  // part is git, with no extension.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) start = 2;
  size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos && slash + 1 > start) start = slash + 1;
  std::string file = name.substr(start);
  size_t colon = file.find(':');
  if (colon != std::string::npos) file.resize(colon);
  if (file.size() < 2 || file == "..") return false;
  // The dot must come after the first character: .gitignore has no extension, a.b has one.
  return file.find('.', 1) != std::string::npos;
}

fs::path FindInPathList(const std::string& name, const std::wstring& list) {
  if (name.empty()) return {};
  const bool has_extension = HasExtension(name);
  const fs::path wide_name(Utf8ToWide(name));
  // A name with a slash, backslash or colon is taken as a path relative to the current folder, and
  // no list is searched.
  if (name.find_first_of("/\\:") != std::string::npos) return ResolveExecutable(has_extension, wide_name);
  for (const auto& entry : SplitSemicolons(list)) {
    fs::path found = ResolveExecutable(has_extension, fs::path(entry) / wide_name);
    if (!found.empty()) return found;
  }
  // The user's App Execution Aliases folder is the last place looked.
  std::wstring local = GetEnvW(L"LOCALAPPDATA");
  if (!local.empty())
    return ResolveExecutable(has_extension, fs::path(local) / L"Microsoft" / L"WindowsApps" / wide_name);
  return {};
}

fs::path FindProgram(const std::string& name) { return FindInPathList(name, GetEnvW(L"PATH")); }

void ForgetGitRepositoryVariables() {
  // What git itself counts as a repository's own variables (git rev-parse --local-env-vars).
  static const wchar_t* const kNames[] = {
      L"GIT_ALTERNATE_OBJECT_DIRECTORIES", L"GIT_CONFIG",        L"GIT_OBJECT_DIRECTORY",
      L"GIT_DIR",                          L"GIT_WORK_TREE",     L"GIT_IMPLICIT_WORK_TREE",
      L"GIT_GRAFT_FILE",                   L"GIT_INDEX_FILE",    L"GIT_NO_REPLACE_OBJECTS",
      L"GIT_REPLACE_REF_BASE",             L"GIT_PREFIX",        L"GIT_INTERNAL_SUPER_PREFIX",
      L"GIT_SHALLOW_FILE",                 L"GIT_COMMON_DIR",
  };
  for (const wchar_t* name : kNames) SetEnvironmentVariableW(name, nullptr);
}

// Entries starting with = are skipped, and each name ends at the first = after its first
// character. Names that convert to the same UTF-8 text keep the later value.
std::map<std::string, std::string> EnvironmentMap() {
  std::map<std::string, std::string> result;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return result;
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
    std::wstring text(entry);
    if (text.empty() || text[0] == L'=') continue;
    size_t equals = text.find(L'=', 1);
    if (equals == std::wstring::npos) continue;
    result[WideToUtf8(text.substr(0, equals))] = WideToUtf8(text.substr(equals + 1));
  }
  FreeEnvironmentStringsW(block);
  return result;
}
