// The launcher's command-line modes, run as the user's programs would run them: Tolvarin.exe
// as a child with its output captured, in the test prefix.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "environment.h"
#include "folder_claim.h"
#include "install.h"
#include "launcher_runs.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testing_support::LauncherExe;
using testing_support::LauncherRun;
using testing_support::PutFile;
using testing_support::ReadFileBytes;
using testing_support::RunLauncher;
using testing_support::TempDir;
using testing_support::WaitUntil;
using testing_support::WriteFileBytes;

namespace {

std::string SmallIcon() {
  std::string image(40, 'i');
  std::string ico;
  auto u16 = [&](unsigned v) { ico += (char)(v & 0xff), ico += (char)(v >> 8); };
  auto u32 = [&](unsigned v) { u16(v & 0xffff), u16(v >> 16); };
  u16(0), u16(1), u16(1);
  ico += (char)16, ico += (char)16, ico += (char)0, ico += (char)0;
  u16(1), u16(32), u32((unsigned)image.size()), u32(6 + 16);
  return ico + image;
}

TEST(LauncherModes, EmbedIcon) {
  TempDir dir;
  fs::create_directories(dir / L"game");
  fs::copy_file(testing_support::HelperExe(), dir / L"game" / L"testhelper.exe");
  WriteFileBytes(dir / L"good.ico", SmallIcon());
  WriteFileBytes(dir / L"bad.ico", "no icon here");
  const std::string exe = WideToUtf8((dir / L"game" / L"testhelper.exe").wstring());

  // The icon mode wins over the tools check.
  LauncherRun run = RunLauncher(LauncherExe(), {"--check_tools", "--embed_icon=" + exe,
                                        "--ico=" + WideToUtf8((dir / L"good.ico").wstring())});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.lines, std::vector<std::string>{"icon written"});
  HMODULE module = LoadLibraryExW((dir / L"game" / L"testhelper.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr);
  FreeLibrary(module);

  std::string before = ReadFileBytes(dir / L"game" / L"testhelper.exe");
  run = RunLauncher(LauncherExe(), {"--embed_icon=" + exe, "--ico=" + WideToUtf8((dir / L"bad.ico").wstring())});
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0].rfind("not an icon file: ", 0), 0u) << run.lines[0];
  EXPECT_EQ(ReadFileBytes(dir / L"game" / L"testhelper.exe"), before);
}

TEST(LauncherModes, CheckAndInstallTools) {
  TempDir dir;
  // A prefix without any build tool, and winget played by a stand-in that succeeds.
  testing_support::MakeStandIn(dir.path(), "winget", "* => exit 0");
  const EnvMap env = testing_support::WithVariables(
      EnvironmentMap(), {{"PATH", WideToUtf8(dir.path().wstring()) + ";C:\\windows\\system32;C:\\windows"}});

  LauncherRun run = RunLauncher(LauncherExe(), {"--check_tools"}, &env);
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_EQ(run.lines.size(), 10u);
  // Wine brings its own runtime libraries and Vulkan loader; the compilers and tools are missing.
  for (size_t i = 0; i < 9; ++i) {
    const std::string mark = run.lines[i].substr(0, 6);
    EXPECT_TRUE(mark == "  --  " || mark == "  OK  ") << run.lines[i];
  }
  EXPECT_EQ(run.lines[0].substr(0, 6), "  --  ") << run.lines[0];
  EXPECT_EQ(run.lines[9], "  winget: " + WideToUtf8((dir / L"winget.exe").wstring()));
  EXPECT_FALSE(fs::exists(dir / L"winget.calls"));

  // The install runs winget for what it can install, checks again and still misses them.
  run = RunLauncher(LauncherExe(), {"--install_tools"}, &env);
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_GE(run.lines.size(), 20u);
  EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "== checking again"), run.lines.end());
  const auto again = std::find(run.lines.begin(), run.lines.end(), "== checking again");
  EXPECT_EQ(run.lines.end() - again, 10);  // the second table, without the winget line
  EXPECT_FALSE(testing_support::StandInCalls(dir.path(), "winget").empty());
}

// An installed, built game, as a folder check or an install finds it.
void MakeInstalledGame(const fs::path& root) {
  fs::create_directories(root / L"source");
  fs::create_directories(root / L"program");
  WriteFileBytes(root / L"source" / L"quorrin_manifest.toml", "");
  WriteFileBytes(root / L"source" / L"RELEASE.toml", "version = \"1.2.3\"\n");
  WriteFileBytes(root / L"program" / L"Quorrin.exe", "game");
  fs::copy_file(LauncherExe(), root / L"Tolvarin.exe");
  WriteInstallMarker(root);
}

TEST(LauncherModes, CheckInstallFolder) {
  TempDir dir;
  const std::string named = WideToUtf8(dir.path().wstring());
  LauncherRun run = RunLauncher(LauncherExe(), {"--check_install_to=" + named});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"folder: " + named + "\\Quorrin", "existing game: no",
                                                 "folder check: fine"}));
  EXPECT_FALSE(fs::exists(dir / L"Quorrin"));

  // A folder that holds an installed game is checked as it is, with its disc and its state.
  MakeInstalledGame(dir / L"Quorrin");
  run = RunLauncher(LauncherExe(), {"--check_install_to=" + named, "--update_feed=http://127.0.0.1:9/none"});
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 14u) << testing::PrintToString(run.lines);
  EXPECT_EQ(std::vector<std::string>(run.lines.begin(), run.lines.begin() + 5),
            (std::vector<std::string>{"folder: " + named + "\\Quorrin", "existing game: yes (used as it is)",
                                      "folder check: fine", "disc files: missing (needs the .iso)",
                                      "tools to do, source to do, disc to do, sdk to do (needs the source parts "
                                      "first), game to do (not built yet)"}));
  // Then the build tools, one line each (found or not as this machine has them).
  const char* tools[] = {"clang 20 or newer", "CMake 3.25 or newer", "Ninja", "Python 3", "Git",
                         "glslc (shader compiler)", "Visual Studio C++ tools + Windows SDK",
                         "Visual C++ runtime (x64)", "Vulkan loader"};
  for (size_t i = 0; i < std::size(tools); ++i)
    EXPECT_EQ(run.lines[5 + i].rfind(std::string("  ") + tools[i] + " ", 0), 0u) << run.lines[5 + i];

  // A folder inside the Windows folder is refused.
  run = RunLauncher(LauncherExe(), {"--check_install_to=C:\\windows\\games"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "folder: C:\\windows\\games\\Quorrin", "existing game: no",
                           "folder check: The game keeps its saves and settings in its own folder, so it can't live "
                           "in Program Files or Windows. Pick a folder of your own, like C:\\Games."}));
}

TEST(LauncherModes, InstallRefusedWithoutBuildToolsMakesNoFolder) {
  TempDir dir;
  LauncherRun run = RunLauncher(LauncherExe(), {"--install_to=" + WideToUtf8(dir.path().wstring())});
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_EQ(run.lines.size(), 10u);
  EXPECT_EQ(run.lines.back(), "refused: build tools missing (--install_tools)");
  EXPECT_FALSE(fs::exists(dir / L"Quorrin"));

  // A refused folder is named before the tools are looked at.
  run = RunLauncher(LauncherExe(), {"--install_to=C:\\windows\\games"});
  EXPECT_EQ(run.exit_code, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0].rfind("refused: ", 0), 0u);
  EXPECT_FALSE(fs::exists(L"C:\\windows\\games"));
}

// An empty folder, and a developer's copy of the game that the launcher didn't make (a built
// game without the launcher or its marker), whose staging folder holds a file of its own.
TEST(LauncherModes, UpdateNeedsAnInstall) {
  for (const bool developer_copy : {false, true}) {
    SCOPED_TRACE(developer_copy ? "a developer's copy" : "an empty folder");
    TempDir dir;
    if (developer_copy) {
      MakeInstalledGame(dir.path());
      fs::remove(dir / L"install.txt");
      fs::remove(dir / L"Tolvarin.exe");
      fs::create_directories(dir / L".update");
      WriteFileBytes(dir / L".update" / L"mine.txt", "mine");
    }
    LauncherRun run = RunLauncher(LauncherExe(), {"--update", "--game_folder=" + WideToUtf8(dir.path().wstring()),
                                                  "--update_feed=http://127.0.0.1:9/none"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.lines, std::vector<std::string>{"update: not an install (--game_folder)"});
    if (developer_copy) {
      EXPECT_EQ(ReadFileBytes(dir / L".update" / L"mine.txt"), "mine");
      EXPECT_FALSE(fs::exists(dir / L"install.txt"));
    }
  }
}

// What an update leaves when it was cut short: its build output carried into the new source in
// the staging folder and, when parked, no "source" (the old one parked in the staging folder, as
// when the swap could neither put the new source in place nor the old one back).
void LeaveParkedSource(const fs::path& root, bool parked = true) {
  const fs::path staging = root / L".update", release = staging / L"new" / L"quorrin-1.3.0";
  fs::create_directories(release / L"source");
  WriteFileBytes(release / L"source" / L"RELEASE.toml", "version = \"1.3.0\"\n");
  WriteFileBytes(release / L"source" / L"quorrin_manifest.toml", "");
  fs::rename(root / L"source" / L"out", release / L"source" / L"out");
  WriteFileBytes(staging / L"carried.txt", "out\n");
  if (parked) fs::rename(root / L"source", staging / L"old-source");
}

TEST(LauncherModes, AParkedOldSourceGoesBackAtTheNextStartAndUpdate) {
  struct Case {
    const char* how;
    bool own_launcher;  // started from the install's own launcher, else with --game_folder
    std::vector<std::string> args;
    std::string first_line;  // what shows that the folder was taken for the install it is
    bool parked;             // else cut short while the build folders were carried over
  } cases[] = {
      {"a start in the folder", true, {"--check_install_to=.."}, "existing game: yes (used as it is)", true},
      {"--update", false, {"--update"}, "update: Couldn't reach the update server (offline?).", true},
      {"a start, cut while carrying", true, {"--check_install_to=.."}, "existing game: yes (used as it is)", false},
      {"--update, cut while carrying", false, {"--update"}, "update: Couldn't reach the update server (offline?).",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TempDir dir;
    const fs::path root = dir / L"Quorrin";
    MakeInstalledGame(root);
    fs::create_directories(root / L"source" / L"out");
    WriteFileBytes(root / L"source" / L"out" / L"build.ninja", "old build");
    LeaveParkedSource(root, c.parked);
    ASSERT_EQ(fs::exists(root / L"source"), !c.parked);

    std::vector<std::string> args = c.args;
    if (!c.own_launcher) args.push_back("--game_folder=" + WideToUtf8(root.wstring()));
    args.push_back("--update_feed=http://127.0.0.1:9/none");
    for (auto& arg : args)
      if (arg == "--check_install_to=..") arg = "--check_install_to=" + WideToUtf8(dir.path().wstring());
    const LauncherRun run = RunLauncher(c.own_launcher ? root / L"Tolvarin.exe" : LauncherExe(), args);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), c.first_line), run.lines.end()) << run.lines[0];
    EXPECT_EQ(ReadFileBytes(root / L"source" / L"RELEASE.toml"), "version = \"1.2.3\"\n");
    EXPECT_EQ(ReadFileBytes(root / L"source" / L"out" / L"build.ninja"), "old build");
    EXPECT_FALSE(fs::exists(root / L".update" / L"old-source"));
    EXPECT_EQ(ReadFileBytes(root / L"program" / L"Quorrin.exe"), "game");
  }
}

TEST(LauncherModes, QuietUninstallWithoutAnInstall) {
  TempDir dir;
  LauncherRun run = RunLauncher(LauncherExe(), {"--uninstall", "--quiet", "--game_folder=" + WideToUtf8(dir.path().wstring())});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.lines, std::vector<std::string>{"uninstall: no install found (--game_folder)"});
}

// A game folder that is not an install of the launcher (no install marker: a developer's copy):
// the quiet uninstall removes nothing and says why.
TEST(LauncherModes, QuietUninstallOfAFolderThatIsNotAnInstall) {
  TempDir dir;
  const fs::path root = dir / L"Quorrin";
  fs::create_directories(root / L"source");
  WriteFileBytes(root / L"source" / L"quorrin_manifest.toml", "");
  WriteFileBytes(root / L"source" / L"RELEASE.toml", "version = \"1.2.3\"\n");
  LauncherRun run = RunLauncher(LauncherExe(), {"--uninstall", "--quiet", "--game_folder=" + WideToUtf8(root.wstring())});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.lines, std::vector<std::string>{"uninstalled with problems: " + WideToUtf8(root.wstring()) +
                                                " doesn't look like a Tolvarin install: nothing removed."});
  EXPECT_EQ(ReadFileBytes(root / L"source" / L"RELEASE.toml"), "version = \"1.2.3\"\n");
}

// A folder's files by their paths below it, and what each holds ("<folder>" for a folder, the
// size for a large file).
std::vector<std::pair<std::string, std::string>> Contents(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = WideToUtf8(fs::relative(entry.path(), root).native());
    if (entry.is_directory())
      entries.emplace_back(name, "<folder>");
    else if (entry.file_size() > 1000)
      entries.emplace_back(name, std::to_string(entry.file_size()) + " bytes");
    else
      entries.emplace_back(name, ReadFileBytes(entry.path()));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Folders the launcher didn't make, with names like an install's own: the quiet uninstall finds
// no install there and removes nothing.
TEST(LauncherModes, QuietUninstallOfTheUsersOwnFoldersRemovesNothing) {
  // A project of the user's whose notes are called INSTALL.TXT.
  TempDir dir;
  const fs::path project = dir / L"proj";
  PutFile(project / L"INSTALL.TXT", "How to build my project\r\n");
  for (const wchar_t* name : {L"source", L"game", L"program", L"cache", L"docs"})
    PutFile(project / name / L"mine.txt", "mine");
  const auto project_before = Contents(project);
  LauncherRun run =
      RunLauncher(LauncherExe(), {"--uninstall", "--quiet", "--game_folder=" + WideToUtf8(project.wstring())});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.lines, std::vector<std::string>{"uninstall: no install found (--game_folder)"});
  EXPECT_EQ(Contents(project), project_before);

  // The launcher saved into a folder that holds a program folder of something else, and its
  // quiet uninstall run from there.
  const fs::path downloads = dir / L"downloads";
  fs::create_directories(downloads);
  fs::copy_file(LauncherExe(), downloads / L"Tolvarin.exe");
  for (const wchar_t* name : {L"program", L"game", L"source", L"other"})
    PutFile(downloads / name / L"mine.txt", "mine");
  const auto downloads_before = Contents(downloads);
  run = RunLauncher(downloads / L"Tolvarin.exe", {"--uninstall", "--quiet"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.lines, std::vector<std::string>{"uninstall: no install found (--game_folder)"});
  EXPECT_EQ(Contents(downloads), downloads_before);
}

// While one launcher works in an install (its claim on the folder held, here by the test as
// another launcher would hold it), a second one started on it changes nothing: it doesn't put
// back what looks like a cut-off update (it may be the first one's swap at work) and its
// uninstall removes nothing. Once the folder is free, the same run does both.
TEST(LauncherModes, ASecondLauncherChangesNothingWhileAnotherWorksInTheFolder) {
  TempDir dir;
  const fs::path root = dir / L"Quorrin";
  fs::create_directories(root);
  fs::copy_file(LauncherExe(), root / L"Tolvarin.exe");
  WriteInstallMarker(root);
  PutFile(root / L"program" / L"Quorrin.exe", "game");
  // The old source parked by a swap whose new source isn't in place yet.
  PutFile(root / L".update" / L"old-source" / L"quorrin_manifest.toml", "");
  PutFile(root / L"user" / L"saves" / L"slot1.sav", "save");
  const auto before = Contents(root);
  const std::vector<std::string> uninstall = {"--uninstall", "--quiet", "--game_folder=" + WideToUtf8(root.wstring())};
  {
    const FolderClaim claim(root);
    ASSERT_TRUE(claim.Taken());
    const LauncherRun run = RunLauncher(LauncherExe(), uninstall);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.lines, std::vector<std::string>{"uninstalled with problems: Another Tolvarin is working in " +
                                                  WideToUtf8(root.wstring()) +
                                                  ": wait until it has finished (or close it), then try again. "
                                                  "Nothing was changed."});
    EXPECT_EQ(Contents(root), before);
  }
  const LauncherRun run = RunLauncher(LauncherExe(), uninstall);
  EXPECT_EQ(run.exit_code, 0) << (run.lines.empty() ? "" : run.lines.back());
  EXPECT_FALSE(fs::exists(root / L"program"));
  EXPECT_FALSE(fs::exists(root / L"source"));
  EXPECT_FALSE(fs::exists(root / L".update"));
  EXPECT_EQ(ReadFileBytes(root / L"user" / L"saves" / L"slot1.sav"), "save");
}

// An "install.txt" of the user's in the folder an install would go into: the folder check and
// the install refuse the folder as one that isn't empty, and change nothing in it. The
// launcher's own marker, with either line end, is an unfinished install that carries on.
TEST(LauncherModes, CheckAndInstallRefuseAFolderWithAForeignInstallTxt) {
  TempDir dir;
  const std::string named = WideToUtf8(dir.path().wstring());
  const fs::path target = dir / L"Quorrin";
  PutFile(target / L"install.txt", "Notes for installing my own program\r\n");
  PutFile(target / L"source" / L"src" / L"mine.c", "int main(void) { return 0; }\n");
  PutFile(target / L"photos" / L"a.jpg", "photo");
  const auto before = Contents(target);
  const std::string refusal = WideToUtf8(target.wstring()) + " already exists and isn't empty: pick another place.";

  LauncherRun run = RunLauncher(LauncherExe(), {"--check_install_to=" + named});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"folder: " + named + "\\Quorrin", "existing game: no",
                                                 "folder check: " + refusal}));
  run = RunLauncher(LauncherExe(), {"--install_to=" + named, "--update_feed=http://127.0.0.1:9/none"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.lines, std::vector<std::string>{"refused: " + refusal});
  EXPECT_EQ(Contents(target), before);

  for (const char* line_end : {"\r\n", "\n"}) {
    SCOPED_TRACE(line_end[0] == '\r' ? "CR LF" : "LF");
    TempDir other;
    const std::string folder = WideToUtf8(other.path().wstring());
    const std::string marker = std::string("# This folder is an install of Tolvarin (launcher/install.h).") +
                               line_end + "# Delete the whole folder through Windows' Installed apps, not by hand." +
                               line_end;
    PutFile(other / L"Quorrin" / L"install.txt", marker);
    fs::create_directories(other / L"Quorrin" / L"user" / L"logs");
    run = RunLauncher(LauncherExe(), {"--check_install_to=" + folder});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{"folder: " + folder + "\\Quorrin", "existing game: no",
                                        "folder check: fine (an unfinished install: it carries on from where it "
                                        "stopped)"}));
    // Accepted: the install goes on to the build tools, which this prefix doesn't have.
    run = RunLauncher(LauncherExe(), {"--install_to=" + folder, "--update_feed=http://127.0.0.1:9/none"});
    EXPECT_EQ(run.exit_code, 1);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), "refused: build tools missing (--install_tools)");
  }
}

// What Windows' Apps list runs: the install's own Tolvarin.exe with "--uninstall --quiet".
TEST(LauncherModes, QuietUninstallFromTheInstallsOwnLauncher) {
  TempDir dir;
  const fs::path root = dir / L"Quorrin";
  fs::create_directories(root / L"program");
  fs::create_directories(root / L"user" / L"saves");
  fs::create_directories(root / L"game");
  fs::copy_file(LauncherExe(), root / L"Tolvarin.exe");
  WriteInstallMarker(root);
  WriteFileBytes(root / L"program" / L"Quorrin.exe", "game");
  WriteFileBytes(root / L"game" / L"default.xex", "disc");
  WriteFileBytes(root / L"user" / L"saves" / L"slot1", "save");

  InstallRegistration registration{root, root / L"Tolvarin.exe", root / L"program" / L"Quorrin.exe", "1.0"};
  std::string message;
  ASSERT_TRUE(RegisterUninstallEntry(registration, message)) << message;
  ASSERT_TRUE(WriteShortcuts(registration, true, message)) << message;
  const fs::path start_menu = ShortcutFolder(ShortcutPlace::Programs);
  ASSERT_TRUE(fs::exists(start_menu / L"Quorrin.lnk"));

  LauncherRun run = RunLauncher(root / L"Tolvarin.exe", {"--uninstall", "--quiet"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.lines, std::vector<std::string>{"uninstalled "});
  EXPECT_TRUE(ReadInstallLocation().empty());
  EXPECT_FALSE(fs::exists(start_menu / L"Quorrin.lnk"));
  EXPECT_FALSE(fs::exists(start_menu / L"Tolvarin.lnk"));
  EXPECT_FALSE(fs::exists(ShortcutFolder(ShortcutPlace::Desktop) / L"Quorrin.lnk"));
  EXPECT_FALSE(fs::exists(root / L"program"));
  EXPECT_FALSE(fs::exists(root / L"game"));
  EXPECT_FALSE(fs::exists(root / L"install.txt"));
  // The saves stay unless asked otherwise, so the folder stays with them; the running
  // launcher's own file goes a few seconds after it ended.
  EXPECT_TRUE(fs::exists(root / L"user" / L"saves" / L"slot1"));
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(root / L"Tolvarin.exe"); })) << "the launcher's file is still there";
}

TEST(LauncherModes, QuietUninstallWithRemoveUserLeavesNothing) {
  TempDir dir;
  const fs::path root = dir / L"Quorrin";
  fs::create_directories(root / L"source");
  fs::create_directories(root / L"user");
  WriteFileBytes(root / L"source" / L"quorrin_manifest.toml", "");
  fs::copy_file(LauncherExe(), root / L"Tolvarin.exe");
  WriteInstallMarker(root);
  WriteFileBytes(root / L"user" / L"settings.toml", "x");
  LauncherRun run = RunLauncher(root / L"Tolvarin.exe", {"--uninstall", "--quiet", "--remove_user"});
  EXPECT_EQ(run.exit_code, 0) << (run.lines.empty() ? "" : run.lines[0]);
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(root); })) << "the install folder is still there";
}

}  // namespace
