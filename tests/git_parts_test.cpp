// Source parts with git as a stand-in: what is hard to provoke with the real program (damaged
// or oddly formed output, failures, hostile ".gitmodules" values, a hanging download).
#include "git_parts.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "environment.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;
using git_parts::Part;
using task_runner::Command;
using task_runner::State;

namespace {

const std::string kC1 = "1111111111111111111111111111111111111111";
const std::string kC2 = "2222222222222222222222222222222222222222";
const std::string kC3 = "3333333333333333333333333333333333333333";

std::string Text(const fs::path& path) { return WideToUtf8(path.native()); }

// A work tree at dir\tree whose git is a stand-in answering from scenario lines.
class GitPartsTest : public ::testing::Test {
 protected:
  GitPartsTest() : path_env("PATH", Text(dir / L"bin") + ";" + GetEnvUtf8("PATH")) {
    fs::create_directories(dir / L"bin");
    Tree(tree);
  }

  // A tree folder with a ".gitmodules" file (git's answers come from the scenario).
  void Tree(const fs::path& folder) {
    fs::create_directories(folder);
    WriteFileBytes(folder / L".gitmodules", "");
  }
  // A part's folder that holds a repository.
  void Fetched(const fs::path& folder) { fs::create_directories(folder / L".git"); }

  // The scenario line that answers the ".gitmodules" query for key in the tree ending in folder.
  static std::string Config(const std::string& folder, const std::string& key, const std::string& actions) {
    return folder + " config -f .gitmodules --get-regexp ^submodule\\..*\\." + key + "$ => " + actions + "\n";
  }
  void Git(const std::string& scenario) { MakeStandIn(dir / L"bin", "git", scenario); }
  std::vector<std::vector<std::string>> Calls() { return StandInCalls(dir / L"bin", "git"); }

  TempDir dir;
  fs::path tree = dir / L"tree";
  ScopedEnv path_env;
};

TEST_F(GitPartsTest, ReadsPartsInNameByteOrderFromExactListings) {
  // CRLF line ends, a name with full stops, a path with blanks and a non-ASCII path, a name
  // given twice (the later value wins), an entry without url and one that HEAD does not pin.
  Git(Config("tree", "path",
             "outcrlf \"submodule.a.path old\" outcrlf \"submodule.third.party.path lib/x y\" "
             "outcrlf \"submodule.B.path lib/\xC3\xBC\" outcrlf \"submodule.a.path lib/a\" "
             "outcrlf \"submodule.nourl.path lib/n\" outcrlf \"submodule.gone.path lib/gone\" outcrlf \"\"") +
      Config("tree", "url",
             "out \"submodule.a.url https://h/a.git\" out \"submodule.B.url ../b.git\" "
             "out \"submodule.third.party.url https://h/x y.git\" out \"submodule.gone.url https://h/g.git\"") +
      "ls-tree => outnul \"160000 commit " + kC1 + "\tlib/a\" outnul \"100644 blob " + kC3 +
      "\tlib/a/file\" outnul \"160000 commit " + kC2 + "\tlib/\xC3\xBC\" outnul \"160000 commit " + kC3 +
      "\tlib/x y\" outnul \"160000 commit " + kC1 + "\tlib/n\" outnul \"160000 commit " + kC2 + "\tlib/a\"\n");

  bool ok = false;
  std::string problem;
  const std::vector<Part> parts = git_parts::ReadParts(tree, ok, &problem);
  EXPECT_TRUE(ok);
  EXPECT_EQ(problem, "");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "B");
  EXPECT_EQ(parts[0].dir, tree / L"lib" / L"\u00fc");
  EXPECT_EQ(parts[0].url, "../b.git");
  EXPECT_EQ(parts[0].commit, kC2);
  EXPECT_EQ(parts[1].name, "a");
  EXPECT_EQ(parts[1].dir.native(), (tree / L"lib\\a").native());
  EXPECT_EQ(parts[1].commit, kC2);  // the later listing record
  EXPECT_EQ(parts[2].name, "third.party");
  EXPECT_EQ(parts[2].dir, tree / L"lib" / L"x y");
  EXPECT_EQ(parts[2].url, "https://h/x y.git");
  for (const Part& part : parts) EXPECT_EQ(part.within, tree) << "without a game folder, the tree's root stands for it";

  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2], (std::vector<std::string>{"--literal-pathspecs", "-C", Text(tree), "ls-tree", "-z", "HEAD", "--",
                                                "lib/\xC3\xBC", "lib/a", "lib/gone", "lib/n", "lib/x y"}));
}

TEST_F(GitPartsTest, ReadPartsAnswersForMissingEmptyOrBrokenLists) {
  struct Case {
    const char* what;
    std::string scenario;
    bool gitmodules_file;
    bool ok;
  };
  const std::string paths = Config("tree", "path", "out \"submodule.a.path a\"");
  const std::string urls = Config("tree", "url", "out \"submodule.a.url u\"");
  const Case cases[] = {
      {"no .gitmodules", "", false, true},
      {"no submodule entries (git says 1)", Config("tree", "path", "exit 1"), true, true},
      {"no url at all", paths + Config("tree", "url", "exit 1"), true, false},
      {"listing of HEAD fails", paths + urls + "ls-tree => err \"fatal: not a tree object\" exit 128\n", true, false},
      {"damaged listing", paths + urls + "ls-tree => outnul \"160000 commit\" outnul \"160000 commit " + kC1 +
                              "\" outnul garbage outraw \"160000 commit " + kC1 + "\"\n",
       true, true},
      {"listing with lines, not records", paths + urls + "ls-tree => out \"160000 commit " + kC1 + "\ta\"\n", true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(tree / L".gitmodules");
    if (c.gitmodules_file) WriteFileBytes(tree / L".gitmodules", "");
    Git(c.scenario);
    bool ok = !c.ok;
    EXPECT_TRUE(git_parts::ReadParts(tree, ok).empty());
    EXPECT_EQ(ok, c.ok);
  }
  // A folder named ".gitmodules" is no list: git is not asked.
  fs::remove(tree / L".gitmodules");
  fs::create_directories(tree / L".gitmodules");
  fs::remove(dir / L"bin" / L"git.calls");
  bool ok = false;
  EXPECT_TRUE(git_parts::ReadParts(tree, ok).empty());
  EXPECT_TRUE(ok);
  EXPECT_TRUE(Calls().empty());
}

TEST(GitPartsValues, RefusesPathsOutsideTheTreeAndValuesThatReadAsOptions) {
  const struct {
    const char* path;
    const char* problem;  // "" when the path is used
  } cases[] = {
      {"lib/a", ""},
      {"lib/../b", ""},
      {"lib\\a b", ""},
      {"lib/\xC3\xBC", ""},
      {"-x", "the path \"-x\" begins with \"-\""},
      {"../x", "the path \"../x\" is not a folder inside the tree"},
      {"lib/../../x", "the path \"lib/../../x\" is not a folder inside the tree"},
      {"lib/..", "the path \"lib/..\" is not a folder inside the tree"},
      {".", "the path \".\" is not a folder inside the tree"},
      {"", "the path \"\" is not a folder inside the tree"},
      {"/x", "the path \"/x\" is absolute"},
      {"\\\\server\\share\\x", "the path \"\\\\server\\share\\x\" is absolute"},
      {"C:/x", "the path \"C:/x\" is absolute"},
      {"C:x", "the path \"C:x\" is absolute"},
      {"lib/.git/hooks", "the path \"lib/.git/hooks\" names a \".git\" folder"},
      {"lib/.GIT. /x", "the path \"lib/.GIT. /x\" names a \".git\" folder"},
  };
  for (const auto& c : cases) EXPECT_EQ(git_parts::PathProblem(c.path), c.problem) << c.path;
  EXPECT_EQ(git_parts::UrlProblem("https://h/a.git"), "");
  EXPECT_EQ(git_parts::UrlProblem("../a.git"), "");
  EXPECT_EQ(git_parts::UrlProblem("--upload-pack=evil"), "the address \"--upload-pack=evil\" begins with \"-\"");
}

TEST_F(GitPartsTest, HostileGitmodulesValuesRefuseTheWholeList) {
  const struct {
    const char* path;
    const char* url;
    const char* problem;
  } cases[] = {
      {"lib/../../outside", "https://h/a.git",
       "the library \"a\": the path \"lib/../../outside\" is not a folder inside the tree"},
      {"lib/a", "--upload-pack=touch x", "the library \"a\": the address \"--upload-pack=touch x\" begins with \"-\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Git(Config("tree", "path", std::string("out \"submodule.a.path ") + c.path + "\"") +
        Config("tree", "url", std::string("out \"submodule.a.url ") + c.url + "\"") + "ls-tree => outnul \"160000 commit " +
        kC1 + "\t" + c.path + "\"\n");
    bool ok = true;
    std::string problem;
    EXPECT_TRUE(git_parts::ReadParts(tree, ok, &problem).empty());
    EXPECT_FALSE(ok);
    EXPECT_EQ(problem, c.problem);

    // The job stops at the list, with the reason, before git is given the value.
    std::vector<Command> commands = git_parts::DownloadCommands(tree, dir.path(), {});
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].label, "Listing the SDK's libraries");
    std::string message;
    EXPECT_FALSE(commands[0].step(&message));
    EXPECT_EQ(message, "Couldn't read the list of libraries (.gitmodules) in " + Text(tree) + ": " + c.problem + ".");
  }
}

// Where a repository keeps its git folder, read from its ".git" as git reads it: a folder, or a
// file "gitdir: PATH" (and then, in that folder, a worktree's "commondir"). Only a git folder
// inside the game folder is the install's; what can't be read counts as outside.
TEST(GitFolderOutside, ReadsGitsPointersAndKeepsGitInTheGameFolder) {
  TempDir dir;
  const fs::path game = dir / L"game";
  const fs::path repo = game / L"sdk" / L"libs" / L"x";
  const fs::path sdk_git = game / L"sdk" / L".git";
  const fs::path outside = dir / L"elsewhere" / L".git";
  const fs::path git = repo / L".git";
  const std::string game_text = Text(game);
  std::string game_upper = game_text;
  for (char& c : game_upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  std::string game_forward = game_text;
  std::replace(game_forward.begin(), game_forward.end(), '\\', '/');
  // The game folder's path without its drive ("\users\...\game").
  const std::string game_no_drive = Text(game.root_directory() / game.relative_path());
  const fs::path no_drive_outside = game.root_name().native() + L"\\x\\y";

  struct Case {
    const char* what;
    const char* dot_git;              // nullptr: no .git; "/": a folder; else the file's bytes
    std::string body;                 // appended to dot_git
    std::vector<std::pair<fs::path, std::string>> files;  // more files (a folder's commondir, ...)
    fs::path expected;                // what comes back; empty: the repository may be worked in
  };
  const std::vector<Case> cases = {
      {"no .git (git init makes one)", nullptr, "", {}, {}},
      {"a .git folder", "/", "", {}, {}},
      {"a .git folder whose commondir names a folder inside", "/", "", {{git / L"commondir", "../../../../.git\n"}}, {}},
      {"a .git folder whose commondir names one outside", "/", "", {{git / L"commondir", Text(outside) + "\n"}},
       outside},
      {"a submodule's relative path", "gitdir: ", "../../.git/modules/libs/x\n", {}, {}},
      {"CR LF and trailing blanks", "gitdir: ", "../../.git/modules/libs/x \t\r\n", {}, {}},
      {"a relative path climbing out", "gitdir: ", "../../../../elsewhere/.git\n", {}, outside},
      {"an absolute path outside", "gitdir: ", Text(outside), {}, outside},
      {"an absolute path inside, forward slashes", "gitdir: ", game_forward + "/sdk/.git/modules/libs/x\n", {}, {}},
      {"an absolute path inside, in other case", "gitdir: ", game_upper + "\\SDK\\.GIT\\MODULES\\LIBS\\X\n", {}, {}},
      {"a root path without drive, inside", "gitdir: ", game_no_drive + "\\sdk\\.git\\modules\\libs\\x\n", {}, {}},
      {"a root path without drive, outside", "gitdir: ", "/x/y\n", {}, no_drive_outside},
      {"a path relative to a drive's current folder", "gitdir: ", game.root_name().string() + "x\n", {}, git},
      {"the game folder itself", "gitdir: ", game_text + "\n", {}, game},
      {"garbage", "", "not a pointer\n", {}, git},
      {"an empty file", "", "", {}, git},
      {"an empty path", "gitdir: ", "\r\n", {}, git},
      {"no blank after the colon", "gitdir:", "../../.git/modules/libs/x\n", {}, git},
      {"a NUL in the path", "gitdir: ", std::string("../../.git\0/x\n", 14), {}, git},
      {"a worktree inside, its common folder inside", "gitdir: ", "../../.git/worktrees/x\n",
       {{sdk_git / L"worktrees" / L"x" / L"commondir", "../..\r\n"}}, {}},
      {"a worktree inside, its common folder outside", "gitdir: ", "../../.git/worktrees/x\n",
       {{sdk_git / L"worktrees" / L"x" / L"commondir", Text(outside) + "\n"}}, outside},
      {"a worktree inside, its commondir garbled", "gitdir: ", "../../.git/worktrees/x\n",
       {{sdk_git / L"worktrees" / L"x" / L"commondir", "\n"}}, sdk_git / L"worktrees" / L"x" / L"commondir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(game, ec);
    fs::create_directories(repo);
    if (c.dot_git && std::string(c.dot_git) == "/")
      fs::create_directories(git);
    else if (c.dot_git)
      WriteFileBytes(git, c.dot_git + c.body);
    for (const auto& [file, bytes] : c.files) PutFile(file, bytes);
    const fs::path found = git_parts::GitFolderOutside(repo, game);
    EXPECT_EQ(found.empty() ? std::string() : Text(found), c.expected.empty() ? std::string() : Text(c.expected));
  }
}

// A repository of the tree that keeps its git folder outside the game folder stops the list
// before git is asked anything about any part, with its own reason: not the list's.
TEST_F(GitPartsTest, ARepositoryWhoseGitFolderLiesOutsideRefusesTheList) {
  const fs::path game = dir.path();
  Git(Config("tree", "path", "out \"submodule.a.path a\" out \"submodule.b.path b\"") +
      Config("tree", "url", "out \"submodule.a.url ua\" out \"submodule.b.url ub\"") + "ls-tree => outnul \"160000 commit " +
      kC1 + "\ta\" outnul \"160000 commit " + kC2 + "\tb\"\n* => out " + kC3 + "\n");
  Fetched(tree / L"a");
  fs::create_directories(tree / L"b");
  const fs::path clone = game.parent_path() / L"my clone";
  WriteFileBytes(tree / L"b" / L".git", "gitdir: ../../../my clone/.git\n");
  const std::string refusal = ForeignGitFolderText(tree / L"b", clone / L".git");

  bool ok = true;
  std::string problem = "untouched", reason;
  EXPECT_TRUE(git_parts::ReadParts(tree, ok, &problem, game, &reason).empty());
  EXPECT_FALSE(ok);
  EXPECT_EQ(problem, "untouched");
  EXPECT_EQ(reason, refusal);
  // Nothing was asked of a part's repository: only the tree's own list was read.
  for (const auto& call : Calls())
    for (const fs::path& part : {tree / L"a", tree / L"b"})
      EXPECT_EQ(std::find(call.begin(), call.end(), Text(part)), call.end()) << Text(part);
  EXPECT_EQ(Calls().size(), 3u);
  // A developer's checkout (no game folder) is all the developer's own repository: its
  // pointers are listed as they are.
  reason.clear();
  EXPECT_EQ(git_parts::ReadParts(tree, ok, nullptr, {}, &reason).size(), 2u);
  EXPECT_TRUE(ok);
  EXPECT_EQ(reason, "");

  std::vector<Command> commands = git_parts::DownloadCommands(tree, game, {});
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].label, "Listing the SDK's libraries");
  std::string message;
  EXPECT_FALSE(commands[0].step(&message));
  EXPECT_EQ(message, refusal);
  // The survey counts such a list as not read.
  bool all_done = true;
  EXPECT_EQ(git_parts::CollectParts(tree, game, ok, all_done).size(), 0u);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(all_done);

  // The tree's own repository is judged the same way when it is below the game folder.
  WriteFileBytes(tree / L"b" / L".git", "gitdir: ../.git/modules/b\n");
  WriteFileBytes(tree / L".git", "gitdir: ../../my clone/.git\n");
  reason.clear();
  EXPECT_TRUE(git_parts::ReadParts(tree, ok, nullptr, game, &reason).empty());
  EXPECT_EQ(reason, ForeignGitFolderText(tree, clone / L".git"));

  // A tree outside the game folder given is not listed at all.
  fs::remove(tree / L".git");
  reason.clear();
  EXPECT_TRUE(git_parts::ReadParts(tree, ok, nullptr, game / L"other", &reason).empty());
  EXPECT_FALSE(ok);
  EXPECT_EQ(reason, Text(tree) + " lies outside the game folder " + Text(game / L"other") + ": nothing was changed.");

  // Inside the game folder (a submodule's git folder in its tree's own) the parts are listed.
  reason.clear();
  const std::vector<Part> parts = git_parts::ReadParts(tree, ok, nullptr, game, &reason);
  EXPECT_TRUE(ok);
  EXPECT_EQ(reason, "");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].within, game);

  // A part whose ".git" was changed after the listing is refused when it is prepared, before git runs.
  WriteFileBytes(tree / L"b" / L".git", "gitdir: ../../../my clone/.git\n");
  const size_t asked = Calls().size();
  message.clear();
  EXPECT_FALSE(git_parts::PreparePart(parts[1], {}, Text(parts[1].dir), &message));
  EXPECT_EQ(message, refusal);
  EXPECT_EQ(Calls().size(), asked);
}

TEST_F(GitPartsTest, PartStateComparesTheWholeFirstLineOfHead) {
  const Part part{"a", tree / L"a", "u", kC1, dir.path()};
  // No ".git" entry: not fetched, and git is not asked.
  Git("* => out " + kC1 + "\n");
  EXPECT_EQ(git_parts::PartState(part), git_parts::kNotFetched);
  EXPECT_TRUE(Calls().empty());

  fs::create_directories(part.dir);
  WriteFileBytes(part.dir / L".git", "gitdir: ../.git/modules/a\n");  // a nested work tree's ".git" file
  const struct {
    std::string actions;
    int state;
  } cases[] = {
      {"out " + kC1, git_parts::kAtCommit},
      {"outcrlf " + kC1, git_parts::kAtCommit},
      {"outraw " + kC1, git_parts::kAtCommit},
      {"out " + kC2, git_parts::kOtherCommit},
      {"out " + kC1.substr(0, 12), git_parts::kOtherCommit},
      {"out 1111111111111111111111111111111111111111X", git_parts::kOtherCommit},
      {"err \"fatal: ambiguous argument 'HEAD'\" exit 128", git_parts::kNotFetched},
  };
  for (const auto& c : cases) {
    Git("* => " + c.actions + "\n");
    EXPECT_EQ(git_parts::PartState(part), c.state) << c.actions;
  }
  EXPECT_EQ(Calls().back(), (std::vector<std::string>{"-C", Text(part.dir), "rev-parse", "HEAD"}));
}

TEST_F(GitPartsTest, CollectPartsWalksTreesAtTheirCommitBreadthFirst) {
  // tree: a (at its commit; its tree has c, missing, and d, at its commit), b (other commit,
  // its own parts never read), e (at its commit, whose list is unreadable); d's tree has none.
  for (const wchar_t* name : {L"a", L"b", L"e", L"a\\d"}) Fetched(tree / name);
  Tree(tree / L"a");
  Tree(tree / L"b");
  Tree(tree / L"e");
  Git("tree\\a rev-parse => out " + kC1 + "\ntree\\b rev-parse => out " + kC3 + "\ntree\\e rev-parse => out " + kC1 +
      "\ntree\\a\\d rev-parse => out " + kC2 + "\n" +
      Config("tree\\a\\d", "path", "exit 1") +
      Config("tree\\a", "path", "out \"submodule.d.path d\" out \"submodule.c.path c\"") +
      Config("tree\\a", "url", "out \"submodule.d.url ud\" out \"submodule.c.url uc\"") +
      "tree\\a ls-tree => outnul \"160000 commit " + kC1 + "\tc\" outnul \"160000 commit " + kC2 + "\td\"\n" +
      Config("tree\\e", "path", "out \"submodule.f.path f\"") + Config("tree\\e", "url", "exit 3") +
      Config("tree", "path", "out \"submodule.e.path e\" out \"submodule.b.path b\" out \"submodule.a.path a\"") +
      Config("tree", "url", "out \"submodule.a.url ua\" out \"submodule.b.url ub\" out \"submodule.e.url ue\"") +
      "tree ls-tree => outnul \"160000 commit " + kC1 + "\ta\" outnul \"160000 commit " + kC2 +
      "\tb\" outnul \"160000 commit " + kC1 + "\te\"\n");

  bool ok = true, all_done = true;
  const std::vector<Part> parts = git_parts::CollectParts(tree, dir.path(), ok, all_done);
  std::vector<std::string> names;
  for (const Part& part : parts) names.push_back(part.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "e", "c", "d"}));
  EXPECT_FALSE(ok);
  EXPECT_FALSE(all_done);
  for (const auto& call : Calls()) {
    const bool about_b = std::find(call.begin(), call.end(), Text(tree / L"b")) != call.end();
    EXPECT_TRUE(!about_b || call.back() == "HEAD") << "only the state is asked of a part at another commit";
  }
}

TEST_F(GitPartsTest, CollectPartsAskedToStopAsksGitNothing) {
  Git("* => exit 0\n");
  std::atomic<bool> stop{true};
  bool ok = true, all_done = true;
  EXPECT_TRUE(git_parts::CollectParts(tree, dir.path(), ok, all_done, &stop).empty());
  EXPECT_FALSE(ok);
  EXPECT_FALSE(all_done);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(GitPartsTest, DownloadCommandsFetchWhatIsNotAtItsCommitAndDescendInPlace) {
  // a: at its commit, its own part c missing; b: at another commit; z: never fetched.
  Fetched(tree / L"a");
  Fetched(tree / L"b");
  Tree(tree / L"a");
  Git("tree\\a rev-parse => out " + kC1 + "\ntree\\b rev-parse => out " + kC1 + "\n" +
      Config("tree\\a", "path", "out \"submodule.c.path sub/c\"") + Config("tree\\a", "url", "out \"submodule.c.url uc\"") +
      "tree\\a ls-tree => outnul \"160000 commit " + kC3 + "\tsub/c\"\n" +
      Config("tree", "path", "out \"submodule.z.path z\" out \"submodule.b.path b\" out \"submodule.a.path a\"") +
      Config("tree", "url", "out \"submodule.a.url ua\" out \"submodule.b.url ub\" out \"submodule.z.url uz\"") +
      "tree ls-tree => outnul \"160000 commit " + kC1 + "\ta\" outnul \"160000 commit " + kC2 +
      "\tb\" outnul \"160000 commit abc\tz\"\n");

  const std::vector<std::string> options{"-c", "x.y=z"};
  std::string summary = "untouched";
  const std::vector<Command> commands = git_parts::DownloadCommands(tree, dir.path(), options, &summary);
  EXPECT_EQ(summary, "2 of 3 libraries to download in " + Text(tree) + ".");
  ASSERT_EQ(commands.size(), 9u);
  const struct {
    std::string label;
    std::string folder;
    std::string commit;
  } expected[] = {{"c", Text(tree / L"a\\sub\\c"), kC3}, {"b", Text(tree / L"b"), kC2}, {"z", Text(tree / L"z"), "abc"}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].label);
    const Command* part = &commands[3 * i];
    EXPECT_EQ(part[0].label, "Preparing " + expected[i].label);
    EXPECT_TRUE(part[0].argv.empty());
    EXPECT_TRUE(part[0].step);
    EXPECT_EQ(part[1].label, "Downloading " + expected[i].label);
    EXPECT_EQ(part[1].argv, (std::vector<std::string>{"git", "-c", "x.y=z", "-C", expected[i].folder, "fetch", "--depth",
                                                      "1", "--no-tags", "--", "origin", expected[i].commit}));
    EXPECT_EQ(part[2].label, "Unpacking " + expected[i].label);
    EXPECT_EQ(part[2].argv,
              (std::vector<std::string>{"git", "-c", "x.y=z", "-C", expected[i].folder, "-c", "advice.detachedHead=false",
                                        "checkout", "--force", "--quiet", expected[i].commit, "--"}));
    EXPECT_TRUE(part[2].follow_up);
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(part[k].cwd.empty());
      EXPECT_FALSE(part[k].env);
      EXPECT_TRUE(part[k].ok_exit_codes.empty());
      EXPECT_EQ(part[k].progress, task_runner::Progress::None);
    }
  }

  // Without ".gitmodules": nothing to do, and a summary of zeros.
  fs::remove(tree / L".gitmodules");
  EXPECT_TRUE(git_parts::DownloadCommands(tree, dir.path(), options, &summary).empty());
  EXPECT_EQ(summary, "0 of 0 libraries to download in " + Text(tree) + ".");
  // An unreadable list leaves the summary alone.
  WriteFileBytes(tree / L".gitmodules", "");
  Git(Config("tree", "path", "out \"submodule.a.path a\"") + "* => exit 1\n");
  summary = "untouched";
  EXPECT_EQ(git_parts::DownloadCommands(tree, dir.path(), options, &summary).size(), 1u);
  EXPECT_EQ(summary, "untouched");
}

// A checkout cut off with its job leaves index.lock in the part's repository; preparing the
// part again removes that lock, and nothing that is not a lock file in the part's own ".git" folder.
TEST_F(GitPartsTest, PreparePartRemovesTheStaleLocksOfThePartsOwnRepository) {
  struct Case {
    std::string name;
    std::vector<std::string> files;  // folders end with "/"
    std::string kept;                // the entry left in place, or "" when the locks go
  };
  const Case cases[] = {
      {"lock in .git", {".git/", ".git/HEAD", ".git/index.lock"}, ""},
      {"lock beside an index", {".git/", ".git/index", ".git/index.lock"}, ""},
      {"a shallow fetch cut off", {".git/", ".git/HEAD", ".git/shallow.lock", ".git/config.lock", ".git/HEAD.lock"},
       ""},
      {"a folder named index.lock", {".git/", ".git/index.lock/", ".git/index.lock/x"}, ".git/index.lock/x"},
  };
  Git("* => exit 0\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Part part{"lib", tree / Utf8ToWide(c.name), "https://h/lib.git", "abc", dir.path()};
    for (const std::string& file : c.files) {
      if (file.back() == '/')
        fs::create_directories(part.dir / Utf8ToWide(file));
      else
        WriteFileBytes(part.dir / Utf8ToWide(file), "x");
    }
    std::string message;
    EXPECT_TRUE(git_parts::PreparePart(part, {}, Text(part.dir), &message));
    if (c.kept.empty()) {
      for (const char* lock : {"index.lock", "shallow.lock", "config.lock", "HEAD.lock"})
        EXPECT_FALSE(fs::exists(part.dir / ".git" / lock)) << lock;
    } else
      EXPECT_TRUE(fs::exists(part.dir / Utf8ToWide(c.kept)));
    EXPECT_TRUE(fs::exists(part.dir / Utf8ToWide(c.files[1])));
  }
}

// A lock that another program holds open belongs to a git at work in the part's repository
// (another launcher's fetch, an editor): preparing the part removes no lock at all, runs no git,
// and says which repository is in use. Once the program lets go, the part is prepared as usual.
TEST_F(GitPartsTest, PreparePartRemovesNothingWhileAProgramHoldsALock) {
  Git("* => exit 0\n");
  for (const char* held : {"index.lock", "shallow.lock", "HEAD.lock"}) {
    SCOPED_TRACE(held);
    const Part part{"lib", tree / held, "https://h/lib.git", "abc", dir.path()};
    fs::create_directories(part.dir / ".git");
    for (const char* lock : {"index.lock", "shallow.lock", "config.lock", "HEAD.lock"})
      WriteFileBytes(part.dir / ".git" / lock, "x");
    HeldByAnotherProgram holder(part.dir / ".git" / held);
    ASSERT_TRUE(holder.Held());
    const size_t calls = Calls().size();
    std::string message;
    EXPECT_FALSE(git_parts::PreparePart(part, {}, Text(part.dir), &message));
    EXPECT_EQ(message, "Another program is using the repository in " + Text(part.dir) + " (it holds " +
                           Text(part.dir / ".git" / held) +
                           " open): close it, or wait until it has finished, then try again. Nothing was changed "
                           "there.");
    for (const char* lock : {"index.lock", "shallow.lock", "config.lock", "HEAD.lock"})
      EXPECT_TRUE(fs::exists(part.dir / ".git" / lock)) << lock;
    EXPECT_EQ(Calls().size(), calls);

    holder.Release();
    EXPECT_TRUE(git_parts::PreparePart(part, {}, Text(part.dir), &message)) << message;
    for (const char* lock : {"index.lock", "shallow.lock", "config.lock", "HEAD.lock"})
      EXPECT_FALSE(fs::exists(part.dir / ".git" / lock)) << lock;
  }
}

// What a lock is, as the steps judge it: a plain file nobody has open is stale and goes; one a
// program holds stays; a folder of that name, or nothing, is no lock.
TEST_F(GitPartsTest, OnlyALockNoProgramHoldsIsRemoved) {
  const fs::path stale = dir / "stale.lock", held = dir / "held.lock", folder = dir / "folder.lock";
  WriteFileBytes(stale, "");
  WriteFileBytes(held, "");
  fs::create_directories(folder);
  HeldByAnotherProgram holder(held);
  EXPECT_FALSE(git_parts::FileHeld(stale));
  EXPECT_TRUE(git_parts::FileHeld(held));
  EXPECT_FALSE(git_parts::FileHeld(dir / "missing.lock"));
  EXPECT_EQ(git_parts::RemoveStaleLock(stale), git_parts::GitLock::Removed);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(git_parts::RemoveStaleLock(held), git_parts::GitLock::Held);
  EXPECT_TRUE(fs::exists(held));
  EXPECT_EQ(git_parts::RemoveStaleLock(folder), git_parts::GitLock::None);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(git_parts::RemoveStaleLock(dir / "missing.lock"), git_parts::GitLock::None);
  holder.Release();
  EXPECT_EQ(git_parts::RemoveStaleLock(held), git_parts::GitLock::Removed);
}

TEST_F(GitPartsTest, PreparePartMakesAnEmptyRepositoryWithTheRemote) {
  const Part part{"lib", tree / L"deep" / L"lib", "https://h/lib.git", "abc", dir.path()};
  const std::string folder = Text(part.dir);
  const std::vector<std::string> options{"-c", "core.autocrlf=false"};
  std::vector<Command> commands;
  git_parts::AddPartCommands(part, options, commands);
  ASSERT_EQ(commands.size(), 3u);

  // The remote is there from an earlier attempt: its address is set instead.
  Git("remote add => err \"error: remote origin already exists.\" exit 3\n* => exit 0\n");
  std::string message;
  EXPECT_TRUE(commands[0].step(&message));
  EXPECT_EQ(message, "lib: https://h/lib.git at abc");
  EXPECT_TRUE(fs::is_directory(part.dir));
  const std::vector<std::string> o = options;
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), o.begin(), o.end());
    return args;
  };
  EXPECT_EQ(Calls(), (std::vector<std::vector<std::string>>{
                         with({"init", "--quiet", "--", folder}),
                         with({"-C", folder, "config", "core.autocrlf", "false"}),
                         with({"-C", folder, "config", "core.longpaths", "true"}),
                         with({"-C", folder, "remote", "add", "--", "origin", "https://h/lib.git"}),
                         with({"-C", folder, "remote", "set-url", "--", "origin", "https://h/lib.git"}),
                     }));

  const struct {
    std::string scenario;
    std::string message;
  } failures[] = {
      {"init => out \"fatal: cannot mkdir\" err denied exit 128\n",
       "git init failed in " + folder + ": fatal: cannot mkdir\ndenied\n"},
      {"core.longpaths => err nope exit 1\n", "git config core.longpaths failed in " + folder},
  };
  for (const auto& f : failures) {
    Git(f.scenario);
    message.clear();
    EXPECT_FALSE(git_parts::PreparePart(part, {}, folder, &message));
    EXPECT_EQ(message, f.message);
  }
  const Part long_commit{"x", part.dir, "u", kC1, dir.path()};
  Git("* => exit 0\n");
  EXPECT_TRUE(git_parts::PreparePart(long_commit, {}, folder, &message));
  EXPECT_EQ(message, "x: u at 111111111111");
}

TEST_F(GitPartsTest, JobsStopAtAFailingHangingOrUnreadablePart) {
  const Part part{"a", tree / L"a", "ua", kC1, dir.path()};
  std::vector<Command> commands;
  git_parts::AddPartCommands(part, {}, commands);

  Git("fetch => err \"fatal: couldn't find remote ref\" exit 128\n* => exit 0\n");
  task_runner::Status status = RunJob(commands, dir / L"fail.log");
  EXPECT_EQ(status.state, State::Failed);
  EXPECT_EQ(status.error, "Downloading a failed (exit code 128)");

  // A download that hangs ends when the job is cancelled.
  Git("fetch => out waiting sleep 60000\n* => exit 0\n");
  status = RunJob(commands, dir / L"hang.log", "waiting");
  EXPECT_EQ(status.state, State::Cancelled);

  // After the checkout, the part's own list is read as the checkout left it: here unreadable.
  Fetched(part.dir);
  Tree(part.dir);
  Git("tree\\a rev-parse => out " + kC1 + "\n" + Config("tree\\a", "path", "out \"submodule.n.path n\"") +
      Config("tree\\a", "url", "exit 1") + "* => exit 0\n");
  status = RunJob(commands, dir / L"nested.log");
  EXPECT_EQ(status.state, State::Failed);
  EXPECT_EQ(status.label, "Listing the SDK's libraries");
  EXPECT_EQ(status.error, "Couldn't read the list of libraries (.gitmodules) in " + Text(part.dir) + ".");
}

}  // namespace
