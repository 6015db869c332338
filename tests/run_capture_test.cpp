/*
 * Tests RunCapture and Relaunch against a helper executable whose command-line actions (writing
 * output, exiting with a code, sleeping, starting a grandchild, recording its folder, environment
 * or arguments) play the part of real programs. Each RunCapture test passes an argv whose first
 * entry is the helper's UTF-8 path and a bool that receives success. Some also pass a working
 * folder, a time limit in milliseconds and an environment map. The tests then check the captured
 * text, the bool and the elapsed time. The Relaunch tests copy the helper to a fresh folder and
 * expect the calling process to exit with code 0 once the copy is started.
 */
#include "run_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "environment.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {
// Converts a path to UTF-8 through its wide form, because RunCapture and Relaunch take their
// arguments as std::string.
std::string H(const fs::path& path) { return WideToUtf8(path.wstring()); }

// Uses the steady clock, so changes to the system clock can't skew the timing checks below.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

// Each case's actions follow the helper's path, and the first action labels failures. Together the
// cases show three things: stderr is captured along with stdout, a CRLF line arrives unchanged,
// and output written before a failing exit is still returned.
TEST(RunCapture, OutputAndResult) {
  struct Case {
    std::vector<std::string> actions;
    std::string output;
    bool ok;
  } cases[] = {
      {{"outcrlf", "hello"}, "hello\r\n", true},
      {{"out", "partial", "exit", "1"}, "partial\n", false},
      {{"outraw", "before the fault", "exit", "0xC0000409"}, "before the fault", false},
      {{"err", "to stderr", "exit", "0"}, "to stderr\n", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {H(HelperExe())};
    argv.insert(argv.end(), c.actions.begin(), c.actions.end());
    // ok starts as the opposite of the expected result, so the check below passes only if
    // RunCapture actually writes it.
    bool ok = !c.ok;
    EXPECT_EQ(RunCapture(argv, ok, {}, 20000), c.output) << c.actions[0];
    EXPECT_EQ(ok, c.ok) << c.actions[0];
  }
}

TEST(RunCapture, ProgramThatIsNotInstalled) {
  bool ok = true;
  // With only argv and ok given, a program that can't be started yields empty output and ok false,
  // and the test continues past the call.
  EXPECT_EQ(RunCapture({"not-installed-anywhere"}, ok), "");
  EXPECT_FALSE(ok);
}

TEST(RunCapture, LargeOutputIsReadWhole) {
  bool ok = false;
  // Only the exact byte count passes, so the reader must keep draining until the child's output
  // ends, not stop after a first chunk.
  EXPECT_EQ(RunCapture({H(HelperExe()), "bytes", "2500000"}, ok, {}, 60000).size(), 2500000u);
  EXPECT_TRUE(ok);
}

TEST(RunCapture, WorkingFolderAndEnvironment) {
  TempDir dir;
  EnvMap env = {{"TOLVARIN_VALUE", "42"}};
  bool ok = false;
  // The helper writes its working folder and its NUL-separated environment block to files named
  // relative to its folder, so they appear in dir only if the folder argument took effect.
  RunCapture({H(HelperExe()), "cwd-to", "cwd.txt", "env-to", "env.bin"}, ok, dir.path(), 20000, &env);
  EXPECT_TRUE(ok);
  EXPECT_EQ(Utf8ToWide(ReadFileBytes(dir / L"cwd.txt")), dir.path().wstring());
  // Wine adds a few variables of its own; none of the launcher's reach the child.
  auto entries = SplitNul(ReadFileBytes(dir / L"env.bin"));
  EXPECT_NE(std::find(entries.begin(), entries.end(), "TOLVARIN_VALUE=42"), entries.end());
  EXPECT_EQ(std::find_if(entries.begin(), entries.end(), [](const std::string& e) { return e.rfind("PATH=", 0) == 0; }),
            entries.end());
}

TEST(RunCapture, DeadlineKillsTheChildAndWhatItStarted) {
  TempDir dir;
  const fs::path pid_file = dir / L"pid.txt";
  bool ok = true;
  const auto start = std::chrono::steady_clock::now();
  // The helper starts a grandchild that writes its pid to pid_file and sleeps 60 s, prints one
  // line, then sleeps 60 s itself, and the 2000 ms limit must cut all of it short.
  std::string output =
      RunCapture({H(HelperExe()), "grandchild", "60000", H(pid_file), "out", "started", "sleep", "60000"}, ok, {},
                 2000);
  const double took = SecondsSince(start);
  EXPECT_EQ(output, "started\n");
  EXPECT_FALSE(ok);
  // At least 1.9 s shows the child was left running up to the limit, and under 30 s shows
  // RunCapture did not sit out the sleeps.
  EXPECT_GE(took, 1.9);
  EXPECT_LT(took, 30.0);
  // WaitUntil polls, giving the termination time to reach a process that RunCapture never started
  // directly.
  const unsigned long pid = std::stoul(WaitForFile(pid_file));
  EXPECT_TRUE(WaitUntil([pid] { return !ProcessAlive(pid); })) << "the grandchild still runs";
}

TEST(RunCapture, ZeroLimitKillsRightAway) {
  bool ok = true;
  const auto start = std::chrono::steady_clock::now();
  // A limit of 0 ms means kill at once, not no limit; the 30 s bound tells the two apart.
  RunCapture({H(HelperExe()), "sleep", "60000"}, ok, {}, 0);
  EXPECT_FALSE(ok);
  EXPECT_LT(SecondsSince(start), 30.0);
}

// A child that closes its output and then hangs must not outlive the deadline.
TEST(RunCapture, DeadlineHoldsAfterTheOutputHasEnded) {
  bool ok = true;
  const auto start = std::chrono::steady_clock::now();
  std::string output =
      RunCapture({H(HelperExe()), "out", "bye", "close-output", "sleep", "60000"}, ok, {}, 1500);
  EXPECT_EQ(output, "bye\n");
  EXPECT_FALSE(ok);
  EXPECT_LT(SecondsSince(start), 30.0);
}

TEST(Relaunch, StartsTheProgramInItsFolderAndEndsTheLauncher) {
  // The death test runs this body again in a new process: the folder must be the same there.
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  const fs::path dir = fs::path(temp) / L"tolvarin-relaunch-test";
  const fs::path helper_copy = dir / L"relaunched" / L"testhelper.exe";
  const fs::path cwd_file = dir / L"cwd.txt";
  const fs::path argv_file = dir / L"argv.bin";
  // Clearing and recreating the folder lets every run of this body, including the death test's,
  // start from the same empty state.
  fs::remove_all(dir);
  fs::create_directories(helper_copy.parent_path());
  fs::copy_file(HelperExe(), helper_copy);
  // The copy is started with the same arguments in order, so it records its working folder and its
  // argv, which should end with the flag given last.
  EXPECT_EXIT(Relaunch(helper_copy, {"cwd-to", H(cwd_file), "argv-to", H(argv_file), "--after_update"}),
              ::testing::ExitedWithCode(0), "");
  // WaitForFile covers the gap until the relaunched copy, which runs on its own, has written its
  // file.
  EXPECT_EQ(Utf8ToWide(WaitForFile(cwd_file)), helper_copy.parent_path().wstring());
  auto args = SplitNul(WaitForFile(argv_file));
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.back(), "--after_update");
  Sleep(200);
  fs::remove_all(dir);
}

TEST(Relaunch, MissingProgramReturnsToTheCaller) {
  TempDir dir;
  // For a program that doesn't exist, Relaunch returns instead of ending the process; reaching
  // SUCCEED is the whole check.
  Relaunch(dir / L"missing.exe", {"--after_update"});
  SUCCEED();
}
