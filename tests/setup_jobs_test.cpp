// The build jobs' command lists, built on fixture folders with stand-ins for git and Python.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "environment.h"
#include "probes.h"
#include "setup_jobs.h"
#include "setup_patches.h"
#include "setup_tools.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;
using task_runner::Command;
using task_runner::Progress;

namespace {

// Converts a path's native string to UTF-8, so expected argv entries and messages compare as
// std::string even under the non-ASCII folders ("Jogo ü", "my disc ü.iso") these tests use.
std::string U8(const fs::path& path) { return WideToUtf8(path.native()); }

using Strings = std::vector<std::string>;

// Takes a by value and appends b to that copy. For example, Cat(kGitOptions, {"clone"}) gives the
// seven option words followed by "clone".
Strings Cat(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The prefix every planned git command is expected to start with. The tests compare whole argv
// vectors, so any change to these options shows up in each git expectation here.
const Strings kGitOptions{"git", "-c", "core.autocrlf=false", "-c", "core.longpaths=true",
                          "-c", "core.hooksPath=.git/tolvarin-no-hooks"};

// The found tool paths for one test, put back after it.
class ToolPathsFor {
 public:
  // Saves the current tool paths, then installs a fresh set holding only python, ninja and git, so
  // every other field keeps its default for this test. The destructor puts the saved set back, so
  // the next test sees the earlier paths.
  explicit ToolPathsFor(const std::string& python, const fs::path& ninja = {}, const fs::path& git = {})
      : saved_(setup::CurrentToolPaths()) {
    setup::ToolPathSet paths;
    paths.python = python;
    paths.ninja = ninja;
    paths.git = git;
    setup::SetToolPaths(paths);
  }
  ~ToolPathsFor() { setup::SetToolPaths(saved_); }

 private:
  // The set in force before construction, restored by the destructor.
  setup::ToolPathSet saved_;
};

// A game folder of the installed layout ("source" holding the manifest) or a developer copy.
folders::Folders GameFolder(const fs::path& root, bool installed) {
  // The source folder is always made. Only the manifest's place differs: it goes under source for
  // the installed layout and at the root for a developer copy. The EXPECT checks that
  // folders::Find really classified the folder as asked, so later expectations don't rest on the
  // wrong layout.
  fs::create_directories(root / "source");
  WriteFileBytes((installed ? root / "source" : root) / "quorrin_manifest.toml", "");
  folders::Folders found = folders::Find(root);
  EXPECT_EQ(found.installed, installed);
  return found;
}

// Whether argv holds "-j" followed by a count the machine allows.
void ExpectJobCount(const Strings& argv) {
  // An ASSERT in this void helper leaves only the helper, but it still marks the test failed.
  // std::stoi throws if the word after "-j" isn't a number, which also fails the test.
  const auto at = std::find(argv.begin(), argv.end(), "-j");
  ASSERT_NE(at, argv.end());
  ASSERT_NE(at + 1, argv.end());
  const int n = std::stoi(*(at + 1));
  EXPECT_GE(n, 1);
  EXPECT_LE(n, static_cast<int>(CpuCount()));
}

}  // namespace

// ---- Source job ----

class SourceJobList : public ::testing::Test {
 protected:
  // PATH is set to temp/bin alone, so a bare "git" resolves to the scripted one there. path is
  // optional so it can be filled once temp exists. It is declared after temp, so PATH is restored
  // before the folder is removed.
  void SetUp() override {
    fs::create_directories(temp / "bin");
    path.emplace("PATH", U8(temp / "bin"));
  }
  // Writes git's scenario. Each line pairs the arguments git is called with, or "*" for any, with
  // what it prints and how it exits.
  void Git(const std::string& scenario) { MakeStandIn(temp / "bin", "git", scenario); }
  // Writes the release file in the source folder. This is where SourceCommands reads sdk_url,
  // sdk_tag and sdk_commit, as the refusal message below shows.
  void Release(const std::string& text) { WriteFileBytes(folders.source / "RELEASE.toml", text); }

  TempDir temp;
  std::optional<ScopedEnv> path;
  // The installed layout, under a non-ASCII folder name. It relies on temp being declared first,
  // because members are built in declaration order.
  folders::Folders folders = GameFolder(temp / L"Jogo ü", true);
  fs::path sdk = folders.source / "thirdparty" / "vantrel-sdk";
  const std::string commit = "0123456789abcdef0123456789abcdef01234567";
  // A complete release. The tag "v2.1" reappears in the clone's label and argv, and the
  // 40-character commit is what git's HEAD must match for a download to count as finished.
  const std::string release = "version = \"1.0\"\nsdk_url = \"https://example.invalid/sdk.git\"\nsdk_tag = \"v2.1\"\n"
                              "sdk_commit = \"" + commit + "\"\n";
};

// Git is scripted to fail every call, yet the developer copy still gets the submodule update. No
// git call is recorded at all, so planning for a developer copy never asks for HEAD.
TEST_F(SourceJobList, DeveloperCopyUpdatesItsSubmodulesWithoutAsking) {
  Git("* => exit 1\n");
  const folders::Folders developer = GameFolder(temp / "dev", false);
  WriteFileBytes(developer.source / "RELEASE.toml", release);
  const std::vector<Command> commands = setup::SourceCommands(developer);
  ASSERT_EQ(Labels(commands), (Strings{"Downloading the source parts (git submodules)",
                                       "Replacing link files with copies (Git for Windows)"}));
  EXPECT_EQ(commands[0].argv, Cat(kGitOptions, {"submodule", "update", "--init", "--recursive", "--progress"}));
  EXPECT_EQ(commands[0].cwd, developer.source);
  EXPECT_TRUE(StandInCalls(temp / "bin", "git").empty()) << "no HEAD query";
}

// The SDK folder exists and HEAD names the release's commit. Only the library step is planned, not
// a new clone, and git is asked exactly once.
TEST_F(SourceJobList, StoppedDownloadAtTheRightCommitIsFinished) {
  Release(release);
  fs::create_directories(sdk);
  Git("rev-parse HEAD => out " + commit + "\n");
  const std::vector<Command> commands = setup::SourceCommands(folders);
  ASSERT_EQ(Labels(commands), (Strings{"Finishing the SDK's libraries (a download was stopped)",
                                       "Replacing link files with copies (Git for Windows)"}));
  EXPECT_TRUE(commands[0].step);
  EXPECT_TRUE(commands[0].follow_up);
  EXPECT_EQ(StandInCalls(temp / "bin", "git"), (std::vector<Strings>{{"rev-parse", "HEAD"}}));
}

// A different commit, the right commit given through "outcrlf", and a failing repository (exit
// 128) each lead to the same four-command plan. In that plan the old download is removed, a
// shallow clone of the tag is made, and its commit is checked. The clone has no follow-up: only
// the check after it does.
TEST_F(SourceJobList, FreshDownloadChecksTheCloneBeforeItsLibraries) {
  Release(release);
  for (const std::string& answer : Strings{"out ffffffffffffffffffffffffffffffffffffffff", "outcrlf " + commit,
                                    "err \"fatal: not a git repository\" exit 128"}) {
    SCOPED_TRACE(answer);
    Git("rev-parse HEAD => " + answer + "\n");
    const std::vector<Command> commands = setup::SourceCommands(folders);
    ASSERT_EQ(Labels(commands),
              (Strings{"Removing the old SDK download", "Downloading the Vantrel SDK v2.1 (and its libraries)",
                       "Checking the SDK's version", "Replacing link files with copies (Git for Windows)"}));
    EXPECT_TRUE(commands[0].step);
    EXPECT_EQ(commands[1].argv, Cat(kGitOptions, {"clone", "--depth", "1", "--branch", "v2.1", "--",
                                                  "https://example.invalid/sdk.git", U8(sdk)}));
    EXPECT_EQ(commands[1].cwd, folders.source);
    EXPECT_FALSE(commands[1].follow_up) << "nothing reads the clone before its commit is checked";
    EXPECT_TRUE(commands[2].step);
    EXPECT_TRUE(commands[2].follow_up);
  }
}

// The same message string collects the result of each step run below.
TEST_F(SourceJobList, SdkStaysWhenItIsUnclearWhichOneBelongsHere) {
  fs::create_directories(sdk / ".git");
  WriteFileBytes(sdk / "kept.txt", "kept");
  std::string message;

  // A release file without the SDK's values: no query, and a job that changes nothing.
  Git("* => out " + commit + "\n");
  // Three release files that each lack at least one SDK value. Each one plans a single in-process
  // step that refuses with the same message, and git is never called, even though it would answer.
  for (const std::string& text : Strings{"", "sdk_url = \"u\"\nsdk_tag = \"t\"\n", "version = \"1\"\n"}) {
    Release(text);
    const std::vector<Command> commands = setup::SourceCommands(folders);
    ASSERT_EQ(commands.size(), 1u);
    ASSERT_TRUE(commands[0].step);
    EXPECT_FALSE(commands[0].step(&message));
    EXPECT_EQ(message, U8(folders.source / "RELEASE.toml") +
                           " doesn't say which SDK to download (it needs sdk_url, sdk_tag and sdk_commit); nothing was "
                           "changed");
  }
  EXPECT_TRUE(StandInCalls(temp / "bin", "git").empty());

  // A git that can't tell (neither the HEAD nor whether the repository has a commit): the removal refuses.
  Release(release);
  // Git fails every query, so the removal step refuses, and kept.txt still reads "kept".
  Git("* => exit 1\n");
  std::vector<Command> commands = setup::SourceCommands(folders);
  ASSERT_EQ(commands[0].label, "Removing the old SDK download");
  EXPECT_FALSE(commands[0].step(&message));
  EXPECT_EQ(ReadFileBytes(sdk / "kept.txt"), "kept");

  // git positively names another commit: the old SDK goes.
  Git("rev-parse HEAD => out 1111111111111111111111111111111111111111\n");
  // Once git names a different commit, the same removal step deletes the whole SDK folder.
  commands = setup::SourceCommands(folders);
  EXPECT_TRUE(commands[0].step(&message)) << message;
  EXPECT_FALSE(fs::exists(sdk));
}

// ---- Disc job ----

class DiscJobPlan : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp / "bin");
    // MakeStandIn returns the path of the scripted python, which Plan hands to DiscCommands as the
    // found Python.
    python = MakeStandIn(temp / "bin", "python");
  }
  // Writes the scenario file directly, with one "*" line, so every call to python (the listing and
  // the title check alike) gets the same answer.
  void Listing(const std::string& actions) { WriteFileBytes(temp / "bin" / "python.scenario", "* => " + actions + "\n"); }
  // The tool paths are set only for this call and restored when it returns. DiscCommands appends
  // to commands and writes error on refusal.
  bool Plan(const fs::path& disc, double free_gb) {
    ToolPathsFor tools(U8(python));
    return setup::DiscCommands(folders, disc, free_gb, commands, error);
  }

  TempDir temp;
  fs::path python;
  folders::Folders folders = GameFolder(temp / L"Jogo ü", true);
  fs::path disc = temp / L"my disc ü.iso";
  // One empty Command stands for steps planned earlier. A refusal must leave the size at 1, and an
  // accepted disc makes it 3.
  std::vector<Command> commands{Command{}};  // the plan so far
  std::string error;
};

// Each case would also fail a later check, so its error shows which check comes first. The empty
// path wins over too little space (1.0 GB). Too little space wins over a listing that fails. The
// 7.0 GB given in the third case is enough.
TEST_F(DiscJobPlan, RefusalsComeInOrderAndLeaveThePlanAlone) {
  const std::string good = "out \"[xiso] 12 files\" out \"  default.xex\"";
  struct Case {
    std::string name;
    bool disc;
    double free_gb;
    std::string listing;
    std::string error;
  };
  // 6.97 GB free is shown as "6.9", so the free figure is cut to one decimal rather than rounded.
  // A free_gb of -1 passes the space check, as in the readable-disc test. 4294967296 is 2^32. In
  // the last case, "default.xex" lacks the two-space indent that the good listing's file lines
  // carry, and it is refused.
  const Case cases[] = {
      {"empty path before space", false, 1.0, good, "Pick your disc image (.iso) first."},
      {"too little space before the listing", true, 6.97, "exit 1",
       "Not enough free space: the game's files need 7.0 GB, 6.9 GB are free."},
      {"listing failing", true, 7.0, good + " exit 1", "That file isn't an Xbox 360 disc image the extractor can read."},
      {"no file count", true, -1, "out \"  default.xex\"", "That file isn't an Xbox 360 disc image the extractor can read."},
      {"count that doesn't fit", true, 100, "out \"[xiso] 4294967296 files\" out \"  default.xex\"",
       "That file isn't an Xbox 360 disc image the extractor can read."},
      {"no default.xex", true, 100, "out \"[xiso] 12 files\" out default.xex",
       "That disc image has no default.xex: not a game disc?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listing(c.listing);
    error.clear();
    EXPECT_FALSE(Plan(c.disc ? disc : fs::path(), c.free_gb));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(commands.size(), 1u);
  }
}

// The listing's first "[xiso] N files" line gives expected_lines (1234), and the later "9 files"
// line doesn't replace it. Python is run once, to list, while planning. The extraction itself is
// run with -u, so its output lines arrive unbuffered for the PrefixCount progress.
TEST_F(DiscJobPlan, ReadableDiscIsExtractedThenChecked) {
  Listing("out \"[xiso] 1234 files\" out \"  media\\a.bin\" out \"  default.xex\" out \"[xiso] 9 files\"");
  ASSERT_TRUE(Plan(disc, -1)) << error;
  EXPECT_EQ(error, "");
  const std::string extractor = U8(folders.source / "tools" / "xiso_extract.py");
  EXPECT_EQ(StandInCalls(temp / "bin", "python"), (std::vector<Strings>{{extractor, "--list", U8(disc)}}));
  ASSERT_EQ(commands.size(), 3u);
  const Command& extract = commands[1];
  EXPECT_EQ(extract.label, "Extracting the disc into game/");
  EXPECT_EQ(extract.argv, (Strings{U8(python), "-u", extractor, U8(disc), U8(folders.game)}));
  EXPECT_EQ(extract.cwd, folders.root);
  EXPECT_EQ(extract.progress, Progress::PrefixCount);
  EXPECT_EQ(extract.line_prefix, "  ");
  EXPECT_EQ(extract.expected_lines, 1234);
  EXPECT_EQ(commands[2].label, "Checking the game's executable");
  EXPECT_TRUE(commands[2].step);
}

TEST_F(DiscJobPlan, AnExtractionCountsOnlyOnceItsTitleCheckPassed) {
  // An earlier extraction that was cut off, or a disc whose title check failed, leaves files.
  fs::create_directories(folders.game);
  // A default.xex left by an earlier, cut-off extraction. It must not make the game count as
  // present.
  WriteFileBytes(folders.game / "default.xex", "half");
  Listing("out \"[xiso] 2 files\" out \"  default.xex\"");
  ASSERT_TRUE(Plan(disc, -1)) << error;
  EXPECT_FALSE(folders::HasDisc(folders)) << "planned: the disc's files are not taken until checked";

  // Rewrites python's answer to stand for the title reader, then runs the plan's last step, the
  // executable check. ToolPathsFor is needed again because Plan's paths were restored when it
  // returned.
  const auto check = [&](const std::string& reader_output) {
    Listing("out \"" + reader_output + "\"");
    ToolPathsFor tools(U8(python));
    std::string message;
    return commands.back().step(&message);
  };
  // The zero title id is refused, and the half file still doesn't count. The other id passes, and
  // only then does HasDisc report the disc.
  EXPECT_FALSE(check("title id: 0x00000000"));
  EXPECT_FALSE(folders::HasDisc(folders)) << "the wrong disc";
  EXPECT_TRUE(check("title id: 0x4E2A91C3"));
  EXPECT_TRUE(folders::HasDisc(folders));
}

// ---- SDK job ----

class SdkJobList : public ::testing::Test {
 protected:
  // Writes count patch files named "000" + i, so i = 3 gives "0003-fix.patch". Each body ends in
  // CRLF.
  void Patches(int count) {
    fs::create_directories(folders.source / "patches" / "vantrel-sdk");
    for (int i = 1; i <= count; ++i)
      WriteFileBytes(folders.source / "patches" / "vantrel-sdk" / ("000" + std::to_string(i) + "-fix.patch"),
                     "patch " + std::to_string(i) + "\r\n");
  }
  // Plans with python named bare and ninja at a path with spaces and backslashes. An error is only
  // expected never to happen here, so error is local.
  std::vector<Command> Build(const setup::SetupStatus& status) {
    ToolPathsFor tools("python", L"C:\\Program Files\\Ninja\\ninja.exe");
    std::vector<Command> commands;
    std::string error;
    EXPECT_TRUE(setup::SdkCommands(folders, status, commands, error));
    return commands;
  }
  // A status whose SDK step is NotDone and whose patch fields are set directly rather than
  // surveyed.
  static setup::SetupStatus Status(int patches, int applied, bool reset) {
    setup::SetupStatus status;
    status.sdk_state = setup::StepState::NotDone;
    status.patch_count = patches;
    status.patches_applied = applied;
    status.reset_patches = reset;
    return status;
  }

  TempDir temp;
  folders::Folders folders = GameFolder(temp / L"Jogo ü", true);
  fs::path sdk = folders.source / "thirdparty" / "vantrel-sdk";
  fs::path install = folders.source / "thirdparty" / "vantrel-install";
};

// Reset always brings undo and clean, even when all patches count as applied. "All applied"
// without reset skips apply and the link copies. With no patches, a reset still undoes and cleans,
// but nothing is applied. The dates step and the stamp are always there.
TEST_F(SdkJobList, CommandSetsFollowThePatchState) {
  const std::string dates = "Checking file dates", undo = "Undoing the old patches",
                    clean = "Removing files the old patches added",
                    apply = "Applying our fixes to the SDK (patches/vantrel-sdk)",
                    links = "Replacing link files with copies (Git for Windows)", configure = "Configuring the SDK",
                    release = "Building the SDK (Release: the recompiler)",
                    runtime = "Building the SDK (RelWithDebInfo: the runtime the game uses)",
                    stamp = "Noting which patches the SDK was built with";
  Patches(3);
  struct Case {
    std::string name;
    setup::SetupStatus status;
    Strings labels;
  };
  const Case cases[] = {
      {"reset with patches", Status(3, 0, true),
       {dates, undo, clean, apply, links, configure, release, runtime, stamp}},
      {"reset although all are counted applied", Status(3, 3, true),
       {dates, undo, clean, apply, links, configure, release, runtime, stamp}},
      {"all applied", Status(3, 3, false), {dates, configure, release, runtime, stamp}},
      {"none applied", Status(3, 0, false), {dates, apply, links, configure, release, runtime, stamp}},
      {"no patches, reset", Status(0, 0, true), {dates, undo, clean, links, configure, release, runtime, stamp}},
  };
  // Each case also checks the argv of each git command that writes the tree, the SDK folder as
  // cwd, no extra environment and no accepted exit codes beyond the default.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Command> commands = Build(c.status);
    EXPECT_EQ(Labels(commands), c.labels);
    for (const Command& command : commands) {
      // The git commands that write the tree carry the clone's fixed line-end options.
      const Strings git{"git", "-c", "core.autocrlf=false", "-c", "core.longpaths=true", "-c",
                        "core.hooksPath=.git/tolvarin-no-hooks"};
      const auto with = [&git](Strings more) {
        more.insert(more.begin(), git.begin(), git.end());
        return more;
      };
      if (command.label == undo) { EXPECT_EQ(command.argv, with({"checkout", "--", "."})); }
      if (command.label == clean) { EXPECT_EQ(command.argv, with({"clean", "-fd"})); }
      if (command.label == apply) {
        const fs::path folder = folders.source / "patches" / "vantrel-sdk";
        EXPECT_EQ(command.argv, with({"apply", U8(folder / "0001-fix.patch"), U8(folder / "0002-fix.patch"),
                                      U8(folder / "0003-fix.patch")}));
      }
      // Commands without argv run in-process, so cwd is only checked for commands that start a
      // program.
      if (!command.argv.empty()) { EXPECT_EQ(command.cwd, sdk) << command.label; }
      EXPECT_FALSE(command.env);
      EXPECT_TRUE(command.ok_exit_codes.empty());
    }
  }
}

// An undo of the old patches that was cut off left the SDK's index locked: the next undo is
// planned without the stale lock, or its git would fail on it every time. Without an undo to
// plan, the SDK's repository is left as it is.
TEST_F(SdkJobList, AStaleIndexLockGoesBeforeTheOldPatchesAreUndone) {
  // The lock is written again on each pass. It is removed only when an undo is planned: it is gone
  // with reset and still there without it.
  for (const bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "with the undo" : "without it");
    const fs::path lock = sdk / ".git" / "index.lock";
    fs::create_directories(lock.parent_path());
    WriteFileBytes(lock, "");
    Build(Status(0, 0, reset));
    EXPECT_EQ(fs::exists(lock), !reset);
  }
}

// An index.lock that a program holds belongs to a git at work in the SDK (a second launcher, an
// editor's status): the undo of the old patches is refused, naming the repository, and the lock
// stays. Once it is let go, the undo is planned as usual.
TEST_F(SdkJobList, AHeldIndexLockStopsTheUndoOfTheOldPatches) {
  // HeldByAnotherProgram keeps the lock file open. SdkCommands then refuses, names both the
  // repository and the lock, plans nothing and leaves the lock in place. After Release, the same
  // status plans normally and the stale lock is removed.
  const fs::path lock = sdk / ".git" / "index.lock";
  fs::create_directories(lock.parent_path());
  WriteFileBytes(lock, "");
  HeldByAnotherProgram holder(lock);
  ASSERT_TRUE(holder.Held());
  std::vector<Command> commands;
  std::string error;
  EXPECT_FALSE(setup::SdkCommands(folders, Status(0, 0, true), commands, error));
  EXPECT_EQ(error, "Another program is using the repository in " + U8(sdk) + " (it holds " + U8(lock) +
                       " open): close it, or wait until it has finished, then try again. Nothing was changed there.");
  EXPECT_TRUE(commands.empty());
  EXPECT_TRUE(fs::exists(lock));
  holder.Release();
  Build(Status(0, 0, true));
  EXPECT_FALSE(fs::exists(lock));
}

// With no patches and no reset, five commands are planned: dates, configure, the two builds and
// the stamp. Ninja's backslashes become forward slashes in CMAKE_MAKE_PROGRAM. Each build argv has
// 9 words: the first three, "-j N" at 3 and 4, then config and target.
TEST_F(SdkJobList, ConfigureAndBuildLines) {
  const std::vector<Command> commands = Build(Status(0, 0, false));
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(commands[1].argv,
            (Strings{"cmake", "--preset", "win-amd64", "-DCMAKE_INSTALL_PREFIX=" + U8(install), "-DVANTREL_USE_VULKAN=ON",
                     "-DVANTREL_USE_D3D12=OFF", "-DVANTREL_ENABLE_TRACY=OFF",
                     "-DCMAKE_MAKE_PROGRAM=C:/Program Files/Ninja/ninja.exe"}));
  EXPECT_EQ(commands[1].progress, Progress::None);
  for (int i : {2, 3}) {
    const Strings& argv = commands[i].argv;
    ASSERT_EQ(argv.size(), 9u);
    EXPECT_EQ(Strings(argv.begin(), argv.begin() + 3), (Strings{"cmake", "--build", "out/build/win-amd64"}));
    ExpectJobCount(argv);
    EXPECT_EQ(Strings(argv.begin() + 5, argv.end()),
              (Strings{"--config", i == 2 ? "Release" : "RelWithDebInfo", "--target", "install"}));
    EXPECT_EQ(commands[i].progress, Progress::Brackets);
  }
}

TEST_F(SdkJobList, StampHoldsTheFingerprintOfTheCurrentPatches) {
  Patches(2);
  const std::vector<Command> commands = Build(Status(2, 2, false));
  // The stamp step writes into install, so the folder is made first.
  fs::create_directories(install);
  std::string message;
  // The stamp holds a 16-character fingerprint of the listed patches, followed by CRLF, and
  // ReadFirstLine gives it back without the line end.
  ASSERT_TRUE(commands.back().step(&message));
  const std::string fingerprint = setup::PatchFingerprint(setup::ListPatches(folders.source));
  ASSERT_EQ(fingerprint.size(), 16u);
  EXPECT_EQ(message, "patch set " + fingerprint);
  EXPECT_EQ(ReadFileBytes(install / "quorrin_patches.txt"), fingerprint + "\r\n");
  EXPECT_EQ(setup::ReadFirstLine(install / "quorrin_patches.txt"), fingerprint);

  // With no patches the stamp still holds the empty set's fingerprint.
  fs::remove_all(folders.source / "patches");
  // With the patches folder gone, the stamp still succeeds and holds the empty set's fingerprint
  // rather than nothing.
  ASSERT_TRUE(Build(Status(0, 0, false)).back().step(&message));
  EXPECT_EQ(ReadFileBytes(install / "quorrin_patches.txt"), setup::PatchFingerprint({}) + "\r\n");
}

// NeedsAttention refuses with the survey's note as the error. The two commands already planned are
// left as they were.
TEST_F(SdkJobList, NeedsAttentionRefusesWithTheSurveysNote) {
  setup::SetupStatus status = Status(3, 0, false);
  status.sdk_state = setup::StepState::NeedsAttention;
  status.sdk_note = "some patches are applied, some aren't";
  std::vector<Command> commands(2);
  std::string error;
  EXPECT_FALSE(setup::SdkCommands(folders, status, commands, error));
  EXPECT_EQ(error, "some patches are applied, some aren't");
  EXPECT_EQ(commands.size(), 2u);
}

// ---- Game and icon jobs ----

TEST(GameJobList, CommandsFollowLayoutAndGeneratedCode) {
  // An installed copy adds the default.xex copy first, and the install and icon steps last. A
  // developer copy has none of these. The code generation, and the second configure after it, are
  // planned only when sources.cmake is missing. A folder at that path counts as generated.
  const std::string copy = "Copying default.xex for the build", dates = "Checking file dates",
                    configure = "Configuring the game's build",
                    codegen = "Recompiling the game's code (default.xex -> C++)",
                    install = "Copying the game into program/", make_icon = "Making the game's icon from your disc",
                    put_icon = "Putting the icon on the game";
  struct Case {
    std::string name;
    bool installed;
    std::string generated;  // "", "file" or "folder"
    Strings labels;         // the compile command stands for "compile"
  };
  const Case cases[] = {
      {"installed, to generate", true, "",
       {copy, dates, configure, codegen, configure, "compile", install, make_icon, put_icon}},
      {"installed, generated", true, "file", {copy, dates, configure, "compile", install, make_icon, put_icon}},
      {"installed, a folder in its place", true, "folder",
       {copy, dates, configure, "compile", install, make_icon, put_icon}},
      {"developer copy, to generate", false, "", {dates, configure, codegen, configure, "compile"}},
      {"developer copy, generated", false, "file", {dates, configure, "compile"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const folders::Folders folders = GameFolder(temp / L"Jogo ü", c.installed);
    const fs::path generated = folders.source / "generated" / "default" / "sources.cmake";
    // The comma expression makes the parent folders, then passes generated to WriteFileBytes.
    if (c.generated == "file") WriteFileBytes((fs::create_directories(generated.parent_path()), generated), "");
    if (c.generated == "folder") fs::create_directories(generated);
    // The Python and git paths use backslashes, so the forward-slash forms in configure_argv show
    // they are converted.
    ToolPathsFor tools("C:\\Python312\\python.exe", {}, L"C:\\Git\\cmd\\git.exe");
    const std::vector<Command> commands = setup::GameCommands(folders);

    Strings labels = Labels(commands);
    const auto compile = std::find_if(commands.begin(), commands.end(),
                                      [](const Command& command) { return command.label.rfind("Compiling", 0) == 0; });
    ASSERT_NE(compile, commands.end());
    labels[compile - commands.begin()] = "compile";
    EXPECT_EQ(labels, c.labels);

    const Strings configure_argv{
        "cmake", "--preset", "win-amd64-relwithdebinfo",
        "-Dvantrel_DIR=" + U8(folders.source / "thirdparty" / "vantrel-install" / "lib" / "cmake" / "vantrel"),
        "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF", "-DPYTHON_EXECUTABLE=C:/Python312/python.exe",
        "-DPython3_EXECUTABLE=C:/Python312/python.exe", "-DGIT_EXECUTABLE=C:/Git/cmd/git.exe"};
    for (const Command& command : commands) {
      if (command.label == configure) { EXPECT_EQ(command.argv, configure_argv); }
      if (command.label == codegen) {
        EXPECT_EQ(command.argv,
                  (Strings{"cmake", "--build", "--preset", "win-amd64-relwithdebinfo", "--target", "quorrin_codegen"}));
        EXPECT_EQ(command.progress, Progress::Brackets);
      }
      // Every program command runs in the source folder, except the icon maker.
      if (!command.argv.empty() && command.label != make_icon) { EXPECT_EQ(command.cwd, folders.source); }
    }
    const Strings& argv = compile->argv;
    // Six words: the preset build, then "-j" and its count. The label repeats that count from
    // argv[5].
    ASSERT_EQ(argv.size(), 6u);
    EXPECT_EQ(Strings(argv.begin(), argv.begin() + 4), (Strings{"cmake", "--build", "--preset", "win-amd64-relwithdebinfo"}));
    ExpectJobCount(argv);
    EXPECT_EQ(compile->label, "Compiling the game (" + argv[5] + " at a time; the first build takes a while)");
    EXPECT_EQ(compile->progress, Progress::Brackets);
  }
}

// The icon maker runs on game/default.rcf and writes to program, and an exit code of 1 is
// accepted. No icon is produced in this folder, yet the put-on step still succeeds and says the
// plain icon stays.
TEST(IconJobList, MakesTheIconFromTheDiscThenPutsItOn) {
  TempDir temp;
  const folders::Folders folders = GameFolder(temp / L"Jogo ü", true);
  ToolPathsFor tools("C:\\Python312\\python.exe");
  const std::vector<Command> commands = setup::IconCommands(folders);
  ASSERT_EQ(Labels(commands), (Strings{"Making the game's icon from your disc", "Putting the icon on the game"}));
  EXPECT_EQ(commands[0].argv, (Strings{"C:\\Python312\\python.exe", U8(folders.source / "tools" / "make_icon.py"),
                                       U8(folders.root / "game" / "default.rcf"), U8(folders.root / "program")}));
  EXPECT_EQ(commands[0].cwd, folders.source);
  EXPECT_EQ(commands[0].ok_exit_codes, (std::vector<int32_t>{1}));
  std::string message;
  ASSERT_TRUE(commands[1].step(&message));
  EXPECT_EQ(message, "no icon made (the game has the plain one)");
}
