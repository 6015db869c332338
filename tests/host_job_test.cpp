// Jobs of the task runner with the host's real programs: a clone with nested submodules by git,
// a download from the local server by curl, unpacked by tar.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "environment.h"
#include "host_programs.h"
#include "task_runner.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;
using task_runner::Command;
using task_runner::Runner;
using task_runner::State;
using task_runner::Status;

namespace {

// Host programs take narrow arguments, so paths go to them as UTF-8; names such as "clone ü" must
// keep their non-ASCII characters through the conversion.
std::string U8(const fs::path& path) { return WideToUtf8(path.wstring()); }

// Every step of a job gets the same environment through one shared_ptr, so the map is built once
// per test and the steps hold no separate copies of it.
Command HostCommand(const std::string& label, std::vector<std::string> argv, std::shared_ptr<const EnvMap> env) {
  Command command;
  command.label = label;
  command.argv = std::move(argv);
  command.env = std::move(env);
  return command;
}

// Matches on a substring rather than a whole line, so the checks hold even when output adds
// prefixes, quotes or trailing text around the expected words.
bool HasLine(const Status& status, const std::string& text) {
  return std::any_of(status.lines.begin(), status.lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

}  // namespace

TEST(HostJob, GitClonesAFixtureRepositoryWithNestedSubmodules) {
  TempDir temp;
  const FixtureRepos repos = MakeFixtureRepos(temp / "repos");
  // The fixture's commits are looked up by name below with at(), which throws on a missing key;
  // asserting six first turns a broken fixture into a plain failure.
  ASSERT_EQ(repos.commits.size(), 6u);

  // The job's PATH is just the bridge folder from BridgeBin, so the git, curl and tar the steps
  // name are looked up there.
  auto env = std::make_shared<EnvMap>(EnvMap{{"PATH", U8(BridgeBin())}});
  // The submodules are cloned from local folders, which this environment must allow before git
  // will clone them.
  AllowGitFileProtocol(*env);
  const fs::path clone = temp / L"clone ü";
  const Status status = RunJob(
      {HostCommand("Cloning", {"git", "clone", "--progress", "--recurse-submodules", U8(repos.Repo("top")), U8(clone)}, env),
       HostCommand("Checking", {"git", "-C", U8(clone), "submodule", "status", "--recursive"}, env)},
      temp / "job.log");
  // Stops here with the runner's error text, since after a failed job every check below would only
  // report missing lines or files.
  ASSERT_EQ(status.state, State::Done) << status.error;

  EXPECT_TRUE(HasLine(status, "Cloning into '"));
  EXPECT_TRUE(HasLine(status, "Submodule path 'libs/ünïcödé': checked out '" + repos.commits.at("leaf") + "'"));
  // The recursive status line is a space, the commit, the path and a describe name in parentheses;
  // the nested leaf is pinned to a different commit from the one libs/ünïcödé checks out, and the
  // two files read "one" and "two".
  EXPECT_TRUE(HasLine(status, " " + repos.commits.at("leaf.first") + " libs/middle/deps/leaf (v1)"));
  EXPECT_EQ(ReadFileBytes(clone / "libs" / "middle" / "deps" / "leaf" / "leaf.txt"), "one\n");
  EXPECT_EQ(ReadFileBytes(clone / "libs" / L"ünïcödé" / "leaf.txt"), "two\n");
  EXPECT_EQ(ReadFileBytes(clone / "docs" / L"naïve résumé.txt"), "non-ASCII path\n");
  // The log file holds the same lines.
  EXPECT_NE(ReadFileBytes(temp / "job.log").find("Submodule path 'libs/middle/deps/leaf'"), std::string::npos);

  int code = -1;
  // RunHost returns the program's standard output and stores its exit code in code, which these
  // two checks don't inspect.
  EXPECT_EQ(RunHost({"git", "-C", U8(clone), "rev-parse", "HEAD"}, &code), repos.commits.at("top") + "\n");
  EXPECT_EQ(RunHost({"git", "-C", U8(repos.Repo("top")), "tag"}, &code), "v0.9\nv1.0.0\n");
}

TEST(HostJob, CurlDownloadsFromTheLocalServerAndTarUnpacks) {
  TempDir temp;
  ServedDir served;
  fs::create_directories(temp / "pack" / "source");
  WriteFileBytes(temp / "pack" / "source" / "RELEASE.toml", "version = \"1.2.3\"\n");
  WriteFileBytes(temp / "pack" / "source" / L"dätä.bin", std::string(300000, 'x'));
  int code = -1;
  // The archive is written straight into the served folder, so the server can hand it out under
  // the name release.tar.gz.
  RunHost({"tar", "-czf", U8(served / "release.tar.gz"), "-C", U8(temp / "pack"), "source"}, &code);
  ASSERT_EQ(code, 0);

  auto env = std::make_shared<EnvMap>(EnvMap{{"PATH", U8(BridgeBin())}});
  fs::create_directories(temp / "staging");
  const fs::path archive = temp / "staging" / "release.tar.gz";
  // -f makes an HTTP error fail the step, -L follows redirects and --max-time 30 bounds the whole
  // transfer.
  const Status status = RunJob(
      {HostCommand("Downloading", {"curl", "-fL", "--max-time", "30", "-o", U8(archive),
                           served.Url("release.tar.gz", "_redirect/_drip/20")}, env),
       HostCommand("Unpacking", {"tar", "-xvf", U8(archive), "-C", U8(temp / "staging")}, env)},
      temp / "job.log");
  ASSERT_EQ(status.state, State::Done) << status.error;

  // curl shows its progress meter on stderr when output goes to a file, so this line proves stderr
  // reaches the status lines too.
  EXPECT_TRUE(HasLine(status, "% Total")) << "curl's progress meter";
  EXPECT_TRUE(HasLine(status, "x source/RELEASE.toml"));
  EXPECT_EQ(ReadFileBytes(temp / "staging" / "source" / "RELEASE.toml"), "version = \"1.2.3\"\n");
  // All 300000 bytes must survive the download and the unpacking.
  EXPECT_EQ(fs::file_size(temp / "staging" / "source" / L"dätä.bin"), 300000u);
}

TEST(HostJob, CancellingAJobEndsTheHostProgram) {
  TempDir temp;
  auto env = std::make_shared<EnvMap>(EnvMap{{"PATH", U8(BridgeBin())}});
  Runner runner;
  // The script writes its own pid to a file and then sleeps for 600 seconds, so the job can end
  // within the wait only by being cancelled.
  ASSERT_TRUE(runner.Start("job",
                           {HostCommand("Waiting",
                                {"python3", "-c",
                                 "import os, sys, time; open(sys.argv[1], 'w').write(str(os.getpid())); "
                                 "print('waiting', flush=True); time.sleep(600)",
                                 U8(temp / "pid")},
                                env)},
                           temp / "job.log"));
  // strtol gives 0 when the file holds no digits, which the next assertion catches.
  const long pid = strtol(WaitForFile(temp / "pid").c_str(), nullptr, 10);
  ASSERT_GT(pid, 0);
  runner.Cancel();
  Status status;
  // Poll runs inside the wait so the runner can notice that the program ended and update its
  // state.
  EXPECT_TRUE(WaitUntil([&] {
    runner.Poll(status);
    return !runner.Running();
  })) << "the cancelled job still runs";
  runner.Poll(status);
  EXPECT_EQ(status.state, State::Cancelled);
  // Checks that the host process itself is gone, not just that the runner reports it cancelled.
  EXPECT_TRUE(WaitForHostExit({pid}));
}
