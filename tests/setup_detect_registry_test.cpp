// The build-tool detection against a "Program Files" tree made for each test, with the test
// helper standing in for every tool. The tests change PATH, LOCALAPPDATA and VULKAN_SDK of their
// own process and, for one case, the prefix's per-user VULKAN_SDK value (restored after).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "environment.h"
#include "setup.h"
#include "setup_tools.h"
#include "test_support.h"
#include "tool_tree.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

enum Row { kClang, kCMake, kNinja, kPython, kGit, kGlslc, kVisualStudio, kRuntime, kLoader };

std::string Text(const fs::path& path) { return WideToUtf8(path.native()); }

std::string PathValue(const setup::BuildEnvironment& env) {
  for (const auto& [name, value] : *env)
    if (LowerCase(Utf8ToWide(name)) == L"path") return value;
  return "<missing>";
}

class DetectToolsTest : public ::testing::Test {
 protected:
  TempDir dir;
  ToolTree tools{dir.path()};
  fs::path& program_files = tools.program_files;
  fs::path& program_files_x86 = tools.program_files_x86;
  fs::path& local = tools.local;
  fs::path& windows = tools.windows;
  fs::path& bin = tools.bin;  // the PATH folder
  setup::ToolPlaces places = tools.Places();
  ScopedEnv path_env{"PATH", Text(bin)};
  ScopedEnv local_env{"LOCALAPPDATA", Text(local)};
  ScopedEnv vulkan_env{"VULKAN_SDK", std::nullopt};

  static fs::path StandIn(const fs::path& folder, const std::string& name, const std::string& scenario) {
    return ToolTree::StandIn(folder, name, scenario);
  }
  static std::string Answer(const std::string& text) { return ToolTree::VersionAnswer(text); }
  fs::path Installer() const { return tools.Installer(); }
  void Vswhere(const fs::path& with_tools, const fs::path& latest) { tools.Vswhere(with_tools, latest); }
  fs::path VisualStudio(const fs::path& folder) { return tools.VisualStudio(folder); }
  void WindowsSdk(const std::string& version, bool with_header = true) { tools.WindowsSdk(version, with_header); }
  fs::path Everything() { return tools.Everything(); }

  setup::SetupStatus Detect() {
    setup::SetupStatus status;
    setup::DetectTools(status, places);
    return status;
  }
};

TEST_F(DetectToolsTest, NothingInstalled) {
  const setup::SetupStatus status = setup::CheckToolsNow(places);
  EXPECT_TRUE(status.valid);
  EXPECT_EQ(status.system, "Windows");
  EXPECT_EQ(status.tools_state, setup::StepState::NotDone);
  EXPECT_EQ(status.source_state, setup::StepState::Checking);
  EXPECT_FALSE(status.env);
  struct Expected {
    const char* name;
    const char* package;
    const char* id;
    const char* override_text;
    const char* detail;
  } rows[] = {
      {"clang 20 or newer", "LLVM", "LLVM.LLVM", "", "not found"},
      {"CMake 3.25 or newer", "CMake", "Kitware.CMake", "", "not found"},
      {"Ninja", "Ninja", "Ninja-build.Ninja", "", "not found"},
      {"Python 3", "Python 3.12", "Python.Python.3.12", "/quiet InstallAllUsers=0 PrependPath=1 Include_launcher=1",
       "not found (or only the Store shortcut)"},
      {"Git", "Git", "Git.Git", "", "not found"},
      {"glslc (shader compiler)", "Vulkan SDK", "KhronosGroup.VulkanSDK", "", "not found"},
      {"Visual Studio C++ tools + Windows SDK", "Visual Studio Build Tools 2022",
       "Microsoft.VisualStudio.2022.BuildTools",
       "--passive --wait --norestart --add Microsoft.VisualStudio.Workload.VCTools --includeRecommended", "not found"},
      {"Visual C++ runtime (x64)", "Visual C++ Redistributable", "Microsoft.VCRedist.2015+.x64", "", "not found"},
      {"Vulkan loader", "your graphics card's driver", "", "", "vulkan-1.dll"},
  };
  ASSERT_EQ(status.tools.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const setup::Tool& tool = status.tools[i];
    EXPECT_EQ(tool.name, rows[i].name);
    EXPECT_EQ(tool.package, rows[i].package);
    EXPECT_EQ(tool.winget_id, rows[i].id);
    EXPECT_EQ(tool.winget_override, rows[i].override_text);
    EXPECT_EQ(tool.detail, rows[i].detail);
    EXPECT_EQ(tool.found, i == kLoader) << tool.name;
    EXPECT_TRUE(tool.elevated_command.empty());
  }
  EXPECT_EQ(setup::PythonCommand(), "python");
  EXPECT_TRUE(setup::ToolPathDefines().empty());
}

// Everything on PATH and Visual Studio complete: nine rows found, the build environment
// captured with Python's folder (and only it) in front of PATH, and the found paths recorded.
TEST_F(DetectToolsTest, EverythingFound) {
  const fs::path vs = Everything();
  const setup::SetupStatus status = setup::CheckToolsNow(places);
  EXPECT_EQ(status.tools_state, setup::StepState::Done);
  for (const auto& tool : status.tools) EXPECT_TRUE(tool.found) << tool.name << ": " << tool.detail;
  EXPECT_EQ(status.tools[kClang].detail, "20.1.8");
  EXPECT_EQ(status.tools[kCMake].detail, "3.31.6");
  EXPECT_EQ(status.tools[kNinja].detail, Text(bin / L"ninja.exe"));
  EXPECT_EQ(status.tools[kPython].detail, "Python 3.12.4  " + Text(bin / L"python.exe"));
  EXPECT_EQ(status.tools[kGit].detail, Text(bin / L"git.exe"));
  EXPECT_EQ(status.tools[kVisualStudio].detail, Text(vs) + "  (Windows SDK 10.0.26100.0)");
  EXPECT_EQ(status.tools[kVisualStudio].winget_id, "Microsoft.VisualStudio.2022.BuildTools");
  EXPECT_EQ(status.tools[kRuntime].detail, "msvcp140.dll");
  EXPECT_TRUE(setup::WingetCommands(status).empty());

  ASSERT_TRUE(status.env);
  EXPECT_EQ(status.env->at("FROM_VCVARS"), "1");
  EXPECT_EQ(PathValue(status.env), Text(bin) + ";;" + GetEnvUtf8("PATH"));

  const setup::ToolPathSet paths = setup::CurrentToolPaths();
  EXPECT_EQ(paths.python, Text(bin / L"python.exe"));
  EXPECT_EQ(paths.ninja, bin / L"ninja.exe");
  EXPECT_EQ(paths.git, bin / L"git.exe");
  EXPECT_EQ(paths.glslc, bin / L"glslc.exe");
  EXPECT_EQ(setup::ToolPathDefines().size(), 5u);

  // vswhere is asked for UTF-8 output, once for the C++ tools and once for any product.
  const auto calls = StandInCalls(Installer(), "vswhere");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-latest", "-products", "*", "-requires",
                                                "Microsoft.VisualStudio.Component.VC.Tools.x86.x64", "-property",
                                                "installationPath", "-utf8"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"-latest", "-products", "*", "-property", "installationPath",
                                                "-utf8"}));
}

// Asked to stop (a survey of an engine being destroyed), it starts no program.
TEST_F(DetectToolsTest, StopStartsNoProgram) {
  Everything();
  std::atomic<bool> stop{true};
  places.stop = &stop;
  const setup::SetupStatus status = Detect();
  EXPECT_FALSE(status.env);
  EXPECT_TRUE(StandInCalls(Installer(), "vswhere").empty());
  for (const char* tool : {"clang", "cmake", "python"}) EXPECT_TRUE(StandInCalls(bin, tool).empty()) << tool;
}

TEST_F(DetectToolsTest, VersionRules) {
  struct Case {
    Row row;
    const char* answer;
    bool found;
    const char* detail;
  } cases[] = {
      {kClang, "clang version 19.1.7", false, "too old: 19.1.7 (20 or newer needed)"},
      {kClang, "clang version 20.1.8", true, "20.1.8"},
      {kClang, "clang, no version", false, "too old:  (20 or newer needed)"},
      {kCMake, "cmake version 3.24.4", false, "too old: 3.24.4 (3.25 or newer needed)"},
      {kCMake, "cmake version 3.25.0", true, "3.25.0"},
      {kCMake, "cmake version 4.0.2", true, "4.0.2"},
      {kCMake, "cmake version 3.9", false, "too old: 3.9 (3.25 or newer needed)"},
      {kCMake, "cmake version unknown", false, "too old:  (3.25 or newer needed)"},
  };
  for (const auto& c : cases) {
    StandIn(bin, c.row == kClang ? "clang" : "cmake", Answer(c.answer));
    const setup::SetupStatus status = Detect();
    EXPECT_EQ(status.tools[c.row].found, c.found) << c.answer;
    EXPECT_EQ(status.tools[c.row].detail, c.detail) << c.answer;
  }
}

// clang under Program Files\LLVM, Visual Studio's own CMake and Ninja and glslc of the Vulkan
// SDK named in the registry are found, and their folders go in front of the captured PATH.
TEST_F(DetectToolsTest, FallbackFoldersJoinTheExtraFolders) {
  const fs::path llvm = program_files / L"LLVM" / L"bin";
  StandIn(llvm, "clang", Answer("clang version 21.0.0"));
  const fs::path vs = VisualStudio(dir / L"VS");
  WindowsSdk("10.0.22621.0");
  const fs::path vs_cmake = ToolTree::VsCMakeFolder(vs);
  StandIn(vs_cmake / L"CMake" / L"bin", "cmake", Answer("cmake version 3.29.5-msvc4"));
  StandIn(vs_cmake / L"Ninja", "ninja", "");
  const fs::path vulkan = dir / L"VulkanSDK" / L"1.4.304.0";
  StandIn(vulkan / L"Bin", "glslc", "");

  const wchar_t* kUserEnvironment = L"Environment";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kUserEnvironment, L"VULKAN_SDK", REG_SZ, vulkan.c_str(),
                            static_cast<DWORD>((vulkan.native().size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  setup::SetupStatus status = Detect();
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kUserEnvironment, L"VULKAN_SDK");

  EXPECT_EQ(status.tools[kClang].detail, "21.0.0");
  EXPECT_EQ(status.tools[kCMake].detail, "3.29.5");
  EXPECT_EQ(status.tools[kNinja].detail, Text(vs_cmake / L"Ninja" / L"ninja.exe"));
  EXPECT_EQ(status.tools[kGlslc].detail, Text(vulkan / L"Bin" / L"glslc.exe"));
  EXPECT_TRUE(status.tools[kVisualStudio].found);
  ASSERT_TRUE(status.env);
  EXPECT_EQ(PathValue(status.env), Text(llvm) + ";" + Text(vs_cmake / L"CMake" / L"bin") + ";" +
                                       Text(vs_cmake / L"Ninja") + ";" + Text(vulkan / L"Bin") + ";;" +
                                       GetEnvUtf8("PATH"));
  EXPECT_EQ(setup::CurrentToolPaths().glslc, vulkan / L"Bin" / L"glslc.exe");

  // Without vswhere there is no Visual Studio folder, so its CMake and Ninja are not looked at.
  fs::remove(Installer() / L"vswhere.exe");
  status = Detect();
  EXPECT_EQ(status.tools[kCMake].detail, "not found");
  EXPECT_EQ(status.tools[kNinja].detail, "not found");
  EXPECT_EQ(status.tools[kVisualStudio].detail, "not found");
  EXPECT_FALSE(status.env);
  EXPECT_TRUE(setup::CurrentToolPaths().ninja.empty());
}

TEST_F(DetectToolsTest, PythonSearchOrder) {
  // Only the Store's alias on the way, and two per-user installs that both answer: the first
  // in descending text order wins.
  StandIn(local / L"Microsoft" / L"WindowsApps", "python", "* => exit 9009\n");
  const fs::path installs = local / L"Programs" / L"Python";
  const fs::path python39 = StandIn(installs / L"Python39", "python", Answer("Python 3.9.13"));
  StandIn(installs / L"Python313", "python", Answer("Python 3.13.1"));
  StandIn(installs / L"python312", "python", Answer("Python 3.12.0"));  // not "Python3..."
  StandIn(program_files / L"Python2", "python", Answer("Python 2.7.18"));
  setup::SetupStatus status = Detect();
  EXPECT_EQ(status.tools[kPython].detail, "Python 3.9.13  " + Text(python39));
  EXPECT_EQ(setup::PythonCommand(), Text(python39));

  // A Python launcher that names something else than Python 3: the folder search still runs.
  const fs::path python2 = program_files / L"Python2" / L"python.exe";
  StandIn(bin, "py", "sys.executable => out \"" + Text(python2) + "\"\n");
  fs::remove_all(installs / L"Python39");
  status = Detect();
  EXPECT_EQ(status.tools[kPython].detail, "Python 3.13.1  " + Text(installs / L"Python313" / L"python.exe"));
  const auto py_calls = StandInCalls(bin, "py");
  ASSERT_EQ(py_calls.size(), 1u);
  EXPECT_EQ(py_calls[0],
            (std::vector<std::string>{"-3", "-X", "utf8", "-c", "import sys; print(sys.executable)"}));

  // The launcher's answer, in UTF-8, wins over the folders.
  const fs::path own = StandIn(dir / Utf8ToWide("Jo\xC3\xA3o") / L"Python312", "python", Answer("Python 3.12.8"));
  StandIn(bin, "py", "sys.executable => out \"" + Text(own) + "\"\n");
  status = Detect();
  EXPECT_EQ(status.tools[kPython].detail, "Python 3.12.8  " + Text(own));
  EXPECT_EQ(setup::PythonCommand(), Text(own));

  // No Python at all now: the row says so and the command found before stays.
  fs::remove(bin / L"py.exe");
  fs::remove_all(installs);
  status = Detect();
  EXPECT_FALSE(status.tools[kPython].found);
  EXPECT_EQ(status.tools[kPython].detail, "not found (or only the Store shortcut)");
  EXPECT_EQ(setup::PythonCommand(), Text(own));
}

// An installed Visual Studio that lacks the C++ tools or the SDK is completed by its own
// installer; paths with quotes stay inside PowerShell's quoted strings.
TEST_F(DetectToolsTest, IncompleteVisualStudioGetsTheElevatedCommand) {
  program_files_x86 = dir / Utf8ToWide("Dev's \xE2\x80\x98x86\xE2\x80\x99");  // Dev's ‘x86’
  places = tools.Places();
  const fs::path vs = VisualStudio(dir / L"Dev's tools" / L"VS");
  StandIn(Installer(), "setup", "");
  WindowsSdk("10.0.22621.0", false);  // no windows.h

  setup::SetupStatus status = Detect();
  const setup::Tool& row = status.tools[kVisualStudio];
  EXPECT_FALSE(row.found);
  EXPECT_EQ(row.detail, "the Windows SDK is missing");
  EXPECT_EQ(row.winget_id, "");
  EXPECT_EQ(row.winget_override, "");
  const std::string quoted_setup = Text(dir.path()) + "\\Dev''s \xE2\x80\x98\xE2\x80\x98x86\xE2\x80\x99\xE2\x80\x99" +
                                   "\\Microsoft Visual Studio\\Installer\\setup.exe";
  const std::string quoted_vs = Text(dir.path()) + "\\Dev''s tools\\VS";
  EXPECT_EQ(row.elevated_command,
            (std::vector<std::string>{
                "powershell", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                "$p = Start-Process -FilePath '" + quoted_setup + "' -ArgumentList 'modify --installPath \"" +
                    quoted_vs +
                    "\" --add Microsoft.VisualStudio.Component.VC.Tools.x86.x64 --add "
                    "Microsoft.VisualStudio.Component.Windows11SDK.26100 --passive --norestart' -Verb RunAs -Wait "
                    "-PassThru; if ($null -eq $p) { exit 1223 }; exit $p.ExitCode"}));
  const auto commands = setup::WingetCommands(status);
  ASSERT_FALSE(commands.empty());
  const auto adding = std::find_if(commands.begin(), commands.end(),
                                   [](const auto& command) { return command.argv[0] == "powershell"; });
  ASSERT_NE(adding, commands.end());
  EXPECT_EQ(adding->label, "Adding Visual Studio C++ tools + Windows SDK (Windows asks for permission)");
  EXPECT_EQ(adding->argv, row.elevated_command);

  // A Visual Studio without the C++ tools at all: not found, completed the same way.
  Vswhere({}, vs);
  status = Detect();
  EXPECT_EQ(status.tools[kVisualStudio].detail, "not found");
  EXPECT_EQ(status.tools[kVisualStudio].elevated_command.size(), 6u);

  // Without the installer's setup.exe there is nothing to complete: winget installs it.
  fs::remove(Installer() / L"setup.exe");
  status = Detect();
  EXPECT_TRUE(status.tools[kVisualStudio].elevated_command.empty());
  EXPECT_EQ(status.tools[kVisualStudio].winget_id, "Microsoft.VisualStudio.2022.BuildTools");
}

TEST_F(DetectToolsTest, WindowsSdkListedLastWins) {
  VisualStudio(dir / L"VS");
  WindowsSdk("10.0.19041.0");
  WindowsSdk("10.0.26100.0");
  WindowsSdk("10.0.99999.0", false);
  std::string last;
  for (const auto& entry : fs::directory_iterator(program_files_x86 / L"Windows Kits" / L"10" / L"Include"))
    if (fs::exists(entry.path() / L"um" / L"windows.h")) last = Text(entry.path().filename());
  const setup::SetupStatus status = Detect();
  EXPECT_EQ(status.tools[kVisualStudio].detail, Text(dir / L"VS") + "  (Windows SDK " + last + ")");
}

// A missing runtime DLL is installed through winget; the Vulkan loader is only reported, yet
// keeps the tools step "to do".
TEST_F(DetectToolsTest, RuntimeAndLoaderMissing) {
  Everything();
  fs::remove(windows / L"System32" / L"vcruntime140_1.dll");
  tools.loader = false;
  const setup::SetupStatus status = setup::CheckToolsNow(places);
  EXPECT_EQ(status.tools_state, setup::StepState::NotDone);
  EXPECT_FALSE(status.tools[kRuntime].found);
  EXPECT_EQ(status.tools[kRuntime].detail, "not found");
  EXPECT_FALSE(status.tools[kLoader].found);
  EXPECT_EQ(status.tools[kLoader].detail, "not found: update your graphics card's driver");
  const auto commands = setup::WingetCommands(status);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].label, "Installing Visual C++ Redistributable (winget)");
}

}  // namespace
