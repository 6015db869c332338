/*
 * Checks the shortcut functions by reading each saved link back through the shell's own link
 * object: WriteShortcuts, WriteShortcut, ReadShortcutTarget and RemoveShortcuts. Each test lays
 * out a minimal install with RegistrationIn, calls the writer, then compares target, working
 * folder, description and icon with a table or a single expectation. The fixture resolves the
 * Start menu and desktop folders once per test and deletes the program's shortcuts there before
 * and after, so no test sees another's links. Several tests pass a folder-lookup callback in place
 * of ShortcutFolder to make one place fail or name nothing.
 */
#include "install.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "environment.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// The tests only ever create this shortcut by hand with WriteShortcut; WriteShortcuts and
// RemoveShortcuts are expected to delete it only when its target lies inside the install being
// handled.
const wchar_t kContinue[] = L"Tolvarin (continue last save).lnk";

// What a saved shortcut holds, read back through the shell.
struct Shortcut {
  std::wstring target, working_folder, description, icon;
  // Stays -1 when the link can't be loaded, so a failed Load shows up as a mismatch against the
  // expected 0.
  int icon_index = -1;
};

// The && chain stops at the first failing step (create, query, load), and then every string stays
// empty; the interfaces actually obtained are released either way.
Shortcut Load(const fs::path& file) {
  Shortcut shortcut;
  // COM is undone only when this call succeeded; S_FALSE, meaning already initialised on this
  // thread, counts as success and still needs its matching CoUninitialize.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  IPersistFile* persist = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link))) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
      SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
    wchar_t text[1040] = {};
    // SLGP_RAWPATH returns the stored path without expanding environment strings, so the test
    // compares against exactly what was saved.
    link->GetPath(text, 1040, nullptr, SLGP_RAWPATH);
    shortcut.target = text;
    link->GetWorkingDirectory(text, 1040);
    shortcut.working_folder = text;
    link->GetDescription(text, 1040);
    shortcut.description = text;
    link->GetIconLocation(text, 1040, &shortcut.icon_index);
    shortcut.icon = text;
  }
  // Released in the reverse order they were obtained, and only when the pointer was filled in.
  if (persist) persist->Release();
  if (link) link->Release();
  if (SUCCEEDED(com)) CoUninitialize();
  return shortcut;
}

// Creates the launcher at the top of the folder and the game under program, each a two-byte file,
// then returns the registration naming the folder, the launcher, the game and a version string.
InstallRegistration RegistrationIn(const fs::path& folder) {
  fs::create_directories(folder / L"program");
  WriteFileBytes(folder / L"Tolvarin.exe", "MZ");
  WriteFileBytes(folder / L"program" / L"Quorrin.exe", "MZ");
  return InstallRegistration{folder, folder / L"Tolvarin.exe", folder / L"program" / L"Quorrin.exe", "1.0"};
}

}  // namespace

// The shortcuts go into the known folders of this test run's own prefix; every test starts
// and ends without the program's shortcuts there.
class ShortcutsTest : public ::testing::Test {
 protected:
  // A fatal ASSERT in SetUp stops the test body from running when either known folder can't be
  // resolved; Clean then clears anything an earlier run left.
  void SetUp() override {
    programs_ = ShortcutFolder(ShortcutPlace::Programs);
    desktop_ = ShortcutFolder(ShortcutPlace::Desktop);
    ASSERT_FALSE(programs_.empty());
    ASSERT_FALSE(desktop_.empty());
    Clean();
  }
  void TearDown() override { Clean(); }
  void Clean() {
    std::error_code ec;
    // The error_code overload turns a missing file into a no-op instead of an exception.
    for (const wchar_t* name : {L"Quorrin.lnk", L"Tolvarin.lnk", kContinue}) fs::remove(programs_ / name, ec);
    fs::remove(desktop_ / L"Quorrin.lnk", ec);
  }

  // Each test gets its own temporary folder for its installs.
  TempDir dir_;
  fs::path programs_, desktop_;
};

TEST_F(ShortcutsTest, WritesTheStartMenuAndDesktopShortcuts) {
  // The accented letter in the folder name checks that non-ASCII paths survive the round trip into
  // the link file.
  const InstallRegistration install = RegistrationIn(dir_ / L"Jogos" / L"Quorrin \u00C9");
  // A successful call is expected to leave the message alone, so this sentinel shows any write to
  // it.
  std::string message = "untouched";
  ASSERT_TRUE(WriteShortcuts(install, /*desktop=*/true, message));
  EXPECT_EQ(message, "untouched");

  // The game shortcuts run in the game's own folder and the launcher shortcut in the install
  // folder, as the table below lists.
  const fs::path game_folder = install.game_exe.parent_path();
  const struct {
    fs::path file;
    fs::path target, working_folder;
    const wchar_t* description;
    fs::path icon;
  } expected[] = {
      {programs_ / L"Quorrin.lnk", install.game_exe, game_folder, L"Quorrin (unofficial PC port, Tolvarin)",
       install.game_exe},
      {programs_ / L"Tolvarin.lnk", install.launcher, install.folder, L"Tolvarin: update or uninstall Quorrin",
       install.launcher},
      {desktop_ / L"Quorrin.lnk", install.game_exe, game_folder, L"Quorrin (unofficial PC port, Tolvarin)",
       install.game_exe},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(WideToUtf8(e.file.native()));
    const Shortcut shortcut = Load(e.file);
    EXPECT_EQ(shortcut.target, e.target.native());
    // ReadShortcutTarget must agree with the raw path the shell reads back in Load.
    EXPECT_EQ(ReadShortcutTarget(e.file.native()), e.target.native());
    EXPECT_EQ(shortcut.working_folder, e.working_folder.native());
    EXPECT_EQ(shortcut.description, e.description);
    EXPECT_EQ(shortcut.icon, e.icon.native());
    EXPECT_EQ(shortcut.icon_index, 0);
  }
}

TEST_F(ShortcutsTest, LauncherShortcutTakesTheGameIconFileWhenThereIsOne) {
  InstallRegistration install = RegistrationIn(dir_ / L"Quorrin");
  const fs::path icon = install.game_exe.parent_path() / L"quorrin.ico";
  std::string message;

  fs::create_directories(icon);  // a folder of that name is no icon
  ASSERT_TRUE(WriteShortcuts(install, false, message));
  // With only a folder at the icon path, the launcher shortcut falls back to the launcher's own
  // icon.
  EXPECT_EQ(Load(programs_ / L"Tolvarin.lnk").icon, install.launcher.native());

  fs::remove(icon);
  WriteFileBytes(icon, "icon");
  ASSERT_TRUE(WriteShortcuts(install, false, message));
  // Once a real file is there, the second call picks it up, so every call looks at the icon file
  // afresh.
  EXPECT_EQ(Load(programs_ / L"Tolvarin.lnk").icon, icon.native());
  // Both calls passed false for the desktop, so no desktop link may appear.
  EXPECT_FALSE(fs::exists(desktop_ / L"Quorrin.lnk"));
}

TEST_F(ShortcutsTest, RegisteringAgainOverwritesStartMenuAndLeavesTheDesktopAlone) {
  const InstallRegistration first = RegistrationIn(dir_ / L"Quorrin");
  std::string message;
  ASSERT_TRUE(WriteShortcuts(first, true, message));
  InstallRegistration again = first;
  again.game_exe = first.folder / L"program" / L"Quorrin-2.exe";
  WriteFileBytes(again.game_exe, "MZ");
  // The second call passes false for the desktop: the Start menu game link must follow the new exe
  // while the desktop link keeps the first target.
  ASSERT_TRUE(WriteShortcuts(again, false, message));
  EXPECT_EQ(ReadShortcutTarget((programs_ / L"Quorrin.lnk").native()), again.game_exe.native());
  EXPECT_EQ(ReadShortcutTarget((desktop_ / L"Quorrin.lnk").native()), first.game_exe.native());
}

TEST_F(ShortcutsTest, OldContinueShortcutGoesOnlyWhenItBelongsToTheInstall) {
  const InstallRegistration install = RegistrationIn(dir_ / L"Quorrin");
  const InstallRegistration other = RegistrationIn(dir_ / L"QuorrinOld");
  const fs::path old = programs_ / kContinue;
  std::string message;

  // This continue shortcut points into a different install, so WriteShortcuts has to leave it.
  ASSERT_TRUE(WriteShortcut(old.native(), other.game_exe.native(), L"", L"", L""));
  ASSERT_TRUE(WriteShortcuts(install, false, message));
  EXPECT_TRUE(fs::exists(old));

  // Now it points into this install, so the next write is expected to delete it.
  ASSERT_TRUE(WriteShortcut(old.native(), install.game_exe.native(), L"", L"", L""));
  {
    // While it can't be deleted, it stays, and the shortcuts still count as written.
    HANDLE held = CreateFileW(old.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The open handle shares reading only, which blocks the delete; the call must still report
    // success.
    EXPECT_TRUE(WriteShortcuts(install, false, message));
    CloseHandle(held);
    EXPECT_TRUE(fs::exists(old));
  }
  // With the handle closed, the delete goes through.
  ASSERT_TRUE(WriteShortcuts(install, false, message));
  EXPECT_FALSE(fs::exists(old));
}

TEST_F(ShortcutsTest, FailedDesktopShortcutFailsTheWholeCall) {
  const InstallRegistration install = RegistrationIn(dir_ / L"Quorrin");
  const fs::path missing_desktop = dir_ / L"no desktop";
  std::string message;
  // Only the desktop is sent to a folder that doesn't exist, so only its link fails; the whole
  // call reports failure while the Start menu links stay written.
  EXPECT_FALSE(WriteShortcuts(install, true, message, [&](ShortcutPlace place) {
    return place == ShortcutPlace::Desktop ? missing_desktop : ShortcutFolder(place);
  }));
  EXPECT_EQ(message, "Couldn't write the shortcuts.");
  EXPECT_TRUE(fs::exists(programs_ / L"Quorrin.lnk"));
  EXPECT_TRUE(fs::exists(programs_ / L"Tolvarin.lnk"));
}

TEST_F(ShortcutsTest, FolderWindowsCannotNameFailsItsShortcutsAndWritesNothingHere) {
  const InstallRegistration install = RegistrationIn(dir_ / L"Quorrin");
  TempDir current;
  const fs::path previous = fs::current_path();
  // The current folder is an empty temp folder, so any link written relative to an empty path
  // would land here and be caught.
  fs::current_path(current.path());
  // Answers every place with an empty path, as when Windows can't name a known folder.
  const auto no_folder = [](ShortcutPlace) { return fs::path(); };

  std::string message;
  EXPECT_FALSE(WriteShortcuts(install, true, message, no_folder));
  EXPECT_EQ(message, "Couldn't write the shortcuts.");
  EXPECT_FALSE(fs::exists(current / L"Quorrin.lnk"));
  EXPECT_FALSE(fs::exists(current / L"Tolvarin.lnk"));

  // Nor does the removal look for the shortcuts in the current folder.
  ASSERT_TRUE(WriteShortcut((current / L"Quorrin.lnk").native(), install.game_exe.native(), L"", L"", L""));
  RemoveShortcuts(install.folder, no_folder);
  EXPECT_TRUE(fs::exists(current / L"Quorrin.lnk"));
  fs::current_path(previous);
}

TEST_F(ShortcutsTest, RemoveShortcutsKeepsThoseOfAnotherInstall) {
  const InstallRegistration a = RegistrationIn(dir_ / L"A");
  const InstallRegistration b = RegistrationIn(dir_ / L"B");
  std::string message;
  ASSERT_TRUE(WriteShortcuts(a, true, message));
  ASSERT_TRUE(WriteShortcut((programs_ / kContinue).native(), a.game_exe.native(), L"", L"", L""));
  ASSERT_TRUE(WriteShortcuts(b, false, message));  // B takes the Start menu; A's continue shortcut stays

  // Removing A deletes A's desktop link and the continue shortcut aimed at A's game, but keeps the
  // Start menu links, which now point into B.
  RemoveShortcuts(a.folder);
  EXPECT_EQ(ReadShortcutTarget((programs_ / L"Quorrin.lnk").native()), b.game_exe.native());
  EXPECT_EQ(ReadShortcutTarget((programs_ / L"Tolvarin.lnk").native()), b.launcher.native());
  EXPECT_FALSE(fs::exists(programs_ / kContinue));
  EXPECT_FALSE(fs::exists(desktop_ / L"Quorrin.lnk"));

  RemoveShortcuts(b.folder);
  EXPECT_FALSE(fs::exists(programs_ / L"Quorrin.lnk"));
  EXPECT_FALSE(fs::exists(programs_ / L"Tolvarin.lnk"));
}

TEST_F(ShortcutsTest, UnreadableShortcutHasNoTargetAndStays) {
  const InstallRegistration install = RegistrationIn(dir_ / L"Quorrin");
  // A file with the link's name that isn't a shortcut reads as an empty target, and
  // RemoveShortcuts leaves it because its target can't be matched to the install.
  WriteFileBytes(programs_ / L"Quorrin.lnk", "not a shortcut");
  EXPECT_EQ(ReadShortcutTarget((programs_ / L"Quorrin.lnk").native()), L"");
  EXPECT_EQ(ReadShortcutTarget((dir_ / L"missing.lnk").native()), L"");
  RemoveShortcuts(install.folder);
  EXPECT_TRUE(fs::exists(programs_ / L"Quorrin.lnk"));
  // Writing fails when the link's folder doesn't exist, so WriteShortcut doesn't create parent
  // folders.
  EXPECT_FALSE(WriteShortcut((dir_ / L"missing" / L"x.lnk").native(), install.game_exe.native(), L"", L"", L""));
}
