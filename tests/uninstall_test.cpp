#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "environment.h"
#include "install.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

// An install with the launcher, the marker, a built game, a source tree and saves.
fs::path MakeInstall(const fs::path& root) {
  fs::create_directories(root / L"program");
  fs::create_directories(root / L"source" / L"out");
  fs::create_directories(root / L"user" / L"saves");
  WriteFileBytes(root / L"Tolvarin.exe", "launcher");
  WriteInstallMarker(root);
  WriteFileBytes(root / L"program" / L"Quorrin.exe", "game");
  WriteFileBytes(root / L"source" / L"RELEASE.toml", "version = \"1.0.0\"\n");
  WriteFileBytes(root / L"source" / L"out" / L"build.ninja", "rules");
  WriteFileBytes(root / L"user" / L"saves" / L"slot1.sav", "save");
  return root;
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Waits for a path to be gone; false when it is still there after kHangMs.
bool WaitGone(const fs::path& path) {
  return testing_support::WaitUntil([&] { return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES; });
}

// RemoveInstall while a file is held open without delete sharing, as by a game that runs.
bool RemoveInstallWhileHeld(const fs::path& root, const fs::path& held_path, std::string& error,
                            const RemoveProgress& progress = nullptr) {
  HANDLE held = CreateFileW(held_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(held, INVALID_HANDLE_VALUE) << held_path.string();
  const bool removed = RemoveInstall(root, false, progress, error, {});
  CloseHandle(held);
  return removed;
}

TEST(RemoveInstall, RefusesWhatIsNotAnInstallAndTouchesNothing) {
  struct Case {
    const char* name;
    bool launcher, marker, program;
    bool marker_is_folder = false;
    const char* foreign_marker = nullptr;  // an "install.txt" the launcher didn't write
  } cases[] = {
      {"a program folder without launcher or marker", false, false, true},
      {"neither marker nor program", true, false, false},
      {"marker that is a folder", true, false, false, true},
      {"the launcher beside a bare program folder", true, false, true},
      {"the user's own install.txt", false, false, true, false, "How to build my project\r\n"},
      {"the user's own install.txt beside the launcher", true, false, false, false, "notes"},
      {"an empty install.txt", false, false, false, false, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path root = dir / L"Quorrin";
    fs::create_directories(root / L"source");
    WriteFileBytes(root / L"source" / L"keep.txt", "keep");
    if (c.launcher) WriteFileBytes(root / L"Tolvarin.exe", "launcher");
    if (c.marker) WriteInstallMarker(root);
    if (c.marker_is_folder) fs::create_directories(root / L"install.txt");
    if (c.foreign_marker) WriteFileBytes(root / L"install.txt", c.foreign_marker);
    if (c.program) fs::create_directories(root / L"program");
    const auto before = Names(root);
    std::string error;
    EXPECT_FALSE(RemoveInstall(root, false, nullptr, error)) << c.name;
    EXPECT_EQ(error, root.string() + " doesn't look like a Tolvarin install: nothing removed.") << c.name;
    EXPECT_EQ(Names(root), before) << c.name;
    EXPECT_TRUE(fs::exists(root / L"source" / L"keep.txt")) << c.name;
    if (c.foreign_marker) {
      EXPECT_EQ(ReadFileBytes(root / L"install.txt"), c.foreign_marker) << c.name;
    }
    // The whole uninstall refuses it before it touches anything either.
    error.clear();
    EXPECT_FALSE(Uninstall(root, false, nullptr, error, [](ShortcutPlace) { return fs::path(); })) << c.name;
    EXPECT_EQ(Names(root), before) << c.name;
  }
}

TEST(RemoveInstall, RemovesThousandsOfFilesWithProgressAndKeepsWhatItDoesNotKnow) {
  TempDir dir;
  const fs::path root = MakeInstall(dir / L"Quorrin é");
  // 2500 more files in the game's extracted files, two levels deep.
  for (int folder = 0; folder < 25; ++folder) {
    const fs::path sub = root / L"game" / (L"d" + std::to_wstring(folder)) / L"inner";
    fs::create_directories(sub);
    for (int file = 0; file < 100; ++file) WriteFileBytes(sub / (L"f" + std::to_wstring(file) + L".bin"), "x");
  }
  // The staging folders, the update's leftovers and read-only entries.
  for (const wchar_t* name : {L".update", L".install", L"program.new", L"program.old", L"cache"}) {
    fs::create_directories(root / name / L"sub");
    WriteFileBytes(root / name / L"sub" / L"file", "x");
  }
  WriteFileBytes(root / L"READ ME FIRST.txt", "read me");
  WriteFileBytes(root / L"Tolvarin.exe.old", "old launcher");
  WriteFileBytes(root / L"install.txt.new", "# This folder is an ins");  // a marker's write cut short
  SetFileAttributesW((root / L"program" / L"Quorrin.exe").c_str(), FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW((root / L"program").c_str(), FILE_ATTRIBUTE_READONLY);
  WriteFileBytes(root / L"notes of mine.txt", "not the launcher's");
  // The game's files, the staging folders' files, the read-me, the old launcher and the marker
  // cut short, and the
  // install's own six (launcher, marker, game, two source files, a save).
  const std::uint64_t files = 2500 + 5 + 3 + 6;

  std::vector<std::uint64_t> calls;
  std::string error;
  EXPECT_TRUE(RemoveInstall(root, false, [&](std::uint64_t count) { calls.push_back(count); }, error, {})) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(calls, (std::vector<std::uint64_t>{500, 1000, 1500, 2000, 2500, files}));
  // A file the launcher doesn't know stays, and so does the folder that holds it.
  EXPECT_EQ(Names(root), std::vector<std::string>{"notes of mine.txt"});
}

TEST(RemoveInstall, KeepsTheUserFolderOrRemovesTheFolderWhole) {
  for (bool keep_user : {true, false}) {
    TempDir dir;
    const fs::path root = MakeInstall(dir / L"Quorrin");
    std::string error;
    // Entries that are missing ("game", "cache", ...) count as removed.
    EXPECT_TRUE(RemoveInstall(root, keep_user, nullptr, error, {})) << error;
    if (keep_user) {
      EXPECT_EQ(Names(root), std::vector<std::string>{"user"});
      EXPECT_EQ(ReadFileBytes(root / L"user" / L"saves" / L"slot1.sav"), "save");
    } else {
      EXPECT_FALSE(fs::exists(root));
    }
  }
}

TEST(RemoveInstall, AFileInUseStopsBeforeMarkerAndLauncherAndCanBeRunAgain) {
  TempDir dir;
  const fs::path root = MakeInstall(dir / L"Quorrin");
  const fs::path held_path = root / L"program" / L"Quorrin.exe";
  std::string error;
  std::vector<std::uint64_t> calls;
  EXPECT_FALSE(
      RemoveInstallWhileHeld(root, held_path, error, [&](std::uint64_t count) { calls.push_back(count); }));
  EXPECT_EQ(error, "Some files couldn't be removed (is the game still running?), e.g. " +
                       fs::absolute(held_path).string());
  // Everything else went, but the folder still counts as an install.
  EXPECT_EQ(Names(root), (std::vector<std::string>{"Tolvarin.exe", "install.txt", "program"}));
  EXPECT_TRUE(LooksLikeInstall(root));
  EXPECT_EQ(calls, std::vector<std::uint64_t>{3});  // two source files and the save

  error.clear();
  EXPECT_TRUE(RemoveInstall(root, false, nullptr, error, {})) << error;
  EXPECT_FALSE(fs::exists(root));
}

// A built install is the launcher's by its game even without its marker: the removal marks it
// first, so that it is still the launcher's once the game is gone and a removal cut short can be
// run again.
TEST(RemoveInstall, ABuiltInstallWithoutItsMarkerCanBeRemovedAgain) {
  TempDir dir;
  const fs::path root = MakeInstall(dir / L"Quorrin");
  WriteFileBytes(root / L"source" / L"quorrin_manifest.toml", "");
  fs::remove(root / L"install.txt");
  ASSERT_TRUE(ExamineInstallFolder(root).ours);

  // A file in use among the disc's files: the source and the game go, the rest stays.
  fs::create_directories(root / L"game");
  const fs::path held_path = root / L"game" / L"default.xex";
  WriteFileBytes(held_path, "xex");
  std::string error;
  EXPECT_FALSE(RemoveInstallWhileHeld(root, held_path, error));
  EXPECT_FALSE(fs::exists(root / L"program"));

  error.clear();
  EXPECT_TRUE(RemoveInstall(root, false, nullptr, error, {})) << error;
  EXPECT_FALSE(fs::exists(root));
}

// An "install.txt" of somebody else's beside a built install is not the launcher's to replace or
// remove; since the folder then can't be marked, nothing is removed (a removal cut short would
// leave a folder that nothing shows to be the launcher's), and the message says what to do.
TEST(RemoveInstall, AForeignInstallTxtBesideABuiltInstallStopsItBeforeAnythingGoes) {
  TempDir dir;
  const fs::path root = MakeInstall(dir / L"Quorrin");
  WriteFileBytes(root / L"source" / L"quorrin_manifest.toml", "");
  WriteFileBytes(root / L"install.txt", "my notes\r\n");
  const auto before = Names(root);
  const std::string refusal = (root / L"install.txt").string() +
                              " isn't the install marker that Tolvarin writes, so the folder couldn't be marked as "
                              "Tolvarin's while it is removed: move that file elsewhere and uninstall again. Nothing "
                              "was removed.";
  std::string error;
  EXPECT_FALSE(RemoveInstall(root, false, nullptr, error, {}));
  EXPECT_EQ(error, refusal);
  // The whole uninstall refuses before its shortcuts go.
  const fs::path menu = dir / L"Start menu";
  fs::create_directories(menu);
  ASSERT_TRUE(WriteShortcut((menu / L"Quorrin.lnk").native(), (root / L"program" / L"Quorrin.exe").native(),
                            (root / L"program").native(), L"Quorrin", (root / L"program" / L"Quorrin.exe").native()));
  error.clear();
  EXPECT_FALSE(Uninstall(root, false, nullptr, error, [&menu](ShortcutPlace) { return menu; }));
  EXPECT_EQ(error, refusal);
  EXPECT_TRUE(fs::exists(menu / L"Quorrin.lnk"));
  EXPECT_EQ(Names(root), before);
  EXPECT_EQ(ReadFileBytes(root / L"install.txt"), "my notes\r\n");
  EXPECT_EQ(ReadFileBytes(root / L"program" / L"Quorrin.exe"), "game");
}

// The quiet uninstall runs in the install's own launcher, which can't delete its running file.
TEST(RemoveInstall, ByTheInstallsOwnRunningLauncherDeletesItAfterItEnds) {
  for (bool keep_user : {false, true}) {
    TempDir dir;
    const fs::path root = MakeInstall(dir / L"My Quorrin");
    const fs::path started = dir / L"started.txt";
    const fs::path launcher =
        testing_support::MakeStandIn(root, "Tolvarin", "* => pid-to \"" + started.string() + "\" sleep 60000");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring line = L"\"" + launcher.native() + L"\" --uninstall --quiet";
    ASSERT_TRUE(CreateProcessW(launcher.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               dir.path().c_str(), &startup, &process));
    CloseHandle(process.hThread);
    // The stand-in's own record files are no part of the install.
    ASSERT_NE(testing_support::WaitForFile(started), "");
    fs::remove(root / L"Tolvarin.calls");
    fs::remove(root / L"Tolvarin.scenario");

    std::string error;
    EXPECT_TRUE(RemoveInstall(root, keep_user, nullptr, error, launcher)) << error;
    EXPECT_EQ(error, "");
    EXPECT_TRUE(fs::exists(launcher));  // still running
    TerminateProcess(process.hProcess, 0);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, testing_support::kHangMs), WAIT_OBJECT_0);
    CloseHandle(process.hProcess);
    EXPECT_TRUE(WaitGone(launcher));
    if (keep_user) {
      Sleep(500);
      EXPECT_EQ(Names(root), std::vector<std::string>{"user"});
    } else {
      EXPECT_TRUE(WaitGone(root));
    }
  }
}

TEST(SameFileObject, ComparesByIdentity) {
  TempDir dir;
  fs::create_directories(dir / L"A" / L"b");
  WriteFileBytes(dir / L"A" / L"f", "x");
  EXPECT_TRUE(SameFileObject(dir / L"A", dir / L"a" / L"b" / L".."));
  EXPECT_TRUE(SameFileObject(dir / L"A" / L"f", dir / L"a" / L"F"));
  EXPECT_FALSE(SameFileObject(dir / L"A", dir / L"A" / L"b"));
  EXPECT_FALSE(SameFileObject(dir / L"A", dir / L"missing"));
  EXPECT_FALSE(SameFileObject({}, dir / L"A"));
}

// ---- Temporary uninstaller copy ----

fs::path TempFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, buffer);
  return buffer;
}

TEST(TempCopy, IsRecognisedByItsFolderAndName) {
  const fs::path temp = TempFolder();
  const fs::path copy = TempCopyPath();
  EXPECT_EQ(copy.parent_path(), temp.parent_path());
  EXPECT_EQ(copy.filename().wstring(), L"Tolvarin-uninstall-" + std::to_wstring(GetCurrentProcessId()) + L".exe");
  EXPECT_TRUE(IsTempCopy(copy));
  EXPECT_TRUE(IsTempCopy(temp / L"Tolvarin-uninstall-1.exe"));
  EXPECT_FALSE(IsTempCopy(temp / L"Tolvarin.exe"));                        // another name
  EXPECT_FALSE(IsTempCopy(temp / L"tolvarin-uninstall-1.exe"));            // the case counts
  EXPECT_FALSE(IsTempCopy(L"C:\\Games\\Quorrin\\Tolvarin-uninstall-1.exe"));  // outside the folder
  EXPECT_FALSE(RunningAsTempCopy());
}

TEST(TempCopy, StartsWithItsArgumentsIntactAndDeletesItselfAfterItEnds) {
  const fs::path copy = TempCopyPath();
  const fs::path base = copy.parent_path() / copy.stem();
  const fs::path calls = fs::path(base) += L".calls";
  const fs::path scenario = fs::path(base) += L".scenario";
  TempDir dir;
  const fs::path cwd_file = dir / L"cwd.txt";
  fs::remove(calls);
  WriteFileBytes(scenario, "* => cwd-to \"" + cwd_file.string() + "\" sleep 1000");
  // A folder with spaces and a trailing backslash is one argument, backslash and all.
  const std::vector<std::string> args = {"--uninstall", "--game_folder=C:\\My Games\\Quorrin\\", "a\"b"};
  ASSERT_TRUE(StartTempCopy(testing_support::HelperExe(), args));
  EXPECT_TRUE(fs::exists(copy));
  const std::string cwd = testing_support::WaitForFile(cwd_file);
  EXPECT_EQ(fs::path(cwd) / L"", TempFolder());
  const auto recorded = testing_support::StandInCalls(copy.parent_path(), copy.stem().string());
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0], args);

  // The copy asks for its own deletion while it still runs; the file goes once it has ended.
  ScheduleDeletion(copy);
  EXPECT_TRUE(WaitGone(copy));
  fs::remove(calls);
  fs::remove(scenario);
}

TEST(TempCopy, ScheduledDeletionRunsTheSystemsOwnPrograms) {
  // Programs named like the system's in the current folder, or in the file's own folder (where
  // the interpreter works when the file's path holds a "%"), are never run.
  TempDir dir;
  for (const fs::path& folder : {dir.path(), dir / L"50% off"}) {
    fs::create_directories(folder);
    testing_support::MakeStandIn(folder, "ping");
    testing_support::MakeStandIn(folder, "cmd");
  }
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const fs::path files[] = {dir / L"to delete & more.exe", dir / L"50% off" / L"to delete.exe"};
  for (const fs::path& file : files) {
    WriteFileBytes(file, "x");
    ScheduleDeletion(file);
  }
  fs::current_path(previous);
  for (const fs::path& file : files) {
    EXPECT_TRUE(WaitGone(file)) << file.string();
    EXPECT_FALSE(fs::exists(file.parent_path() / L"ping.calls")) << file.string();
    EXPECT_FALSE(fs::exists(file.parent_path() / L"cmd.calls")) << file.string();
  }
}

// Variables of the interpreter's names already in the launcher's environment, in whatever letter
// case, are replaced, not joined, so that they name nothing to it.
TEST(ScheduledDeletion, AVariableOfItsNameInTheEnvironmentNamesNothing) {
  TempDir dir;
  fs::create_directories(dir / L"Quorrin");
  fs::create_directories(dir / L"other");
  fs::create_directories(dir / L"other empty");
  WriteFileBytes(dir / L"Quorrin" / L"Tolvarin.exe", "launcher");
  WriteFileBytes(dir / L"other" / L"Tolvarin.exe", "somebody else's");
  const std::wstring decoy_file = (dir / L"other" / L"Tolvarin.exe").native();
  const std::wstring decoy_folder = (dir / L"other empty").native();
  SetEnvironmentVariableW(L"tolvarin_delete_file", decoy_file.c_str());
  SetEnvironmentVariableW(L"Tolvarin_Delete_Folder", decoy_folder.c_str());
  ScheduleDeletion(dir / L"Quorrin" / L"Tolvarin.exe", dir / L"Quorrin");
  SetEnvironmentVariableW(L"tolvarin_delete_file", nullptr);
  SetEnvironmentVariableW(L"Tolvarin_Delete_Folder", nullptr);
  // The folder's removal is the interpreter's last step.
  EXPECT_TRUE(testing_support::WaitUntil([&] {
    return !fs::exists(dir / L"Quorrin") || !fs::exists(decoy_file) || !fs::exists(decoy_folder);
  }));
  EXPECT_FALSE(fs::exists(dir / L"Quorrin"));
  EXPECT_EQ(ReadFileBytes(dir / L"other" / L"Tolvarin.exe"), "somebody else's");
  EXPECT_TRUE(fs::is_directory(dir / L"other empty"));
}

std::wstring EnvValue(const wchar_t* name) {
  wchar_t buffer[32768] = {};
  const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  return std::wstring(buffer, length < 32768 ? length : 0);
}

// The interpreter is handed the paths as they stand: the names that cmd would read as variables,
// escapes or separators delete the launcher and its emptied folder and nothing that the expanded
// name would stand for. A path holding "%" is one that not every cmd can name (Wine's expands
// variables again inside a variable's value): the file goes, and its folder stays.
TEST(ScheduledDeletion, TakesTheFileAndFolderAsTheyStand) {
  struct Case {
    std::wstring folder;
    std::wstring decoy;  // the folder that the name stands for once read by cmd; none: no such name
    bool folder_goes;
  };
  const std::wstring os = EnvValue(L"OS");
  ASSERT_NE(os, L"");
  const Case cases[] = {
      {L"Q %OS% x", L"Q " + os + L" x", false},
      {L"Q %TEMP% x", L"", false},  // a path, once expanded: it names no folder here
      {L"Q %% x", L"Q % x", false},
      {L"Q !OS! x", L"Q " + os + L" x", true},
      {L"Q ^& x", L"Q & x", true},
      {L"Q \u00e9\u00df x", L"", true},
      {L"Quorrin", L"", true},
  };
  // Every case is scheduled before any is looked at, so that they all wait out the same pause.
  TempDir dir;
  int index = 0;
  for (const Case& c : cases) {
    const fs::path place = dir / std::to_wstring(index++);
    fs::create_directories(place / c.folder);
    WriteFileBytes(place / c.folder / L"Tolvarin.exe", "launcher");
    if (!c.decoy.empty()) {
      fs::create_directories(place / c.decoy);
      WriteFileBytes(place / c.decoy / L"Tolvarin.exe", "somebody else's");
    }
    ScheduleDeletion(place / c.folder / L"Tolvarin.exe", place / c.folder);
  }
  index = 0;
  for (const Case& c : cases) {
    const std::string name = WideToUtf8(c.folder);
    const fs::path place = dir / std::to_wstring(index++);
    const fs::path file = place / c.folder / L"Tolvarin.exe";
    const fs::path decoy = c.decoy.empty() ? fs::path() : place / c.decoy / L"Tolvarin.exe";
    EXPECT_TRUE(testing_support::WaitUntil([&] { return !fs::exists(file) || (!decoy.empty() && !fs::exists(decoy)); }))
        << name;
    EXPECT_FALSE(fs::exists(file)) << name;
    // The folder's removal is the interpreter's last step: once it is gone, nothing more is done.
    if (c.folder_goes) EXPECT_TRUE(WaitGone(place / c.folder)) << name;
    else EXPECT_TRUE(fs::is_directory(place / c.folder) && fs::is_empty(place / c.folder)) << name;
    if (!decoy.empty()) {
      EXPECT_EQ(ReadFileBytes(decoy), "somebody else's") << name;
    }
  }
}

TEST(TempCopy, AFailedStartLeavesNoCopy) {
  TempDir dir;
  const fs::path copy = TempCopyPath();
  // Nothing to copy.
  EXPECT_FALSE(StartTempCopy(dir / L"missing.exe", {"--uninstall"}));
  EXPECT_FALSE(fs::exists(copy));
  // A copy that isn't a program.
  WriteFileBytes(dir / L"not a program.exe", "text, not a program");
  EXPECT_FALSE(StartTempCopy(dir / L"not a program.exe", {"--uninstall"}));
  EXPECT_FALSE(fs::exists(copy));
}

}  // namespace
