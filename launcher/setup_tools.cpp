// The build tools: detection of the nine tools, Visual Studio's build environment, the found
// tool paths and the commands that install what is missing.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <charconv>
#include <climits>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <sstream>
#include <system_error>

#include "environment.h"
#include "probes.h"
#include "run_capture.h"
#include "setup.h"
#include "translation.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kProbeMs = 10000;

std::string PathText(const fs::path& path) { return WideToUtf8(path.native()); }
fs::path TextPath(const std::string& text) { return fs::path(Utf8ToWide(text)); }

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

// The found tool paths (ToolPaths) and their lock, held only while they are copied.
std::mutex tool_paths_mutex;
setup::ToolPathSet ToolPaths;

void AddTool(setup::SetupStatus& status, const char* name, const char* package, bool found, std::string detail,
             const char* winget_id, const char* winget_override) {
  setup::Tool tool;
  tool.name = name;
  tool.found = found;
  tool.detail = std::move(detail);
  tool.package = package;
  tool.winget_id = winget_id;
  tool.winget_override = winget_override;
  status.tools.push_back(std::move(tool));
}

std::string TooOld(const std::string& version, const char* needed) {
  return Format(Translate("too old: {0} ({1} or newer needed)"), {version, needed});
}

// The number right after the first "." of a version text ("3.25.1" -> 25); -1 without one.
int MinorNumber(const std::string& version) {
  const size_t dot = version.find('.');
  if (dot == std::string::npos) return -1;
  int minor = 0;
  const char* begin = version.data() + dot + 1;
  const auto [end, error] = std::from_chars(begin, version.data() + version.size(), minor);
  if (end == begin) return 0;
  return error == std::errc() ? minor : INT_MAX;
}

// A text inside a PowerShell single-quoted string: every quote character PowerShell ends such
// a string with (' and the typographic single quotes) is doubled.
std::string PowerShellQuoted(const std::string& text) {
  std::wstring out;
  for (wchar_t c : Utf8ToWide(text)) {
    if (c == L'\'' || (c >= 0x2018 && c <= 0x201B)) out += c;
    out += c;
  }
  return WideToUtf8(out);
}

// The command that lets Visual Studio's own installer add the C++ tools and the Windows SDK to
// an existing install, started with administrator rights. A refused permission prompt starts
// no process and ends the script with 1223 (the operation was cancelled).
std::vector<std::string> ElevatedInstallerCommand(const fs::path& setup_exe, const fs::path& install_path) {
  const std::string arguments = "modify --installPath \"" + PathText(install_path) +
                                "\" --add Microsoft.VisualStudio.Component.VC.Tools.x86.x64"
                                " --add Microsoft.VisualStudio.Component.Windows11SDK.26100 --passive --norestart";
  const std::string script = "$p = Start-Process -FilePath '" + PowerShellQuoted(PathText(setup_exe)) +
                             "' -ArgumentList '" + PowerShellQuoted(arguments) +
                             "' -Verb RunAs -Wait -PassThru; if ($null -eq $p) { exit 1223 }; exit $p.ExitCode";
  return {"powershell", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", script};
}

// A file name that a script can hold as it is in any code page: letters, digits, ".", "_", "-".
bool PlainFileName(const std::wstring& name) {
  return !name.empty() &&
         name.find_first_not_of(L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
             std::wstring::npos;
}

bool EqualsIgnoringAsciiCase(const std::string& text, const char* other) {
  size_t i = 0;
  for (; i < text.size() && other[i]; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(other[i])))
      return false;
  }
  return i == text.size() && !other[i];
}

// The name=value lines of "set", with the extra folders put in front of PATH.
setup::BuildEnvironment ParseEnvironment(const std::string& output, const std::string& extra_folders) {
  auto env = std::make_shared<std::map<std::string, std::string>>();
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    (*env)[line.substr(0, equals)] = line.substr(equals + 1);
  }
  if (!extra_folders.empty()) {
    for (auto& [name, value] : *env)
      if (EqualsIgnoringAsciiCase(name, "PATH")) value = extra_folders + ";" + value;
  }
  return env;
}

// Creates a new, empty capture script in the temporary folder, named uniquely so that two
// detections at the same time never share one.
HANDLE NewCaptureScript(fs::path& script) {
  std::wstring temp(MAX_PATH + 1, L'\0');
  const DWORD length = GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
  if (length == 0 || length > temp.size()) return INVALID_HANDLE_VALUE;
  temp.resize(length);
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    script = fs::path(temp) / (L"quorrin_vcvars_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                               std::to_wstring(serial++) + L".cmd");
    HANDLE file = CreateFileW(script.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

// ---- Small helpers ----

int ParseToolVersion(const std::string& output, std::string& version) {
  static const std::regex pattern(R"((\d+)\.(\d+)(\.\d+)?)", std::regex::ECMAScript);
  std::smatch match;
  if (!std::regex_search(output, match, pattern)) return -1;
  version = match.str(0);
  int major = 0;
  const std::string digits = match.str(1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), major);
  (void)end;
  return error == std::errc() ? major : INT_MAX;
}

bool PythonVersion(const fs::path& exe, std::string& version) {
  if (exe.empty()) return false;
  bool ok = false;
  const std::string output = RunCapture({PathText(exe), "--version"}, ok, {}, kProbeMs);
  if (!ok || output.find("Python 3") == std::string::npos) return false;
  version = FirstLine(output);
  return true;
}

fs::path VswherePath(const fs::path& vswhere, const std::vector<std::string>& extra) {
  // -utf8: the path comes in UTF-8, not in the console's code page.
  std::vector<std::string> argv = {PathText(vswhere), "-latest", "-products", "*"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), {"-property", "installationPath", "-utf8"});
  bool ok = false;
  const std::string output = RunCapture(argv, ok, {}, kProbeMs);
  if (!ok) return {};
  return TextPath(FirstLine(output));
}

std::string QuotedValue(const std::string& line) {
  const size_t first = line.find('"');
  if (first == std::string::npos) return {};
  const size_t second = line.find('"', first + 1);
  if (second == std::string::npos) return {};
  return line.substr(first + 1, second - first - 1);
}

std::string ReadWholeFile(const fs::path& path, bool& opened) {
  std::ifstream in(path, std::ios::binary);
  opened = in.is_open();
  if (!opened) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace setup {

// ---- Found tool paths ----

ToolPathSet CurrentToolPaths() {
  std::lock_guard lock(tool_paths_mutex);
  return ToolPaths;
}

void SetToolPaths(const ToolPathSet& paths) {
  std::lock_guard lock(tool_paths_mutex);
  ToolPaths = paths;
}

std::string PythonCommand() {
  std::lock_guard lock(tool_paths_mutex);
  return ToolPaths.python;
}

void AddDefine(std::vector<std::string>& arguments, const std::string& name, const fs::path& path) {
  const std::wstring& text = path.native();
  auto separator = [&](size_t i) { return i < text.size() && (text[i] == L'\\' || text[i] == L'/'); };
  const bool drive = text.size() >= 3 && ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z')) &&
                     text[1] == L':' && separator(2);
  // A share (\\server\...) or a device path (\\?\..., \\.\...).
  const bool share = separator(0) && separator(1) && text.size() > 2 && !separator(2);
  if (!drive && !share) return;
  std::wstring generic = text;
  std::replace(generic.begin(), generic.end(), L'\\', L'/');
  arguments.push_back("-D" + name + "=" + WideToUtf8(generic));
}

std::vector<std::string> ToolPathDefines() {
  std::lock_guard lock(tool_paths_mutex);
  std::vector<std::string> defines;
  const fs::path python = TextPath(ToolPaths.python);
  AddDefine(defines, "PYTHON_EXECUTABLE", python);
  AddDefine(defines, "Python3_EXECUTABLE", python);
  AddDefine(defines, "CMAKE_MAKE_PROGRAM", ToolPaths.ninja);
  AddDefine(defines, "GIT_EXECUTABLE", ToolPaths.git);
  AddDefine(defines, "GLSLC_EXECUTABLE", ToolPaths.glslc);
  return defines;
}

// ---- Visual Studio's build environment ----

BuildEnvironment CaptureBuildEnvironment(const fs::path& vcvars, const std::string& extra_folders,
                                         int32_t timeout_ms) {
  // The script names vcvars64.bat relatively and runs in its folder: cmd reads a script's
  // lines in a code page that may not hold the folder's name, and "call" would expand a "%"
  // of the path twice. The file name itself is plain.
  const std::wstring file_name = vcvars.filename().native();
  if (!PlainFileName(file_name)) return nullptr;
  fs::path script;
  HANDLE file = NewCaptureScript(script);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  // chcp 65001: "set" prints UTF-8, not the OEM code page. A failing vcvars64.bat fails the
  // run (a later "set" would end it with 0).
  const std::string text = "@chcp 65001 >nul\r\n@call \".\\" + WideToUtf8(file_name) +
                           "\" >nul\r\n@if errorlevel 1 exit /b 1\r\n@if not errorlevel 0 exit /b 1\r\n@set\r\n";
  DWORD written = 0;
  const bool complete = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                        written == text.size();
  CloseHandle(file);
  bool ok = false;
  std::string output;
  if (complete) output = RunCapture({PathText(script)}, ok, vcvars.parent_path(), timeout_ms);
  DeleteFileW(script.c_str());
  if (!ok) return nullptr;
  return ParseEnvironment(output, extra_folders);
}

// ---- Detection ----

ToolPlaces SystemToolPlaces() {
  ToolPlaces places;
  places.program_files = GetEnvW(L"ProgramFiles");
  places.program_files_x86 = GetEnvW(L"ProgramFiles(x86)");
  places.local_app_data = GetEnvW(L"LOCALAPPDATA");
  places.system_root = GetEnvW(L"SystemRoot");
  places.dll_loadable = DllLoadable;
  return places;
}

void DetectTools(SetupStatus& status) { DetectTools(status, SystemToolPlaces()); }

void DetectTools(SetupStatus& status, const ToolPlaces& places) {
  status.system = "Windows";
  auto stopped = [&places] { return places.stop && places.stop->load(); };
  if (stopped()) return;
  RefreshEnvironmentFromRegistry();
  const fs::path program_files = places.program_files.empty() ? L"C:\\Program Files" : places.program_files;
  const fs::path program_files_x86 =
      places.program_files_x86.empty() ? L"C:\\Program Files (x86)" : places.program_files_x86;
  std::string extra;  // folders of tools found outside PATH, each followed by ";"
  auto add_extra = [&extra](const fs::path& program) { extra += PathText(program.parent_path()) + ";"; };
  // A program on PATH, else the fallback when it exists (its folder then joins the extras).
  auto find = [&](const char* name, const fs::path& fallback) {
    fs::path found = FindProgram(name);
    if (found.empty() && !fallback.empty() && Exists(fallback)) {
      found = fallback;
      add_extra(found);
    }
    return found;
  };
  auto version_of = [](const fs::path& program, std::string& version) {
    bool ok = false;
    return ParseToolVersion(RunCapture({PathText(program), "--version"}, ok, {}, kProbeMs), version);
  };

  // Visual Studio's folders.
  const fs::path installer = program_files_x86 / L"Microsoft Visual Studio" / L"Installer";
  const fs::path vswhere = installer / L"vswhere.exe";
  fs::path vs_folder, latest_vs;
  if (Exists(vswhere)) {
    vs_folder = VswherePath(vswhere, {"-requires", "Microsoft.VisualStudio.Component.VC.Tools.x86.x64"});
    latest_vs = VswherePath(vswhere, {});
  }
  fs::path vcvars, vs_cmake;
  if (!vs_folder.empty()) {
    vcvars = vs_folder / L"VC" / L"Auxiliary" / L"Build" / L"vcvars64.bat";
    vs_cmake = vs_folder / L"Common7" / L"IDE" / L"CommonExtensions" / L"Microsoft" / L"CMake";
  }

  // 1. clang
  if (stopped()) return;
  const fs::path clang = find("clang", program_files / L"LLVM" / L"bin" / L"clang.exe");
  if (clang.empty()) {
    AddTool(status, MarkForTranslation("clang 20 or newer"), "LLVM", false, Translate("not found"), "LLVM.LLVM", "");
  } else {
    std::string version;
    const int major = version_of(clang, version);
    AddTool(status, MarkForTranslation("clang 20 or newer"), "LLVM", major >= 20, major >= 20 ? version : TooOld(version, "20"),
            "LLVM.LLVM", "");
  }

  // 2. CMake
  if (stopped()) return;
  const fs::path cmake = find("cmake", vs_cmake.empty() ? fs::path() : vs_cmake / L"CMake" / L"bin" / L"cmake.exe");
  if (cmake.empty()) {
    AddTool(status, MarkForTranslation("CMake 3.25 or newer"), "CMake", false, Translate("not found"), "Kitware.CMake", "");
  } else {
    std::string version;
    const int major = version_of(cmake, version);
    const bool new_enough = major >= 4 || (major == 3 && MinorNumber(version) >= 25);
    AddTool(status, MarkForTranslation("CMake 3.25 or newer"), "CMake", new_enough, new_enough ? version : TooOld(version, "3.25"),
            "Kitware.CMake", "");
  }

  // 3. Ninja
  const fs::path ninja = find("ninja", vs_cmake.empty() ? fs::path() : vs_cmake / L"Ninja" / L"ninja.exe");
  AddTool(status, "Ninja", "Ninja", !ninja.empty(), ninja.empty() ? Translate("not found") : PathText(ninja),
          "Ninja-build.Ninja", "");

  // 4. Python 3: on PATH (the Store's alias stub fails the test), through the Python
  // launcher, else in the usual install folders.
  if (stopped()) return;
  fs::path python;
  std::string python_version;
  if (fs::path on_path = FindProgram("python"); PythonVersion(on_path, python_version)) python = on_path;
  if (python.empty()) {
    if (const fs::path py = FindProgram("py"); !py.empty()) {
      bool ok = false;
      // -X utf8: the path comes in UTF-8, not in the console's code page.
      const std::string output =
          RunCapture({PathText(py), "-3", "-X", "utf8", "-c", "import sys; print(sys.executable)"}, ok, {}, kProbeMs);
      const fs::path reported = TextPath(FirstLine(output));
      if (ok && PythonVersion(reported, python_version)) python = reported;
    }
  }
  if (python.empty()) {
    std::vector<fs::path> folders;
    if (!places.local_app_data.empty()) folders.push_back(fs::path(places.local_app_data) / L"Programs" / L"Python");
    if (!places.program_files.empty()) folders.push_back(places.program_files);
    std::vector<fs::path> candidates;
    for (const auto& folder : folders) {
      std::error_code ec;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::wstring name = it->path().filename().native();
        if (name.size() >= 7 && name.compare(0, 7, L"Python3") == 0 && Exists(it->path() / L"python.exe"))
          candidates.push_back(it->path() / L"python.exe");
      }
    }
    std::sort(candidates.begin(), candidates.end(), std::greater<>());
    for (const auto& candidate : candidates) {
      if (PythonVersion(candidate, python_version)) {
        python = candidate;
        break;
      }
    }
  }
  if (python.empty()) {
    AddTool(status, "Python 3", "Python 3.12", false, Translate("not found (or only the Store shortcut)"),
            "Python.Python.3.12", "/quiet InstallAllUsers=0 PrependPath=1 Include_launcher=1");
  } else {
    {
      std::lock_guard lock(tool_paths_mutex);
      ToolPaths.python = PathText(python);
    }
    add_extra(python);
    AddTool(status, "Python 3", "Python 3.12", true, python_version + "  " + PathText(python), "Python.Python.3.12",
            "/quiet InstallAllUsers=0 PrependPath=1 Include_launcher=1");
  }

  // 5. Git
  const fs::path git = FindProgram("git");
  AddTool(status, "Git", "Git", !git.empty(), git.empty() ? Translate("not found") : PathText(git), "Git.Git", "");

  // 6. glslc
  const std::wstring vulkan_sdk = GetEnvW(L"VULKAN_SDK");
  const fs::path glslc = find("glslc", vulkan_sdk.empty() ? fs::path() : fs::path(vulkan_sdk) / L"Bin" / L"glslc.exe");
  AddTool(status, MarkForTranslation("glslc (shader compiler)"), "Vulkan SDK", !glslc.empty(),
          glslc.empty() ? Translate("not found") : PathText(glslc), "KhronosGroup.VulkanSDK", "");

  {
    std::lock_guard lock(tool_paths_mutex);
    ToolPaths.ninja = ninja;
    ToolPaths.git = git;
    ToolPaths.glslc = glslc;
  }

  // The Windows SDK: the last version in the listing that has windows.h.
  std::string sdk_version;
  {
    std::error_code ec;
    const fs::path include = program_files_x86 / L"Windows Kits" / L"10" / L"Include";
    for (fs::directory_iterator it(include, ec), end; !ec && it != end; it.increment(ec)) {
      if (Exists(it->path() / L"um" / L"windows.h")) sdk_version = PathText(it->path().filename());
    }
  }

  // 7. Visual Studio's C++ tools and the Windows SDK.
  {
    Tool tool;
    tool.name = MarkForTranslation("Visual Studio C++ tools + Windows SDK");
    tool.package = "Visual Studio Build Tools 2022";
    const bool have_vcvars = !vcvars.empty() && Exists(vcvars);
    tool.found = have_vcvars && !sdk_version.empty();
    if (tool.found) {
      tool.detail = PathText(vs_folder) + "  (Windows SDK " + sdk_version + ")";
    } else {
      tool.detail = have_vcvars ? Translate("the Windows SDK is missing") : Translate("not found");
    }
    const fs::path setup_exe = installer / L"setup.exe";
    if (!tool.found && !latest_vs.empty() && Exists(setup_exe)) {
      tool.elevated_command = ElevatedInstallerCommand(setup_exe, latest_vs);
    } else {
      tool.winget_id = "Microsoft.VisualStudio.2022.BuildTools";
      tool.winget_override =
          "--passive --wait --norestart --add Microsoft.VisualStudio.Workload.VCTools --includeRecommended";
    }
    status.tools.push_back(std::move(tool));
  }

  // 8. Microsoft's runtime libraries.
  const fs::path system32 = fs::path(places.system_root) / L"System32";
  const bool runtime = Exists(system32 / L"msvcp140.dll") && Exists(system32 / L"vcruntime140_1.dll");
  AddTool(status, MarkForTranslation("Visual C++ runtime (x64)"), "Visual C++ Redistributable", runtime,
          runtime ? "msvcp140.dll" : Translate("not found"), "Microsoft.VCRedist.2015+.x64", "");

  // 9. The Vulkan loader comes with the graphics driver: only reported.
  const bool loader = places.dll_loadable ? places.dll_loadable("vulkan-1.dll") : DllLoadable("vulkan-1.dll");
  AddTool(status, MarkForTranslation("Vulkan loader"), MarkForTranslation("your graphics card's driver"), loader,
          loader ? "vulkan-1.dll" : Translate("not found: update your graphics card's driver"), "", "");

  if (!vcvars.empty() && Exists(vcvars) && !stopped()) status.env = CaptureBuildEnvironment(vcvars, extra, places.capture_timeout_ms);
}

SetupStatus CheckToolsNow() { return CheckToolsNow(SystemToolPlaces()); }

SetupStatus CheckToolsNow(const ToolPlaces& places) {
  SetupStatus status;
  DetectTools(status, places);
  const bool all = std::all_of(status.tools.begin(), status.tools.end(), [](const Tool& tool) { return tool.found; });
  status.tools_state = all ? StepState::Done : StepState::NotDone;
  status.valid = true;
  return status;
}

// ---- Installing missing tools ----

std::vector<task_runner::Command> WingetCommands(const SetupStatus& status) {
  std::vector<task_runner::Command> commands;
  for (const auto& tool : status.tools) {
    if (tool.found) continue;
    task_runner::Command command;
    if (!tool.elevated_command.empty()) {
      command.label = Format(Translate("Adding {0} (Windows asks for permission)"), {tool.name});
      command.argv = tool.elevated_command;
    } else if (tool.winget_id.empty()) {
      continue;
    } else {
      command.label = Format(Translate("Installing {0} (winget)"), {tool.package});
      command.argv = {"winget", "install", "--id", tool.winget_id, "--exact", "--source", "winget",
                      "--accept-package-agreements", "--accept-source-agreements", "--disable-interactivity"};
      if (!tool.winget_override.empty()) {
        command.argv.push_back("--override");
        command.argv.push_back(tool.winget_override);
      }
    }
    command.ok_exit_codes.assign(kInstallOkExitCodes.begin(), kInstallOkExitCodes.end());
    commands.push_back(std::move(command));
  }
  return commands;
}

}  // namespace setup
