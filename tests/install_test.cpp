/*
 * Tests the install-folder logic: CheckInstallFolder's checks and which of them decides first, the
 * path helpers IsInside and ToWide, FolderSize over deep and very large trees, recognition of
 * install folders through the install.txt marker, FindGameFolder, the default install root and
 * ShellOpen. CheckInstallFolder is given a VolumeProbe whose free-space and file-system answers
 * the fixture sets, so the real drive's state doesn't decide; the reuse flag shows which checks
 * still apply to an existing install. Recognition tests lay out files in fresh temp folders and
 * compare ExamineInstallFolder, LooksLikeInstall and FindGameFolder against one table so the three
 * answers agree. Environment variables are set through ScopedEnv inside a block.
 */
#include "install.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "environment.h"
#include "folders.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// Creates the parent folders first so a test can name a file at any depth; the default content is
// one byte.
void Touch(const fs::path& file, const std::string& bytes = "x") {
  fs::create_directories(file.parent_path());
  WriteFileBytes(file, bytes);
}

// A file of the given size that takes no room on the disk (the host's file system keeps it sparse).
void MakeFileOfSize(const fs::path& file, std::int64_t size) {
  // CREATE_ALWAYS truncates any existing file; moving the pointer to the size and calling
  // SetEndOfFile extends the file without writing data.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A fatal ASSERT in a void helper only returns from the helper, so the calling test carries on.
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  LARGE_INTEGER end;
  end.QuadPart = size;
  EXPECT_TRUE(SetFilePointerEx(handle, end, nullptr, FILE_BEGIN));
  EXPECT_TRUE(SetEndOfFile(handle));
  CloseHandle(handle);
}

// Names of the direct entries as UTF-8; used to show that a check left a folder empty.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(WideToUtf8(entry.path().filename()));
  return names;
}

// Messages expected from CheckInstallFolder, compared word for word.
const char kTooLong[] =
    "That path is too long: the build's files nest deep, and Windows stops at 260 characters. Pick a folder closer "
    "to the drive, like C:\\Games.";
const char kSystemFolder[] =
    "The game keeps its saves and settings in its own folder, so it can't live in Program Files or Windows. Pick a "
    "folder of your own, like C:\\Games.";
const char kInstalled[] =
    "The game is already installed there. Start its \"Tolvarin\" from the Start menu to update or uninstall it.";
const char kOneDrive[] =
    "That folder is inside OneDrive, which syncs every file the build writes. Pick a folder outside it, like "
    "C:\\Games.";
const char kNotNtfs[] =
    "That drive isn't formatted NTFS (it's exFAT or FAT32, like most USB sticks), and the build needs NTFS. Pick a "
    "folder on your PC's own drive.";
const char kNoWrite[] = "Windows doesn't let us write there: pick a folder of your own, like C:\\Games.";

// The install marker as the launcher writes it, and as an editor or a copy may leave it.
const char kOwnMarker[] =
    "# This folder is an install of Tolvarin (launcher/install.h).\r\n"
    "# Delete the whole folder through Windows' Installed apps, not by hand.\r\n";
const char kOwnMarkerLf[] =
    "# This folder is an install of Tolvarin (launcher/install.h).\n"
    "# Delete the whole folder through Windows' Installed apps, not by hand.\n";

// The expected message begins with the folder made absolute and converted to UTF-8.
std::string NotEmpty(const fs::path& folder) {
  return WideToUtf8(fs::absolute(folder).native()) + " already exists and isn't empty: pick another place.";
}

}  // namespace

// ---- CheckInstallFolder ----

// The drive's answers are the test's own; the probe keeps the folder it was asked about.
class CheckInstallFolderTest : public ::testing::Test {
 protected:
  // The probe is built anew on each call; its free-space answer records the path it was given in
  // asked_, so a test can see which folder's drive was measured. 15.0 is the space the game needs,
  // in GB.
  std::string Check(const fs::path& folder, bool reuse = false) {
    VolumeProbe probe{[this](const fs::path& at) {
                        asked_ = at;
                        return free_gb_;
                      },
                      [this](const fs::path&) { return file_system_; }};
    return CheckInstallFolder(folder, 15.0, reuse, probe);
  }

  TempDir dir_;
  // Defaults that pass: plenty of room and NTFS; a test changes these before calling Check.
  double free_gb_ = 100.0;
  std::optional<std::wstring> file_system_ = L"NTFS";
  fs::path asked_;
};

TEST_F(CheckInstallFolderTest, AcceptsMissingFolderAndLooksAtItsExistingParent) {
  EXPECT_EQ(Check(dir_ / L"Quorrin" / L"deeper"), "");
  // For two levels of folders that don't exist yet, the probe is asked about the nearest parent
  // that does, dir_ itself.
  EXPECT_TRUE(fs::equivalent(asked_, dir_.path()));
  // The write test leaves nothing behind.
  EXPECT_TRUE(Entries(dir_.path()).empty());
}

TEST_F(CheckInstallFolderTest, AcceptsEmptyFolderAndRefusesOneThatHoldsSomething) {
  fs::create_directories(dir_ / L"Empty");
  EXPECT_EQ(Check(dir_ / L"Empty"), "");
  EXPECT_TRUE(Entries(dir_ / L"Empty").empty());

  Touch(dir_ / L"Full" / L"save.dat");
  EXPECT_EQ(Check(dir_ / L"Full"), NotEmpty(dir_ / L"Full"));
  Touch(dir_ / L"a file");
  // A plain file at the chosen path counts as not empty too.
  EXPECT_EQ(Check(dir_ / L"a file"), NotEmpty(dir_ / L"a file"));
  fs::create_directories(dir_ / L"Sub" / L"only a folder");
  // A folder that holds only an empty subfolder still counts as holding something.
  EXPECT_EQ(Check(dir_ / L"Sub"), NotEmpty(dir_ / L"Sub"));
}

TEST_F(CheckInstallFolderTest, NamesAnExistingInstallBeforeANonEmptyFolder) {
  Touch(dir_ / L"Quorrin" / L"Tolvarin.exe");
  Touch(dir_ / L"Quorrin" / L"install.txt", kOwnMarker);
  Touch(dir_ / L"Quorrin" / L"source" / L"quorrin_manifest.toml");
  Touch(dir_ / L"Quorrin" / L"program" / L"Quorrin.exe");
  // A complete install is answered with kInstalled rather than the not-empty message; with reuse
  // the same folder passes.
  EXPECT_EQ(Check(dir_ / L"Quorrin"), kInstalled);
  EXPECT_EQ(Check(dir_ / L"Quorrin", /*reuse=*/true), "");
}

TEST_F(CheckInstallFolderTest, AnUnfinishedInstallIsThePlaceToCarryOn) {
  // The release couldn't be fetched: only the marker and the logs are there.
  Touch(dir_ / L"A" / L"install.txt", kOwnMarker);
  fs::create_directories(dir_ / L"A" / L"user" / L"logs");
  EXPECT_EQ(Check(dir_ / L"A"), "");
  // The port's files and the launcher are in, the game was never built; the marker's lines
  // end in a line feed alone, as an editor or a copy may leave them.
  Touch(dir_ / L"B" / L"Tolvarin.exe");
  Touch(dir_ / L"B" / L"install.txt", kOwnMarkerLf);
  Touch(dir_ / L"B" / L"source" / L"quorrin_manifest.toml");
  EXPECT_EQ(Check(dir_ / L"B"), "");
  // Files that aren't the launcher's are still refused.
  Touch(dir_ / L"C" / L"Tolvarin.exe");
  Touch(dir_ / L"C" / L"source" / L"quorrin_manifest.toml");
  EXPECT_EQ(Check(dir_ / L"C"), NotEmpty(dir_ / L"C"));
}

// A file named "install.txt" that the launcher didn't write makes no folder the launcher's:
// such a folder is refused like any other that holds something, and stays as it was.
TEST_F(CheckInstallFolderTest, AForeignInstallTxtIsNoUnfinishedInstall) {
  const struct {
    const char* name;
    const wchar_t* file;  // the marker's name as the folder holds it
    std::string text;
  } cases[] = {
      {"the user's notes", L"install.txt", "How to build my project\r\nRun make.\r\n"},
      {"the user's notes, in capitals", L"INSTALL.TXT", "How to build my project\r\n"},
      {"empty", L"install.txt", ""},
      {"the marker's first line in other letters",
       L"install.txt", "# this folder is an install of tolvarin (launcher/install.h).\r\n"},
  };
  // Each case gets a fresh TempDir; besides the foreign file, the folder holds a user source tree
  // and a photos folder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir / L"Quorrin";
    Touch(folder / c.file, c.text);
    Touch(folder / L"source" / L"src" / L"mine.c", "int main;");
    fs::create_directories(folder / L"photos");
    VolumeProbe probe{[](const fs::path&) { return 100.0; }, [](const fs::path&) { return std::wstring(L"NTFS"); }};
    EXPECT_EQ(CheckInstallFolder(folder, 15.0, false, probe), NotEmpty(folder));
    // The check must neither rewrite nor remove the foreign file or the user's source.
    EXPECT_EQ(ReadFileBytes(folder / c.file), c.text);
    EXPECT_EQ(ReadFileBytes(folder / L"source" / L"src" / L"mine.c"), "int main;");
  }
}

TEST_F(CheckInstallFolderTest, LengthLimitIsNinetyUnits) {
  // The absolute temp folder plus a separator; it must stay under 80 units so at least ten units
  // of padding fit.
  const std::wstring base = fs::absolute(dir_.path()).native() + L"\\";
  ASSERT_LT(base.size(), 80u);
  // Padded with 'a' to exactly 90 and 91 units: a 40-unit base, for example, gets 50 and 51
  // letters.
  const fs::path ninety = base + std::wstring(90 - base.size(), L'a');
  const fs::path ninety_one = base + std::wstring(91 - base.size(), L'a');
  ASSERT_EQ(ninety.native().size(), 90u);
  EXPECT_EQ(Check(ninety), "");
  EXPECT_EQ(Check(ninety_one), kTooLong);
  // Reuse doesn't lift the length limit.
  EXPECT_EQ(Check(ninety_one, /*reuse=*/true), kTooLong);
}

TEST_F(CheckInstallFolderTest, RefusesSystemFolders) {
  const fs::path program_files = dir_ / L"Program Files";
  {
    // ProgramFiles points at a folder under the temp dir, so the check is tested without the real
    // one.
    ScopedEnv variable("ProgramFiles", WideToUtf8(program_files.native()));
    EXPECT_EQ(Check(program_files), kSystemFolder);
    std::wstring lowered = (program_files / L"Games").native();
    // Lower-cased, with forward slashes: the system-folder match must not depend on case or
    // separator style.
    for (auto& c : lowered) c = c == L'\\' ? L'/' : static_cast<wchar_t>(towlower(c));
    EXPECT_EQ(Check(lowered), kSystemFolder);
    // A sibling whose name merely starts with the same text is outside, so the match works on
    // whole path parts.
    EXPECT_EQ(Check(dir_ / L"Program FilesX" / L"Games"), "");
  }
  {
    ScopedEnv variable("ProgramFiles(x86)", WideToUtf8(program_files.native()));
    // ProgramFiles(x86) counts too, and reuse doesn't lift it.
    EXPECT_EQ(Check(program_files / L"Games", /*reuse=*/true), kSystemFolder);
  }
  // An empty variable names no folder.
  ScopedEnv empty("ProgramFiles", "");
  EXPECT_EQ(Check(dir_ / L"Games"), "");
  // The prefix's own Windows folder, through SystemRoot.
  ASSERT_FALSE(GetEnvUtf8("SystemRoot").empty());
  // SystemRoot comes from the real environment, so this case uses the actual Windows folder of the
  // run.
  EXPECT_EQ(Check(fs::path(Utf8ToWide(GetEnvUtf8("SystemRoot"))) / L"Games"), kSystemFolder);
}

TEST_F(CheckInstallFolderTest, RefusesFoldersInsideOneDriveEvenWhenReused) {
  // Any one of the three variables alone marks the sync folder; the refusal holds with reuse, and
  // a folder beside it passes.
  for (const char* variable : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
    SCOPED_TRACE(variable);
    ScopedEnv one_drive(variable, WideToUtf8((dir_ / L"OneDrive - Work").native()));
    EXPECT_EQ(Check(dir_ / L"OneDrive - Work" / L"Games"), kOneDrive);
    EXPECT_EQ(Check(dir_ / L"OneDrive - Work", /*reuse=*/true), kOneDrive);
    EXPECT_EQ(Check(dir_ / L"Games"), "");
  }
}

TEST_F(CheckInstallFolderTest, FreeSpaceCheckRoundsAndIsSkippedWhenUnknownOrReused) {
  // 14.96 GB is under the needed 15, so the check fails, yet the message prints the free space
  // rounded to one decimal as 15.0.
  free_gb_ = 14.96;
  EXPECT_EQ(Check(dir_ / L"Quorrin"),
            "Not enough free space there: the game needs about 15 GB, the drive has 15.0 GB free.");
  // Reuse skips the free-space check.
  EXPECT_EQ(Check(dir_ / L"Quorrin", /*reuse=*/true), "");
  free_gb_ = 15.0;
  // Exactly 15.0 GB is enough: the free space only has to reach the need.
  EXPECT_EQ(Check(dir_ / L"Quorrin"), "");
  // A negative answer means the space is unknown, and the check is skipped.
  free_gb_ = -1;
  EXPECT_EQ(Check(dir_ / L"Quorrin"), "");
}

TEST_F(CheckInstallFolderTest, FileSystemMustBeNtfsOrReFS) {
  const struct {
    std::optional<std::wstring> name;
    const char* expected;
  } cases[] = {
      {L"NTFS", ""}, {L"ntfs", ""}, {L"ReFS", ""}, {L"REFS", ""}, {L"exFAT", kNotNtfs},
      {L"FAT32", kNotNtfs}, {L"NTFSX", kNotNtfs}, {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? WideToUtf8(*c.name) : "unreadable");
    file_system_ = c.name;
    EXPECT_EQ(Check(dir_ / L"Quorrin"), c.expected);
    // The file-system check still applies with reuse.
    EXPECT_EQ(Check(dir_ / L"Quorrin", /*reuse=*/true), c.expected);
  }
}

TEST_F(CheckInstallFolderTest, WriteTestDecidesLast) {
  // Someone holds the test file open without sharing: the place can't be written.
  HANDLE held = CreateFileW((dir_ / L".tolvarin_write_test").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Check(dir_ / L"Quorrin"), kNoWrite);
  CloseHandle(held);
  // Removed so that the next check finds the place writable again.
  fs::remove(dir_ / L".tolvarin_write_test");
  EXPECT_EQ(Check(dir_ / L"Quorrin"), "");

  // A reused file in the folder's place: nothing can be written inside it.
  Touch(dir_ / L"a file");
  // Reuse skips the not-empty check that refused this file earlier, so the write test is what
  // refuses it here.
  EXPECT_EQ(Check(dir_ / L"a file", /*reuse=*/true), kNoWrite);
}

TEST(InstallFolderTest, SystemProbeReadsTheFileSystemOfThisDrive) {
  TempDir dir;
  // Uses the real drive of the temp folder; only a non-empty name is checked, since the name
  // depends on the host.
  const std::optional<std::wstring> name = FileSystemName(dir.path());
  ASSERT_TRUE(name);
  EXPECT_FALSE(name->empty());
  EXPECT_GT(SystemVolumeProbe().free_gb(dir.path()), 0.0);
  // A drive letter that names no drive.
  EXPECT_FALSE(FileSystemName(L"Q:\\Games"));
}

// ---- IsInside, ToWide ----

TEST(InstallPathsTest, IsInsideComparesNormalPathsIgnoringAsciiCase) {
  // Covers separators and letter case, a trailing separator, a sibling sharing a prefix, the
  // parent, .. resolved before comparing, drive roots, non-ASCII letters compared exactly, UNC
  // paths, and an empty path on either side, which is never inside.
  const struct {
    const wchar_t* path;
    const wchar_t* folder;
    bool inside;
  } cases[] = {
      {L"C:\\Games\\Quorrin\\program\\x.exe", L"c:/games/quorrin/", true},
      {L"C:\\Games\\Quorrin", L"C:\\Games\\Quorrin", true},
      {L"C:\\Games\\Quorrin\\", L"C:\\Games\\Quorrin", true},
      {L"C:\\Games\\QuorrinOld", L"C:\\Games\\Quorrin", false},
      {L"C:\\Games", L"C:\\Games\\Quorrin", false},
      {L"C:\\Games\\Quorrin\\..\\Other", L"C:\\Games\\Quorrin", false},
      {L"C:\\Games\\Other\\..\\Quorrin\\x", L"C:\\Games\\Quorrin", true},
      {L"D:\\any\\thing", L"D:\\", true},
      {L"D:\\", L"D:\\", true},
      {L"E:\\any", L"D:\\", false},
      {L"C:\\Jogos\\\u00C9\\x", L"C:\\jogos\\\u00E9", false},
      {L"\\\\server\\share\\Games\\x", L"\\\\SERVER\\share\\games", true},
      {L"", L"C:\\Games", false},
      {L"C:\\Games", L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.path) + " in " + WideToUtf8(c.folder));
    EXPECT_EQ(IsInside(c.path, c.folder), c.inside);
  }
  // Relative paths are taken from the current folder.
  EXPECT_TRUE(IsInside(L"sub\\file", fs::current_path()));
}

TEST(InstallPathsTest, ToWideConvertsUtf8AndReplacesBrokenSequences) {
  EXPECT_EQ(ToWide(""), L"");
  EXPECT_EQ(ToWide("Jogos A\xC3\xA7\xC3\xA3o"), L"Jogos A\u00E7\u00E3o");
  // A lead byte followed by an ASCII character becomes one replacement character, and the ASCII
  // character is kept.
  EXPECT_EQ(ToWide("a\xC3(b"), L"a\uFFFD(b");
}

// ---- FolderSize ----

TEST(InstallFolderSizeTest, AddsFilesOfTheWholeTree) {
  TempDir dir;
  Touch(dir / L"a.bin", std::string(1000, 'a'));
  Touch(dir / L"sub" / L"b.bin", std::string(24, 'b'));
  Touch(dir / L"sub" / L"deeper" / L"c.bin", std::string(3, 'c'));
  fs::create_directories(dir / L"empty");
  // A file deeper than 260 characters is reached through the extended-length form.
  std::wstring deep = LongPath(dir.path());
  // Adds 40-unit folder names until the path passes 320 units, beyond 260; CreateDirectoryW is
  // given the extended form directly.
  while (deep.size() < 320) {
    deep += L"\\" + std::wstring(40, L'd');
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
  }
  HANDLE file = CreateFileW((deep + L"\\deep.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, "12345", 5, &written, nullptr);
  CloseHandle(file);

  // 1032 bytes in all, from 1000 + 24 + 3 + 5; the empty folder adds nothing.
  EXPECT_EQ(FolderSize(LongPath(dir.path())), 1000 + 24 + 3 + 5);
  EXPECT_EQ(FolderSize(LongPath(dir / L"empty")), 0);
  // A missing folder gives 0 rather than an error.
  EXPECT_EQ(FolderSize(LongPath(dir / L"missing")), 0);
}

TEST(InstallFolderSizeTest, CountsFilesBeyondFourGigabytes) {
  TempDir dir;
  // Twelve billion bytes is beyond what 32 bits hold, so the sum must be kept in 64 bits.
  MakeFileOfSize(dir / L"big.bin", 12000000000LL);
  EXPECT_EQ(FolderSize(LongPath(dir.path())), 12000000000LL);
}

// ---- LooksLikeInstall, FindGameFolder, marker, default root ----

TEST(InstallRecognitionTest, LooksLikeInstallNeedsLauncherAndMarkerOrProgram) {
  const struct {
    const char* name;
    std::vector<const wchar_t*> files;
    std::vector<const wchar_t*> folders;
    bool install;
  } cases[] = {
      {"launcher and marker", {L"Tolvarin.exe", L"install.txt"}, {}, true},
      {"launcher and program folder", {L"Tolvarin.exe"}, {L"program"}, true},
      {"launcher alone", {L"Tolvarin.exe"}, {}, false},
      {"marker without launcher", {L"install.txt"}, {L"program"}, false},
      {"marker that is a folder", {L"Tolvarin.exe"}, {L"install.txt"}, false},
      {"program that is a file", {L"Tolvarin.exe", L"program"}, {}, false},
      {"launcher that is a folder", {L"install.txt"}, {L"Tolvarin.exe"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Any install.txt written here holds the launcher's own marker, so only which entries exist,
    // and their kind, varies.
    for (const wchar_t* file : c.files) Touch(dir / file, std::wstring(file) == L"install.txt" ? kOwnMarker : "x");
    for (const wchar_t* folder : c.folders) fs::create_directories(dir / folder);
    EXPECT_EQ(LooksLikeInstall(dir.path()), c.install);
  }
  // An empty path is no install.
  EXPECT_FALSE(LooksLikeInstall(L""));
}

// Whether a folder is an install (what the window shows), the launcher's own (what it may
// remove, move or overwrite), built, or an unfinished install of the launcher's.
TEST(InstallRecognitionTest, OneAnswerForInstallOursBuiltAndUnfinished) {
  const fs::path kManifest = fs::path(L"source") / L"quorrin_manifest.toml";
  const fs::path kProgram = fs::path(L"program") / L"Quorrin.exe";
  // Exact text of the marker's first line; the rows below show it must stand first, in these
  // letters, with nothing after it on the line.
  const std::string kFirstLine = "# This folder is an install of Tolvarin (launcher/install.h).";
  using File = std::pair<fs::path, std::string>;
  const File launcher{L"Tolvarin.exe", "MZ"}, manifest{kManifest, ""}, game{kProgram, "MZ"};
  const File marker{L"install.txt", kOwnMarker};
  const struct {
    const char* name;
    std::vector<File> files;
    std::vector<fs::path> folders;
    // In every row unfinished equals ours and not built.
    bool install, ours, built, unfinished;
  } cases[] = {
      {"the marker and the logs", {marker}, {L"user/logs"}, false, true, false, true},
      {"the marker with line feeds alone", {{L"install.txt", kOwnMarkerLf}, launcher}, {}, true, true, false, true},
      {"the marker's first line alone, without a line end", {{L"install.txt", kFirstLine}, launcher}, {},
       true, true, false, true},
      {"the marker's first line and a long second one",
       {{L"install.txt", kFirstLine + "\r\n" + std::string(9000, 'o')}}, {}, false, true, false, true},
      {"the port's files and the launcher in", {marker, launcher, manifest}, {}, true, true, false, true},
      {"a built install", {marker, launcher, manifest, game}, {}, true, true, true, false},
      {"built, never given its launcher", {marker, manifest, game}, {}, false, true, true, false},
      {"the launcher and a program folder with a built game", {launcher, manifest, game}, {}, true, true, true, false},
      {"the launcher beside a bare program folder", {launcher}, {L"program", L"game", L"source"},
       true, false, false, false},
      {"the user's INSTALL.TXT and folders", {{L"INSTALL.TXT", "How to build my project\r\n"}},
       {L"source", L"game", L"program", L"cache", L"docs"}, false, false, false, false},
      {"a foreign install.txt beside the launcher", {{L"install.txt", "my notes\r\n"}, launcher}, {},
       false, false, false, false},
      {"a foreign install.txt, the launcher and a program folder", {{L"install.txt", "my notes\r\n"}, launcher},
       {L"program"}, true, false, false, false},
      {"an empty install.txt", {{L"install.txt", ""}, launcher}, {}, false, false, false, false},
      {"the first line in other letters",
       {{L"install.txt", "# THIS FOLDER IS AN INSTALL OF TOLVARIN (LAUNCHER/INSTALL.H).\r\n"}, launcher}, {},
       false, false, false, false},
      {"the first line with more after it", {{L"install.txt", kFirstLine + " Or not.\r\n"}, launcher}, {},
       false, false, false, false},
      {"the first line after a blank one", {{L"install.txt", "\r\n" + kFirstLine + "\r\n"}, launcher}, {},
       false, false, false, false},
      {"the marker as a folder", {launcher}, {L"install.txt"}, false, false, false, false},
      {"somebody's files", {launcher, manifest}, {L"user"}, false, false, false, false},
      {"empty", {}, {}, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [file, text] : c.files) Touch(dir / file, text);
    for (const fs::path& folder : c.folders) fs::create_directories(dir / folder);
    const InstallFolderState state = ExamineInstallFolder(dir.path());
    EXPECT_EQ(state.install, c.install);
    EXPECT_EQ(state.ours, c.ours);
    EXPECT_EQ(state.built, c.built);
    EXPECT_EQ(state.Unfinished(), c.unfinished);
    // LooksLikeInstall must agree with the install field for each row.
    EXPECT_EQ(LooksLikeInstall(dir.path()), c.install);
    // FindGameFolder finds a folder exactly when the row is built.
    EXPECT_EQ(FindGameFolder(dir.path()).empty(), !c.built);
  }
  EXPECT_FALSE(ExamineInstallFolder(L"").ours);
  TempDir dir;
  Touch(dir / L"install.txt", kOwnMarker);
  // A marker file passed as the folder itself is not taken as the launcher's own.
  EXPECT_FALSE(ExamineInstallFolder(dir / L"install.txt").ours) << "a file is no folder";
}

TEST(InstallRecognitionTest, FindGameFolderFindsABuiltInstallAtTheFolderOrItsQuorrin) {
  const fs::path kManifest = fs::path(L"source") / L"quorrin_manifest.toml";
  const fs::path kProgram = fs::path(L"program") / L"Quorrin.exe";
  // A development build's executable under the source tree also counts as a built game.
  const fs::path kDevExe =
      fs::path(L"source") / L"out" / L"build" / L"win-amd64-relwithdebinfo" / L"quorrin.exe";
  const struct {
    const char* name;
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    const wchar_t* found;  // relative to the chosen folder; nullptr: nothing
  } cases[] = {
      {"install with its game", {kManifest, kProgram}, {}, L"."},
      {"install with a development build", {kManifest, kDevExe}, {}, L"."},
      {"install under Quorrin", {L"Quorrin" / kManifest, L"Quorrin" / kProgram}, {}, L"Quorrin"},
      {"the folder wins over its Quorrin", {kManifest, kProgram, L"Quorrin" / kManifest, L"Quorrin" / kProgram}, {}, L"."},
      {"install without a built game", {kManifest}, {L"program"}, nullptr},
      {"source checkout, not an install", {L"quorrin_manifest.toml", L"out/build/win-amd64-relwithdebinfo/quorrin.exe"}, {}, nullptr},
      {"Quorrin that is a file", {L"Quorrin"}, {}, nullptr},
      {"empty folder", {}, {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const fs::path& file : c.files) Touch(dir / file);
    for (const fs::path& folder : c.folders) fs::create_directories(dir / folder);
    const fs::path found = FindGameFolder(dir.path());
    if (!c.found) {
      EXPECT_TRUE(found.empty()) << WideToUtf8(found);
      continue;
    }
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(found.is_absolute());
    // The result must be absolute and name the chosen folder or its Quorrin subfolder; when both
    // qualify, the folder itself wins.
    EXPECT_TRUE(fs::equivalent(found, dir / c.found));
    // It must also equal folders::Find's root for that folder exactly, not merely the same place.
    EXPECT_EQ(found, folders::Find(dir / c.found).root);
  }
  EXPECT_TRUE(FindGameFolder(L"").empty());
}

TEST(InstallRecognitionTest, MarkerHoldsItsTwoLinesWithWindowsLineEnds) {
  TempDir dir;
  WriteInstallMarker(dir.path());
  // Freshly written with Windows line ends.
  EXPECT_EQ(ReadFileBytes(dir / L"install.txt"), kOwnMarker);
  // A marker of the launcher's, whatever its line ends and whatever follows its first line, is
  // written anew.
  Touch(dir / L"install.txt", kOwnMarkerLf + std::string(500, 'o'));
  WriteInstallMarker(dir.path());
  EXPECT_EQ(ReadFileBytes(dir / L"install.txt"), kOwnMarker);
  Touch(dir / L"Tolvarin.exe");
  // The rewritten marker plus the launcher file is enough for LooksLikeInstall.
  EXPECT_TRUE(LooksLikeInstall(dir.path()));

  // A file of that name that the launcher didn't write stays as it is, and so does a folder.
  Touch(dir / L"notes" / L"INSTALL.TXT", "How to build my project\r\n");
  WriteInstallMarker(dir / L"notes");
  EXPECT_EQ(ReadFileBytes(dir / L"notes" / L"INSTALL.TXT"), "How to build my project\r\n");
  fs::create_directories(dir / L"folder" / L"install.txt");
  WriteInstallMarker(dir / L"folder");
  EXPECT_TRUE(fs::is_directory(dir / L"folder" / L"install.txt"));

  // A missing folder gets nothing and no complaint.
  WriteInstallMarker(dir / L"missing");
  EXPECT_FALSE(fs::exists(dir / L"missing"));
  // Nothing is left beside the marker.
  EXPECT_FALSE(fs::exists(dir / L"install.txt.new"));
}

// Own for a folder with no marker yet or with the launcher's own, Foreign for another file or a
// folder of that name, Unwritten when the folder itself is missing.
TEST(InstallRecognitionTest, EnsureInstallMarkerSaysWhetherTheFolderIsMarked) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    MarkerState state;
  } cases[] = {
      {"nothing there yet", [](const fs::path& f) { fs::create_directories(f); }, MarkerState::Own},
      {"the launcher's marker", [](const fs::path& f) { Touch(f / L"install.txt", kOwnMarkerLf); }, MarkerState::Own},
      {"somebody else's install.txt", [](const fs::path& f) { Touch(f / L"install.txt", "notes"); },
       MarkerState::Foreign},
      {"a folder named install.txt", [](const fs::path& f) { fs::create_directories(f / L"install.txt"); },
       MarkerState::Foreign},
      {"a missing folder", [](const fs::path&) {}, MarkerState::Unwritten},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case's name becomes its subfolder under one TempDir, so cases don't share files.
    const fs::path folder = dir / c.name;
    c.prepare(folder);
    EXPECT_EQ(EnsureInstallMarker(folder), c.state);
  }
}

TEST(InstallRecognitionTest, DefaultInstallRootIsGamesInTheUserProfile) {
  {
    ScopedEnv profile("USERPROFILE", "C:\\Users\\Ana");
    EXPECT_EQ(DefaultInstallRoot(), fs::path(L"C:\\Users\\Ana\\Games"));
  }
  {
    // The profile value is given as UTF-8 and comes back as the matching wide path.
    ScopedEnv profile("USERPROFILE", "C:\\Users\\J\xC3\xBAlia");
    EXPECT_EQ(DefaultInstallRoot(), fs::path(L"C:\\Users\\J\u00FAlia\\Games"));
  }
  // Both an empty and an unset USERPROFILE fall back to a relative Games path.
  for (const std::optional<std::string>& unset : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv profile("USERPROFILE", unset);
    EXPECT_EQ(DefaultInstallRoot(), fs::path(L"Games"));
  }
}

// ---- ShellOpen ----

TEST(InstallShellTest, ShellOpenStartsAProgramAndReportsAMissingOne) {
  TempDir dir;
  // MakeStandIn builds a program named Tolvarin in the folder; the .calls file it leaves shows it
  // actually ran.
  const fs::path launcher = MakeStandIn(dir.path(), "Tolvarin");
  // A true return alone isn't proof, so the test also expects the .calls file to appear.
  EXPECT_TRUE(ShellOpen(launcher.native(), dir.path().native()));
  EXPECT_FALSE(WaitForFile(dir / L"Tolvarin.calls").empty()) << "the program never ran";
  // A program that doesn't exist makes ShellOpen return false.
  EXPECT_FALSE(ShellOpen((dir / L"missing.exe").native(), dir.path().native()));
}
