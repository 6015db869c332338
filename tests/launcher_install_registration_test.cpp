// The launcher's main job from the command line, end to end: "--install_to=" with the build
// tools in place, a release feed of the local server and the host's git, cmake, Python, curl
// and tar; then "--update" and "--uninstall --quiet" of that install; and installs that stop
// before their setup step because a copy failed. Install paths stay ASCII:
// a shortcut that the launcher (a UTF-8 code-page process) writes with other letters in its
// target reads back mangled in this test process under Wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <map>
#include <thread>

#include "environment.h"
#include "file_tree.h"
#include "folder_claim.h"
#include "host_programs.h"
#include "install.h"
#include "sha256.h"
#include "launcher_runs.h"
#include "test_support.h"
#include "tool_tree.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

std::string U8(const fs::path& path) { return WideToUtf8(path.native()); }

// A value of the Apps-list entry; empty when it isn't there.
std::wstring EntryValue(const wchar_t* name) {
  wchar_t data[2048] = {};
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvarin", name,
                   RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return {};
  return data;
}

// The first line of a host program's answer to "--version".
std::string HostVersion(const char* program) {
  const std::string output = RunHost({program, "--version"});
  return output.substr(0, output.find('\n'));
}

// One tool row as the launcher prints it.
std::string Row(const std::string& name, const std::string& detail, const std::string& package) {
  char line[1024];
  std::snprintf(line, sizeof line, "  OK  %-38s %s  [%s]", name.c_str(), detail.c_str(), package.c_str());
  return line;
}

// The table of a tree made by ToolTree::Everything, with or without the host's programs.
std::vector<std::string> ToolRows(const ToolTree& tools, bool host_programs) {
  const std::string cmake = host_programs ? HostVersion("cmake").substr(std::string("cmake version ").size()) : "3.31.6";
  const std::string python = host_programs ? HostVersion("python") : "Python 3.12.4";
  return {
      Row("clang 20 or newer", "20.1.8", "LLVM.LLVM"),
      Row("CMake 3.25 or newer", cmake, "Kitware.CMake"),
      Row("Ninja", U8(tools.bin / L"ninja.exe"), "Ninja-build.Ninja"),
      Row("Python 3", python + "  " + U8(tools.bin / L"python.exe"), "Python.Python.3.12"),
      Row("Git", U8(tools.bin / L"git.exe"), "Git.Git"),
      Row("glslc (shader compiler)", U8(tools.bin / L"glslc.exe"), "KhronosGroup.VulkanSDK"),
      Row("Visual Studio C++ tools + Windows SDK",
          U8(tools.program_files_x86 / L"Microsoft Visual Studio" / L"2022" / L"BuildTools") +
              "  (Windows SDK 10.0.26100.0)",
          "Microsoft.VisualStudio.2022.BuildTools"),
      Row("Visual C++ runtime (x64)", "msvcp140.dll", "Microsoft.VCRedist.2015+.x64"),
      Row("Vulkan loader", "vulkan-1.dll", "your graphics card's driver"),
  };
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Whether every one of expected is a line of lines, in this order.
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  auto at = lines.begin();
  for (const auto& line : expected) {
    at = std::find(at, lines.end(), line);
    if (at == lines.end()) return false;
    ++at;
  }
  return true;
}

std::vector<std::string> Head(const std::vector<std::string>& lines, size_t count) {
  return {lines.begin(), lines.begin() + std::min(count, lines.size())};
}

// The end of the launcher's PATH: Wine's own folders.
constexpr char kWineFolders[] = "C:\\windows\\system32;C:\\windows";

bool HasSetupLog(const fs::path& root) {
  std::error_code ec;
  for (fs::directory_iterator it(root / L"user" / L"logs", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().wstring().rfind(L"setup-", 0) == 0) return true;
  return false;
}

class CommandLineInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HostSideRunning()) GTEST_SKIP() << "needs the host side of scripts/test";
    DeleteUninstallEntry();
    tools.Everything(true);
    env = tools.ChildEnvironment(EnvironmentMap(), kWineFolders);
    sdk = MakeSdkRepo(temp.path());
    Serve("1.0.0", "the game\n");
    WriteFileBytes(temp / L"disc.iso", "an image\n");
  }

  // Whatever a failure left registered goes.
  void TearDown() override {
    RemoveShortcuts(root);
    DeleteUninstallEntry();
  }

  // The feed offers a release of this version whose game holds game_text, with a licence text
  // of its own beside its source.
  void Serve(const std::string& version, const std::string& game_text) {
    const fs::path pack = temp / Utf8ToWide("release-" + version);
    const fs::path release = pack / Utf8ToWide("Quorrin-" + version + "-windows");
    WriteGameSource(release / L"source", sdk, version, game_text);
    PutFile(release / L"LICENSE.txt", "licence " + version + "\n");
    ServeRelease(served, pack, version);
  }

  LauncherRun Run(const fs::path& exe, std::vector<std::string> args) {
    args.push_back("--update_feed=" + served.Url("release.toml"));
    return RunLauncher(exe, args, &env);
  }

  TempDir temp;
  ToolTree tools{temp / L"tools"};
  ServedDir served;
  SdkRepo sdk;
  EnvMap env;
  const fs::path games = temp / L"games";
  const fs::path root = games / L"Quorrin";
};

TEST_F(CommandLineInstall, InstallsUpdatesAndUninstalls) {
  // The install: the tools, the download of the feed's release, the setup, the registration.
  LauncherRun run = Run(LauncherExe(), {"--install_to=" + U8(games), "--iso=" + U8(temp / L"disc.iso"), "--desktop"});
  ASSERT_EQ(run.exit_code, 0) << Joined(run.lines);
  std::vector<std::string> expected = ToolRows(tools, true);
  expected.insert(expected.end(), {"== downloading 1.0.0", "== Preparing"});
  EXPECT_EQ(Head(run.lines, expected.size()), expected);
  EXPECT_TRUE(InOrder(run.lines, {"source/ in place.", "== Done.", "== Downloading the Vantrel SDK v1.0 (and its libraries)",
                                  "== Extracting the disc into game/", "== Configuring the SDK",
                                  "== Configuring the game's build", "== Copying the game into program/", "== Done.", "== everything is set up",
                                  "== registered: Apps list + shortcuts"}))
      << Joined(run.lines);
  EXPECT_EQ(run.lines.back(), "== registered: Apps list + shortcuts");

  const fs::path launcher = root / L"Tolvarin.exe";
  const fs::path game = root / L"program" / L"Quorrin.exe";
  EXPECT_EQ(ReadFileBytes(launcher), ReadFileBytes(LauncherExe()));
  EXPECT_TRUE(LooksLikeInstall(root));
  EXPECT_EQ(ReadFileBytes(game), "the game\n");
  EXPECT_TRUE(SameFileObject(ReadInstallLocation(), root));
  EXPECT_EQ(EntryValue(L"DisplayVersion"), L"1.0.0");
  EXPECT_EQ(EntryValue(L"QuietUninstallString"), L"\"" + launcher.native() + L"\" --uninstall --quiet");
  const fs::path start_menu = ShortcutFolder(ShortcutPlace::Programs);
  const fs::path desktop = ShortcutFolder(ShortcutPlace::Desktop);
  EXPECT_EQ(ReadShortcutTarget((start_menu / L"Quorrin.lnk").native()), game.native());
  EXPECT_EQ(ReadShortcutTarget((start_menu / L"Tolvarin.lnk").native()), launcher.native());
  EXPECT_EQ(ReadShortcutTarget((desktop / L"Quorrin.lnk").native()), game.native());

  // The same folder again, from the install's own launcher: the game set up there is used as
  // it is, nothing is downloaded or built, and it is registered again.
  run = Run(launcher, {"--install_to=" + U8(games)});
  ASSERT_EQ(run.exit_code, 0) << Joined(run.lines);
  expected = ToolRows(tools, true);
  expected.push_back("== a game set up before is in " + U8(root) + ": used as it is");
  EXPECT_EQ(Head(run.lines, expected.size()), expected);
  EXPECT_TRUE(InOrder(run.lines, {"== everything is set up", "== Making the game's icon from your disc",
                                  "== registered: Apps list + shortcuts"}))
      << Joined(run.lines);
  EXPECT_TRUE(std::none_of(run.lines.begin(), run.lines.end(),
                           [](const std::string& line) { return line.rfind("== Compiling the game", 0) == 0; }));
  EXPECT_EQ(run.lines.back(), "== registered: Apps list + shortcuts");

  // "--update" while the feed offers the installed version: nothing to download or build, the
  // registration runs again.
  run = Run(launcher, {"--update"});
  EXPECT_EQ(run.exit_code, 0) << Joined(run.lines);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"installed 1.0.0, newest 1.0.0 (nothing to do)",
                                                 "== everything is set up", "== registered: Apps list + shortcuts"}));
  EXPECT_EQ(ReadFileBytes(game), "the game\n");

  // A registration that fails: a folder stands where the game's Start-menu shortcut goes. The
  // command line says why and ends with 1.
  {
    const fs::path blocked = start_menu / L"Quorrin.lnk";
    ASSERT_TRUE(fs::remove(blocked));
    ASSERT_TRUE(fs::create_directory(blocked));
    run = Run(launcher, {"--update"});
    std::error_code ec;
    fs::remove(blocked, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(run.exit_code, 1) << Joined(run.lines);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"installed 1.0.0, newest 1.0.0 (nothing to do)",
                                                   "== everything is set up", "== Couldn't write the shortcuts."}));
  }

  // "--update" of the install from its own launcher, to a newer release.
  Serve("1.1.0", "the game, 1.1\n");
  run = Run(launcher, {"--update"});
  ASSERT_EQ(run.exit_code, 0) << Joined(run.lines);
  EXPECT_EQ(Head(run.lines, 2), (std::vector<std::string>{"installed 1.0.0, newest 1.1.0 (newer: updating)", "== Preparing"}));
  EXPECT_TRUE(InOrder(run.lines, {"Done: the new version is in place.", "== Copying the game into program/",
                                  "== everything is set up", "== registered: Apps list + shortcuts"}))
      << Joined(run.lines);
  EXPECT_EQ(run.lines.back(), "== registered: Apps list + shortcuts");
  EXPECT_EQ(ReadFileBytes(game), "the game, 1.1\n");
  EXPECT_EQ(EntryValue(L"DisplayVersion"), L"1.1.0");
  EXPECT_EQ(ReadFileBytes(root / L"LICENSE.txt"), "licence 1.1.0\n");

  // The quiet uninstall of another install keeps this install's entry and shortcuts.
  const fs::path other = temp / L"other";
  PutFile(other / L"program" / L"Quorrin.exe", "game");
  fs::copy_file(LauncherExe(), other / L"Tolvarin.exe");
  WriteInstallMarker(other);
  run = Run(LauncherExe(), {"--uninstall", "--quiet", "--game_folder=" + U8(other)});
  EXPECT_EQ(run.exit_code, 0) << Joined(run.lines);
  EXPECT_EQ(run.lines, std::vector<std::string>{"uninstalled "});
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(SameFileObject(ReadInstallLocation(), root));
  EXPECT_TRUE(fs::exists(start_menu / L"Quorrin.lnk"));
  EXPECT_EQ(ReadShortcutTarget((start_menu / L"Quorrin.lnk").native()), game.native());

  // As Windows' Apps list runs it: the entry, the shortcuts and the files go; the user folder
  // (saves, settings, logs) stays.
  run = Run(launcher, {"--uninstall", "--quiet"});
  EXPECT_EQ(run.exit_code, 0) << Joined(run.lines);
  EXPECT_EQ(run.lines, std::vector<std::string>{"uninstalled "});
  EXPECT_TRUE(ReadInstallLocation().empty());
  EXPECT_FALSE(fs::exists(start_menu / L"Quorrin.lnk"));
  EXPECT_FALSE(fs::exists(start_menu / L"Tolvarin.lnk"));
  EXPECT_FALSE(fs::exists(desktop / L"Quorrin.lnk"));
  for (const wchar_t* name : {L"source", L"program", L"game", L"install.txt"}) EXPECT_FALSE(fs::exists(root / name)) << U8(name);
  EXPECT_TRUE(HasSetupLog(root));
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(launcher); })) << "the launcher's file is still there";
  // The release's own files that the update put there went too: only the user folder is left.
  // The folder is listed once the launcher's scheduled deletion has let go of it (while that
  // deletion runs, Wine may refuse to open the folder for a moment).
  std::vector<std::wstring> left;
  const auto list = [&] {
    left.clear();
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
      left.push_back(it->path().filename().wstring());
    return !ec && left == std::vector<std::wstring>{L"user"};
  };
  const bool only_user = WaitUntil(list);
  std::string names;
  for (const auto& name : left) names += U8(name) + " ";
  EXPECT_TRUE(only_user) << "left in the folder: " << names;
}

// An install that failed carries on where it stopped when it is run again: first with the feed
// out of reach (nothing but the marker and the logs in place), then with the SDK's repository
// out of reach (the port's files and the launcher in place, nothing registered).
TEST_F(CommandLineInstall, AnInstallThatFailedCarriesOnWhereItStopped) {
  const std::string iso = "--iso=" + U8(temp / L"disc.iso");
  LauncherRun run = RunLauncher(LauncherExe(), {"--install_to=" + U8(games), iso,
                                                "--update_feed=" + served.Url("missing/release.toml")},
                                &env);
  ASSERT_EQ(run.exit_code, 1) << Joined(run.lines);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back().rfind("feed: ", 0), 0u) << Joined(run.lines);
  ASSERT_TRUE(fs::exists(root / L"install.txt"));

  // The folder check takes the unfinished install as the place to carry on.
  run = Run(LauncherExe(), {"--check_install_to=" + U8(games)});
  EXPECT_EQ(run.exit_code, 0) << Joined(run.lines);
  EXPECT_TRUE(InOrder(run.lines, {"folder: " + U8(root), "existing game: no",
                                  "folder check: fine (an unfinished install: it carries on from where it stopped)"}))
      << Joined(run.lines);

  // The SDK's repository can't be reached: the install stops after the port's files are in.
  const EnvMap unreachable = WithVariables(env, {{"GIT_CONFIG_COUNT", "1"},
                                                 {"GIT_CONFIG_KEY_0", "url." + HostPath(temp / L"gone.git") + ".insteadOf"},
                                                 {"GIT_CONFIG_VALUE_0", HostPath(sdk.url)}});
  run = RunLauncher(LauncherExe(), {"--install_to=" + U8(games), iso, "--update_feed=" + served.Url("release.toml")},
                    &unreachable);
  ASSERT_EQ(run.exit_code, 1) << Joined(run.lines);
  EXPECT_TRUE(InOrder(run.lines, {"== an unfinished install is in " + U8(root) + ": it carries on from where it stopped",
                                  "== downloading 1.0.0", "== Downloading the Vantrel SDK v1.0 (and its libraries)"}))
      << Joined(run.lines);
  ASSERT_TRUE(fs::exists(root / L"source" / L"RELEASE.toml"));
  EXPECT_TRUE(ReadInstallLocation().empty());

  // With the fault gone the install carries on: no new download, the game built and registered.
  run = Run(LauncherExe(), {"--install_to=" + U8(games), iso});
  ASSERT_EQ(run.exit_code, 0) << Joined(run.lines);
  EXPECT_TRUE(InOrder(run.lines, {"== an unfinished install is in " + U8(root) + ": it carries on from where it stopped",
                                  "== the port's files are in place from an earlier try: used as they are",
                                  "== Extracting the disc into game/", "== everything is set up",
                                  "== registered: Apps list + shortcuts"}))
      << Joined(run.lines);
  EXPECT_TRUE(std::none_of(run.lines.begin(), run.lines.end(),
                           [](const std::string& line) { return line.rfind("== downloading", 0) == 0; }))
      << Joined(run.lines);
  EXPECT_EQ(ReadFileBytes(root / L"program" / L"Quorrin.exe"), "the game\n");
  EXPECT_TRUE(SameFileObject(ReadInstallLocation(), root));
}

// Every file under folder (its .git included) by its relative path, with its bytes.
std::map<std::string, std::string> FilesUnder(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) files[U8(it->path().lexically_relative(folder).native())] = ReadFileBytes(it->path());
  return files;
}

// The paths whose bytes differ between two listings, one per line, or that one of them lacks.
std::string Differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
  std::string text;
  for (const auto& [path, bytes] : before) {
    const auto now = after.find(path);
    if (now == after.end()) text += "gone: " + path + "\n";
    else if (now->second != bytes) text += "changed: " + path + "\n";
  }
  for (const auto& [path, bytes] : after)
    if (!before.count(path)) text += "new: " + path + "\n";
  return text;
}

// The shell the launcher is started from names the user's own repository in GIT_DIR,
// GIT_WORK_TREE and GIT_INDEX_FILE (a developer's habit). Handed on to the install's git, they
// would put the user's work tree in the way of the SDK's clone and turn every git call in the
// SDK's folder onto the user's repository: the install builds the game all the same, and the
// user's repository (its HEAD, index, staged change and untracked file) is left byte for byte
// as it was.
TEST_F(CommandLineInstall, TheUsersRepositoryVariablesNeverReachTheInstallsGit) {
  const fs::path mine = temp / L"my project";
  PutFile(mine / L"notes.txt", "mine\n");
  const auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", U8(mine), "-c", "user.name=Me", "-c", "user.email=me@example.invalid"});
    int code = -1;
    const std::string output = RunHost(args, &code);
    EXPECT_EQ(code, 0) << output;
  };
  git({"init", "-q"});
  git({"add", "notes.txt"});
  git({"commit", "-q", "-m", "mine"});
  PutFile(mine / L"notes.txt", "mine, changed\n");
  git({"add", "notes.txt"});
  PutFile(mine / L"scratch.txt", "not added\n");
  const std::map<std::string, std::string> before = FilesUnder(mine);
  ASSERT_TRUE(before.count("notes.txt") && before.count(U8(fs::path(L".git") / L"index")));

  env = WithVariables(env, {{"GIT_DIR", U8(mine / L".git")},
                            {"GIT_WORK_TREE", U8(mine)},
                            {"GIT_INDEX_FILE", U8(mine / L".git" / L"index")}});
  const LauncherRun run = Run(LauncherExe(), {"--install_to=" + U8(games), "--iso=" + U8(temp / L"disc.iso")});
  EXPECT_EQ(run.exit_code, 0) << Joined(run.lines);
  EXPECT_TRUE(InOrder(run.lines, {"== Downloading the Vantrel SDK v1.0 (and its libraries)", "== Configuring the SDK",
                                  "== everything is set up", "== registered: Apps list + shortcuts"}))
      << Joined(run.lines);
  EXPECT_EQ(ReadFileBytes(root / L"program" / L"Quorrin.exe"), "the game\n");
  EXPECT_EQ(Differences(before, FilesUnder(mine)), "");
}

// A download whose digest isn't the feed's stops the install with the job's error as its last
// line; nothing is unpacked or registered, and the install's marker stays for the next try.
// Paths on the command line are read from the folder the launcher was started in, not from the
// install folder its jobs run in.
TEST_F(CommandLineInstall, RelativePathsAreReadFromTheStartingFolder) {
  const fs::path launcher = temp / L"Tolvarin.exe";
  fs::copy_file(LauncherExe(), launcher);
  const LauncherRun run = Run(launcher, {"--install_to=games", "--iso=disc.iso"});
  ASSERT_EQ(run.exit_code, 0) << Joined(run.lines);
  EXPECT_TRUE(fs::exists(root / L"source" / L"RELEASE.toml"));
  EXPECT_TRUE(SameFileObject(ReadInstallLocation(), root));
}

TEST_F(CommandLineInstall, ADamagedDownloadStopsTheInstall) {
  const std::string digest = Sha256File(served / "release.tar.gz");
  const std::string wrong(64, '0');
  WriteFileBytes(served / "release.toml", "version = \"1.0.0\"\nwindows_archive = \"release.tar.gz\"\n"
                                          "windows_sha256 = \"" + wrong + "\"\n");
  const LauncherRun run = Run(LauncherExe(), {"--install_to=" + U8(games), "--iso=" + U8(temp / L"disc.iso")});
  EXPECT_EQ(run.exit_code, 1) << Joined(run.lines);
  EXPECT_TRUE(InOrder(run.lines, {"== downloading 1.0.0", "== Preparing", "== Downloading 1.0.0", "== Checking the download"}))
      << Joined(run.lines);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), "FAILED: The download is damaged (SHA-256 " + digest + ", expected " + wrong + ").");
  EXPECT_FALSE(fs::exists(root / L"source"));
  EXPECT_TRUE(fs::exists(root / L"install.txt"));
  EXPECT_TRUE(ReadInstallLocation().empty());
}

// The build tools played by stand-ins: an install that fails before its setup step.
class CommandLineInstallFault : public ::testing::Test {
 protected:
  void SetUp() override { tools.Everything(); }

  TempDir temp;
  ToolTree tools{temp / L"tools"};
  const EnvMap env = tools.ChildEnvironment(EnvironmentMap(), kWineFolders);
};

// "--check_tools" with every build tool there: the table, all found, and exit code 0 (winget,
// needed only to install tools, may be missing).
TEST_F(CommandLineInstallFault, CheckToolsWithEveryToolThere) {
  const LauncherRun run = RunLauncher(LauncherExe(), {"--check_tools"}, &env);
  EXPECT_EQ(run.exit_code, 0) << Joined(run.lines);
  std::vector<std::string> expected = ToolRows(tools, false);
  expected.push_back("  winget: not found");
  EXPECT_EQ(run.lines, expected);
}

// An install whose Tolvarin.exe can't be put in place stops before the setup: its Apps-list
// entry and shortcuts would name a missing launcher, and the folder wouldn't count as an install.
TEST_F(CommandLineInstallFault, ALauncherThatCantBeCopiedStopsTheInstall) {
  DeleteUninstallEntry();
  // A game set up before, with a folder where its launcher would go.
  const fs::path root = temp / L"games" / L"Quorrin";
  PutFile(root / L"source" / L"quorrin_manifest.toml", "");
  PutFile(root / L"source" / L"RELEASE.toml", "version = \"1.0.0\"\n");
  PutFile(root / L"program" / L"Quorrin.exe", "game");
  fs::create_directories(root / L"Tolvarin.exe");

  const LauncherRun run = RunLauncher(LauncherExe(), {"--install_to=" + U8(temp / L"games")}, &env);
  EXPECT_EQ(run.exit_code, 1);
  std::vector<std::string> expected = ToolRows(tools, false);
  expected.insert(expected.end(), {"== a game set up before is in " + U8(root) + ": used as it is",
                                   "copy failed: " + file_tree::SystemErrorText(ERROR_ACCESS_DENIED)});
  EXPECT_EQ(run.lines, expected);
  EXPECT_FALSE(HasSetupLog(root));
  EXPECT_TRUE(ReadInstallLocation().empty());
  EXPECT_FALSE(fs::exists(ShortcutFolder(ShortcutPlace::Programs) / L"Quorrin.lnk"));
}

// A launcher in place that can't be replaced (that install's own launcher runs) leaves a working
// install: the install goes on to its setup step.
TEST_F(CommandLineInstallFault, ALauncherInPlaceThatCantBeReplacedDoesNotStopTheInstall) {
  const fs::path root = temp / L"games" / L"Quorrin";
  PutFile(root / L"source" / L"quorrin_manifest.toml", "");
  PutFile(root / L"source" / L"RELEASE.toml", "version = \"1.0.0\"\n");
  PutFile(root / L"program" / L"Quorrin.exe", "game");
  PutFile(root / L"Tolvarin.exe", "the launcher of that install");
  HANDLE held = CreateFileW((root / L"Tolvarin.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const LauncherRun run = RunLauncher(LauncherExe(), {"--install_to=" + U8(temp / L"games")}, &env);
  CloseHandle(held);
  for (const auto& line : run.lines) EXPECT_EQ(line.rfind("copy failed", 0), std::string::npos) << line;
  // The setup step ran: without a disc image anywhere it refuses to extract one.
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), "refused: Pick your disc image (.iso) first.") << Joined(run.lines);
  EXPECT_EQ(ReadFileBytes(root / L"Tolvarin.exe"), "the launcher of that install");
}

// A game set up before, laid out as the launcher's install put it there (no marker yet), whose
// game still has the build's name.
void MakeGameSetUpBefore(const fs::path& root) {
  PutFile(root / L"source" / L"quorrin_manifest.toml", "");
  PutFile(root / L"source" / L"RELEASE.toml", "version = \"1.0.0\"\n");
  PutFile(root / L"program" / L"quorrin.exe", "game");
}

// The install takes the folder's claim before its first change: while another launcher works
// there, it changes nothing (no marker, no renamed game, no launcher, no logs) and says why;
// once that launcher is done, the same command goes on as ever.
TEST_F(CommandLineInstallFault, AnotherLauncherAtWorkInTheFolderChangesNothing) {
  const fs::path root = temp / L"games" / L"Quorrin";
  MakeGameSetUpBefore(root);
  const auto before = TreeContents(root);
  std::vector<std::string> expected = ToolRows(tools, false);
  {
    const FolderClaim other(root);
    ASSERT_TRUE(other.Taken());
    const LauncherRun run = RunLauncher(LauncherExe(), {"--install_to=" + U8(temp / L"games")}, &env);
    EXPECT_EQ(run.exit_code, 1);
    expected.push_back("refused: Another Tolvarin is working in " + U8(root) +
                       ": wait until it has finished (or close it), then try again. Nothing was changed.");
    EXPECT_EQ(run.lines, expected);
    EXPECT_EQ(TreeChanges(before, root), std::vector<std::string>{});
  }
  const LauncherRun run = RunLauncher(LauncherExe(), {"--install_to=" + U8(temp / L"games")}, &env);
  EXPECT_EQ(run.exit_code, 1);
  expected.pop_back();
  expected.insert(expected.end(), {"== a game set up before is in " + U8(root) + ": used as it is",
                                   "== its game renamed to Quorrin.exe"});
  EXPECT_TRUE(InOrder(run.lines, expected)) << Joined(run.lines);
  // Without a disc image anywhere the setup step refuses to extract one.
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), "refused: Pick your disc image (.iso) first.") << Joined(run.lines);
  EXPECT_TRUE(HoldsOwnInstallMarker(root));
  EXPECT_EQ(ReadFileBytes(root / L"Tolvarin.exe"), ReadFileBytes(LauncherExe()));
}

// The marker is the first thing the install puts into the folder: when it can't be written (a
// program holds the file it is written into), the install stops with the reason and changes
// nothing else.
TEST_F(CommandLineInstallFault, AMarkerThatCantBeWrittenStopsTheInstall) {
  const fs::path root = temp / L"games" / L"Quorrin";
  MakeGameSetUpBefore(root);
  HeldByAnotherProgram held(root / L"install.txt.new");
  ASSERT_TRUE(held.Held());
  const auto before = TreeContents(root);
  const LauncherRun run = RunLauncher(LauncherExe(), {"--install_to=" + U8(temp / L"games")}, &env);
  EXPECT_EQ(run.exit_code, 1);
  std::vector<std::string> expected = ToolRows(tools, false);
  expected.push_back("FAILED: Couldn't write Tolvarin's install marker " + U8(root / L"install.txt") + ": " +
                     file_tree::SystemErrorText(ERROR_SHARING_VIOLATION) +
                     " The install stopped before changing anything else in the folder. Close any program that "
                     "uses that file, then try again.");
  EXPECT_EQ(run.lines, expected);
  EXPECT_EQ(TreeChanges(before, root), std::vector<std::string>{});
}

// A source release beside the launcher that can't be copied: the reason is the failure's own.
TEST_F(CommandLineInstallFault, ALocalSourceThatCantBeCopiedSaysWhy) {
  const fs::path download = temp / L"download";
  PutFile(download / L"source" / L"RELEASE.toml", "version = \"1.0.0\"\n");
  PutFile(download / L"source" / L"busy.bin", "busy");
  fs::copy_file(LauncherExe(), download / L"Tolvarin.exe");
  // Open without sharing: nobody else can read it meanwhile.
  HANDLE busy = CreateFileW((download / L"source" / L"busy.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  const LauncherRun run = RunLauncher(download / L"Tolvarin.exe", {"--install_to=" + U8(temp / L"games")}, &env);
  CloseHandle(busy);
  EXPECT_EQ(run.exit_code, 1);
  std::vector<std::string> expected = ToolRows(tools, false);
  expected.insert(expected.end(),
                  {"== the port's files from " + U8(download / L"source"),
                   "copy failed: " + file_tree::SystemErrorText(ERROR_SHARING_VIOLATION)});
  EXPECT_EQ(run.lines, expected);
  EXPECT_FALSE(fs::exists(temp / L"games" / L"Quorrin" / L"Tolvarin.exe"));
}

// An install that stopped before anything but its marker and logs were in place is removed by
// the quiet uninstall like an install; a folder that holds nothing of the launcher's is refused.
TEST_F(CommandLineInstallFault, TheQuietUninstallRemovesAnUnfinishedInstall) {
  const fs::path root = temp / L"games" / L"Quorrin";
  fs::create_directories(root / L"user" / L"logs");
  WriteInstallMarker(root);
  PutFile(root / L".install" / L"release.tar.gz", "half a download");
  LauncherRun run = RunLauncher(LauncherExe(), {"--uninstall", "--quiet", "--game_folder=" + U8(root)}, &env);
  EXPECT_EQ(run.exit_code, 0) << Joined(run.lines);
  EXPECT_EQ(run.lines, std::vector<std::string>{"uninstalled "});
  EXPECT_FALSE(fs::exists(root / L"install.txt"));
  EXPECT_FALSE(fs::exists(root / L".install"));
  EXPECT_TRUE(fs::exists(root / L"user" / L"logs")) << "the user folder stays";

  const fs::path foreign = temp / L"mine";
  PutFile(foreign / L"notes.txt", "mine");
  run = RunLauncher(LauncherExe(), {"--uninstall", "--quiet", "--game_folder=" + U8(foreign)}, &env);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.lines, std::vector<std::string>{"uninstall: no install found (--game_folder)"});
  EXPECT_EQ(ReadFileBytes(foreign / L"notes.txt"), "mine");
}

// A source release beside the launcher is copied again over the files an earlier try put in place.
TEST_F(CommandLineInstallFault, ALocalSourceIsCopiedAgainOverAnEarlierTry) {
  const fs::path download = temp / L"download";
  PutFile(download / L"source" / L"RELEASE.toml", "version = \"1.0.0\"\n");
  PutFile(download / L"source" / L"quorrin_manifest.toml", "");
  PutFile(download / L"source" / L"tools" / L"xex_info.py", "print('Title ID: 4E2A91C3')\n");
  fs::copy_file(LauncherExe(), download / L"Tolvarin.exe");
  const fs::path root = temp / L"games" / L"Quorrin";
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    // Without a disc image the setup step refuses: the install stops after the copy.
    const LauncherRun run = RunLauncher(download / L"Tolvarin.exe", {"--install_to=" + U8(temp / L"games")}, &env);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(InOrder(run.lines, {"== the port's files from " + U8(download / L"source")})) << Joined(run.lines);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), "refused: Pick your disc image (.iso) first.") << Joined(run.lines);
  }
  EXPECT_EQ(ReadFileBytes(root / L"source" / L"tools" / L"xex_info.py"), "print('Title ID: 4E2A91C3')\n");
}

}  // namespace
