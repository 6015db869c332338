// The build tools: how the nine are detected, Visual Studio's build environment, the found
// tool paths and the commands that install missing tools (setup_tools.cpp).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "setup_status.h"
#include "task_runner.h"

namespace setup {

// The system places the detection reads. SystemToolPlaces() takes them from the environment;
// tests point them at a fixture.
struct ToolPlaces {
  std::wstring program_files;      // %ProgramFiles% as set (may be empty)
  std::wstring program_files_x86;  // %ProgramFiles(x86)%
  std::wstring local_app_data;     // %LOCALAPPDATA%
  std::wstring system_root;        // %SystemRoot%
  std::function<bool(const std::string&)> dll_loadable;  // whether a system DLL can be loaded
  int32_t capture_timeout_ms = 60000;                     // limit for vcvars64.bat
  const std::atomic<bool>* stop = nullptr;  // once set, the detection starts no further program
};
ToolPlaces SystemToolPlaces();

// Fills a fresh status's system, its nine tool rows and its env, and records the found tool
// paths. Runs the tools' probes one after another on the calling thread. Asked to stop, it
// returns before its next probe with the rows it has.
void DetectTools(SetupStatus& status);
void DetectTools(SetupStatus& status, const ToolPlaces& places);

// The tools-only check: a status with tools, system, env, tools_state and valid filled.
SetupStatus CheckToolsNow();
SetupStatus CheckToolsNow(const ToolPlaces& places);

// Runs vcvars64.bat and captures the environment it leaves behind, with extra_folders (each
// followed by ";") put in front of PATH; none when the script fails or outlasts the limit.
BuildEnvironment CaptureBuildEnvironment(const std::filesystem::path& vcvars, const std::string& extra_folders,
                                         int32_t timeout_ms = 60000);

// ---- Found tool paths ----

// The tools the last detection found. python is a command: "python" until one is found.
struct ToolPathSet {
  std::string python = "python";
  std::filesystem::path ninja;
  std::filesystem::path git;
  std::filesystem::path glslc;
};
// The process-wide record, copied or replaced whole under its own lock.
ToolPathSet CurrentToolPaths();
void SetToolPaths(const ToolPathSet& paths);

// The command that runs the port's Python scripts.
std::string PythonCommand();
// The CMake definitions of the found tools (only those with absolute paths).
std::vector<std::string> ToolPathDefines();
// Appends "-D" NAME "=" path-with-forward-slashes when the path is absolute; else nothing.
void AddDefine(std::vector<std::string>& arguments, const std::string& name, const std::filesystem::path& path);

// ---- Installing missing tools ----

// Exit codes besides 0 that count as success for every install command: winget's "no
// applicable upgrade", "already installed" and "restart needed", and Windows' 3010.
inline constexpr std::array<int32_t, 4> kInstallOkExitCodes = {
    static_cast<int32_t>(0x8A15002Bu), static_cast<int32_t>(0x8A150061u), static_cast<int32_t>(0x8A150109u), 3010};

// One command per missing tool that winget (or, for an incomplete Visual Studio, its own
// installer) can install; possibly none.
std::vector<task_runner::Command> WingetCommands(const SetupStatus& status);

}  // namespace setup

// ---- Helpers of the detection ----

// The major number of the first "N.N[.N]" in the text, with version set to that match; -1
// (version untouched) when there is none.
int ParseToolVersion(const std::string& output, std::string& version);
// Whether exe answers "--version" as Python 3; version becomes the first line of its answer.
bool PythonVersion(const std::filesystem::path& exe, std::string& version);
// vswhere's installationPath of the latest product with the extra arguments; empty on failure.
std::filesystem::path VswherePath(const std::filesystem::path& vswhere, const std::vector<std::string>& extra);
