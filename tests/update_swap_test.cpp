#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "environment.h"
#include "file_tree.h"
#include "folders.h"
#include "install.h"
#include "test_support.h"
#include "update.h"
#include "update_files.h"

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

// A day in 2020: the time the installed files were written.
const FILETIME kOldTime = {0x2a5b0000, 0x01d5c5a0};

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  WriteFileBytes(path, bytes);
}

FILETIME Time(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

void Age(const fs::path& path) {
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  SetFileTime(file, nullptr, nullptr, &kOldTime);
  CloseHandle(file);
}

bool SameTime(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// Holds a file or folder open so that it can't be renamed or deleted.
struct Held {
  HANDLE handle;
  explicit Held(const fs::path& path)
      : handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
  ~Held() { CloseHandle(handle); }
};

std::vector<std::wstring> Names(const fs::path& folder) {
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().wstring());
  std::sort(names.begin(), names.end());
  return names;
}

// Writes a file through its extended-length path, where a name that Windows keeps for a
// device ("CON", "aux.txt") names a file and not the device.
bool WriteAsFile(const fs::path& path, const std::string& bytes) {
  const std::wstring extended = file_tree::ExtendedLengthPath(path.parent_path()) + L"\\" + path.filename().native();
  HANDLE file = CreateFileW(extended.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

// The short name that Windows gives the entry at path, as GetShortPathNameW tells it; "" when
// it can't tell.
std::wstring ShortName(const fs::path& path) {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = GetShortPathNameW(path.c_str(), buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return {};
  return fs::path(std::wstring(buffer, length)).filename().native();
}

// An installed game at version 1.0.0 with its four build folders, and release 1.1.0 unpacked
// in its staging folder.
struct Fixture {
  TempDir dir;
  fs::path root = dir / L"Quorrin";
  fs::path staging = root / L".update";
  fs::path release = staging / L"new" / L"quorrin-1.1.0";
  fs::path source = root / L"source";
  fs::path launcher = root / L"Tolvarin.exe";

  Fixture() {
    Write(source / L"RELEASE.toml", "version = \"1.0.0\"\n");
    Write(source / L"same.txt", "same");
    Write(source / L"sub" / L"changed.txt", "old");
    Write(source / L"moved.txt", "moves to a folder");
    fs::create_directories(source / L"becomes-file");
    Write(source / L"out" / L"build.ninja", "old build");
    Write(source / L"generated" / L"default" / L"gen.cpp", "generated");
    Write(source / L"thirdparty" / L"vantrel-sdk" / L"CMakeLists.txt", "sdk");
    Write(source / L"thirdparty" / L"vantrel-install" / L"lib.a", "installed sdk");
    for (const auto& entry : fs::recursive_directory_iterator(source))
      if (entry.is_regular_file()) Age(entry.path());
    Write(launcher, "old launcher");
    Write(root / L"READ ME FIRST.txt", "old read me");
    Write(root / L"LICENSE.txt", "old license");
    Write(root / L"release-files.txt", "LICENSE.txt\n");  // placed by an earlier update

    Write(release / L"source" / L"RELEASE.toml", "version = \"1.1.0\"\n");
    Write(release / L"source" / L"same.txt", "same");
    Write(release / L"source" / L"sub" / L"changed.txt", "new");
    Write(release / L"source" / L"elsewhere" / L"moved.txt", "moves to a folder");
    Write(release / L"source" / L"becomes-file", "now a file");
    Write(release / L"source" / L"out" / L"shipped.txt", "the release's own out");
    Write(release / L"Tolvarin.exe", "new launcher");
    Write(release / L"READ ME FIRST.txt", "new read me");
    Write(release / L"LICENSE.txt", "new license");
  }

  // Runs a swap that is to fail, with hold (when given) held open; the step's message.
  std::string FailingSwap(const fs::path& hold) {
    std::string message;
    std::optional<Held> held;
    if (!hold.empty()) {
      held.emplace(hold);
      EXPECT_NE(held->handle, INVALID_HANDLE_VALUE);
    }
    EXPECT_FALSE(update::SwapIn(root, staging, launcher, &message));
    return message;
  }

  // A swap that was refused before it changed anything: the message says so, the root holds
  // what it held before (and the uninstall's record, which the check makes first), with its
  // files as they were, and the release waits in the staging folder.
  void ExpectRefused(const std::string& message, std::vector<std::wstring> root_before) {
    EXPECT_TRUE(message.ends_with(": nothing was changed.")) << message;
    ExpectOldVersion();
    EXPECT_EQ(ReadFileBytes(root / L"LICENSE.txt"), "old license");
    EXPECT_EQ(ReadFileBytes(root / L"READ ME FIRST.txt"), "old read me");
    if (std::find(root_before.begin(), root_before.end(), L"release-files.txt") == root_before.end()) {
      root_before.push_back(L"release-files.txt");
      std::sort(root_before.begin(), root_before.end());
    }
    EXPECT_EQ(Names(root), root_before);
    EXPECT_EQ(ReadFileBytes(release / L"source" / L"RELEASE.toml"), "version = \"1.1.0\"\n");
    EXPECT_EQ(ReadFileBytes(release / L"source" / L"out" / L"shipped.txt"), "the release's own out");
    EXPECT_EQ(ReadFileBytes(release / L"LICENSE.txt"), "new license");
  }

  // The old version, untouched, and nothing parked.
  void ExpectOldVersion() {
    EXPECT_FALSE(fs::exists(staging / L"old-source" / L"RELEASE.toml"));
    EXPECT_EQ(ReadFileBytes(source / L"RELEASE.toml"), "version = \"1.0.0\"\n");
    EXPECT_EQ(ReadFileBytes(source / L"out" / L"build.ninja"), "old build");
    EXPECT_EQ(ReadFileBytes(source / L"generated" / L"default" / L"gen.cpp"), "generated");
    EXPECT_EQ(ReadFileBytes(source / L"thirdparty" / L"vantrel-sdk" / L"CMakeLists.txt"), "sdk");
    EXPECT_EQ(ReadFileBytes(source / L"thirdparty" / L"vantrel-install" / L"lib.a"), "installed sdk");
    EXPECT_EQ(ReadFileBytes(launcher), "old launcher");
  }
};

TEST(SwapIn, PutsTheNewSourceInPlaceKeepingBuildFoldersAndTimesOfUnchangedFiles) {
  Fixture f;
  FILETIME before;
  GetSystemTimeAsFileTime(&before);
  std::string message;
  ASSERT_TRUE(update::SwapIn(f.root, f.staging, f.launcher, &message)) << message;
  // Changed: RELEASE.toml, changed.txt, the moved file, the file that was a folder, the
  // release's own out file (replaced by the old out afterwards).
  EXPECT_EQ(message, "5 files changed or new, 1 unchanged.\nDone: the new version is in place.");
  EXPECT_EQ(ReadFileBytes(f.source / L"RELEASE.toml"), "version = \"1.1.0\"\n");
  EXPECT_EQ(ReadFileBytes(f.source / L"becomes-file"), "now a file");
  EXPECT_TRUE(SameTime(Time(f.source / L"same.txt"), kOldTime));
  for (const wchar_t* changed : {L"sub\\changed.txt", L"elsewhere\\moved.txt"}) {
    const FILETIME time = Time(f.source / changed);
    EXPECT_GE(CompareFileTime(&time, &before), 0) << fs::path(changed).string();
  }
  // The build folders came along, with their times; the old out replaced the release's.
  EXPECT_EQ(ReadFileBytes(f.source / L"out" / L"build.ninja"), "old build");
  EXPECT_FALSE(fs::exists(f.source / L"out" / L"shipped.txt"));
  EXPECT_TRUE(SameTime(Time(f.source / L"out" / L"build.ninja"), kOldTime));
  EXPECT_EQ(ReadFileBytes(f.source / L"generated" / L"default" / L"gen.cpp"), "generated");
  EXPECT_EQ(ReadFileBytes(f.source / L"thirdparty" / L"vantrel-install" / L"lib.a"), "installed sdk");
  // Top-level files, with the old ones kept as .old, but for the read-me.
  EXPECT_EQ(ReadFileBytes(f.launcher), "new launcher");
  EXPECT_EQ(ReadFileBytes(f.root / L"Tolvarin.exe.old"), "old launcher");
  EXPECT_EQ(ReadFileBytes(f.root / L"LICENSE.txt"), "new license");
  EXPECT_EQ(ReadFileBytes(f.root / L"LICENSE.txt.old"), "old license");
  EXPECT_EQ(ReadFileBytes(f.root / L"READ ME FIRST.txt"), "new read me");
  EXPECT_FALSE(fs::exists(f.root / L"READ ME FIRST.txt.old"));
  EXPECT_FALSE(fs::exists(f.staging));
}

TEST(SwapIn, AnIdenticalReleaseKeepsEveryTime) {
  Fixture f;
  fs::remove_all(f.release / L"source");
  fs::copy(f.source, f.release / L"source", fs::copy_options::recursive);
  std::string message;
  ASSERT_TRUE(update::SwapIn(f.root, f.staging, {}, &message)) << message;
  EXPECT_EQ(message.substr(0, message.find('\n')), "0 files changed or new, 8 unchanged.");
  for (const auto& entry : fs::recursive_directory_iterator(f.source))
    if (entry.is_regular_file()) {
      EXPECT_TRUE(SameTime(Time(entry.path()), kOldTime)) << entry.path().string();
    }
}

TEST(SwapIn, TheLauncherGoesWhereTheRunningOneIsWhenThatIsInTheRoot) {
  struct Case {
    const wchar_t* running;  // relative to the folder of the fixture; empty: none
    const wchar_t* receives;
  } cases[] = {
      {L"Quorrin\\Tolvarin-dev.exe", L"Quorrin\\Tolvarin-dev.exe"},
      {L"", L"Quorrin\\Tolvarin.exe"},
      {L"elsewhere\\Tolvarin.exe", L"Quorrin\\Tolvarin.exe"},
  };
  for (const auto& c : cases) {
    Fixture f;
    const fs::path running = *c.running ? f.dir / c.running : fs::path();
    if (!running.empty()) Write(running, "running launcher");
    std::string message;
    ASSERT_TRUE(update::SwapIn(f.root, f.staging, running, &message)) << message;
    EXPECT_EQ(ReadFileBytes(f.dir / c.receives), "new launcher") << fs::path(c.receives).string();
    if (!running.empty() && running != f.dir / c.receives) {
      EXPECT_EQ(ReadFileBytes(running), "running launcher");
    }
  }
}

TEST(SwapIn, AFailureBeforeTheNewSourceIsInPlaceLeavesTheOldVersion) {
  struct Case {
    const char* stage;
    std::function<fs::path(Fixture&)> prepare;  // returns what to hold open, if anything
    const char* says;
  } cases[] = {
      // The release holds a file where the SDK folders would go.
      {"build folders",
       [](Fixture& f) {
         Write(f.release / L"source" / L"thirdparty", "a file");
         return fs::path();
       },
       "couldn't move "},
      // Something is already parked where the old source would go.
      {"parking",
       [](Fixture& f) {
         Write(f.staging / L"old-source" / L"x", "x");
         return fs::path();
       },
       "couldn't move the old source/ away: "},
      {"putting in place", [](Fixture& f) { return f.release / L"source"; },
       "couldn't put the new source/ in place"},
  };
  for (const auto& c : cases) {
    Fixture f;
    const std::string message = f.FailingSwap(c.prepare(f));
    EXPECT_NE(message.find(c.says), std::string::npos) << c.stage << ": " << message;
    f.ExpectOldVersion();
    EXPECT_EQ(ReadFileBytes(f.release / L"source" / L"RELEASE.toml"), "version = \"1.1.0\"\n") << c.stage;
  }
}

// The uninstall removes only the top-level files in the install's record: a file that can't be
// noted there is left out, never placed unknown to it; the launcher, which the uninstall
// always removes, is placed all the same.
TEST(SwapIn, ATopLevelFileThatCantBeNotedForTheUninstallIsLeftOut) {
  Fixture f;
  const fs::path record = f.root / L"release-files.txt";
  Write(record, "");
  fs::remove(f.root / L"LICENSE.txt");
  std::string message;
  {
    HANDLE held = CreateFileW(record.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const bool swapped = update::SwapIn(f.root, f.staging, f.launcher, &message);
    CloseHandle(held);
    ASSERT_TRUE(swapped) << message;
  }
  EXPECT_NE(message.find("LICENSE.txt for the uninstall, so it was left out"), std::string::npos)
      << message;
  EXPECT_FALSE(fs::exists(f.root / L"LICENSE.txt"));
  EXPECT_EQ(ReadFileBytes(f.launcher), "new launcher");
  EXPECT_EQ(ReadFileBytes(f.source / L"RELEASE.toml"), "version = \"1.1.0\"\n");
  EXPECT_EQ(ReadFileBytes(record), "");
}

TEST(SwapIn, AReleaseFileNamedLikeAnInstallEntryFailsBeforeAnythingChanges) {
  // The install's own folders and files, in any letter case, and a folder of the user's.
  // ("source" can't be a file of a release, which is recognised by its source folder.)
  const wchar_t* const names[] = {L"user",  L"program",     L"game",        L"cache",            L".update",
                                  L".install", L"program.new", L"install.txt", L"Tolvarin.exe.old", L"USER",
                                  L"Mods"};
  for (const wchar_t* name : names) {
    const std::string text = fs::path(name).string();
    SCOPED_TRACE(text);
    Fixture f;
    Write(f.root / L"user" / L"saves" / L"slot1.sav", "save");
    Write(f.root / L"program" / L"Quorrin.exe", "game");
    Write(f.root / L"game" / L"default.xex", "disc");
    Write(f.root / L"cache" / L"c", "cache");
    Write(f.root / L".install" / L"i", "staged");
    Write(f.root / L"program.new" / L"p", "new build");
    Write(f.root / L"install.txt", "marker");
    Write(f.root / L"Tolvarin.exe.old", "older launcher");
    Write(f.root / L"mods" / L"m", "mod");
    Write(f.release / name, "a release file");
    const std::string message = f.FailingSwap({});
    EXPECT_NE(message.find(text), std::string::npos) << message;
    EXPECT_EQ(message.find("Done:"), std::string::npos) << message;
    f.ExpectOldVersion();
    EXPECT_EQ(ReadFileBytes(f.root / L"user" / L"saves" / L"slot1.sav"), "save");
    EXPECT_EQ(ReadFileBytes(f.root / L"program" / L"Quorrin.exe"), "game");
    EXPECT_EQ(ReadFileBytes(f.root / L"game" / L"default.xex"), "disc");
    EXPECT_EQ(ReadFileBytes(f.root / L"cache" / L"c"), "cache");
    EXPECT_EQ(ReadFileBytes(f.root / L".install" / L"i"), "staged");
    EXPECT_EQ(ReadFileBytes(f.root / L"program.new" / L"p"), "new build");
    EXPECT_EQ(ReadFileBytes(f.root / L"install.txt"), "marker");
    EXPECT_EQ(ReadFileBytes(f.root / L"Tolvarin.exe.old"), "older launcher");
    EXPECT_EQ(ReadFileBytes(f.root / L"mods" / L"m"), "mod");
    EXPECT_EQ(ReadFileBytes(f.root / L"LICENSE.txt"), "old license");
    EXPECT_EQ(ReadFileBytes(f.root / L"READ ME FIRST.txt"), "old read me");
    // Nothing moved aside, and the release waits in the staging folder as it was.
    for (const auto& entry : fs::directory_iterator(f.root)) {
      if (entry.path().filename() != L"Tolvarin.exe.old") {
        EXPECT_NE(entry.path().extension(), L".old") << entry.path().string();
      }
    }
    EXPECT_EQ(ReadFileBytes(f.release / L"source" / L"RELEASE.toml"), "version = \"1.1.0\"\n");
    EXPECT_EQ(ReadFileBytes(f.release / L"source" / L"out" / L"shipped.txt"), "the release's own out");
  }
}

// The check of a release file's own name doesn't need the entry on disk: the install makes
// these only at times, and a file placed under such a name would be taken for the install's.
TEST(SwapIn, AReleaseFileNamedLikeAnInstallEntryThatIsntThereFailsBeforeAnythingChanges) {
  for (const wchar_t* name :
       {L"GAME.UNCHECKED", L"Program.New", L"Program.Old", L"User", L"Install.TXT", L"Install.txt.New", L".Install"}) {
    const std::string text = WideToUtf8(name);
    SCOPED_TRACE(text);
    Fixture f;
    Write(f.release / name, "a release file");
    const std::vector<std::wstring> before = Names(f.root);
    const std::string message = f.FailingSwap({});
    EXPECT_NE(message.find("\"" + text + "\" has the name of the install's own"), std::string::npos) << message;
    f.ExpectRefused(message, before);
  }
}

// Windows knows an entry by its short name too: a release file named like the short name of
// one of the install's own files would replace that file.
TEST(SwapIn, AReleaseFileNamedLikeTheShortNameOfAnInstallEntryFailsBeforeAnythingChanges) {
  struct Case {
    const wchar_t* entry;  // a file of the install's own
    const char* bytes;
  } cases[] = {
      {L"Tolvarin.exe.old", "older launcher"},
      {L"release-files.txt", "LICENSE.txt\n"},  // the record, after an earlier update
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.entry));
    Fixture f;
    Write(f.root / c.entry, c.bytes);
    const std::wstring alias = ShortName(f.root / c.entry);
    ASSERT_FALSE(alias.empty());
    if (LowerCase(alias) == LowerCase(c.entry)) GTEST_SKIP() << "this volume gives no short names";
    Write(f.release / alias, "a release file");
    const std::vector<std::wstring> before = Names(f.root);
    const std::string message = f.FailingSwap({});
    EXPECT_NE(message.find("\"" + WideToUtf8(alias) + "\" has the name of the install's own \"" + WideToUtf8(c.entry)),
              std::string::npos)
        << message;
    f.ExpectRefused(message, before);
    EXPECT_EQ(ReadFileBytes(f.root / c.entry), c.bytes);
  }
}

// On the first update the install has no record of placed files yet: the swap makes it before
// it checks the release's names, so a release file under the short name that the record gets
// is refused, and a normal first update leaves the record with what it placed.
TEST(SwapIn, TheFirstUpdateRefusesAReleaseFileNamedLikeTheRecordsShortName) {
  // The short name that a file named like the record gets, seen in a folder of its own.
  TempDir scratch;
  Write(scratch / L"release-files.txt", "");
  const std::wstring alias = ShortName(scratch / L"release-files.txt");
  ASSERT_FALSE(alias.empty());
  if (LowerCase(alias) == L"release-files.txt") GTEST_SKIP() << "this volume gives no short names";

  Fixture f;
  // An install that no update has placed top-level files in yet.
  const fs::path record = f.root / L"release-files.txt";
  fs::remove(record);
  Write(f.release / alias, "a release file");
  const std::vector<std::wstring> before = Names(f.root);
  const std::string message = f.FailingSwap({});
  EXPECT_EQ(message, "The release's file \"" + WideToUtf8(alias) +
                         "\" has the name of the install's own \"release-files.txt\": nothing was changed.");
  f.ExpectRefused(message, before);
  EXPECT_EQ(ReadFileBytes(record), "");

  // Without that file, the first update goes through and notes what it placed.
  fs::remove(f.release / alias);
  fs::remove(record);
  fs::remove(f.root / L"LICENSE.txt");
  std::string done;
  ASSERT_TRUE(update::SwapIn(f.root, f.staging, f.launcher, &done)) << done;
  const std::vector<std::wstring> placed = PlacedFiles(f.root);
  EXPECT_NE(std::find(placed.begin(), placed.end(), L"LICENSE.txt"), placed.end());
  EXPECT_EQ(ReadFileBytes(f.root / L"LICENSE.txt"), "new license");
}

// A file that Windows would take for a device ("CON" is the console, "aux.txt" the auxiliary
// port, whatever the extension) never becomes a top-level file of the install.
TEST(SwapIn, AReleaseFileWithADevicesNameFailsBeforeAnythingChanges) {
  for (const wchar_t* name : {L"CON", L"aux.txt", L"nul", L"Com1.log", L"LPT\u00B9"}) {
    const std::string text = WideToUtf8(name);
    SCOPED_TRACE(text);
    Fixture f;
    ASSERT_TRUE(WriteAsFile(f.release / name, "a release file"));
    const std::vector<std::wstring> before = Names(f.root);
    const std::string message = f.FailingSwap({});
    EXPECT_EQ(message,
              "The release's file \"" + text + "\" has a name that Windows keeps for a device: nothing was changed.");
    f.ExpectRefused(message, before);
    // Such a name goes only by its extended-length path.
    std::error_code ec;
    EXPECT_TRUE(file_tree::RemoveAll(f.dir.path(), ec)) << ec.message();
  }
  // A folder of such a name is none of the files the swap places: it goes with the staging folder.
  Fixture f;
  const std::wstring folder = file_tree::ExtendedLengthPath(f.release) + L"\\aux";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  std::string message;
  EXPECT_TRUE(update::SwapIn(f.root, f.staging, f.launcher, &message)) << message;
  EXPECT_EQ(GetFileAttributesW((file_tree::ExtendedLengthPath(f.root) + L"\\aux").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ReadFileBytes(f.root / L"LICENSE.txt"), "new license");
}

// A top-level file of the user's under the name of a release file, which no earlier update
// placed, is not the swap's to move aside or replace: the release's file is left out, and the
// uninstall doesn't learn its name.
TEST(SwapIn, AFileOfTheUsersUnderAReleaseFilesNameStaysAsItIs) {
  Fixture f;
  Write(f.root / L"NOTICE.md", "my notice");
  Write(f.root / L"NOTICE.md.old", "my older notice");
  Write(f.release / L"notice.md", "the release's notice");
  std::string message;
  ASSERT_TRUE(update::SwapIn(f.root, f.staging, f.launcher, &message)) << message;
  EXPECT_NE(message.find("left out " + update::PathText(f.root / L"notice.md") +
                         ": a file of that name that Tolvarin didn't put there is in the way"),
            std::string::npos)
      << message;
  EXPECT_EQ(ReadFileBytes(f.root / L"NOTICE.md"), "my notice");
  EXPECT_EQ(ReadFileBytes(f.root / L"NOTICE.md.old"), "my older notice");
  for (const std::wstring& placed : PlacedFiles(f.root)) EXPECT_NE(LowerCase(placed), L"notice.md");
  // What an earlier update placed is replaced as before.
  EXPECT_EQ(ReadFileBytes(f.root / L"LICENSE.txt"), "new license");
  EXPECT_EQ(ReadFileBytes(f.root / L"LICENSE.txt.old"), "old license");
}

// The record is a plain file of the install's: a folder (or a link) of its name is never written
// or read through, and the swap is refused before anything changes.
TEST(SwapIn, ARecordThatIsNoPlainFileFailsBeforeAnythingChanges) {
  Fixture f;
  fs::remove(f.root / L"release-files.txt");
  Write(f.root / L"release-files.txt" / L"LICENSE.txt", "");
  EXPECT_TRUE(PlacedFiles(f.root).empty());
  const std::vector<std::wstring> before = Names(f.root);
  const std::string message = f.FailingSwap({});
  EXPECT_EQ(message.rfind("The uninstall's record of the release's files couldn't be made in " +
                              update::PathText(f.root) + " (",
                          0),
            0u)
      << message;
  f.ExpectRefused(message, before);
}

// A swap cut short after its new source went in place, before the release's top-level files
// did, as the install shows it: its source is the new one, the old one is parked in the staging
// folder, and the release folder there has no source. The next start places the top-level files
// (the launcher among them) and empties the staging folder, with or without a record that an
// earlier version wrote, whatever that names. Nothing is placed in a folder that isn't the
// launcher's, nor when the staging folder doesn't tell which folder is the release's, nor when it
// doesn't show this swap (its old-source is a file, not the parked source; the release folder
// still holds its source, so the new one never went in place).
TEST(SwapIn, TopLevelFilesLeftInStagingArePlacedAtTheNextStart) {
  struct Case {
    const char* name;
    const char* record;  // an earlier version's placing.txt, or none
    bool marker;
    const wchar_t* other_folder;  // another folder without a source in staging's "new", or none
    bool parked_is_file;          // old-source in staging is a file, the old source gone
    bool release_keeps_source;    // the release folder still holds its source (a copy went in place)
    bool placed;
  } cases[] = {
      {"the state on disk alone", nullptr, true, nullptr, false, false, true},
      {"an earlier version's record", "quorrin-1.1.0\n", true, nullptr, false, false, true},
      {"an earlier version's record naming a folder outside", "..\\..\\Quorrin\n", true, nullptr, false, false,
       true},
      {"a folder that isn't the launcher's", nullptr, false, nullptr, false, false, false},
      {"two folders that could be the release's", nullptr, true, L"extras", false, false, false},
      {"an old-source that is a file", nullptr, true, nullptr, true, false, false},
      {"a release folder that still holds its source", nullptr, true, nullptr, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.marker) WriteInstallMarker(f.root);
    if (c.parked_is_file) {
      fs::remove_all(f.source);
      Write(f.staging / L"old-source", "not the old source");
    } else {
      fs::rename(f.source, f.staging / L"old-source");
    }
    if (c.release_keeps_source) {
      fs::copy(f.release / L"source", f.source, fs::copy_options::recursive);
    } else {
      fs::rename(f.release / L"source", f.source);
    }
    if (c.record) Write(f.staging / L"placing.txt", c.record);
    if (c.other_folder) Write(f.staging / L"new" / c.other_folder / L"Tolvarin.exe", "another launcher");
    std::string message;
    EXPECT_TRUE(update::RestoreParkedSource(f.root, &message)) << message;
    EXPECT_EQ(ReadFileBytes(f.source / L"RELEASE.toml"), "version = \"1.1.0\"\n");
    if (c.placed) {
      EXPECT_EQ(ReadFileBytes(f.launcher), "new launcher");
      EXPECT_EQ(ReadFileBytes(f.root / L"Tolvarin.exe.old"), "old launcher");
      EXPECT_EQ(ReadFileBytes(f.root / L"LICENSE.txt"), "new license");
      EXPECT_EQ(ReadFileBytes(f.root / L"READ ME FIRST.txt"), "new read me");
      EXPECT_FALSE(fs::exists(f.staging));
    } else {
      EXPECT_EQ(ReadFileBytes(f.launcher), "old launcher");
      EXPECT_EQ(ReadFileBytes(f.root / L"LICENSE.txt"), "old license");
      EXPECT_EQ(ReadFileBytes(f.release / L"Tolvarin.exe"), "new launcher");
      if (c.parked_is_file) {
        EXPECT_EQ(ReadFileBytes(f.staging / L"old-source"), "not the old source");
      } else {
        EXPECT_EQ(ReadFileBytes(f.staging / L"old-source" / L"RELEASE.toml"), "version = \"1.0.0\"\n");
      }
    }
  }
}

// A real swap that can't place the new launcher (nor LICENSE.txt) because something holds the
// installed files open: the new source is in place, and what couldn't be placed waits in the
// staging folder with the old source parked, which is all the next start needs. While the files
// are still held, that start places nothing more and keeps the staging folder; once they are free,
// it places them and the staging folder goes.
TEST(SwapIn, ALauncherThatCantBePlacedWaitsInStagingForTheNextStart) {
  Fixture f;
  WriteInstallMarker(f.root);
  const fs::path license = f.root / L"LICENSE.txt";
  std::string message;
  {
    // Without FILE_SHARE_DELETE, the held file can be neither renamed nor replaced.
    const Held launcher(f.launcher), held_license(license);
    ASSERT_NE(launcher.handle, INVALID_HANDLE_VALUE);
    ASSERT_NE(held_license.handle, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(update::SwapIn(f.root, f.staging, f.launcher, &message));
  }
  ASSERT_NE(message.find("couldn't replace " + update::PathText(f.launcher) + ": "), std::string::npos) << message;
  EXPECT_NE(message.find("couldn't replace " + update::PathText(license) + ": "), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with("The launcher was not updated: the new one waits in " + update::PathText(f.release) +
                                ". Close Tolvarin and start it again from " + update::PathText(f.root) +
                                " to put it in place."))
      << message;
  EXPECT_EQ(ReadFileBytes(f.source / L"RELEASE.toml"), "version = \"1.1.0\"\n");
  EXPECT_EQ(ReadFileBytes(f.source / L"out" / L"build.ninja"), "old build");
  EXPECT_EQ(ReadFileBytes(f.launcher), "old launcher");
  EXPECT_EQ(ReadFileBytes(license), "old license");
  EXPECT_EQ(ReadFileBytes(f.root / L"READ ME FIRST.txt"), "new read me");
  EXPECT_EQ(ReadFileBytes(f.release / L"Tolvarin.exe"), "new launcher");
  EXPECT_EQ(ReadFileBytes(f.release / L"LICENSE.txt"), "new license");

  // A start while the launcher is still held.
  {
    const Held launcher(f.launcher);
    message.clear();
    EXPECT_FALSE(update::RestoreParkedSource(f.root, &message));
  }
  EXPECT_TRUE(message.ends_with("The launcher was not updated: the new one waits in " + update::PathText(f.release) +
                                ". Tolvarin tries again to put it in place when it next starts."))
      << message;
  EXPECT_EQ(ReadFileBytes(f.launcher), "old launcher");
  EXPECT_EQ(ReadFileBytes(f.release / L"Tolvarin.exe"), "new launcher");
  EXPECT_EQ(ReadFileBytes(license), "new license");

  // The start after that.
  message.clear();
  EXPECT_TRUE(update::RestoreParkedSource(f.root, &message)) << message;
  EXPECT_EQ(ReadFileBytes(f.launcher), "new launcher");
  EXPECT_EQ(ReadFileBytes(f.root / L"Tolvarin.exe.old"), "old launcher");
  EXPECT_EQ(ReadFileBytes(license), "new license");
  EXPECT_EQ(ReadFileBytes(f.root / L"READ ME FIRST.txt"), "new read me");
  EXPECT_EQ(ReadFileBytes(f.source / L"RELEASE.toml"), "version = \"1.1.0\"\n");
  EXPECT_EQ(ReadFileBytes(f.source / L"out" / L"build.ninja"), "old build");
  EXPECT_FALSE(fs::exists(f.staging));
}

// Run from another launcher file in the install folder (the ".old" one, say, when a swap was cut
// between moving the launcher aside and putting the new one in its place), the swap puts the new
// launcher at "Tolvarin.exe", never over the file that runs.
TEST(SwapIn, TheNewLauncherGoesToTheInstallsLauncherFileWhateverFileRuns) {
  Fixture f;
  fs::rename(f.launcher, f.root / L"Tolvarin.exe.old");
  std::string message;
  ASSERT_TRUE(update::SwapIn(f.root, f.staging, f.root / L"Tolvarin.exe.old", &message)) << message;
  EXPECT_EQ(ReadFileBytes(f.launcher), "new launcher");
  EXPECT_EQ(ReadFileBytes(f.root / L"Tolvarin.exe.old"), "old launcher");
}

TEST(SwapIn, ALauncherThatCantBeReplacedIsRestoredAndFailsTheStep) {
  Fixture f;
  const std::string message = f.FailingSwap(f.release / L"Tolvarin.exe");
  EXPECT_NE(message.find("couldn't replace " + f.launcher.string() + ": "), std::string::npos) << message;
  EXPECT_EQ(message.find("Done:"), std::string::npos) << message;
  EXPECT_EQ(ReadFileBytes(f.launcher), "old launcher");
  // The rest of the release is in place.
  EXPECT_EQ(ReadFileBytes(f.source / L"RELEASE.toml"), "version = \"1.1.0\"\n");
  EXPECT_EQ(ReadFileBytes(f.root / L"LICENSE.txt"), "new license");
}

// An install updated twice by releases with top-level files of their own, then uninstalled:
// the files the updates placed and their older copies go with it; the user's own stay.
TEST(SwapIn, TheFilesAnUpdatePlacedGoWithTheUninstall) {
  struct Case {
    const char* name;
    bool keep_user;
    bool users_own_file;
    std::vector<std::wstring> left;  // in the install folder after the uninstall; none: it is gone
  } cases[] = {
      {"everything", false, false, {}},
      {"keeping the saves", true, false, {L"user"}},
      {"a file of the user's", false, true, {L"my notes.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    fs::remove(f.root / L"LICENSE.txt");  // a fresh install has none
    WriteInstallMarker(f.root);
    Write(f.root / L"program" / L"Quorrin.exe", "game");
    Write(f.root / L"game" / L"default.xex", "disc");
    Write(f.root / L"user" / L"saves" / L"slot1.sav", "save");
    if (c.users_own_file) Write(f.root / L"my notes.txt", "mine");
    Write(f.release / L"NOTICE.md", "notice 1.1");
    std::string message;
    ASSERT_TRUE(update::SwapIn(f.root, f.staging, f.launcher, &message)) << message;
    // The next release, with the same top-level files.
    const fs::path next = f.staging / L"new" / L"quorrin-1.2.0";
    Write(next / L"source" / L"RELEASE.toml", "version = \"1.2.0\"\n");
    for (const wchar_t* name : {L"Tolvarin.exe", L"READ ME FIRST.txt", L"LICENSE.txt", L"NOTICE.md"})
      Write(next / name, "1.2");
    ASSERT_TRUE(update::SwapIn(f.root, f.staging, f.launcher, &message)) << message;
    for (const wchar_t* name : {L"LICENSE.txt.old", L"NOTICE.md.old", L"Tolvarin.exe.old"})
      ASSERT_TRUE(fs::exists(f.root / name)) << fs::path(name).string();

    std::string error;
    EXPECT_TRUE(RemoveInstall(f.root, c.keep_user, nullptr, error, {})) << error;
    if (c.left.empty()) {
      EXPECT_FALSE(fs::exists(f.root));
    } else {
      ASSERT_TRUE(fs::exists(f.root));
      EXPECT_EQ(Names(f.root), c.left);
    }
  }
  // A record that names more than plain files of the folder removes nothing else.
  Fixture f;
  WriteInstallMarker(f.root);
  Write(f.root / L"user" / L"saves" / L"slot1.sav", "save");
  Write(f.dir / L"outside.txt", "outside");
  Write(f.root / L"folder of the user's" / L"x", "x");
  Write(f.root / L"release-files.txt", "..\\outside.txt\nuser\n\nfolder of the user's\nC:outside.txt\n.\n");
  std::string error;
  EXPECT_TRUE(RemoveInstall(f.root, true, nullptr, error, {})) << error;
  EXPECT_EQ(ReadFileBytes(f.dir / L"outside.txt"), "outside");
  EXPECT_EQ(ReadFileBytes(f.root / L"user" / L"saves" / L"slot1.sav"), "save");
  EXPECT_EQ(ReadFileBytes(f.root / L"folder of the user's" / L"x"), "x");
}

// The update job of the fixture's install to release 1.1.0.
std::vector<task_runner::Command> UpdateJobFor(const Fixture& f) {
  folders::Folders layout;
  layout.root = f.root;
  update::Updater updater(layout, "https://example.invalid/release.toml");
  update::Release release;
  release.version = "1.1.0";
  release.archive = "quorrin-1.1.0.zip";
  release.url = "https://example.invalid/quorrin-1.1.0.zip";
  release.sha256 = std::string(64, '0');
  return updater.Job(release, f.launcher);
}

// The update job's first command puts back what a swap cut short left in the staging folder.
TEST(UpdateJob, PreparingPutsBackAnInterruptedSwapBeforeEmptyingTheStagingFolder) {
  Fixture f;
  // Cut short after the build output was carried over and the old source was parked.
  fs::remove_all(f.release / L"source" / L"out");
  fs::rename(f.source / L"out", f.release / L"source" / L"out");
  Write(f.staging / L"carried.txt", "out\n");
  fs::rename(f.source, f.staging / L"old-source");

  WriteInstallMarker(f.root);
  auto commands = UpdateJobFor(f);
  std::vector<std::string> labels;
  for (const auto& command : commands) labels.push_back(command.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Preparing", "Downloading 1.1.0", "Checking the download", "Unpacking",
                                              "Swapping in the new version"}));

  // While the parked source can't be moved back, nothing in the staging folder goes.
  std::string message;
  {
    Held held(f.staging / L"old-source");
    EXPECT_FALSE(commands[0].step(&message));
  }
  EXPECT_NE(message.find("couldn't put the old source/ back"), std::string::npos) << message;
  EXPECT_TRUE(fs::exists(f.staging / L"old-source" / L"RELEASE.toml"));

  message.clear();
  EXPECT_TRUE(commands[0].step(&message)) << message;
  f.ExpectOldVersion();
  EXPECT_TRUE(fs::is_empty(f.staging / L"new"));
  EXPECT_EQ(std::distance(fs::directory_iterator(f.staging), fs::directory_iterator()), 1);
}

// The update job empties the staging folder and moves the source only in a folder the launcher
// can show it made; a built install that lost its marker gets it back before anything moves.
TEST(UpdateJob, PreparingRefusesAFolderTheLauncherDidNotMakeAndMarksABuiltOne) {
  struct Case {
    const char* name;
    bool built;
    const char* foreign_marker;  // an install.txt of somebody else's, or none
  } cases[] = {
      {"a folder with no proof", false, nullptr},
      {"a built install without its marker", true, nullptr},
      {"a built install beside somebody else's install.txt", true, "my notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.built) {
      Write(f.source / L"quorrin_manifest.toml", "");
      Write(f.root / L"program" / L"Quorrin.exe", "game");
    }
    if (c.foreign_marker) Write(f.root / L"install.txt", c.foreign_marker);
    auto commands = UpdateJobFor(f);
    std::string message;
    const bool marked = c.built && !c.foreign_marker;
    EXPECT_EQ(commands[0].step(&message), marked) << message;
    if (marked) {
      EXPECT_TRUE(HoldsOwnInstallMarker(f.root));
      continue;
    }
    if (c.foreign_marker) {
      EXPECT_EQ(message, update::PathText(f.root / L"install.txt") +
                             " isn't the install marker that Tolvarin writes, so the folder couldn't be marked as "
                             "Tolvarin's while its source is swapped: move that file elsewhere and update again. "
                             "Nothing was changed.");
      EXPECT_EQ(ReadFileBytes(f.root / L"install.txt"), c.foreign_marker);
    } else {
      EXPECT_EQ(message, update::PathText(f.root) + " doesn't look like an install of Tolvarin: nothing was changed.");
      EXPECT_FALSE(fs::exists(f.root / L"install.txt"));
    }
    EXPECT_EQ(ReadFileBytes(f.release / L"LICENSE.txt"), "new license");
  }
}

}  // namespace
