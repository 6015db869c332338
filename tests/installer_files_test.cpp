// The install's files job: its copy steps on real folders, the game executable's rename, the
// source release beside the launcher, and which commands the job is made of.
#include "installer_files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "environment.h"
#include "host_programs.h"
#include "job_logs.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// Puts a placeholder in the message before running the step. If a step returns without writing any
// message, the checks for "" or for a given text then fail.
bool RunStep(const task_runner::Command& command, std::string& message) {
  message = "unset";
  return command.step(&message);
}

// The names of a folder's entries exactly as stored.
std::vector<std::wstring> StoredNames(const fs::path& folder) {
  // The entries come in the directory iterator's order, so callers either expect a single entry or
  // sort first. The names are in native wide form with their stored case kept, which the rename
  // cases depend on.
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().native());
  return names;
}

// The copy merges into the destination. A file in both places takes the source's bytes, a file
// only in the destination stays, and an empty source folder still appears. The accented file name
// checks that wide paths survive the copy.
TEST(CopyPortFiles, CopiesTheTreeMergingAndReplacing) {
  TempDir temp;
  PutFile(temp / L"from/RELEASE.toml", "version = \"1.0\"\n");
  PutFile(temp / L"from/tools/deep/é.py", "new");
  PutFile(temp / L"to/tools/deep/é.py", "old");
  PutFile(temp / L"to/mine.txt", "kept");
  fs::create_directories(temp / L"from/empty");

  std::string message;
  const auto command = CopyPortFilesStep(temp / L"from", temp / L"to");
  EXPECT_EQ(command.label, "Copying the port's files");
  // An empty argv means the command launches no program: its step function does the work, which
  // RunStep calls directly.
  EXPECT_TRUE(command.argv.empty());
  ASSERT_TRUE(RunStep(command, message)) << message;
  // The success text is fixed and does not follow the destination's name ("to" here). The
  // whole-job test later looks for this same text in the job's log.
  EXPECT_EQ(message, "source\\ copied.");
  EXPECT_EQ(ReadFileBytes(temp / L"to/RELEASE.toml"), "version = \"1.0\"\n");
  EXPECT_EQ(ReadFileBytes(temp / L"to/tools/deep/é.py"), "new");
  EXPECT_EQ(ReadFileBytes(temp / L"to/mine.txt"), "kept");
  EXPECT_TRUE(fs::is_directory(temp / L"to/empty"));
}

// All three copy steps report a missing source the same way. The message starts with "couldn't
// copy ", then the source path as UTF-8 and a colon, then the system's own error text. So the
// check is a starts-with test plus a length greater than the prefix.
TEST(CopySteps, AMissingSourceFailsWithWindowsText) {
  TempDir temp;
  const fs::path missing = temp / L"nothing";
  const std::string prefix = "couldn't copy " + WideToUtf8(missing.native()) + ": ";
  const task_runner::Command commands[] = {CopyPortFilesStep(missing, temp / L"a"),
                                           CopyOlderUserStep(missing, temp / L"b"),
                                           CopyLauncherStep(missing, temp / L"c.exe")};
  for (const auto& command : commands) {
    SCOPED_TRACE(command.label);
    std::string message;
    EXPECT_FALSE(RunStep(command, message));
    // rfind from position 0 can only match at the start, so comparing its result with 0 is a
    // starts-with test.
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    EXPECT_GT(message.size(), prefix.size());  // Windows' own text follows
  }
}

// A subfolder that the copy lists but can't list the inside of fails the copy, which names its
// source, before anything is copied: the tree is never reported copied without it. Under Wine such
// a folder is one whose host path is longer than the host's limit for a path (4096 bytes): the
// folder above it lists it, but it can't be opened. The copy's own source lies just short of that
// limit and its destination far from it, so only the listing fails.
TEST(CopySteps, ASubfolderThatCantBeListedFailsTheCopy) {
  // The deep folder can only be made and removed by the host's Python, so without the host side
  // the test has no way to build its case.
  if (!HostSideRunning()) GTEST_SKIP() << "needs the host side of scripts/test";
  TempDir temp;
  fs::path from = temp / L"from";
  while (HostPath(from).size() < 3800) from /= std::wstring(200, L'f');
  PutFile(from / L"RELEASE.toml", "version = \"1.0\"\n");
  PutFile(from / L"saves" / L"slot1.sav", "save");
  const std::wstring deep(250, L'd');
  int code = -1;
  // Each parent is opened as a directory handle and the next folder or file is made relative to
  // it. This way the host never gets the over-long full path, which it would refuse.
  const std::string made = RunHost({"python3", "-c",
                                    "import os, sys\n"
                                    "saves = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)\n"
                                    "os.mkdir(sys.argv[2], dir_fd=saves)\n"
                                    "deep = os.open(sys.argv[2], os.O_RDONLY | os.O_DIRECTORY, dir_fd=saves)\n"
                                    "os.close(os.open('slot2.sav', os.O_WRONLY | os.O_CREAT, dir_fd=deep))\n",
                                    HostPath(from / L"saves"), WideToUtf8(deep)},
                                   &code);
  // code stays -1 unless RunHost sets it. Any nonzero value means the tree wasn't made, and the
  // host's output is printed.
  ASSERT_EQ(code, 0) << made;
  // The host removes the tree: Windows code can't reach its deepest folder.
  struct RemovedByTheHost {
    fs::path folder;
    ~RemovedByTheHost() {
      RunHost({"python3", "-c", "import shutil, sys; shutil.rmtree(sys.argv[1])", HostPath(folder / L"from")});
    }
  } cleanup{temp.path()};
  // As the copy sees it: a folder in saves whose own entries can't be listed.
  WIN32_FIND_DATAW data;
  // Confirms the conditions the test relies on: the parent's listing shows the deep folder as a
  // directory, but opening its inside fails.
  const HANDLE entries = FindFirstFileW((from / L"saves" / L"*").c_str(), &data);
  ASSERT_NE(entries, INVALID_HANDLE_VALUE);
  bool listed = false;
  do {
    // Matches only the exact 250-letter name that also carries the directory attribute. Any other
    // entry, such as "." or "..", leaves listed as it was.
    listed = listed || (data.cFileName == deep && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY));
  } while (FindNextFileW(entries, &data));
  FindClose(entries);
  ASSERT_TRUE(listed) << "Wine doesn't list the deep folder as a folder";
  // If this host can list the deep folder's inside, the situation under test never arises, so the
  // test stops here instead of passing by chance.
  ASSERT_EQ(FindFirstFileW((from / L"saves" / deep / L"*").c_str(), &data), INVALID_HANDLE_VALUE)
      << "Wine lists the deep folder's inside";

  const std::string prefix = "couldn't copy " + WideToUtf8(from.native()) + ": ";
  struct Case {
    const char* name;
    task_runner::Command command;
    fs::path to;
  };
  const Case cases[] = {{"the port's files", CopyPortFilesStep(from, temp / L"source"), temp / L"source"},
                        {"the older saves", CopyOlderUserStep(from, temp / L"user"), temp / L"user"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message;
    EXPECT_FALSE(RunStep(c.command, message));
    // Only the first 200 characters are printed, because the message carries the very long source
    // path.
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message.substr(0, 200) << "...";
    EXPECT_GT(message.size(), prefix.size());  // Windows' own text follows
    // slot1.sav sits in a folder that can be listed, next to the deep folder. Finding it copied
    // would mean copying began before the whole tree was listed.
    EXPECT_FALSE(fs::exists(c.to / L"saves" / L"slot1.sav")) << "the copy began before the tree was listed whole";
  }
}

TEST(CopyLauncher, CopiesReplacesAndSkipsItself) {
  TempDir temp;
  PutFile(temp / L"Tolvarin.exe", "launcher");
  PutFile(temp / L"game/Tolvarin.exe", "older launcher");
  std::string message;
  const auto command = CopyLauncherStep(temp / L"Tolvarin.exe", temp / L"game/Tolvarin.exe");
  EXPECT_EQ(command.label, "Copying Tolvarin into the game's folder");
  // Success leaves the message empty, unlike the other two copy steps, which report what they
  // copied.
  ASSERT_TRUE(RunStep(command, message));
  EXPECT_EQ(message, "");
  EXPECT_EQ(ReadFileBytes(temp / L"game/Tolvarin.exe"), "launcher");

  // The launcher runs from the game folder already: nothing to copy.
  EXPECT_TRUE(RunStep(CopyLauncherStep(temp / L"game/Tolvarin.exe", temp / L"game/./Tolvarin.exe"), message));
  EXPECT_EQ(message, "");

  // A destination that can't be written (a folder in the way) fails.
  fs::create_directories(temp / L"blocked/Tolvarin.exe");
  EXPECT_FALSE(RunStep(CopyLauncherStep(temp / L"Tolvarin.exe", temp / L"blocked/Tolvarin.exe"), message));
  EXPECT_EQ(message.rfind("couldn't copy " + WideToUtf8((temp / L"Tolvarin.exe").native()) + ": ", 0), 0u);
}

// The older-user copy never overwrites. settings.toml keeps its new text, files missing from the
// destination are added, and the source is left unchanged. On success the message names the source
// folder.
TEST(CopyOlderUser, KeepsTheNewFilesAndCopiesTheRest) {
  TempDir temp;
  PutFile(temp / L"old/user/settings.toml", "old settings");
  PutFile(temp / L"old/user/saves/slot1.sav", "slot 1");
  PutFile(temp / L"new/user/settings.toml", "new settings");
  std::string message;
  const auto command = CopyOlderUserStep(temp / L"old/user", temp / L"new/user");
  EXPECT_EQ(command.label, "Copying the older version's saves and settings");
  ASSERT_TRUE(RunStep(command, message)) << message;
  EXPECT_EQ(message, "copied from " + WideToUtf8((temp / L"old/user").native()));
  EXPECT_EQ(ReadFileBytes(temp / L"new/user/settings.toml"), "new settings");
  EXPECT_EQ(ReadFileBytes(temp / L"new/user/saves/slot1.sav"), "slot 1");
  EXPECT_EQ(ReadFileBytes(temp / L"old/user/settings.toml"), "old settings");
}

TEST(CopyOlderUser, RefusesADestinationInsideTheSourceAndCopiesNothingOntoItself) {
  TempDir temp;
  PutFile(temp / L"old/user/saves/slot1.sav", "slot 1");
  std::string message;
  // The game folder was put inside the older version's user folder: the copy would feed itself.
  EXPECT_FALSE(RunStep(CopyOlderUserStep(temp / L"old/user", temp / L"old/user/Quorrin/user"), message));
  EXPECT_NE(message.find("lies inside it"), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(temp / L"old/user/Quorrin"));

  // The same folder given twice: nothing to copy, nothing changed.
  EXPECT_TRUE(RunStep(CopyOlderUserStep(temp / L"old/user", temp / L"old/./user"), message)) << message;
  EXPECT_EQ(StoredNames(temp / L"old/user"), std::vector<std::wstring>{L"saves"});
}

// RenameGameExe returns true only when it renamed a file. Only the lowercase executable gets the
// capitalised name, and the .pdb beside it keeps its own. A folder with the lowercase name, or an
// executable that already has the title name, is left alone.
TEST(RenameGameExe, GivesTheShortNamedExecutableItsTitleName) {
  struct Case {
    const char* name;
    std::vector<const wchar_t*> files;    // below program
    std::vector<const wchar_t*> folders;  // below program
    bool renamed;
    std::vector<std::wstring> after;
  };
  const Case cases[] = {
      {"short name only", {L"quorrin.exe", L"quorrin.pdb"}, {}, true, {L"Quorrin.exe", L"quorrin.pdb"}},
      {"title name only", {L"Quorrin.exe"}, {}, false, {L"Quorrin.exe"}},
      {"nothing", {}, {}, false, {}},
      {"short name is a folder", {}, {L"quorrin.exe"}, false, {L"quorrin.exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir game;
    fs::create_directories(game / L"program");
    for (const wchar_t* file : c.files) PutFile(game / L"program" / file, "x");
    for (const wchar_t* folder : c.folders) fs::create_directories(game / L"program" / folder);
    EXPECT_EQ(RenameGameExe(game.path()), c.renamed);
    std::vector<std::wstring> after = StoredNames(game / L"program");
    // Sorting makes the comparison independent of directory order. Sorting by code unit puts the
    // capitalised .exe before the lowercase .pdb.
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, c.after);
  }
}

TEST(SourceRelease, IsASourceFolderWithARegularReleaseFile) {
  TempDir temp;
  PutFile(temp / L"good/source/RELEASE.toml", "version = \"1\"\n");
  fs::create_directories(temp / L"folder/source/RELEASE.toml");
  fs::create_directories(temp / L"empty/source");
  // A source release is found only when source/RELEASE.toml is a regular file. A folder with that
  // name, or no file at all, gives an empty path.
  EXPECT_EQ(SourceReleaseIn(temp / L"good"), temp / L"good/source");
  EXPECT_EQ(SourceReleaseIn(temp / L"folder"), fs::path());
  EXPECT_EQ(SourceReleaseIn(temp / L"empty"), fs::path());
  // The tests run from the build's tests folder, which has no source release beside them.
  EXPECT_EQ(LocalSourceFolder(), fs::path());

  // A download is needed only for a new game with no local source whose folder has no source
  // release yet. Each following check lifts one of those conditions.
  EXPECT_TRUE(NeedsDownload(temp / L"empty", false, {}));
  EXPECT_FALSE(NeedsDownload(temp / L"empty", true, {}));
  EXPECT_FALSE(NeedsDownload(temp / L"empty", false, temp / L"good/source"));
  // An earlier try put the port's files in place: no new download.
  EXPECT_FALSE(NeedsDownload(temp / L"good", false, {}));
}

// A game folder set up before: built, its disc extracted, the icon maker in its source.
void MakeBuiltGame(const fs::path& game) {
  // Each file is a condition for the icon commands. The cases below remove or replace one of them
  // at a time.
  PutFile(game / L"source/quorrin_manifest.toml", "");
  PutFile(game / L"source/RELEASE.toml", "version = \"0.9\"\n");
  PutFile(game / L"source/tools/make_icon.py", "");
  PutFile(game / L"program/Quorrin.exe", "MZ");
  PutFile(game / L"game/default.xex", "XEX2");
}

TEST(FilesJob, IconCommandsOnlyForABuiltGameWithoutItsIcon) {
  struct Case {
    const char* name;
    void (*change)(const fs::path& game);
    bool icon;
  };
  // The icon is expected only when the executable, the disc image and a regular-file icon maker
  // all exist and no regular icon file does. A folder where the icon or the icon maker should be
  // counts as missing.
  const Case cases[] = {
      {"built, no icon", [](const fs::path&) {}, true},
      {"icon there", [](const fs::path& g) { PutFile(g / L"program/quorrin.ico", "ico"); }, false},
      {"icon is a folder", [](const fs::path& g) { fs::create_directories(g / L"program/quorrin.ico"); }, true},
      {"not built", [](const fs::path& g) { fs::remove(g / L"program/Quorrin.exe"); }, false},
      {"no disc", [](const fs::path& g) { fs::remove(g / L"game/default.xex"); }, false},
      {"no icon maker", [](const fs::path& g) { fs::remove(g / L"source/tools/make_icon.py"); }, false},
      {"icon maker is a folder",
       [](const fs::path& g) {
         fs::remove(g / L"source/tools/make_icon.py");
         fs::create_directories(g / L"source/tools/make_icon.py");
       },
       false},
      {"no source",
       [](const fs::path& g) {
         fs::remove_all(g / L"source");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir game;
    MakeBuiltGame(game.path());
    c.change(game.path());
    // NeedsIcon and FilesJobCommands must agree: the two icon commands follow the launcher copy
    // exactly when NeedsIcon is true.
    EXPECT_EQ(NeedsIcon(folders::Find(game.path()), game.path()), c.icon);
    FilesJobRequest request;
    request.game_folder = game.path();
    // A game set up before, with no release or local source given, gets no port-file commands, so
    // the launcher copy is always the first label.
    request.existing_game = true;
    request.launcher = OwnExePath();
    const auto labels = Labels(FilesJobCommands(request));
    std::vector<std::string> expected = {"Copying Tolvarin into the game's folder"};
    if (c.icon) {
      expected.push_back("Making the game's icon from your disc");
      expected.push_back("Putting the icon on the game");
    }
    EXPECT_EQ(labels, expected);
  }
}

TEST(FilesJob, CommandsForEachSourceOfThePortsFiles) {
  TempDir temp;
  update::Release release;
  release.version = "1.2.3";
  // Nothing is fetched here. FilesJobCommands only builds commands, and the test reads their
  // labels.
  release.url = "http://127.0.0.1:9/r.zip";
  release.archive = "r.zip";
  const std::vector<std::string> download = {"Preparing", "Downloading 1.2.3", "Checking the download",
                                             "Unpacking", "Putting the port's files in place"};
  const std::string launcher = "Copying Tolvarin into the game's folder";
  const std::string older = "Copying the older version's saves and settings";
  PutFile(temp / L"done/source/RELEASE.toml", "version = \"1\"\n");

  struct Case {
    const char* name;
    const wchar_t* game;
    bool existing;
    bool with_release;
    bool local;
    bool copy_older;
    const char* older_folder;
    std::vector<std::string> labels;
  };
  std::vector<std::string> release_only = download;
  release_only.push_back(launcher);
  std::vector<std::string> release_older = release_only;
  release_older.push_back(older);
  // A release gives the download commands, then the launcher copy. Ticking the older copy without
  // a folder adds nothing. A local source replaces the download with one copy. A game set up
  // before ignores the release but keeps the older copy. Port files left by an earlier try leave
  // only the launcher.
  const Case cases[] = {
      {"a release", L"fresh", false, true, false, false, "", release_only},
      {"a release and the older copy", L"fresh", false, true, false, true, "D:\\Old", release_older},
      {"ticked without a folder", L"fresh", false, true, false, true, "", release_only},
      {"a local source", L"fresh", false, false, true, false, "", {"Copying the port's files", launcher}},
      {"a release is ignored for a game set up before", L"fresh", true, true, false, true, "D:\\Old",
       {launcher, older}},
      {"the port's files from an earlier try", L"done", false, false, false, false, "", {launcher}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FilesJobRequest request;
    request.game_folder = temp / c.game;
    request.existing_game = c.existing;
    request.release = c.with_release ? &release : nullptr;
    // This path doesn't exist, which doesn't matter because no command runs in this test.
    request.local_source = c.local ? temp / L"beside/source" : fs::path();
    request.launcher = OwnExePath();
    request.copy_older = c.copy_older;
    request.older_folder = c.older_folder;
    EXPECT_EQ(Labels(FilesJobCommands(request)), c.labels);
  }
}

TEST(FilesJob, RunsAsOneJobIntoTheGameFolder) {
  TempDir temp;
  PutFile(temp / L"beside/source/RELEASE.toml", "version = \"2.0\"\n");
  PutFile(temp / L"beside/source/tools/xex_info.py", "print()\n");
  PutFile(temp / L"beside/Tolvarin.exe", "launcher");
  PutFile(temp / L"old/user/saves/a.sav", "a");
  const fs::path game = temp / L"Games/Quorrin";
  fs::create_directories(game / L"user/logs");

  FilesJobRequest request;
  request.game_folder = game;
  // Runs the real job end to end: the local source goes into game/source, the launcher beside it
  // into the game folder, and the older folder's user files into game/user.
  request.local_source = SourceReleaseIn(temp / L"beside");
  request.launcher = temp / L"beside/Tolvarin.exe";
  request.copy_older = true;
  request.older_folder = WideToUtf8((temp / L"old").native());
  // The log is an "install-*.log" file in the game's user/logs, which is made beforehand here.
  const fs::path log = InstallLogPath(game);
  EXPECT_EQ(log.parent_path(), game / L"user/logs");
  EXPECT_EQ(log.filename().native().rfind(L"install-", 0), 0u);
  EXPECT_EQ(log.extension(), L".log");
  const auto status = RunJob(FilesJobCommands(request), log);
  ASSERT_EQ(status.state, task_runner::State::Done) << status.error;
  EXPECT_EQ(ReadFileBytes(game / L"source/tools/xex_info.py"), "print()\n");
  EXPECT_EQ(ReadFileBytes(game / L"Tolvarin.exe"), "launcher");
  EXPECT_EQ(ReadFileBytes(game / L"user/saves/a.sav"), "a");
  // The port-files step's success text appears in the log, so each step's message reaches the
  // job's log file.
  EXPECT_NE(ReadFileBytes(log).find("source\\ copied."), std::string::npos);
}

}  // namespace
