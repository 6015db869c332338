// The build tools: detection of the nine tools, Visual Studio's build environment, the found
// tool paths and the commands that install what is missing.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <atomic>
#include <charconv>
#include <climits>
#include <mutex>
#include <regex>
#include <sstream>
#include <system_error>

#include "environment.h"
#include "probes.h"
#include "run_capture.h"
#include "setup_helpers.h"
#include "setup_tools.h"
#include "translation.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kProbeMs = 10000;

std::string PathText(const fs::path& path) { return WideToUtf8(path.native()); }
fs::path TextPath(const std::string& text) { return fs::path(Utf8ToWide(text)); }

// The found tool paths (ToolPaths) and their lock, held only while they are copied.
std::mutex tool_paths_mutex;
setup::ToolPathSet ToolPaths;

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

// ---- The tool table ----

// What one detection shares between its rows: the places, Visual Studio's folders and the
// folders of tools found outside PATH.
struct Detection {
  explicit Detection(const setup::ToolPlaces& places);
  // A program on PATH, else the fallback when it exists (its folder then joins the extras).
  fs::path Find(const char* name, const fs::path& fallback);
  void AddExtra(const fs::path& program) { extra += PathText(program.parent_path()) + ";"; }

  const setup::ToolPlaces& places;
  fs::path program_files;      // %ProgramFiles%, else its usual place
  fs::path program_files_x86;  // %ProgramFiles(x86)%, else its usual place
  fs::path installer;          // Visual Studio's installer folder
  fs::path vs_folder;          // the latest Visual Studio with the C++ tools; empty: none
  fs::path latest_vs;          // the latest Visual Studio of any kind; empty: none
  fs::path vcvars;             // vs_folder's vcvars64.bat; empty without vs_folder
  fs::path vs_cmake;           // vs_folder's CMake folder (CMake and Ninja); empty without vs_folder
  std::string extra;           // folders of tools found outside PATH, each followed by ";"
};

Detection::Detection(const setup::ToolPlaces& places)
    : places(places),
      program_files(places.program_files.empty() ? L"C:\\Program Files" : places.program_files),
      program_files_x86(places.program_files_x86.empty() ? L"C:\\Program Files (x86)" : places.program_files_x86),
      installer(program_files_x86 / L"Microsoft Visual Studio" / L"Installer") {
  const fs::path vswhere = installer / L"vswhere.exe";
  if (Exists(vswhere)) {
    vs_folder = VswherePath(vswhere, {"-requires", "Microsoft.VisualStudio.Component.VC.Tools.x86.x64"});
    latest_vs = VswherePath(vswhere, {});
  }
  if (!vs_folder.empty()) {
    vcvars = vs_folder / L"VC" / L"Auxiliary" / L"Build" / L"vcvars64.bat";
    vs_cmake = vs_folder / L"Common7" / L"IDE" / L"CommonExtensions" / L"Microsoft" / L"CMake";
  }
}

fs::path Detection::Find(const char* name, const fs::path& fallback) {
  fs::path found = FindProgram(name);
  if (found.empty() && !fallback.empty() && Exists(fallback)) {
    found = fallback;
    AddExtra(found);
  }
  return found;
}

// What a row's places gave: the tool's program or file (empty: none) and, where finding it
// already read it, its version.
struct Located {
  fs::path path;
  std::string version;
};

// One build tool: its row's fixed texts, where it is looked for and the rule that judges what
// was found. The rule starts from a row that is not found, with the missing text as detail.
struct ToolRow {
  const char* name;             // kept untranslated
  const char* package;
  const char* winget_id;        // empty: winget can't install it
  const char* winget_override;  // empty: none
  const char* missing;          // the detail when it isn't found, translated when shown
  bool runs_programs;           // its places or rule start programs: a requested stop ends the detection first
  Located (*places)(Detection&);
  void (*rule)(const Detection&, const Located&, setup::Tool&);
};

// Version rule: a program that answers "--version" with MAJOR.MINOR or newer.
template <int Major, int Minor>
void AtLeast(const Detection&, const Located& located, setup::Tool& tool) {
  if (located.path.empty()) return;
  bool ok = false;
  std::string version;
  const int major =
      ParseToolVersion(RunCapture({PathText(located.path), "--version"}, ok, {}, kProbeMs), version);
  tool.found = major > Major || (major == Major && (Minor == 0 || MinorNumber(version) >= Minor));
  const std::string needed = Minor == 0 ? std::to_string(Major) : std::to_string(Major) + "." + std::to_string(Minor);
  tool.detail = tool.found ? version : TooOld(version, needed.c_str());
}

// Version rule: any version; the row shows the program's path.
void AnyVersion(const Detection&, const Located& located, setup::Tool& tool) {
  if (located.path.empty()) return;
  tool.found = true;
  tool.detail = PathText(located.path);
}

// Version rule: the version its places read (Python 3), then its path.
void VersionAndPath(const Detection&, const Located& located, setup::Tool& tool) {
  if (located.path.empty()) return;
  tool.found = true;
  tool.detail = located.version + "  " + PathText(located.path);
}

// Version rule: present is enough; the row shows the file's name.
void PresentFile(const Detection&, const Located& located, setup::Tool& tool) {
  if (located.path.empty()) return;
  tool.found = true;
  tool.detail = PathText(located.path.filename());
}

// Python 3: on PATH (the Store's alias stub fails the test), through the Python launcher, else
// the newest "Python3*" folder in the usual install folders; its folder joins the extras.
Located FindPython(Detection& detection) {
  Located python;
  if (fs::path on_path = FindProgram("python"); PythonVersion(on_path, python.version)) python.path = on_path;
  if (python.path.empty()) {
    if (const fs::path py = FindProgram("py"); !py.empty()) {
      bool ok = false;
      // -X utf8: the path comes in UTF-8, not in the console's code page.
      const std::string output =
          RunCapture({PathText(py), "-3", "-X", "utf8", "-c", "import sys; print(sys.executable)"}, ok, {}, kProbeMs);
      const fs::path reported = TextPath(FirstLine(output));
      if (ok && PythonVersion(reported, python.version)) python.path = reported;
    }
  }
  if (python.path.empty()) {
    const setup::ToolPlaces& places = detection.places;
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
      if (PythonVersion(candidate, python.version)) {
        python.path = candidate;
        break;
      }
    }
  }
  if (!python.path.empty()) detection.AddExtra(python.path);
  return python;
}

// Visual Studio with the C++ tools (its vcvars64.bat), with the Windows SDK's version: the last
// one in the listing that has windows.h.
Located FindVisualStudio(Detection& detection) {
  if (detection.vcvars.empty() || !Exists(detection.vcvars)) return {};
  Located vs{detection.vs_folder, {}};
  std::error_code ec;
  const fs::path include = detection.program_files_x86 / L"Windows Kits" / L"10" / L"Include";
  for (fs::directory_iterator it(include, ec), end; !ec && it != end; it.increment(ec)) {
    if (Exists(it->path() / L"um" / L"windows.h")) vs.version = PathText(it->path().filename());
  }
  return vs;
}

// Rule of Visual Studio: found with the Windows SDK. What is missing is added by Visual Studio's
// own installer when some Visual Studio is there, else the Build Tools come through winget.
void WithWindowsSdk(const Detection& detection, const Located& located, setup::Tool& tool) {
  tool.found = !located.path.empty() && !located.version.empty();
  if (tool.found) {
    tool.detail = PathText(located.path) + "  (Windows SDK " + located.version + ")";
  } else if (!located.path.empty()) {
    tool.detail = Translate("the Windows SDK is missing");
  }
  const fs::path setup_exe = detection.installer / L"setup.exe";
  if (!tool.found && !detection.latest_vs.empty() && Exists(setup_exe)) {
    tool.elevated_command = ElevatedInstallerCommand(setup_exe, detection.latest_vs);
    tool.winget_id.clear();
    tool.winget_override.clear();
  }
}

// The tools in the order of their rows. Each row's places run in this order, so the extra
// folders in front of the build environment's PATH come in this order too.
constexpr ToolRow kToolRows[] = {
    {MarkForTranslation("clang 20 or newer"), "LLVM", "LLVM.LLVM", "", MarkForTranslation("not found"), true,
     [](Detection& d) { return Located{d.Find("clang", d.program_files / L"LLVM" / L"bin" / L"clang.exe"), {}}; },
     AtLeast<20, 0>},
    {MarkForTranslation("CMake 3.25 or newer"), "CMake", "Kitware.CMake", "", MarkForTranslation("not found"), true,
     [](Detection& d) {
       return Located{d.Find("cmake", d.vs_cmake.empty() ? fs::path() : d.vs_cmake / L"CMake" / L"bin" / L"cmake.exe"), {}};
     },
     AtLeast<3, 25>},
    {"Ninja", "Ninja", "Ninja-build.Ninja", "", MarkForTranslation("not found"), false,
     [](Detection& d) {
       return Located{d.Find("ninja", d.vs_cmake.empty() ? fs::path() : d.vs_cmake / L"Ninja" / L"ninja.exe"), {}};
     },
     AnyVersion},
    {"Python 3", "Python 3.12", "Python.Python.3.12", "/quiet InstallAllUsers=0 PrependPath=1 Include_launcher=1",
     MarkForTranslation("not found (or only the Store shortcut)"), true, FindPython, VersionAndPath},
    {"Git", "Git", "Git.Git", "", MarkForTranslation("not found"), false,
     [](Detection&) { return Located{FindProgram("git"), {}}; }, AnyVersion},
    {MarkForTranslation("glslc (shader compiler)"), "Vulkan SDK", "KhronosGroup.VulkanSDK", "",
     MarkForTranslation("not found"), false,
     [](Detection& d) {
       const std::wstring vulkan_sdk = GetEnvW(L"VULKAN_SDK");
       return Located{d.Find("glslc", vulkan_sdk.empty() ? fs::path() : fs::path(vulkan_sdk) / L"Bin" / L"glslc.exe"), {}};
     },
     AnyVersion},
    {MarkForTranslation("Visual Studio C++ tools + Windows SDK"), "Visual Studio Build Tools 2022",
     "Microsoft.VisualStudio.2022.BuildTools",
     "--passive --wait --norestart --add Microsoft.VisualStudio.Workload.VCTools --includeRecommended",
     MarkForTranslation("not found"), false, FindVisualStudio, WithWindowsSdk},
    // Microsoft's runtime libraries.
    {MarkForTranslation("Visual C++ runtime (x64)"), "Visual C++ Redistributable", "Microsoft.VCRedist.2015+.x64", "",
     MarkForTranslation("not found"), false,
     [](Detection& d) {
       const fs::path system32 = fs::path(d.places.system_root) / L"System32";
       const bool both = Exists(system32 / L"msvcp140.dll") && Exists(system32 / L"vcruntime140_1.dll");
       return Located{both ? system32 / L"msvcp140.dll" : fs::path(), {}};
     },
     PresentFile},
    // The Vulkan loader comes with the graphics driver: only reported.
    {MarkForTranslation("Vulkan loader"), MarkForTranslation("your graphics card's driver"), "", "",
     MarkForTranslation("not found: update your graphics card's driver"), false,
     [](Detection& d) {
       const bool loadable = d.places.dll_loadable ? d.places.dll_loadable("vulkan-1.dll") : DllLoadable("vulkan-1.dll");
       return Located{loadable ? fs::path(L"vulkan-1.dll") : fs::path(), {}};
     },
     PresentFile},
};

// The rows whose found programs the detection records.
constexpr size_t kNinjaRow = 2, kPythonRow = 3, kGitRow = 4, kGlslcRow = 5;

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
  Detection detection(places);
  std::array<fs::path, std::size(kToolRows)> found;
  for (size_t i = 0; i < std::size(kToolRows); ++i) {
    const ToolRow& row = kToolRows[i];
    if (row.runs_programs && stopped()) return;
    Tool tool;
    tool.name = row.name;
    tool.package = row.package;
    tool.winget_id = row.winget_id;
    tool.winget_override = row.winget_override;
    tool.detail = Translate(row.missing);
    const Located located = row.places(detection);
    found[i] = located.path;
    row.rule(detection, located, tool);
    status.tools.push_back(std::move(tool));
  }
  {
    std::lock_guard lock(tool_paths_mutex);
    if (!found[kPythonRow].empty()) ToolPaths.python = PathText(found[kPythonRow]);
    ToolPaths.ninja = found[kNinjaRow];
    ToolPaths.git = found[kGitRow];
    ToolPaths.glslc = found[kGlslcRow];
  }
  if (!detection.vcvars.empty() && Exists(detection.vcvars) && !stopped())
    status.env = CaptureBuildEnvironment(detection.vcvars, detection.extra, places.capture_timeout_ms);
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
