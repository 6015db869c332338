// Source parts with the host's real git through the test bridge, on fixture repositories made
// at test time: the survey, the download job run until every part is at its commit, and the
// link-file fix over the fetched trees.
#include <gtest/gtest.h>

#include <list>

#include "environment.h"
#include "git_parts.h"
#include "host_programs.h"
#include "setup_tree.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;
using git_parts::Part;

namespace {

std::string U8(const fs::path& path) { return WideToUtf8(path.native()); }

struct Seen {
  std::string name;
  fs::path dir;
  std::string commit;
  int state;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> Survey(const fs::path& tree, const fs::path& within, bool& ok, bool& all_done) {
  std::vector<Seen> seen;
  for (const Part& part : git_parts::CollectParts(tree, within, ok, all_done))
    seen.push_back({part.name, part.dir, part.commit, git_parts::PartState(part)});
  return seen;
}

TEST(GitPartsHost, DownloadsEveryPartNotAtItsCommitThenFindsNothingToDo) {
  ASSERT_TRUE(HostSideRunning()) << "run the tests through scripts/test, which starts the host side";
  TempDir temp;
  const FixtureRepos repos = MakeFixtureRepos(temp / L"repos");
  const auto& commit = repos.commits;

  // The test's environment, never the launcher's command lines: the host's git first on PATH,
  // local remotes allowed, and the fixture's relative addresses ("../leaf.git") mapped to its
  // folder (the launcher passes addresses to git as they stand).
  EnvMap git_env;
  AllowGitFileProtocol(git_env);
  git_env["GIT_CONFIG_COUNT"] = "2";
  git_env["GIT_CONFIG_KEY_1"] = "url." + HostPath(repos.dir) + "/.insteadOf";
  git_env["GIT_CONFIG_VALUE_1"] = "../";
  std::list<ScopedEnv> scoped;
  for (const auto& [name, value] : git_env) scoped.emplace_back(name, value);
  scoped.emplace_back("PATH", U8(BridgeBin()) + ";" + GetEnvUtf8("PATH"));

  // The tree: libs/middle at its commit (its own deps/leaf missing), libs/extra missing and
  // the non-ASCII libs/ünïcödé at another commit than the one pinned.
  const fs::path sdk = temp / L"sdk";
  const fs::path unicode = sdk / L"libs" / L"\u00fcn\u00efc\u00f6d\u00e9";
  int code = -1;
  RunHost({"git", "clone", "-q", U8(repos.Repo("top")), U8(sdk)}, &code);
  ASSERT_EQ(code, 0);
  RunHost({"git", "-C", U8(sdk), "submodule", "update", "--init", "-q", "--", "libs/middle", U8(L"libs/\u00fcn\u00efc\u00f6d\u00e9")},
          &code);
  ASSERT_EQ(code, 0);
  RunHost({"git", "-C", U8(unicode), "checkout", "-q", commit.at("leaf.first")}, &code);
  ASSERT_EQ(code, 0);

  const fs::path middle = sdk / L"libs" / L"middle";
  bool ok = false, all_done = true;
  EXPECT_EQ(Survey(sdk, temp.path(), ok, all_done),
            (std::vector<Seen>{{"libs/extra", sdk / L"libs" / L"extra", commit.at("extra"), git_parts::kNotFetched},
                               {"libs/middle", middle, commit.at("middle"), git_parts::kAtCommit},
                               {U8(L"libs/\u00fcn\u00efc\u00f6d\u00e9"), unicode, commit.at("leaf"), git_parts::kOtherCommit},
                               {"deps/leaf", middle / L"deps" / L"leaf", commit.at("leaf.first"), git_parts::kNotFetched}}));
  EXPECT_TRUE(ok);
  EXPECT_FALSE(all_done);

  std::string summary;
  std::vector<task_runner::Command> commands = git_parts::DownloadCommands(sdk, temp.path(), setup::git_options, &summary);
  EXPECT_EQ(summary, "2 of 3 libraries to download in " + U8(sdk) + ".");
  std::vector<std::string> labels;
  for (const auto& command : commands) {
    labels.push_back(command.label);
    for (const auto& arg : command.argv) EXPECT_EQ(arg.find("protocol"), std::string::npos) << arg;
  }
  const std::string u = U8(L"libs/\u00fcn\u00efc\u00f6d\u00e9");
  EXPECT_EQ(labels, (std::vector<std::string>{"Preparing libs/extra", "Downloading libs/extra", "Unpacking libs/extra",
                                              "Preparing deps/leaf", "Downloading deps/leaf", "Unpacking deps/leaf",
                                              "Preparing " + u, "Downloading " + u, "Unpacking " + u}));
  setup::AddLinkFix(sdk, temp.path(), commands);
  const task_runner::Status status = RunJob(std::move(commands), temp / L"job.log");
  ASSERT_EQ(status.state, task_runner::State::Done) << status.error;
  EXPECT_NE(ReadFileBytes(temp / L"job.log").find("0 link files replaced in 5 repositories."), std::string::npos);

  EXPECT_EQ(ReadFileBytes(sdk / L"libs" / L"extra" / L"extra.txt"), "extra\n");
  EXPECT_EQ(ReadFileBytes(unicode / L"leaf.txt"), "two\n");
  EXPECT_EQ(ReadFileBytes(middle / L"deps" / L"leaf" / L"leaf.txt"), "one\n");

  // A second survey finds every part at its commit, and a second job has nothing to do.
  for (const Seen& part : Survey(sdk, temp.path(), ok, all_done)) EXPECT_EQ(part.state, git_parts::kAtCommit) << part.name;
  EXPECT_TRUE(ok);
  EXPECT_TRUE(all_done);
  EXPECT_TRUE(git_parts::DownloadCommands(sdk, temp.path(), setup::git_options, &summary).empty());
  EXPECT_EQ(summary, "0 of 3 libraries to download in " + U8(sdk) + ".");
}

TEST(GitPartsHost, LinkFixReadsTheRealIndexListingByteForByte) {
  ASSERT_TRUE(HostSideRunning()) << "run the tests through scripts/test, which starts the host side";
  TempDir temp;
  ScopedEnv path("PATH", U8(BridgeBin()) + ";" + GetEnvUtf8("PATH"));
  // A repository whose index holds a link at a non-ASCII path, checked out as git does where it
  // makes no links: a plain file holding the target's path.
  const fs::path repo = temp / L"repo";
  const std::string link = U8(L"links/ünï x");
  int code = -1;
  RunHost({"git", "init", "-q", U8(repo)}, &code);
  ASSERT_EQ(code, 0);
  fs::create_directories(repo / L"real");
  WriteFileBytes(repo / L"real" / L"file.txt", "REAL");
  WriteFileBytes(temp / L"target.txt", "../real/file.txt");
  const std::string blob = RunHost({"git", "-C", U8(repo), "hash-object", "-w", U8(temp / L"target.txt")}, &code);
  ASSERT_EQ(code, 0);
  for (std::vector<std::string> args : {std::vector<std::string>{"config", "core.symlinks", "false"},
                                        {"add", "real/file.txt"},
                                        {"update-index", "--add", "--cacheinfo", "120000," + blob.substr(0, 40) + "," + link},
                                        {"checkout", "--", link}}) {
    args.insert(args.begin(), {"git", "-C", U8(repo)});
    RunHost(args, &code);
    ASSERT_EQ(code, 0) << args[3];
  }
  const fs::path placeholder = repo / L"links" / L"ünï x";
  ASSERT_EQ(ReadFileBytes(placeholder), "../real/file.txt");

  std::string message;
  EXPECT_TRUE(setup::ReplaceLinkFiles(repo, temp.path(), &message));
  EXPECT_EQ(message, "1 link files replaced in 1 repositories.");
  EXPECT_EQ(ReadFileBytes(placeholder), "REAL");
}

}  // namespace
