// Environment, PATH lookup and UTF-8 / UTF-16 conversion.
// Every helper reports failure by an empty value; none logs or throws.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <windows.h>

std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

std::filesystem::path OwnExePath();
std::wstring GetEnvW(const std::wstring& name);
std::wstring UserProfileW();
std::string GetEnvUtf8(const std::string& name);

// The file name of a program on this platform ("git" -> "git.exe").
std::string ExeName(const std::string& name);

// Every UTF-16 unit lowered with towlower: how PATH entries and program names are compared.
std::wstring LowerCase(std::wstring text);

std::vector<std::wstring> SplitSemicolons(const std::wstring& list);
std::wstring RegReadExpandString(HKEY root, const std::wstring& sub_key, const std::wstring& value_name);

// Rebuilds PATH (machine list, user list, then what the current PATH adds) and
// VULKAN_SDK from the registry, so that freshly installed tools are found.
void RefreshEnvironmentFromRegistry();

// Finds a program on the launcher's PATH, then among the user's App Execution Aliases.
std::filesystem::path FindProgram(const std::string& name);
std::filesystem::path FindInPathList(const std::string& name, const std::wstring& list);
std::filesystem::path ResolveExecutable(bool has_extension, const std::filesystem::path& candidate);

std::map<std::string, std::string> EnvironmentMap();

// Removes from this process's environment the variables that name another git repository or
// its parts (GIT_DIR, GIT_WORK_TREE, GIT_INDEX_FILE, ...): set in the user's shell, they would
// turn every git call on the game's folders onto that repository. The user's settings given
// as variables (GIT_CONFIG_COUNT, GIT_CONFIG_PARAMETERS) stay.
void ForgetGitRepositoryVariables();
