// The build environment captured through the prefix's real cmd.exe, the tool-path definitions,
// the install commands and the small text helpers of the build-tool detection.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>

#include "environment.h"
#include "setup.h"
#include "setup_tools.h"
#include "setup_helpers.h"
#include "task_runner.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// A vcvars64.bat with the given body (ASCII batch lines) in a folder of its own.
fs::path MakeVcvars(const fs::path& folder, const std::string& body) {
  // Creating the folder first lets callers pass any nested or unusual folder name; the body is
  // written as given, so each caller supplies its own CRLF line ends.
  fs::create_directories(folder);
  WriteFileBytes(folder / L"vcvars64.bat", body);
  return folder / L"vcvars64.bat";
}

// Returns "<missing>" rather than an empty string so that an absent variable and an empty value
// look different in a failed check; env is dereferenced, so callers assert it first.
std::string Value(const setup::BuildEnvironment& env, const std::string& name) {
  auto it = env->find(name);
  return it == env->end() ? "<missing>" : it->second;
}

// The value of the variable whose name is PATH in any case.
std::string PathValue(const setup::BuildEnvironment& env) {
  // Windows treats variable names without regard to case, so the name is lowered before comparing,
  // and any spelling of PATH matches.
  for (const auto& [name, value] : *env)
    if (LowerCase(Utf8ToWide(name)) == L"path") return value;
  return "<missing>";
}

// Only names starting with quorrin_vcvars_<this process id>_ count, so temporary scripts of other
// processes running at the same time don't fail the check.
std::vector<fs::path> LeftoverScripts() {
  std::vector<fs::path> found;
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  const std::wstring prefix = L"quorrin_vcvars_" + std::to_wstring(GetCurrentProcessId()) + L"_";
  // rfind from position 0 returning 0 is a starts-with test on the file name.
  for (const auto& entry : fs::directory_iterator(temp))
    if (entry.path().filename().native().rfind(prefix, 0) == 0) found.push_back(entry.path());
  return found;
}

}  // namespace

// Lines of "set" and of vcvars64.bat's error output become name=value pairs; names and values
// outside ASCII, in the folder's name and in the inherited environment, arrive as UTF-8.
TEST(BuildEnvironment, ParsesTheScriptsOutputInUtf8) {
  TempDir dir;
  // The non-ASCII characters are given as UTF-8 bytes, and the variable is inherited by the
  // script, so reading it back unchanged shows the capture decodes to UTF-8.
  const std::string user = "C:\\Users\\Jo\xC3\xA3o";  // João
  ScopedEnv profile("TOLVARIN_TEST_PROFILE", user);
  // The literal is split after \xBA because "dio" would otherwise continue the hex escape ('d' is
  // a hex digit).
  const fs::path folder = dir / Utf8ToWide("Visual St\xC3\xBA" "dio \xC3\xA7\xC3\xA3o");
  // Lines echoed with 1>&2 go to the error output that is parsed: a line with no '=', a line with
  // an empty name, an empty line, and DUP=first, which the later set overrides; %~dp0 is the
  // script's own folder with a trailing backslash.
  const fs::path vcvars = MakeVcvars(folder,
                                     "@echo no equals sign here 1>&2\r\n"
                                     "@echo =C:=C:\\work 1>&2\r\n"
                                     "@echo DUP=first 1>&2\r\n"
                                     "@echo. 1>&2\r\n"
                                     "@set DUP=second\r\n"
                                     "@set ABC=B=C\r\n"
                                     "@set VCDIR=%~dp0\r\n"
                                     "@echo NORMAL=output is thrown away\r\n");
  // The empty second argument is the extra-folder list, checked against the inherited PATH below.
  const setup::BuildEnvironment env = setup::CaptureBuildEnvironment(vcvars, "");
  ASSERT_TRUE(env);
  EXPECT_EQ(Value(env, "DUP"), "second");
  EXPECT_EQ(Value(env, "ABC"), "B=C");
  EXPECT_EQ(Value(env, "TOLVARIN_TEST_PROFILE"), user);
  EXPECT_EQ(Value(env, "VCDIR"), WideToUtf8(folder.native()) + "\\");
  // NORMAL went to standard output, so its absence shows that stream is not parsed.
  EXPECT_EQ(env->count("NORMAL"), 0u);
  for (const auto& [name, value] : *env) {
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find_first_of("\r\n"), std::string::npos) << name;
    EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos) << name;
    EXPECT_NE(name, "no equals sign here");
  }
  // An empty extra-folder list leaves PATH as printed: the launcher's own.
  EXPECT_EQ(PathValue(env), GetEnvUtf8("PATH"));
  // The capture must delete the temporary script it ran, even after a successful run.
  EXPECT_TRUE(LeftoverScripts().empty());
}

// (The folder's "%PATH%" and "%" stay text.)
TEST(BuildEnvironment, ExtraFoldersGoInFrontOfPath) {
  TempDir dir;
  // The folder name holds %PATH% and a lone %, so a capture that let cmd expand the script's path
  // would run the wrong file or fail.
  const fs::path vcvars = MakeVcvars(dir / L"vc %PATH% 100%", "@set FROM_VCVARS=1\r\n");
  const setup::BuildEnvironment env = setup::CaptureBuildEnvironment(vcvars, "C:\\LLVM\\bin;D:\\Py312;");
  ASSERT_TRUE(env);
  EXPECT_EQ(Value(env, "FROM_VCVARS"), "1");
  // The extra folders are joined to PATH with a semicolon even when the list already ends in one,
  // hence the ";;" in the expected value.
  EXPECT_EQ(PathValue(env), "C:\\LLVM\\bin;D:\\Py312;;" + GetEnvUtf8("PATH"));
}

// A failing vcvars64.bat, one that hangs past the limit, and a script that can't be named
// plainly all leave no build environment, and no script behind.
TEST(BuildEnvironment, FailureOrTimeOutGivesNone) {
  TempDir dir;
  const std::string helper = WideToUtf8(HelperExe().native());
  // The script sets X before exiting with code 1: a failing exit gives no environment even when
  // output was printed.
  EXPECT_FALSE(setup::CaptureBuildEnvironment(MakeVcvars(dir / L"fails", "@set X=1\r\n@exit /b 1\r\n"), ""));
  // A negative exit code also counts as failure.
  EXPECT_FALSE(setup::CaptureBuildEnvironment(MakeVcvars(dir / L"negative", "@exit /b -2\r\n"), ""));
  // A script that doesn't exist gives no environment either.
  EXPECT_FALSE(setup::CaptureBuildEnvironment(dir / L"missing" / L"vcvars64.bat", ""));

  // The script outlives the hang ceiling: a capture that returns before it did not wait for the
  // script's end but gave up at its own limit.
  const fs::path hangs =
      MakeVcvars(dir / L"hangs", "@\"" + helper + "\" sleep " + std::to_string(kHangMs + 60000) + "\r\n");
  // The helper sleeps kHangMs plus a minute, so only a capture that stops at its own limit (1500
  // here) can end before kHangMs.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(setup::CaptureBuildEnvironment(hangs, "", 1500));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kHangMs))
      << "hangs: the capture waited for the script instead of giving up at its limit";
  // The timed-out path must also remove its script.
  EXPECT_TRUE(LeftoverScripts().empty());
}

// Two captures at once (the survey and the tools check) each read their own script's output.
TEST(BuildEnvironment, OverlappingCapturesStayApart) {
  TempDir dir;
  const std::string helper = WideToUtf8(HelperExe().native());
  std::vector<fs::path> scripts;
  // Each script sleeps 300 before setting WHICH to its own index, so the four captures overlap,
  // and output read from the wrong script would show another index.
  for (int i = 0; i < 4; ++i)
    scripts.push_back(MakeVcvars(dir / std::to_wstring(i),
                                 "@\"" + helper + "\" sleep 300\r\n@set WHICH=" + std::to_string(i) + "\r\n"));
  std::vector<setup::BuildEnvironment> results(scripts.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < scripts.size(); ++i)
    threads.emplace_back([&, i] { results[i] = setup::CaptureBuildEnvironment(scripts[i], ""); });
  for (auto& thread : threads) thread.join();
  for (size_t i = 0; i < scripts.size(); ++i) {
    ASSERT_TRUE(results[i]) << i;
    EXPECT_EQ(Value(results[i], "WHICH"), std::to_string(i));
  }
}

TEST(ToolPaths, DefinesOnlyAbsolutePaths) {
  struct Case {
    std::wstring path;
    std::string define;  // empty: none
  } cases[] = {
      {L"C:\\Program Files\\Git\\cmd\\git.exe", "-DX=C:/Program Files/Git/cmd/git.exe"},
      {L"d:/tools/ninja.exe", "-DX=d:/tools/ninja.exe"},
      {L"\\\\server\\tools\\git.exe", "-DX=//server/tools/git.exe"},
      {L"\\\\?\\C:\\Tools\\ninja.exe", "-DX=//?/C:/Tools/ninja.exe"},
      {L"C:\\Us\xE9r\\ninja.exe", "-DX=C:/Us\xC3\xA9r/ninja.exe"},
      {L"C:tools\\ninja.exe", ""},
      {L"tools\\ninja.exe", ""},
      {L"\\tools\\ninja.exe", ""},
      {L"python", ""},
      {L"", ""},
  };
  for (const auto& c : cases) {
    // The list starts with "first" so the check also shows AddDefine appends instead of replacing.
    std::vector<std::string> arguments = {"first"};
    setup::AddDefine(arguments, "X", c.path);
    std::vector<std::string> expected = {"first"};
    if (!c.define.empty()) expected.push_back(c.define);
    EXPECT_EQ(arguments, expected) << WideToUtf8(c.path);
  }
}

TEST(ToolPaths, PythonCommandAndDefinesFollowTheRecord) {
  // These two checks assume nothing earlier in this process has set tool paths, since the record
  // is kept across calls.
  EXPECT_EQ(setup::PythonCommand(), "python");
  EXPECT_TRUE(setup::ToolPathDefines().empty());

  setup::ToolPathSet paths;
  // With only ninja set, the Python command stays "python" and ninja becomes CMAKE_MAKE_PROGRAM.
  paths.ninja = L"C:\\Tools\\ninja.exe";
  setup::SetToolPaths(paths);
  EXPECT_EQ(setup::PythonCommand(), "python");
  EXPECT_EQ(setup::ToolPathDefines(), std::vector<std::string>{"-DCMAKE_MAKE_PROGRAM=C:/Tools/ninja.exe"});

  // In the second record ninja is relative, so its define disappears; the Python path is returned
  // as given by PythonCommand but gives two defines with forward slashes.
  paths.python = "C:\\Python312\\python.exe";
  paths.ninja = L"tools\\ninja.exe";
  paths.git = L"\\\\server\\tools\\git.exe";
  paths.glslc = L"C:\\VulkanSDK\\Bin\\glslc.exe";
  setup::SetToolPaths(paths);
  EXPECT_EQ(setup::PythonCommand(), "C:\\Python312\\python.exe");
  EXPECT_EQ(setup::ToolPathDefines(),
            (std::vector<std::string>{"-DPYTHON_EXECUTABLE=C:/Python312/python.exe",
                                      "-DPython3_EXECUTABLE=C:/Python312/python.exe",
                                      "-DGIT_EXECUTABLE=//server/tools/git.exe",
                                      "-DGLSLC_EXECUTABLE=C:/VulkanSDK/Bin/glslc.exe"}));
}

TEST(InstallCommands, OneCommandPerInstallableMissingTool) {
  setup::SetupStatus status;
  // Adds one tool row to status; elevated is the command run instead of winget when the tool has
  // no winget id.
  auto row = [&](const char* name, bool found, const char* package, const char* id, const char* override_text,
                 std::vector<std::string> elevated = {}) {
    setup::Tool tool;
    tool.name = name;
    tool.found = found;
    tool.package = package;
    tool.winget_id = id;
    tool.winget_override = override_text;
    tool.elevated_command = std::move(elevated);
    status.tools.push_back(tool);
  };
  // Five rows: a found tool, two with winget ids (one with an installer override), one with only
  // an elevated command, and one with neither, which gives no command; so three commands are
  // expected.
  row("clang 20 or newer", true, "LLVM", "LLVM.LLVM", "");
  row("CMake 3.25 or newer", false, "CMake", "Kitware.CMake", "");
  row("Python 3", false, "Python 3.12", "Python.Python.3.12",
      "/quiet InstallAllUsers=0 PrependPath=1 Include_launcher=1");
  row("Visual Studio C++ tools + Windows SDK", false, "Visual Studio Build Tools 2022", "", "",
      {"powershell", "-NoProfile", "-Command", "script"});
  row("Vulkan loader", false, "your graphics card's driver", "", "");

  const auto commands = setup::WingetCommands(status);
  ASSERT_EQ(commands.size(), 3u);
  const std::vector<std::string> winget = {"winget", "install", "--id"};
  const std::vector<std::string> tail = {"--exact", "--source", "winget", "--accept-package-agreements",
                                         "--accept-source-agreements", "--disable-interactivity"};
  auto expected_argv = [&](const std::string& id, std::vector<std::string> extra) {
    std::vector<std::string> argv = winget;
    argv.push_back(id);
    argv.insert(argv.end(), tail.begin(), tail.end());
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  };
  EXPECT_EQ(commands[0].label, "Installing CMake (winget)");
  EXPECT_EQ(commands[0].argv, expected_argv("Kitware.CMake", {}));
  EXPECT_EQ(commands[1].label, "Installing Python 3.12 (winget)");
  EXPECT_EQ(commands[1].argv, expected_argv("Python.Python.3.12", {"--override",
                                                                  "/quiet InstallAllUsers=0 PrependPath=1 "
                                                                  "Include_launcher=1"}));
  EXPECT_EQ(commands[2].label, "Adding Visual Studio C++ tools + Windows SDK (Windows asks for permission)");
  EXPECT_EQ(commands[2].argv, (std::vector<std::string>{"powershell", "-NoProfile", "-Command", "script"}));
  // The unsigned literals are cast to int32_t so values above INT_MAX compare equal to the
  // negative numbers the commands hold.
  const std::vector<int32_t> ok_codes = {static_cast<int32_t>(0x8A15002Bu), static_cast<int32_t>(0x8A150061u),
                                         static_cast<int32_t>(0x8A150109u), 3010};
  for (const auto& command : commands) {
    EXPECT_EQ(command.ok_exit_codes, ok_codes);
    EXPECT_FALSE(command.env);
    EXPECT_FALSE(command.step);
    EXPECT_TRUE(command.cwd.empty());
    EXPECT_EQ(command.progress, task_runner::Progress::None);
  }

  // Everything but the Vulkan loader is now found, and the loader has no way to install, so no
  // command is left.
  for (auto& tool : status.tools) tool.found = tool.name != "Vulkan loader";
  EXPECT_TRUE(setup::WingetCommands(status).empty());
}

// winget's codes reach the launcher as DWORDs; the accepted ones let the job go on.
TEST(InstallCommands, AcceptedExitCodesCountAsSuccess) {
  TempDir dir;
  ScopedEnv path("PATH", WideToUtf8(dir.path().native()) + ";" + GetEnvUtf8("PATH"));
  setup::SetupStatus status;
  setup::Tool tool;
  tool.name = "Ninja";
  tool.package = "Ninja";
  tool.winget_id = "Ninja-build.Ninja";
  status.tools.push_back(tool);
  const auto commands = setup::WingetCommands(status);
  ASSERT_EQ(commands.size(), 1u);

  struct Case {
    const char* code;
    task_runner::State state;
  } cases[] = {
      {"0", task_runner::State::Done},          {"0x8A15002B", task_runner::State::Done},
      {"0x8A150061", task_runner::State::Done}, {"0x8A150109", task_runner::State::Done},
      {"3010", task_runner::State::Done},       {"1", task_runner::State::Failed},
      {"0x8A150062", task_runner::State::Failed},
  };
  for (const auto& c : cases) {
    MakeStandIn(dir.path(), "winget", std::string("* => exit ") + c.code + "\n");
    task_runner::Runner runner;
    ASSERT_TRUE(runner.Start("Installing", commands, dir / L"tools.log"));
    task_runner::Status snapshot;
    ASSERT_TRUE(WaitUntil([&] { return !runner.Running(); })) << c.code << ": the job hangs";
    // Poll is read only after the runner has stopped, so the state is final.
    runner.Poll(snapshot);
    EXPECT_EQ(snapshot.state, c.state) << c.code << " " << snapshot.error;
  }
  const auto calls = StandInCalls(dir.path(), "winget");
  ASSERT_FALSE(calls.empty());
  // The recorded call holds the arguments without the program name, so it starts at "install".
  EXPECT_EQ(calls[0], (std::vector<std::string>{"install", "--id", "Ninja-build.Ninja", "--exact", "--source",
                                                "winget", "--accept-package-agreements",
                                                "--accept-source-agreements", "--disable-interactivity"}));
}

TEST(SetupHelpers, ParseToolVersion) {
  struct Case {
    const char* output;
    int major;
    const char* version;  // "keep": left as it was
  } cases[] = {
      {"clang version 20.1.8\nTarget: x86_64-pc-windows-msvc\n", 20, "20.1.8"},
      {"cmake version 3.31.6\r\n\r\nCMake suite maintained", 3, "3.31.6"},
      {"cmake version 3.9", 3, "3.9"},
      {"v1.2.3.4 and 5.6", 1, "1.2.3"},
      {"version 20", -1, "keep"},
      {"", -1, "keep"},
      {"99999999999.1", INT_MAX, "99999999999.1"},
  };
  for (const auto& c : cases) {
    std::string version = "keep";
    EXPECT_EQ(ParseToolVersion(c.output, version), c.major) << c.output;
    EXPECT_EQ(version, c.version) << c.output;
  }
}

TEST(SetupHelpers, QuotedValueAndReadWholeFile) {
  // The value is the text between the first two quotes; with fewer than two quotes it is empty,
  // and a later quoted pair is ignored.
  EXPECT_EQ(QuotedValue("version = \"1.2\""), "1.2");
  EXPECT_EQ(QuotedValue("a \"\" b"), "");
  EXPECT_EQ(QuotedValue("only \" one"), "");
  EXPECT_EQ(QuotedValue("none"), "");
  EXPECT_EQ(QuotedValue("k = \"x\" \"y\""), "x");

  TempDir dir;
  // opened starts true so the check shows a missing file sets it to false.
  bool opened = true;
  EXPECT_EQ(ReadWholeFile(dir / L"missing.txt", opened), "");
  EXPECT_FALSE(opened);
  // The length-8 constructor keeps the embedded NUL; reading it back equal shows bytes, CR LF and
  // NUL included, pass through unchanged.
  WriteFileBytes(dir / L"file.txt", std::string("a\r\nb\n\0c", 8));
  EXPECT_EQ(ReadWholeFile(dir / L"file.txt", opened), std::string("a\r\nb\n\0c", 8));
  EXPECT_TRUE(opened);
}
