// The uninstall's registry side: CMake's package registry and the Apps-list entry, in the test
// prefix's own HKEY_CURRENT_USER; shortcuts in temporary folders.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "install.h"
#include "shortcut_folders.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testing_support::ShortcutFolders;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

// The package registry key for "vantrel"; every helper and test here reads or writes only this
// key, so other packages' registrations are never touched.
const wchar_t kPackages[] = L"Software\\Kitware\\CMake\\Packages\\vantrel";

void SetValue(const wchar_t* name, DWORD type, const std::wstring& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kPackages, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The byte count includes the terminating null, as registry string values are stored with it.
  RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                 (DWORD)((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

bool HasValue(const wchar_t* name) {
  // RRF_RT_ANY accepts any value type, so a REG_EXPAND_SZ value counts as present, and the null
  // buffers ask only whether the value exists.
  return RegGetValueW(HKEY_CURRENT_USER, kPackages, name, RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// Tells a deleted key apart from a key that merely has no values left.
bool HasKey() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kPackages, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A built install: launcher, marker and game.
InstallRegistration MakeInstall(const fs::path& root) {
  fs::create_directories(root / L"program");
  WriteFileBytes(root / L"Tolvarin.exe", "launcher");
  WriteInstallMarker(root);
  WriteFileBytes(root / L"program" / L"Quorrin.exe", "game");
  // The registration is built from the root, the launcher, the game and a version string; the
  // tests later read the root as folder and the game as game_exe.
  return {root, root / L"Tolvarin.exe", root / L"program" / L"Quorrin.exe", "1.0.0"};
}

TEST(CleanCMakePackageRegistry, DeletesOnlyTheInstallsValuesAndThenTheEmptyKey) {
  // Starts from no key, so that values left by an earlier run can't change what the checks below
  // see.
  RegDeleteKeyW(HKEY_CURRENT_USER, kPackages);
  TempDir dir;
  const fs::path root = dir / L"Quorrin";
  SetValue(L"inside", REG_SZ, (root / L"source" / L"thirdparty" / L"vantrel-install").wstring());
  // Points inside the install only after "x/.." is resolved: for a root of C:\T\Quorrin it reads
  // "C:/x/../T\Quorrin\source". Its removal shows that paths are compared once normalised, not as
  // typed.
  SetValue(L"inside-slashes", REG_SZ, L"C:/x/../" + (root / L"source").wstring().substr(3));
  // A sibling whose name begins with "Quorrin" must stay, so matching can't be a plain
  // string-prefix test.
  SetValue(L"elsewhere", REG_SZ, (dir / L"QuorrinOld" / L"source").wstring());
  // Lies inside the install but is not REG_SZ, and it stays: only plain string values are matched.
  SetValue(L"other-type", REG_EXPAND_SZ, (root / L"source").wstring());
  CleanCMakePackageRegistry(root);
  EXPECT_FALSE(HasValue(L"inside"));
  EXPECT_FALSE(HasValue(L"inside-slashes"));
  EXPECT_TRUE(HasValue(L"elsewhere"));
  EXPECT_TRUE(HasValue(L"other-type"));

  // The key goes once the last value is the install's.
  CleanCMakePackageRegistry(dir / L"QuorrinOld");
  // The cleanup of QuorrinOld took "elsewhere", but "other-type" still holds the key open.
  EXPECT_TRUE(HasKey());
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kPackages, L"other-type");
  // Leaves exactly one value, the install's, so that cleaning it empties the key.
  SetValue(L"inside", REG_SZ, (root / L"source").wstring());
  CleanCMakePackageRegistry(root);
  EXPECT_FALSE(HasKey());
  // Without a key nothing happens.
  CleanCMakePackageRegistry(root);
  EXPECT_FALSE(HasKey());
}

void WriteShortcutsOf(const InstallRegistration& install, const ShortcutFolders& folders) {
  std::string message;
  // The lookup sends every shortcut place to the fixture's temporary folders.
  ASSERT_TRUE(WriteShortcuts(install, true, message, folders.lookup())) << message;
}

TEST(Uninstall, RemovesShortcutsRegistryValuesFilesAndThenTheEntry) {
  TempDir dir;
  ShortcutFolders shortcuts;
  const InstallRegistration a = MakeInstall(dir / L"A" / L"Quorrin");
  const InstallRegistration b = MakeInstall(dir / L"B" / L"Quorrin");
  std::string message;
  ASSERT_TRUE(RegisterUninstallEntry(a, message)) << message;
  WriteShortcutsOf(a, shortcuts);
  SetValue(L"a", REG_SZ, (a.folder / L"source").wstring());
  SetValue(L"b", REG_SZ, (b.folder / L"source").wstring());

  std::string error;
  // With keep_user false the whole folder goes, along with shortcuts, the Apps-list entry and only
  // the values that point into A.
  EXPECT_TRUE(Uninstall(a.folder, false, nullptr, error, shortcuts.lookup())) << error;
  EXPECT_FALSE(fs::exists(a.folder));
  EXPECT_TRUE(fs::is_empty(shortcuts.programs.path()));
  EXPECT_TRUE(fs::is_empty(shortcuts.desktop.path()));
  // An empty path shows the Apps-list entry is gone.
  EXPECT_EQ(ReadInstallLocation(), fs::path());
  EXPECT_FALSE(HasValue(L"a"));
  EXPECT_TRUE(HasValue(L"b"));
  // The package value for B is left behind by design, so it is removed here.
  RegDeleteKeyW(HKEY_CURRENT_USER, kPackages);
}

TEST(Uninstall, LeavesTheEntryOfAnotherInstallAndOfAPartialUninstall) {
  TempDir dir;
  ShortcutFolders shortcuts;
  const InstallRegistration a = MakeInstall(dir / L"A");
  const InstallRegistration b = MakeInstall(dir / L"B");
  std::string message;

  // B is the registered install: uninstalling A keeps B's entry and shortcuts.
  ASSERT_TRUE(RegisterUninstallEntry(b, message)) << message;
  WriteShortcutsOf(b, shortcuts);
  std::string error;
  // A is not the registered install, so its uninstall must leave B's entry and shortcuts alone.
  EXPECT_TRUE(Uninstall(a.folder, true, nullptr, error, shortcuts.lookup())) << error;
  // SameFileObject compares file identity, so differences in how the path is spelled don't matter.
  EXPECT_TRUE(SameFileObject(ReadInstallLocation(), b.folder));
  EXPECT_TRUE(fs::exists(shortcuts.programs.path() / L"Quorrin.lnk"));
  EXPECT_TRUE(fs::exists(shortcuts.programs.path() / L"Tolvarin.lnk"));
  EXPECT_TRUE(fs::exists(shortcuts.desktop.path() / L"Quorrin.lnk"));

  // A game still running in B: its files stay, and so does its entry, for another try.
  HANDLE held = CreateFileW(b.game_exe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // The handle lacks FILE_SHARE_DELETE, so the game can't be deleted while it is held.
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Uninstall(b.folder, true, nullptr, error, shortcuts.lookup()));
  // Closed only after the failed attempt, so that the retry below can succeed.
  CloseHandle(held);
  EXPECT_NE(error.find("couldn't be removed"), std::string::npos) << error;
  EXPECT_TRUE(LooksLikeInstall(b.folder));
  EXPECT_TRUE(SameFileObject(ReadInstallLocation(), b.folder));

  // Cleared so that the retry's result can't be mistaken for the earlier message.
  error.clear();
  EXPECT_TRUE(Uninstall(b.folder, true, nullptr, error, shortcuts.lookup())) << error;
  EXPECT_EQ(ReadInstallLocation(), fs::path());
}

TEST(Uninstall, TouchesNothingForAFolderThatIsNotAnInstall) {
  TempDir dir;
  ShortcutFolders shortcuts;
  const InstallRegistration install = MakeInstall(dir / L"Games" / L"Quorrin");
  std::string message;
  ASSERT_TRUE(RegisterUninstallEntry(install, message)) << message;
  WriteShortcutsOf(install, shortcuts);
  SetValue(L"inside", REG_SZ, (install.folder / L"source").wstring());

  // The install's parent folder: every shortcut, value and the entry lie inside it.
  std::string error;
  // "Games" holds the install without being one, so nothing inside it may be removed.
  EXPECT_FALSE(Uninstall(dir / L"Games", false, nullptr, error, shortcuts.lookup()));
  EXPECT_EQ(error, (dir / L"Games").string() + " doesn't look like a Tolvarin install: nothing removed.");
  EXPECT_TRUE(fs::exists(shortcuts.programs.path() / L"Quorrin.lnk"));
  EXPECT_TRUE(fs::exists(shortcuts.programs.path() / L"Tolvarin.lnk"));
  EXPECT_TRUE(fs::exists(shortcuts.desktop.path() / L"Quorrin.lnk"));
  EXPECT_TRUE(HasValue(L"inside"));
  EXPECT_TRUE(SameFileObject(ReadInstallLocation(), install.folder));
  EXPECT_TRUE(LooksLikeInstall(install.folder));

  // The refused uninstall kept the entry, so it is removed here along with the key.
  DeleteUninstallEntry();
  RegDeleteKeyW(HKEY_CURRENT_USER, kPackages);
}

}  // namespace
