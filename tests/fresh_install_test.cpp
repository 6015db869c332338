// The download, check and unpack commands and the fresh install: the command lists, each
// step on its own, and jobs whose curl is played by a stand-in.
#include <gtest/gtest.h>
#include <windows.h>


#include "environment.h"
#include "test_support.h"
#include "translation.h"
#include "update.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// The SHA-256 of the three bytes "abc", which the first CheckDownload case writes to a.zip and
// expects to match.
const char kAbcDigest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Paths go through UTF-8 so that non-ASCII folders compare equal with the strings in a command's
// argv.
std::string Text(const fs::path& path) { return WideToUtf8(path.native()); }

// The version and the archive name differ on purpose: labels use the version, while the saved file
// and the curl -o target use the archive name.
update::Release SampleRelease() {
  update::Release release;
  release.version = "0.3.0-alpha.1";
  release.archive = "Quorrin-0.3.0.zip";
  release.sha256 = kAbcDigest;
  release.url = "https://h/dl/Quorrin-0.3.0.zip";
  return release;
}

// A release unpacked as tar leaves it: staging\new\TOP\source\RELEASE.toml and more.
fs::path Unpacked(const fs::path& staging, const std::wstring& top, const std::string& marker) {
  // Only the top folder is returned, because FindReleaseRoot and PlaceSource work from that level;
  // the readme beside source shows that only source itself is moved.
  const fs::path source = staging / L"new" / top / L"source";
  fs::create_directories(source / L"tools");
  WriteFileBytes(source / L"RELEASE.toml", "version = \"0.3.0\"\n");
  WriteFileBytes(source / L"tools" / L"marker.txt", marker);
  WriteFileBytes(staging / L"new" / top / L"READ ME FIRST.txt", "read me");
  return staging / L"new" / top;
}

TEST(AddDownload, CommandsAsBuiltInEveryLanguage) {
  TempDir dir;
  const fs::path root = dir / L"Jogos \u00e7\u00e3o";  // a non-ASCII install folder
  const fs::path staging = root / L".install";
  // The empty language and "pt_BR" are both run because some labels go through Translate and
  // others ("Downloading …", "Unpacking") are built in plain text.
  for (const char* language : {"", "pt_BR"}) {
    SCOPED_TRACE(language);
    SetLanguage(language);
    // AddDownload only appends its four commands, so the entry already present must stay at index
    // 0 and the new ones take indices 1 to 4.
    std::vector<task_runner::Command> commands(1);  // what the list held stays in front
    commands[0].label = "before";
    update::AddDownload(SampleRelease(), root, staging, commands);
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(commands[0].label, "before");
    EXPECT_EQ(commands[1].label, Translate("Preparing"));
    EXPECT_EQ(commands[2].label, "Downloading 0.3.0-alpha.1");
    EXPECT_EQ(commands[3].label, Translate("Checking the download"));
    EXPECT_EQ(commands[4].label, "Unpacking");
    // Preparing and checking run in-process as steps with no argv, so no program runs for them.
    EXPECT_TRUE(commands[1].step && commands[3].step);
    EXPECT_TRUE(commands[1].argv.empty() && commands[3].argv.empty());
    const std::string archive = Text(staging / L"Quorrin-0.3.0.zip");
    // --globoff keeps curl from reading brackets and braces in the address as ranges; -f fails on
    // HTTP errors and -L follows redirects.
    EXPECT_EQ(commands[2].argv, (std::vector<std::string>{"curl", "--globoff", "-fL", "--retry", "2", "-o", archive,
                                                          "https://h/dl/Quorrin-0.3.0.zip"}));
    EXPECT_EQ(commands[4].argv, (std::vector<std::string>{"tar", "-xf", archive, "-C", Text(staging / L"new")}));
    // Both external programs run from the install root, while the archive and target paths are
    // passed to them in full.
    EXPECT_EQ(commands[2].cwd, root);
    EXPECT_EQ(commands[4].cwd, root);
    for (size_t i = 1; i < commands.size(); ++i) {
      EXPECT_EQ(commands[i].progress, task_runner::Progress::None);
      EXPECT_FALSE(commands[i].follow_up);
      EXPECT_FALSE(commands[i].env);
      EXPECT_TRUE(commands[i].ok_exit_codes.empty());
    }
  }
  // Checks that the place-files label has a pt_BR entry; the language is then reset so later
  // checks see English.
  EXPECT_STREQ(Translate("Putting the port's files in place"), "Colocando os arquivos do port no lugar");
  SetLanguage("");

  // The archive given as an address is saved under its last part, as the plain name is.
  update::Release release = SampleRelease();
  // Here the list starts empty, so index 1 is the curl command, and argv[6] is the value that
  // follows "-o".
  release.archive = "https://cdn.example.invalid/files/Quorrin-0.3.0.zip";
  std::vector<task_runner::Command> commands;
  update::AddDownload(release, root, staging, commands);
  EXPECT_EQ(commands[1].argv[6], Text(staging / L"Quorrin-0.3.0.zip"));
}

TEST(FreshInstallJob, DownloadThenPutTheFilesInPlace) {
  TempDir dir;
  // The staging folder is derived as root\.install, and the fifth command replaces the unpack-only
  // ending with the step that places the files.
  const auto commands = update::FreshInstallJob(SampleRelease(), dir.path());
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(commands[1].argv[6], Text(dir / L".install" / L"Quorrin-0.3.0.zip"));
  EXPECT_EQ(commands[4].label, "Putting the port's files in place");
  EXPECT_TRUE(commands[4].step);
  EXPECT_TRUE(commands[4].argv.empty());
  // Only building the list is tested here; creating .install waits for the Preparing step.
  EXPECT_TRUE(fs::is_empty(dir.path()));  // building touches nothing
}

TEST(PrepareStaging, StartsFromAnEmptyStagingFolder) {
  TempDir dir;
  const fs::path staging = dir / L".install";
  // The leftovers stand in for an earlier job: an old unpacked tree and a partial archive, both of
  // which must be gone afterwards.
  Unpacked(staging, L"old", "left by an earlier job");
  WriteFileBytes(staging / L"Quorrin.zip", "partial");
  std::string message;
  ASSERT_TRUE(update::PrepareStaging(staging, &message));
  EXPECT_EQ(message, "");
  EXPECT_TRUE(fs::is_directory(staging / L"new"));
  EXPECT_TRUE(fs::is_empty(staging / L"new"));
  EXPECT_FALSE(fs::exists(staging / L"Quorrin.zip"));

  // Missing parents are made too.
  ASSERT_TRUE(update::PrepareStaging(dir / L"a" / L"b", &message));
  EXPECT_TRUE(fs::is_directory(dir / L"a" / L"b" / L"new"));

  // A file where a parent folder should be.
  WriteFileBytes(dir / L"file", "x");
  // A plain file in the parent path makes the folder impossible to create, so the call must fail
  // with a message.
  EXPECT_FALSE(update::PrepareStaging(dir / L"file" / L".install", &message));
  EXPECT_EQ(message.rfind("couldn't make " + Text(dir / L"file" / L".install") + ": ", 0), 0u) << message;
  // The prefix is "couldn't make " (14 characters) plus the path plus ": " (2), so a length above
  // path+16 proves that some reason text follows.
  EXPECT_GT(message.size(), Text(dir / L"file" / L".install").size() + 16);
}

TEST(CheckDownload, DigestsMustMatchExactly) {
  TempDir dir;
  WriteFileBytes(dir / L"a.zip", "abc");
  const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  struct Case {
    fs::path archive;
    std::string expected;
    bool ok;
    std::string message;
  };
  // The match is exact: upper case and an empty value fail. A missing archive leaves the computed
  // digest empty in the message rather than raising an error.
  const Case cases[] = {
      {dir / L"a.zip", kAbcDigest, true, "SHA-256 matches."},
      {dir / L"a.zip", std::string(64, '0'), false,
       std::string("The download is damaged (SHA-256 ") + kAbcDigest + ", expected " + std::string(64, '0') + ")."},
      {dir / L"a.zip", upper, false,
       std::string("The download is damaged (SHA-256 ") + kAbcDigest + ", expected " + upper + ")."},
      {dir / L"a.zip", "", false, std::string("The download is damaged (SHA-256 ") + kAbcDigest + ", expected )."},
      {dir / L"missing.zip", kAbcDigest, false,
       std::string("The download is damaged (SHA-256 , expected ") + kAbcDigest + ")."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::string message;
    EXPECT_EQ(update::CheckDownload(c.archive, c.expected, &message), c.ok);
    EXPECT_EQ(message, c.message);
  }
}

TEST(FindReleaseRoot, TheFirstTopFolderHoldingSourceReleaseToml) {
  TempDir dir;
  const fs::path staging = dir / L".install";
  // A staging folder that does not exist yields an empty path instead of an error.
  EXPECT_EQ(update::FindReleaseRoot(staging), fs::path());  // nothing to list
  fs::create_directories(staging / L"new" / L"a-no-release" / L"source");
  WriteFileBytes(staging / L"new" / L"b-file", "x");
  // A folder named RELEASE.toml is accepted, so the test is for the name being present, not for it
  // being a file.
  fs::create_directories(staging / L"new" / L"c-toml-is-a-folder" / L"source" / L"RELEASE.toml");
  EXPECT_EQ(update::FindReleaseRoot(staging), staging / L"new" / L"c-toml-is-a-folder");
  // Once that folder is gone, neither the folder without RELEASE.toml nor the plain file
  // qualifies, so the result is empty again.
  fs::remove_all(staging / L"new" / L"c-toml-is-a-folder");
  EXPECT_EQ(update::FindReleaseRoot(staging), fs::path());
  const fs::path release = Unpacked(staging, L"Quorrin-0.3.0-windows", "new");
  EXPECT_EQ(update::FindReleaseRoot(staging), release);

  // "source" straight under new, without a top folder, is no release.
  TempDir flat;
  fs::create_directories(flat / L"new" / L"source");
  WriteFileBytes(flat / L"new" / L"source" / L"RELEASE.toml", "version = \"1\"\n");
  // RELEASE.toml must sit one level deeper, at new\TOP\source, for a release to be found.
  EXPECT_EQ(update::FindReleaseRoot(flat.path()), fs::path());
}

TEST(PlaceSource, MovesTheSourceInAndRemovesTheStaging) {
  TempDir dir;
  const fs::path staging = dir / L".install";
  std::string message;
  fs::create_directories(staging / L"new");
  // On failure the staging folder stays, so the unpacked files can still be inspected.
  EXPECT_FALSE(update::PlaceSource(dir.path(), staging, &message));
  EXPECT_EQ(message, "The download isn't a release of this port (no source/RELEASE.toml).");
  EXPECT_TRUE(fs::exists(staging / L"new"));

  Unpacked(staging, L"top", "first");
  ASSERT_TRUE(update::PlaceSource(dir.path(), staging, &message)) << message;
  EXPECT_EQ(message, "source/ in place.");
  EXPECT_EQ(ReadFileBytes(dir / L"source" / L"tools" / L"marker.txt"), "first");
  EXPECT_FALSE(fs::exists(staging));
}

TEST(PlaceSource, TryingAgainReplacesASourceLeftByAnEarlierAttempt) {
  TempDir dir;
  const fs::path staging = dir / L".install";
  std::string message;
  Unpacked(staging, L"top", "first");
  ASSERT_TRUE(update::PlaceSource(dir.path(), staging, &message)) << message;
  // This file exists only in the first source; its absence later shows the old folder was replaced
  // whole, not merged.
  WriteFileBytes(dir / L"source" / L"only-in-the-old-one.txt", "x");

  // A later command of the job failed; "Try again" runs the whole job once more.
  Unpacked(staging, L"top", "second");
  ASSERT_TRUE(update::PlaceSource(dir.path(), staging, &message)) << message;
  EXPECT_EQ(message, "source/ in place.");
  EXPECT_EQ(ReadFileBytes(dir / L"source" / L"tools" / L"marker.txt"), "second");
  EXPECT_FALSE(fs::exists(dir / L"source" / L"only-in-the-old-one.txt"));
  EXPECT_FALSE(fs::exists(staging));
}

TEST(PlaceSource, AFailedMovePutsTheOldSourceBack) {
  TempDir dir;
  const fs::path staging = dir / L".install";
  std::string message;
  fs::create_directories(dir / L"source");
  WriteFileBytes(dir / L"source" / L"old.txt", "old");
  // The old source stands for what an earlier install left behind; it must survive a move that
  // fails.
  const fs::path release = Unpacked(staging, L"top", "new");
  // The new source can't be moved while a file in it is open without sharing deletion.
  HANDLE held = CreateFileW((release / L"source").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // FILE_FLAG_BACKUP_SEMANTICS is required to open a directory handle, and leaving out
  // FILE_SHARE_DELETE is what blocks the rename.
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const bool placed = update::PlaceSource(dir.path(), staging, &message);
  CloseHandle(held);
  // The handle is closed before any assertion, so the temporary folder can still be deleted.
  if (placed) GTEST_SKIP() << "this system renames a folder that is held open";
  EXPECT_EQ(message.rfind("couldn't move source/ into " + Text(dir.path()) + ": ", 0), 0u) << message;
  EXPECT_EQ(ReadFileBytes(dir / L"source" / L"old.txt"), "old");
  // The old source is set aside under staging\old-source during the move; after it is restored,
  // that name must not remain.
  EXPECT_FALSE(fs::exists(staging / L"old-source"));
  EXPECT_TRUE(fs::exists(release / L"source" / L"RELEASE.toml"));
}

// --- Jobs with curl played by a stand-in -------------------------------------------------------

TEST(FreshInstallJob, CurlFailuresEndTheJobBeforeAnythingIsUnpacked) {
  TempDir bin;
  ScopedEnv path("PATH", Text(bin.path()) + ";" + GetEnvUtf8("PATH"));
  MakeStandIn(bin.path(), "tar");
  // Each exit code must appear in the job's error, and the job must stop before tar runs.
  for (const char* code : {"28", "6", "7"}) {  // time-out, unknown host, no connection
    SCOPED_TRACE(code);
    TempDir root;
    MakeStandIn(bin.path(), "curl", std::string("* => err \"curl: failed\" exit ") + code + "\n");
    const auto status = RunJob(update::FreshInstallJob(SampleRelease(), root.path()), root / L"install.log");
    EXPECT_EQ(status.state, task_runner::State::Failed);
    EXPECT_EQ(status.error, std::string("Downloading 0.3.0-alpha.1 failed (exit code ") + code + ")");
    EXPECT_FALSE(fs::exists(root / L"source"));
  }
  EXPECT_TRUE(StandInCalls(bin.path(), "tar").empty());
  const auto calls = StandInCalls(bin.path(), "curl");
  ASSERT_FALSE(calls.empty());
  // The recorded calls leave out the program name, so the eight-entry curl argv shows up as seven
  // arguments, starting with --globoff.
  ASSERT_EQ(calls.back().size(), 7u);
  EXPECT_EQ(calls.back()[0], "--globoff");
}

TEST(FreshInstallJob, ARecordWithAnUnsafeArchiveStopsBeforeCurl) {
  TempDir bin;
  ScopedEnv path("PATH", Text(bin.path()) + ";" + GetEnvUtf8("PATH"));
  MakeStandIn(bin.path(), "curl");
  MakeStandIn(bin.path(), "tar");
  struct Case {
    const char* archive;
    const char* url;
  };
  // The cases are an archive name that climbs out of the staging folder, an address that begins
  // with "-", and an address whose last part is empty.
  const Case cases[] = {{"..\\..\\source", "https://h/x"}, {"x.zip", "-K C:\\evil.cfg"}, {"https://h/", "https://h/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    TempDir root;
    update::Release release = SampleRelease();
    release.archive = c.archive;
    release.url = c.url;
    const auto status = RunJob(update::FreshInstallJob(release, root.path()), root / L"install.log");
    EXPECT_EQ(status.state, task_runner::State::Failed);
    EXPECT_EQ(status.error, update::kErrorUnreadable);
  }
  EXPECT_TRUE(StandInCalls(bin.path(), "curl").empty());
}

}  // namespace
