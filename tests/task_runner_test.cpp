/*
 * Tests for task_runner::Runner: they start jobs made of in-process steps and of test-helper child
 * processes, then poll Status snapshots the way the window does, checking the final state, error,
 * progress, snapshot lines and the exact log file. Child and Step build the two kinds of Command.
 * WaitForEnd, WaitForLine and WaitForWindow poll with a kHangMs deadline. Gate holds a step on the
 * worker thread until the test lets it go, so Cancel, Dismiss, a second Start and Poll can be
 * tried while a job is certainly running. Each test gets a fresh TempDir, and its logs go under
 * dir/logs.
 */
#include "task_runner.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>

#include "environment.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;
using task_runner::Command;
using task_runner::Progress;
using task_runner::Runner;
using task_runner::State;
using task_runner::Status;

namespace {

// The hint texts the runner appends after a failed command's error, joined by ". ". The tests
// compare whole strings, so these must match the runner's wording exactly, down to every
// character.
const std::string kClockHint =
    "The computer's clock looks wrong (files seem to come from the future). Set the date, time and time zone "
    "correctly (Windows: Settings > Time & language > Date & time > Sync now), then run this step again.";
const std::string kAntivirusHint =
    "A file the build had just made has disappeared. This is usually the antivirus removing it by mistake: check "
    "Windows Security > Virus & threat protection > Protection history, allow the file, add the game's folder as an "
    "exclusion, then run this step again.";
const std::string kStoreAliasHint =
    "A build step found only Windows' Microsoft Store shortcut for Python, not Python itself. Install Python 3 from "
    "the official Python website (tick \"Add python.exe to PATH\"), or turn off the python.exe and python3.exe "
    "shortcuts in Settings > Apps > Advanced app settings > App execution aliases, then run this step again.";
const std::string kGitHint =
    "Git couldn't start its helper programs (Windows stopped them while they were starting). Restart the PC and run "
    "this step again. If it still fails: pause the antivirus and close overlay or \"game booster\" programs, and in "
    "Windows Security > App & browser control > Exploit protection settings, set \"Force randomization for images "
    "(Mandatory ASLR)\" to Off by default.";

// The helper's path in UTF-8. It serves as argv[0] and also inside the expected "$ " line of the
// log.
std::string Helper() { return WideToUtf8(HelperExe().native()); }

// A command that runs the test helper with these actions.
Command Child(const std::string& label, std::vector<std::string> actions) {
  Command command;
  command.label = label;
  // argv[0] is the helper and the actions follow as separate arguments. No step is set, so the
  // runner starts a process for this command.
  command.argv.push_back(Helper());
  command.argv.insert(command.argv.end(), actions.begin(), actions.end());
  return command;
}

// An in-process command: it has a step and an empty argv. The step may write a message, which
// becomes a log line, and returns whether it succeeded.
Command Step(const std::string& label, std::function<bool(std::string*)> step) {
  Command command;
  command.label = label;
  command.step = std::move(step);
  return command;
}

// Copies the snapshot's lines into a vector, so they compare against vector literals with
// EXPECT_EQ.
std::vector<std::string> Lines(const Status& status) { return {status.lines.begin(), status.lines.end()}; }

// Polls as the window does until the job has ended; returns the last snapshot.
Status WaitForEnd(Runner& runner, Status snapshot = {}, int timeout_ms = kHangMs) {
  // One deadline for the whole wait, so a hung job costs at most kHangMs and not one timeout per
  // poll.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (runner.Running() && std::chrono::steady_clock::now() < end) {
    runner.Poll(snapshot);
    Sleep(5);
  }
  // A job still running at the deadline fails the test here instead of blocking it.
  EXPECT_FALSE(runner.Running()) << "the job still runs: it hangs";
  // Running() can turn false between two polls. This last Poll picks up the final state and the
  // last lines the loop may have missed.
  runner.Poll(snapshot);
  return snapshot;
}

// Polls until the snapshot holds a line that begins with the text.
bool WaitForLine(Runner& runner, Status& snapshot, const std::string& start, int timeout_ms = kHangMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Unlike WaitForEnd, this waits on the deadline alone and reports a timeout only through its
  // result. Callers wrap it in ASSERT_TRUE.
  while (std::chrono::steady_clock::now() < end) {
    runner.Poll(snapshot);
    for (const auto& line : snapshot.lines)
      if (line.compare(0, start.size(), start) == 0) return true;
    Sleep(2);
  }
  return false;
}

// Waits until the helper's window with this title is shown.
bool WaitForWindow(const std::wstring& title, int timeout_ms = kHangMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    // The helper's window class together with the exact title, so windows of other helpers or
    // programs don't count.
    HWND window = FindWindowW(L"TolvarinTestHelper", title.c_str());
    // A window that exists but isn't visible yet doesn't count as shown, because closing requests
    // are only meaningful once it shows.
    if (window && IsWindowVisible(window)) return true;
    Sleep(20);
  }
  return false;
}

// Lets a test hold an in-process step until it has done something from outside. A step that
// is never let go (a failed assertion) goes on by itself after a while.
struct Gate {
  // Set by the held step when it starts. set_value throws on a second call, so each Hold function
  // may run only once.
  std::promise<void> entered;
  std::future<void> entered_future{entered.get_future()};
  std::promise<void> go;
  // Shared so the step can wait on it while the test fulfils go from its own thread.
  std::shared_future<void> go_future{go.get_future().share()};

  std::function<bool(std::string*)> Hold(bool result, std::string message = {}) {
    // The lambda captures this, so the Gate must outlive the job. Tests declare it before the
    // Runner, so the Runner is destroyed first and its job ends before the Gate goes.
    return [this, result, message](std::string* out) {
      entered.set_value();
      // The result is ignored: after kHangMs the step returns anyway, so a test whose assertion
      // failed before go.set_value doesn't hang.
      go_future.wait_for(std::chrono::milliseconds(kHangMs));
      *out = message;
      return result;
    };
  }
  // False when the step didn't start within kHangMs.
  bool WaitEntered() { return entered_future.wait_for(std::chrono::milliseconds(kHangMs)) == std::future_status::ready; }
};

// Fixture: each test gets its own temporary folder. LogPath names a file under a logs folder that
// isn't created in advance, so the runner must make it.
class TaskRunnerTest : public ::testing::Test {
 protected:
  fs::path LogPath(const std::string& name = "job.log") { return dir / "logs" / name; }
  std::string LogText(const std::string& name = "job.log") { return ReadFileBytes(LogPath(name)); }

  TempDir dir;
};

// With an empty command list, the job is Done at once with progress 1.0. Its only line is "==
// Done.", logged with CRLF, and the callback runs exactly once with true.
TEST_F(TaskRunnerTest, EmptyJobIsDoneAtOnce) {
  Runner runner;
  std::atomic<int> calls{0};
  std::atomic<bool> result{false};
  ASSERT_TRUE(runner.Start("Nothing", {}, LogPath(), [&](bool ok) {
    ++calls;
    result = ok;
  }));
  const Status status = WaitForEnd(runner);
  EXPECT_EQ(status.state, State::Done);
  EXPECT_EQ(status.title, "Nothing");
  EXPECT_EQ(status.progress, 1.0);
  EXPECT_FALSE(status.stoppable);
  EXPECT_EQ(status.log, LogPath());
  EXPECT_EQ(Lines(status), std::vector<std::string>{"== Done."});
  EXPECT_EQ(LogText(), "== Done.\r\n");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(result);
}

TEST_F(TaskRunnerTest, StepsAndChildrenMixedWriteTheExactLog) {
  // The expected line below pastes Helper() unquoted, which would be wrong for a path with a
  // blank.
  ASSERT_EQ(Helper().find(' '), std::string::npos) << "the expected \"$ \" line assumes a path without blanks";
  // A stand-in whose output needs bytes that a command line can't carry well.
  MakeStandIn(dir.path(), "tool", "* => out \"50%\r75%\r100%\" outcrlf a outraw b");

  // The log from the callback: complete before the final state is published.
  std::string log_in_callback;
  // Atomic because the callback runs on the runner's worker thread while the test reads it.
  std::atomic<bool> callback_done{false};
  std::vector<Command> commands;
  commands.push_back(Step("Preparing", [](std::string* message) {
    *message = "ready";
    return true;
  }));
  // Per the expected log: "C:\My Folder" is quoted for its blank, a"b stays bare, the empty
  // argument leaves two blanks in a row, and stderr lines enter the log like stdout.
  commands.push_back(Child("Saying", {"out", "C:\\My Folder", "out", "a\"b", "out", "", "err", "to stderr"}));
  commands.push_back(Step("Quiet step", [](std::string*) { return true; }));
  Command tool;
  tool.label = "Tool";
  // A plain command, neither Child nor Step. The expected log shows bare carriage returns inside a
  // line dropped ("50%75%100%"), and a last line without a line feed still logged ("b").
  tool.argv = {WideToUtf8((dir / L"tool.exe").native()), "x"};
  commands.push_back(tool);

  Runner runner;
  ASSERT_TRUE(runner.Start("Mixed", commands, LogPath(), [&](bool ok) {
    // If the runner published Done before this callback returned, WaitForEnd could return while
    // callback_done is still false. The sleep makes that order visible.
    Sleep(200);  // the owner must not see the end before this returns
    log_in_callback = LogText();
    callback_done = ok;
  }));
  const Status status = WaitForEnd(runner);
  EXPECT_TRUE(callback_done);

  const std::string expected =
      "== Preparing\r\n"
      "ready\r\n"
      "== Saying\r\n"
      "$ " + Helper() + " out \"C:\\My Folder\" out a\"b out  err \"to stderr\"\r\n"
      "C:\\My Folder\r\n"
      "a\"b\r\n"
      "\r\n"
      "to stderr\r\n"
      "== Quiet step\r\n"
      "== Tool\r\n"
      "$ " + tool.argv[0] + " x\r\n"
      "50%75%100%\r\n"
      "a\r\n"
      "b\r\n"
      "== Done.\r\n";
  EXPECT_EQ(LogText(), expected);
  // The log read inside the callback already ends with "== Done.", so the file is complete before
  // the callback is called.
  EXPECT_EQ(log_in_callback, expected);

  std::vector<std::string> expected_lines;
  // The memory buffer holds the same lines as the file, with no CRLF, because none were dropped
  // here.
  for (const auto& line : SplitLines(expected)) expected_lines.push_back(line);
  EXPECT_EQ(Lines(status), expected_lines);
  EXPECT_EQ(status.state, State::Done);
  // The label stays at the last command, and detail stays empty, because no command reads
  // progress.
  EXPECT_EQ(status.label, "Tool");
  EXPECT_EQ(status.progress, 1.0);
  EXPECT_EQ(status.detail, "");
  EXPECT_EQ(status.error, "");
}

TEST_F(TaskRunnerTest, LogFileIsTruncatedAndItsFolderMade) {
  // 5000 bytes of old content, which must be replaced, not appended to.
  fs::create_directories(LogPath().parent_path());
  WriteFileBytes(LogPath(), std::string(5000, 'o'));
  Runner runner;
  ASSERT_TRUE(runner.Start("Again", {Step("One", [](std::string*) { return true; })}, LogPath()));
  WaitForEnd(runner);
  EXPECT_EQ(LogText(), "== One\r\n== Done.\r\n");

  // Three missing folder levels, all of which the runner must create.
  const fs::path deep = dir / "a" / "b" / "c.log";
  ASSERT_TRUE(runner.Start("Deep", {}, deep));
  WaitForEnd(runner);
  EXPECT_EQ(ReadFileBytes(deep), "== Done.\r\n");
}

TEST_F(TaskRunnerTest, JobRunsWithoutALogFileWhenItCannotBeMade) {
  // A file stands where the log's folder should be.
  WriteFileBytes(dir / "blocked", "x");
  Runner runner;
  // Creating the log's folder fails, yet Start still succeeds and the job runs with its lines in
  // memory only.
  ASSERT_TRUE(runner.Start("No file", {Child("Say", {"out", "hi"})}, dir / "blocked" / "job.log"));
  const Status status = WaitForEnd(runner);
  EXPECT_EQ(status.state, State::Done);
  // Four lines: "== Say", the "$ " line, "hi" and "== Done.".
  ASSERT_EQ(status.lines.size(), 4u);
  EXPECT_EQ(status.lines[2], "hi");
}

// One way a child's output moves progress. expected feeds Command::expected_lines, and progress
// and detail are the values the failed job must end with.
struct ProgressCase {
  const char* name;
  Progress kind;
  std::string prefix;
  int32_t expected;
  std::vector<std::string> actions;  // the helper's actions before it exits with 3
  bool step_before;                  // a step runs first, so the child is command 2 of 2
  double progress;
  std::string detail;
};

// gtest prints the case by its name in failure messages instead of dumping its bytes.
void PrintTo(const ProgressCase& c, std::ostream* out) { *out << c.name; }

class ProgressTest : public TaskRunnerTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressTest, OutputLinesMoveProgress) {
  const ProgressCase& c = GetParam();
  std::vector<Command> commands;
  if (c.step_before) commands.push_back(Step("First", [](std::string*) { return true; }));
  std::vector<std::string> actions = c.actions;
  // Exit 3 makes every case fail, so these cases also check that a failed job keeps its last
  // command's progress and detail.
  actions.insert(actions.end(), {"exit", "3"});
  Command child = Child("Build", actions);
  child.progress = c.kind;
  child.line_prefix = c.prefix;
  child.expected_lines = c.expected;
  commands.push_back(child);

  Runner runner;
  ASSERT_TRUE(runner.Start("Progress", commands, LogPath()));
  // A failed job keeps the progress and detail of its last command.
  const Status status = WaitForEnd(runner);
  EXPECT_EQ(status.state, State::Failed);
  EXPECT_DOUBLE_EQ(status.progress, c.progress);
  EXPECT_EQ(status.detail, c.detail);
}

// Worked values: "[12/40]" gives 12/40 = 0.3 with detail "12 / 40". As the second of two commands,
// it gives (1 + 0.3) / 2 = 0.65. "[50/40]" isn't capped and gives 1.25. "[ 7/ 8" gives 0.875. Zero
// totals, words and negatives leave 12/40 in place.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ProgressTest,
    ::testing::Values(
        ProgressCase{"BracketsLine", Progress::Brackets, "", 0, {"out", "[12/40] Building CXX object"}, false, 0.3,
                     "12 / 40"},
        ProgressCase{"BracketsIgnoresZeroTotalWordsAndNegatives",
                     Progress::Brackets,
                     "",
                     0,
                     {"out", "[12/40] a", "out", "[3/0]", "out", "[ok]", "out", "[-2/5] b", "out", "[1/]", "out", "[1/2"},
                     false,
                     0.3,
                     "12 / 40"},
        ProgressCase{"BracketsPastTheEnd", Progress::Brackets, "", 0, {"out", "[50/40] c"}, false, 1.25, "50 / 40"},
        ProgressCase{"BracketsBlanksAndNoClosing", Progress::Brackets, "", 0, {"out", "[ 7/ 8"}, false, 0.875,
                     "7 / 8"},
        ProgressCase{"BracketsOfTheSecondCommand", Progress::Brackets, "", 0, {"out", "[12/40] d"}, true, 0.65,
                     "12 / 40"},
        ProgressCase{"PrefixCountCapsTheFraction",
                     Progress::PrefixCount,
                     "x ",
                     2,
                     {"out", "x a", "out", "y", "out", "x", "out", "x b", "out", "x c"},
                     false,
                     1.0,
                     "3 / 2"},
        ProgressCase{"PrefixCountSkipsALastLineWithoutLineFeed",
                     Progress::PrefixCount,
                     "x ",
                     4,
                     {"out", "x a", "outraw", "x b"},
                     false,
                     0.25,
                     "1 / 4"},
        ProgressCase{"PrefixCountOffWithoutExpectedLines", Progress::PrefixCount, "x ", 0, {"out", "x a"}, false, 0.0,
                     ""},
        ProgressCase{"NoneReadsNothing", Progress::None, "", 0, {"out", "[1/2] e"}, false, 0.0, ""}),
    [](const ::testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.name); });

struct HintCase {
  const char* name;
  std::vector<std::string> actions;
  std::string error;
};

void PrintTo(const HintCase& c, std::ostream* out) { *out << c.name; }

class HintTest : public TaskRunnerTest, public ::testing::WithParamInterface<HintCase> {};

// The hint follows the command's error after ". ", and the log's last line repeats the whole error
// after "== Failed: ".
TEST_P(HintTest, KnownFailureCausesAddAHint) {
  const HintCase& c = GetParam();
  Runner runner;
  ASSERT_TRUE(runner.Start("Hints", {Child("Build", c.actions)}, LogPath()));
  const Status status = WaitForEnd(runner);
  EXPECT_EQ(status.error, c.error);
  EXPECT_EQ(status.lines.back(), "== Failed: " + c.error);
}

// The error text of a command labelled Build that exits with 2.
const std::string kExit2 = "Build failed (exit code 2)";

// FirstTriggerOfALineWins shows that the clock trigger is checked before the git one, even when
// the git text comes earlier in the line. FirstLineWins shows that across lines, the earliest
// matching line's hint is kept. A fault exit keeps the hint as well.
INSTANTIATE_TEST_SUITE_P(
    Triggers, HintTest,
    ::testing::Values(
        HintCase{"Clock", {"out", "make: x is still dirty after 3 tries", "exit", "2"}, kExit2 + ". " + kClockHint},
        HintCase{"Antivirus",
                 {"out", "CMake Error: file INSTALL cannot find \"a.lib\"", "exit", "2"},
                 kExit2 + ". " + kAntivirusHint},
        HintCase{"StoreAlias",
                 {"err", "Python was not found; run without arguments to install from the Microsoft Store, or x",
                  "exit", "2"},
                 kExit2 + ". " + kStoreAliasHint},
        HintCase{"GitDofork", {"out", "0 [main] git 12 dofork: child -1 - x", "exit", "2"}, kExit2 + ". " + kGitHint},
        HintCase{"GitStatus", {"out", "error 0xC0000142 at start", "exit", "2"}, kExit2 + ". " + kGitHint},
        HintCase{"GitFork", {"out", "fork: Resource temporarily unavailable", "exit", "2"}, kExit2 + ". " + kGitHint},
        HintCase{"FirstTriggerOfALineWins",
                 {"out", "dofork: child and still dirty after", "exit", "2"},
                 kExit2 + ". " + kClockHint},
        HintCase{"FirstLineWins",
                 {"out", "dofork: child", "out", "still dirty after", "exit", "2"},
                 kExit2 + ". " + kGitHint},
        HintCase{"LastLineWithoutLineFeedIsNotTested", {"outraw", "still dirty after", "exit", "2"}, kExit2},
        HintCase{"FaultKeepsTheHint",
                 {"out", "still dirty after", "exit", "0xC0000409"},
                 "Build: stopped (0xC0000409 (fail fast / stack buffer overrun)). " + kClockHint}),
    [](const ::testing::TestParamInfo<HintCase>& info) { return std::string(info.param.name); });

// A command can match a trigger and still exit 0: the hint is discarded, and the job ends Done
// without an error.
TEST_F(TaskRunnerTest, HintOfACommandThatSucceedsIsDropped) {
  Runner runner;
  ASSERT_TRUE(runner.Start("Hints", {Child("Build", {"out", "still dirty after"})}, LogPath()));
  const Status status = WaitForEnd(runner);
  EXPECT_EQ(status.state, State::Done);
  EXPECT_EQ(status.error, "");
}

struct ExitCase {
  const char* name;
  std::string code;
  std::vector<int32_t> ok_codes;
  // Together with code, this gives the full verdict: Done with an empty error, or Failed with this
  // exact text.
  std::string error;  // empty: the command succeeds
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

class ExitCodeTest : public TaskRunnerTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitCodeTest, ExitCodesDecideTheVerdict) {
  const ExitCase& c = GetParam();
  Command child = Child("Install", {"exit", c.code});
  child.ok_exit_codes = c.ok_codes;
  std::atomic<bool> followed{false};
  // Runs only when the command succeeded. The test checks it against the expected verdict.
  child.follow_up = [&] {
    followed = true;
    return std::vector<Command>{};
  };
  Runner runner;
  ASSERT_TRUE(runner.Start("Exit", {child}, LogPath()));
  const Status status = WaitForEnd(runner);
  EXPECT_EQ(status.state, c.error.empty() ? State::Done : State::Failed);
  EXPECT_EQ(status.error, c.error);
  EXPECT_EQ(followed, c.error.empty());
}

// Codes in ok_codes count as success. 0xC000013A is an ordinary exit code, shown as its signed
// 32-bit value, and it succeeds only when listed. The codes worded as "stopped (...)" fail even
// when listed.
INSTANTIATE_TEST_SUITE_P(
    Codes, ExitCodeTest,
    ::testing::Values(ExitCase{"Zero", "0", {}, ""}, ExitCase{"Listed", "3010", {static_cast<int32_t>(0x8A15002Bu), 3010}, ""},
                      ExitCase{"NotListed", "3", {3010}, "Install failed (exit code 3)"},
                      ExitCase{"ControlCIsAnExitCode", "0xC000013A", {}, "Install failed (exit code -1073741510)"},
                      ExitCase{"ControlCListed", "0xC000013A", {-1073741510}, ""},
                      ExitCase{"FaultWhateverTheList", "0xC0000409", {static_cast<int32_t>(0xC0000409)},
                               "Install: stopped (0xC0000409 (fail fast / stack buffer overrun))"},
                      ExitCase{"UnnamedFault", "0xC0000017", {}, "Install: stopped (0xC0000017 (a fault))"}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

TEST_F(TaskRunnerTest, ProgramThatCannotStartFailsTheJob) {
  struct Case {
    std::vector<std::string> argv;
    std::string shown;
    std::string error;
  };
  // An unknown program is shown by name. An empty argv shows "$ " and "?" in the error.
  const Case cases[] = {
      {{"no-such-program-xyz", "--flag"}, "$ no-such-program-xyz --flag",
       "Couldn't find no-such-program-xyz (is it installed?)"},
      {{}, "$ ", "Couldn't find ? (is it installed?)"},
  };
  for (const auto& c : cases) {
    Command command;
    command.label = "Fetch";
    command.argv = c.argv;
    Runner runner;
    // "Never" must not start: the log ends with the failure, with no heading for the second
    // command.
    ASSERT_TRUE(runner.Start("Start", {command, Child("Never", {"out", "x"})}, LogPath()));
    const Status status = WaitForEnd(runner);
    EXPECT_EQ(status.state, State::Failed);
    EXPECT_EQ(status.error, c.error);
    EXPECT_EQ(LogText(), "== Fetch\r\n" + c.shown + "\r\n== Failed: " + c.error + "\r\n");
  }
}

TEST_F(TaskRunnerTest, FailedStepsWordTheirError) {
  Runner runner;
  // A step that fails without a message gets "LABEL failed" as its error.
  ASSERT_TRUE(runner.Start("Steps", {Step("Unpack", [](std::string*) { return false; })}, LogPath()));
  Status status = WaitForEnd(runner);
  EXPECT_EQ(status.state, State::Failed);
  EXPECT_EQ(status.error, "Unpack failed");
  EXPECT_EQ(LogText(), "== Unpack\r\n== Failed: Unpack failed\r\n");

  ASSERT_TRUE(runner.Start("Steps",
                           {Step("Unpack",
                                 [](std::string* message) {
                                   *message = "disk full\nsecond line";
                                   return false;
                                 })},
                           LogPath()));
  // The same snapshot is passed on, so Poll must replace the first job's lines instead of adding
  // to them.
  status = WaitForEnd(runner, status);
  EXPECT_EQ(status.error, "disk full\nsecond line");
  // A message with a line break is one entry of the buffer.
  EXPECT_EQ(Lines(status), (std::vector<std::string>{"== Unpack", "disk full\nsecond line",
                                                     "== Failed: disk full\nsecond line"}));
}

TEST_F(TaskRunnerTest, FollowUpsRunInPlaceAndNotAfterFailure) {
  // Not synchronised: the worker writes it, and the test reads it only after WaitForEnd.
  std::vector<std::string> order;  // written on the worker only, read after the end
  auto note = [&order](const std::string& name) {
    return Step(name, [&order, name](std::string*) {
      order.push_back(name);
      return true;
    });
  };
  // Follow-ups run right after their command and before the rest of the list, depth first: A, then
  // A1 with its own A1a, then A2, and only then B.
  Command a = note("A");
  a.follow_up = [&] {
    Command a1 = note("A1");
    a1.follow_up = [&] { return std::vector<Command>{note("A1a")}; };
    return std::vector<Command>{a1, note("A2")};
  };
  Runner runner;
  ASSERT_TRUE(runner.Start("Follow", {a, note("B")}, LogPath()));
  Status status = WaitForEnd(runner);
  EXPECT_EQ(status.state, State::Done);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "A1", "A1a", "A2", "B"}));

  // A child's follow-up runs too; a failed command's follow-up never does.
  std::atomic<bool> called{false};
  Command child = Child("Child", {"exit", "0"});
  child.follow_up = [&] { return std::vector<Command>{note("After child")}; };
  // Exit 4 fails the job, so Failing's follow-up and C never run, while Child's follow-up has
  // already run.
  Command failing = Child("Failing", {"exit", "4"});
  failing.follow_up = [&] {
    called = true;
    return std::vector<Command>{};
  };
  order.clear();
  ASSERT_TRUE(runner.Start("Follow", {child, failing, note("C")}, LogPath()));
  status = WaitForEnd(runner, status);
  EXPECT_EQ(status.state, State::Failed);
  EXPECT_EQ(status.error, "Failing failed (exit code 4)");
  EXPECT_FALSE(called);
  EXPECT_EQ(order, std::vector<std::string>{"After child"});
}

// Each command's start shows that command alone: its label, progress at its place in the job,
// no detail of the command before it. A Dismiss while it runs changes nothing at all.
TEST_F(TaskRunnerTest, CommandStartResetsDetailAndProgress) {
  Gate gate;
  Runner runner;
  Command build = Child("Build", {"out", "[12/40] x"});
  build.progress = Progress::Brackets;
  ASSERT_TRUE(runner.Start("Job", {build, Step("Hold", gate.Hold(true))}, LogPath()));
  ASSERT_TRUE(gate.WaitEntered());
  Status status;
  // Poll returns true when the snapshot changed. Progress is 0.5 because Hold starts as command 2
  // of 2, and the [12/40] detail of Build is cleared.
  ASSERT_TRUE(runner.Poll(status));
  EXPECT_EQ(status.label, "Hold");
  EXPECT_DOUBLE_EQ(status.progress, 0.5);
  EXPECT_EQ(status.detail, "");
  EXPECT_FALSE(status.stoppable);
  // While a job runs, Dismiss changes nothing, so the next Poll reports no change.
  runner.Dismiss();
  EXPECT_FALSE(runner.Poll(status));
  gate.go.set_value();
  EXPECT_EQ(WaitForEnd(runner, status).state, State::Done);
}

// Work that throws fails its command like any failure, instead of ending the launcher.
TEST_F(TaskRunnerTest, ThrowingStepOrFollowUpFailsTheJob) {
  {
    Runner runner;
    std::atomic<int> result{-1};
    // The exception's what() follows "Unpack failed: ". The job stops before "Never", and the
    // callback gets false.
    ASSERT_TRUE(runner.Start("Job",
                             {Step("Unpack", [](std::string*) -> bool { throw std::runtime_error("disk full"); }),
                              Step("Never", [](std::string*) { return true; })},
                             LogPath(), [&](bool ok) { result = ok; }));
    Status status = WaitForEnd(runner);
    EXPECT_EQ(status.state, State::Failed);
    EXPECT_EQ(status.error, "Unpack failed: disk full");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Lines(status), (std::vector<std::string>{"== Unpack", "Unpack failed: disk full",
                                                       "== Failed: Unpack failed: disk full"}));
  }
  {
    Runner runner;
    Command plan = Step("Plan", [](std::string*) { return true; });
    // An exception thrown by a follow-up fails the command that owns it, not a later one.
    plan.follow_up = []() -> std::vector<Command> { throw std::runtime_error("bad list"); };
    ASSERT_TRUE(runner.Start("Job", {plan, Step("Never", [](std::string*) { return true; })}, LogPath()));
    Status status = WaitForEnd(runner);
    EXPECT_EQ(status.state, State::Failed);
    EXPECT_EQ(status.error, "Plan failed: bad list");
    EXPECT_EQ(Lines(status).back(), "== Failed: Plan failed: bad list");
  }
}

TEST_F(TaskRunnerTest, SecondStartAndDismissWaitForTheEnd) {
  Gate gate;
  Runner runner;
  ASSERT_TRUE(runner.Start("First", {Step("Hold", gate.Hold(true, "held"))}, LogPath()));
  ASSERT_TRUE(gate.WaitEntered());
  std::atomic<bool> second_called{false};
  // Refused while the first job runs: its callback is never called, and its log is never created.
  EXPECT_FALSE(runner.Start("Second", {Step("Other", [](std::string*) { return true; })}, LogPath("other.log"),
                            [&](bool) { second_called = true; }));
  runner.Dismiss();
  Status status;
  ASSERT_TRUE(runner.Poll(status));
  EXPECT_EQ(status.state, State::Running);
  EXPECT_EQ(status.title, "First");
  EXPECT_FALSE(status.stoppable);  // an in-process step runs
  // Neither the refused Start nor the Dismiss produced a change, so a second Poll reports none.
  EXPECT_FALSE(runner.Poll(status));
  gate.go.set_value();

  status = WaitForEnd(runner, status);
  EXPECT_EQ(status.state, State::Done);
  EXPECT_EQ(Lines(status), (std::vector<std::string>{"== Hold", "held", "== Done."}));
  EXPECT_FALSE(second_called);
  EXPECT_FALSE(fs::exists(LogPath("other.log")));

  const uint64_t revision = status.revision;
  // After the end, Dismiss returns to Idle with a higher revision and keeps the title and lines of
  // the job.
  runner.Dismiss();
  ASSERT_TRUE(runner.Poll(status));
  EXPECT_EQ(status.state, State::Idle);
  EXPECT_GT(status.revision, revision);
  EXPECT_EQ(status.title, "First");
  EXPECT_EQ(Lines(status), (std::vector<std::string>{"== Hold", "held", "== Done."}));
}

TEST_F(TaskRunnerTest, ManyLinesKeepTheLastInMemoryAndAllInTheFile) {
  // 1 heading + 1 command line + 19998 output lines + the final line: 20001 lines.
  Runner runner;
  // 19998 helper output lines make the job's total 20001, one more than the buffer holds.
  ASSERT_TRUE(runner.Start("Lines", {Child("Print", {"lines", "19998", "L"})}, LogPath()));
  const Status fresh = WaitForEnd(runner);
  // dropped is 1 and the size is kMaxLines, so the buffer holds 20000 lines, and only the "==
  // Print" heading was dropped.
  ASSERT_EQ(fresh.lines.size(), task_runner::kMaxLines);
  EXPECT_EQ(fresh.dropped, 1u);
  EXPECT_EQ(fresh.lines.front().substr(0, 2), "$ ");
  EXPECT_EQ(fresh.lines[1], "L1");
  EXPECT_EQ(fresh.lines[task_runner::kMaxLines - 2], "L19998");
  EXPECT_EQ(fresh.lines.back(), "== Done.");
  const std::vector<std::string> file = SplitLines(LogText());
  ASSERT_EQ(file.size(), 20001u);
  EXPECT_EQ(file.front(), "== Print");
  // The file keeps every line. From its second line on, it equals the memory buffer.
  EXPECT_TRUE(std::equal(fresh.lines.begin(), fresh.lines.end(), file.begin() + 1));
}

TEST_F(TaskRunnerTest, PollingWhileLinesAreDroppedYieldsTheSameSnapshot) {
  // Polling all along, as the window does, gives the same lines as one copy at the end.
  Runner runner;
  ASSERT_TRUE(runner.Start("Lines", {Child("Print", {"lines", "60000", "line "})}, LogPath()));
  Status polled;
  int changes = 0;
  // Busy polling without sleep, to meet the buffer while it is dropping lines as often as
  // possible.
  while (runner.Running()) {
    if (runner.Poll(polled)) {
      ++changes;
      ASSERT_LE(polled.lines.size(), task_runner::kMaxLines);
      // The first line is the job's line number dropped + 1: heading, command line, output.
      if (polled.dropped >= 2) {
        // Job line k holds output line k − 2, so the first kept line, job line dropped + 1, must
        // be "line " + (dropped − 1).
        ASSERT_EQ(polled.lines.front(), "line " + std::to_string(polled.dropped - 1)) << "after poll " << changes;
      }
    }
  }
  runner.Poll(polled);
  Status fresh;
  // A fresh, empty Status always differs from a finished job, so this Poll copies the buffer whole
  // for comparison.
  ASSERT_TRUE(runner.Poll(fresh));
  ASSERT_EQ(fresh.state, State::Done) << fresh.error;
  EXPECT_EQ(polled.dropped, fresh.dropped);
  EXPECT_EQ(polled.revision, fresh.revision);
  EXPECT_TRUE(polled.lines == fresh.lines);
  EXPECT_EQ(fresh.lines.front(), "line 40002");
  EXPECT_GT(changes, 1);
}

TEST_F(TaskRunnerTest, PollTellsTwoJobsApart) {
  // Two jobs of the same shape and log path, each reaching its end in as many changes: the
  // second job's end must not pass for the first's.
  Gate gate;
  Runner runner;
  ASSERT_TRUE(runner.Start("Job", {Step("Work", [](std::string*) { return true; })}, LogPath()));
  Status status = WaitForEnd(runner);
  ASSERT_EQ(status.state, State::Done);

  const uint64_t first_revision = status.revision;
  // The second job has the same title, shape and log path as the first, and ends in as many
  // changes. Only a higher revision marks it as new.
  ASSERT_TRUE(runner.Start("Job", {Step("Work", [](std::string*) { return false; })}, LogPath()));
  while (runner.Running()) Sleep(1);  // no poll in between
  ASSERT_TRUE(runner.Poll(status));
  EXPECT_GT(status.revision, first_revision);
  EXPECT_EQ(status.state, State::Failed);
  EXPECT_EQ(Lines(status), (std::vector<std::string>{"== Work", "== Failed: Work failed"}));

  // A new job on the same log path whose buffer already holds more lines than the snapshot:
  // its own lines alone, never the old job's followed by the rest of the new one's.
  ASSERT_TRUE(runner.Start("Job",
                           {Step("A",
                                 [](std::string* message) {
                                   *message = "one";
                                   return true;
                                 }),
                            Step("B", gate.Hold(true))},
                           LogPath()));
  ASSERT_TRUE(gate.WaitEntered());
  ASSERT_TRUE(runner.Poll(status));
  EXPECT_EQ(status.state, State::Running);
  EXPECT_EQ(status.error, "");
  EXPECT_EQ(Lines(status), (std::vector<std::string>{"== A", "one", "== B"}));
  gate.go.set_value();
  status = WaitForEnd(runner, status);
  EXPECT_EQ(Lines(status), (std::vector<std::string>{"== A", "one", "== B", "== Done."}));

  // A snapshot of another runner's job is replaced whole as well.
  Runner other;
  // A snapshot filled from one Runner, then polled from another, gets the other's lines alone.
  ASSERT_TRUE(other.Start("Job", {Step("Z", [](std::string*) { return true; })}, LogPath()));
  status = WaitForEnd(other, status);
  EXPECT_EQ(Lines(status), (std::vector<std::string>{"== Z", "== Done."}));
}

TEST_F(TaskRunnerTest, CancelDuringTheLastCommandThatSucceedsIsDone) {
  Runner runner;
  std::atomic<int> result{-1};
  // A child with a visible window is asked to close on Cancel, not killed.
  ASSERT_TRUE(runner.Start("Cancel", {Child("Window", {"window", "tolvarin last command"})}, LogPath(),
                           [&](bool ok) { result = ok; }));
  ASSERT_TRUE(WaitForWindow(L"tolvarin last command"));
  runner.Cancel();  // the window closes when asked, and the helper ends with 0
  const Status status = WaitForEnd(runner);
  EXPECT_EQ(status.state, State::Done);
  EXPECT_EQ(status.lines.back(), "== Done.");
  // A cancel during the last command, which then exits with 0, leaves nothing to skip, so the job
  // counts as Done and the callback gets true.
  EXPECT_EQ(result, 1);
}

TEST_F(TaskRunnerTest, CancelDuringAStepStopsAfterIt) {
  Gate gate;
  std::atomic<bool> followed{false};
  Command hold = Step("Hold", gate.Hold(true, "finished anyway"));
  hold.follow_up = [&] {
    followed = true;
    return std::vector<Command>{};
  };
  Runner runner;
  std::atomic<int> result{-1};
  // Next must not start after the cancel.
  ASSERT_TRUE(runner.Start("Cancel", {hold, Child("Next", {"out", "x"})}, LogPath(), [&](bool ok) { result = ok; }));
  ASSERT_TRUE(gate.WaitEntered());
  // Cancel during an in-process step only takes effect after the step returns: its message is
  // still logged, its follow-up is skipped, and the job ends Cancelled with an empty error.
  runner.Cancel();
  gate.go.set_value();
  const Status status = WaitForEnd(runner);
  EXPECT_EQ(status.state, State::Cancelled);
  EXPECT_EQ(status.error, "");
  EXPECT_FALSE(followed);
  EXPECT_EQ(LogText(), "== Hold\r\nfinished anyway\r\n== Cancelled.\r\n");
  EXPECT_EQ(result, 0);
}

TEST_F(TaskRunnerTest, FailureWithACancelPendingIsCancelledWithItsError) {
  Gate gate;
  Runner runner;
  // A failing step under a pending cancel ends Cancelled, yet keeps its own error text.
  ASSERT_TRUE(runner.Start("Cancel", {Step("Hold", gate.Hold(false, "broke"))}, LogPath()));
  ASSERT_TRUE(gate.WaitEntered());
  runner.Cancel();
  gate.go.set_value();
  Status status = WaitForEnd(runner);
  EXPECT_EQ(status.state, State::Cancelled);
  EXPECT_EQ(status.error, "broke");
  EXPECT_EQ(LogText(), "== Hold\r\nbroke\r\n== Cancelled.\r\n");

  // A child without a window is killed at once and fails with exit code 1.
  ASSERT_TRUE(runner.Start("Cancel", {Child("Sleep", {"out", "sleeping", "sleep", "60000"}), Child("Next", {})},
                           LogPath()));
  // Once the helper's "sleeping" line shows, the process is the current command, which makes the
  // job stoppable.
  ASSERT_TRUE(WaitForLine(runner, status, "sleeping"));
  EXPECT_TRUE(status.stoppable);
  // The child has no window to close, so it is killed at once, and exit code 1 gives the error
  // below.
  runner.Cancel();
  status = WaitForEnd(runner, status);
  EXPECT_EQ(status.state, State::Cancelled);
  EXPECT_EQ(status.error, "Sleep failed (exit code 1)");
  EXPECT_FALSE(status.stoppable);
  EXPECT_EQ(status.lines.back(), "== Cancelled.");
}

TEST_F(TaskRunnerTest, ChildThatIgnoresCloseIsKilledAfterFiveSeconds) {
  Runner runner;
  const fs::path pid_file = dir / "pid.txt";
  ASSERT_TRUE(runner.Start("Stubborn",
                           {Child("Stubborn", {"pid-to", WideToUtf8(pid_file.native()), "stubborn-window",
                                               "tolvarin stubborn"})},
                           LogPath()));
  // The helper writes its pid to a file, so the test can check the process itself.
  ASSERT_TRUE(WaitForWindow(L"tolvarin stubborn"));
  const unsigned long pid = std::stoul(WaitForFile(pid_file));
  const auto cancelled = std::chrono::steady_clock::now();
  runner.Cancel();
  // Two seconds after Cancel, the child has ignored the close request and must still run.
  Sleep(2000);
  EXPECT_TRUE(runner.Running());  // asked to close, and it did not
  EXPECT_TRUE(ProcessAlive(pid));
  const Status status = WaitForEnd(runner, {});
  const auto waited = std::chrono::steady_clock::now() - cancelled;
  // The kill comes about five seconds after the cancel. 4500 ms leaves room for timer slack.
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  EXPECT_EQ(status.state, State::Cancelled);
  EXPECT_EQ(status.error, "Stubborn failed (exit code 1)");
  EXPECT_FALSE(ProcessAlive(pid));
}

TEST_F(TaskRunnerTest, CancelWhileTheChildStartsStillEndsIt) {
  // A long PATH to search keeps the child's start busy after its "$ " line, so the cancel
  // most likely comes before the child is the runner's current one. However it meets the
  // start, a child that ignores being asked to close cannot keep the job running.
  auto env = std::make_shared<std::map<std::string, std::string>>();
  // 1000 missing folders ahead of the helper's folder make the search for "testhelper" slow, so
  // Cancel likely comes while the process is being created.
  std::string path;
  for (int i = 0; i < 1000; ++i) path += "C:\\no-such-folder\\" + std::to_string(i) + ";";
  path += WideToUtf8(HelperExe().parent_path().native());
  (*env)["PATH"] = path;
  (*env)["SystemRoot"] = GetEnvUtf8("SystemRoot");
  Command command;
  command.label = "Stubborn";
  // A bare name, found only through the PATH in env.
  command.argv = {"testhelper", "stubborn-window", "tolvarin starting"};
  command.env = env;

  Runner runner;
  Status status;
  ASSERT_TRUE(runner.Start("Race", {command}, LogPath()));
  ASSERT_TRUE(WaitForLine(runner, status, "$ "));
  runner.Cancel();
  status = WaitForEnd(runner, status);
  EXPECT_EQ(status.state, State::Cancelled);
  // Whatever the timing, the child that ignores close requests is killed, so the job ends instead
  // of hanging.
  EXPECT_EQ(status.error, "Stubborn failed (exit code 1)");
}

TEST_F(TaskRunnerTest, DestroyingTheRunnerEndsTheJobFirst) {
  auto runner = std::make_unique<Runner>();
  std::atomic<int> result{-1};
  const fs::path pid_file = dir / "pid.txt";
  ASSERT_TRUE(runner->Start("Destroy",
                            {Child("Sleep", {"pid-to", WideToUtf8(pid_file.native()), "sleep", "60000"}),
                             Child("Next", {"out", "x"})},
                            LogPath(), [&](bool ok) {
                              // The destructor must wait for the callback: result is set only
                              // after this sleep, yet it is checked right after reset().
                              Sleep(100);
                              result = ok;
                            }));
  const unsigned long pid = std::stoul(WaitForFile(pid_file));
  // Destroying the runner mid-job cancels it, kills the sleeping child, skips Next, and returns
  // only after the job has ended.
  runner.reset();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(ProcessAlive(pid));
  const std::vector<std::string> log = SplitLines(LogText());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "== Cancelled.");
}

// Each window child closes at once, so each cancel leaves a kill due about five seconds later.
// Neither the reused runner's new child nor anything of the destroyed runner may be hit by it.
TEST_F(TaskRunnerTest, LateDelayedKillsTouchNothing) {
  // Two cancels whose children close within the 5 seconds, so each leaves a delayed kill
  // behind: one runner goes on with a new job, the other is destroyed.
  Runner runner;
  ASSERT_TRUE(runner.Start("First", {Child("Window", {"window", "tolvarin late 1"})}, LogPath()));
  auto gone = std::make_unique<Runner>();
  ASSERT_TRUE(gone->Start("Gone", {Child("Window", {"window", "tolvarin late 2"})}, LogPath("gone.log")));
  ASSERT_TRUE(WaitForWindow(L"tolvarin late 1"));
  ASSERT_TRUE(WaitForWindow(L"tolvarin late 2"));
  runner.Cancel();
  gone->Cancel();
  Status status = WaitForEnd(runner, {});
  ASSERT_EQ(status.state, State::Done);
  gone.reset();

  // The new job's child runs past the moment the old kills wake.
  const fs::path pid_file = dir / "pid.txt";
  // The 6500 ms sleep outlasts the five seconds, so a stale kill would end this child before it
  // prints "woke".
  ASSERT_TRUE(runner.Start("Second",
                           {Child("Sleep", {"pid-to", WideToUtf8(pid_file.native()), "sleep", "6500", "out", "woke"})},
                           LogPath()));
  status = WaitForEnd(runner, status);
  EXPECT_EQ(status.state, State::Done);
  // "woke" comes just before "== Done.", so the child lived to finish.
  EXPECT_EQ(status.lines[status.lines.size() - 2], "woke");
}

TEST_F(TaskRunnerTest, ChildGetsItsWorkingFolderAndEnvironment) {
  const fs::path work = dir / "work";
  fs::create_directories(work);
  auto env = std::make_shared<std::map<std::string, std::string>>();
  (*env)["TOLVARIN_JOB"] = "yes";
  (*env)["SystemRoot"] = GetEnvUtf8("SystemRoot");
  // cwd.txt and env.txt are relative names, so they land in the working folder given below.
  Command command = Child("Env", {"cwd-to", "cwd.txt", "env-to", "env.txt"});
  command.cwd = work;
  command.env = env;
  Runner runner;
  // The same Command is listed twice. Both runs write the same two files, and only the second
  // run's files are read.
  ASSERT_TRUE(runner.Start("Env", {command, command}, LogPath()));
  EXPECT_EQ(WaitForEnd(runner).state, State::Done);
  EXPECT_TRUE(fs::equivalent(fs::path(Utf8ToWide(ReadFileBytes(work / "cwd.txt"))), work));
  // The helper writes the environment as NUL-separated entries, one per variable.
  const std::vector<std::string> entries = SplitNul(ReadFileBytes(work / "env.txt"));
  EXPECT_NE(std::find(entries.begin(), entries.end(), "TOLVARIN_JOB=yes"), entries.end());
}

}  // namespace
