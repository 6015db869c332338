/*
 * Tests the Windows child-process layer: how QuoteArg builds a command line, how StartProcess
 * passes arguments, a working folder and an environment map, finds programs on PATH and runs batch
 * files through the command interpreter, and how output, exit results and job cleanup behave. Most
 * tests drive a helper program whose modes (argv-to, env-to, out, exit, grandchild and others)
 * write back what it saw. The calls follow one order: StartProcess, ReadOutput until it returns a
 * negative count, then WaitProcess. CloseProcess and KillProcess end a child early, and the tests
 * show both do nothing once it has been waited for.
 */
#include "child_process.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "environment.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

std::string H(const fs::path& path) { return WideToUtf8(path.wstring()); }

// Reads a started child's whole output and waits for its end.
std::string ReadAll(ChildProcess& child) {
  std::string output;
  char buffer[4096];
  for (;;) {
    // A zero count only means the 200 ms passed with no data; the loop ends just when ReadOutput
    // reports the end with a negative count.
    int32_t got = ReadOutput(child, buffer, sizeof(buffer), 200);
    if (got < 0) break;
    output.append(buffer, static_cast<size_t>(got));
  }
  return output;
}

// What RunChild gathers; when the start fails, error holds the message and output and exit stay
// empty.
struct Finished {
  bool started = false;
  std::string error;
  std::string output;
  ExitResult exit;
};

Finished RunChild(const std::vector<std::string>& argv, const EnvMap* env = nullptr, const fs::path& cwd = {}) {
  Finished result;
  ChildProcess child;
  StartRequest request{argv, cwd, true, env};
  // Output is read to its end before WaitProcess, the order every test here keeps.
  result.started = StartProcess(child, request, result.error);
  if (result.started) {
    result.output = ReadAll(child);
    result.exit = WaitProcess(child);
  }
  return result;
}

}  // namespace

TEST(QuoteArg, FollowsTheWindowsRules) {
  struct Case {
    std::wstring argument;
    std::wstring quoted;
  } cases[] = {
      {L"plain", L"plain"},
      {L"C:\\Program Files\\x", L"\"C:\\Program Files\\x\""},
      {L"C:\\dir with blank\\", L"\"C:\\dir with blank\\\\\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"", L"\"\""},
      {L"tab\there", L"\"tab\there\""},
      {L"back\\slash", L"back\\slash"},
      {L"a\\\\b c", L"\"a\\\\b c\""},
  };
  for (const auto& c : cases) {
    std::wstring line;
    QuoteArg(line, c.argument);
    EXPECT_EQ(line, c.quoted) << WideToUtf8(c.argument);
  }
  // When the line already holds text, QuoteArg puts a blank before the new argument.
  std::wstring line = L"prog";
  QuoteArg(line, L"x");
  EXPECT_EQ(line, L"prog x");
}

TEST(StartProcess, ChildSeesExactlyTheArgumentsGiven) {
  TempDir dir;
  const fs::path file = dir / L"argv.bin";
  // Blanks, the empty argument, trailing backslashes, quotes, a UNC path, tab and newline, and
  // UTF-8 letters are each a case where quoting could change the argument.
  const std::vector<std::string> tricky = {
      "plain", "with blank", "", "trailing\\", "blank and trailing\\ \\", "quote\"inside", "back\\\"slash",
      "\\\\server\\share", "tab\tand\nnewline", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "\"", "\\"};
  // argv-to makes the helper write every argument it received into the file as NUL-separated
  // pieces.
  std::vector<std::string> argv = {H(HelperExe()), "argv-to", H(file)};
  argv.insert(argv.end(), tricky.begin(), tricky.end());
  Finished run = RunChild(argv);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exit.exit_code, 0);
  std::vector<std::string> seen = SplitNul(ReadFileBytes(file));
  // The helper records its whole argv, program included, so the count equals what was sent.
  ASSERT_EQ(seen.size(), argv.size() + 0);
  // The first argument is the resolved path of the program.
  EXPECT_EQ(seen[0], H(HelperExe()));
  for (size_t i = 1; i < argv.size(); ++i) EXPECT_EQ(seen[i], argv[i]) << "argument " << i;
}

TEST(StartProcess, OutputKeepsLineEndsAndBothStreams) {
  // err writes to the error stream, outcrlf ends with CR LF and outraw with nothing; the expected
  // text shows all land in one output, in order and unchanged.
  Finished run = RunChild({H(HelperExe()), "out", "first", "outcrlf", "second", "err", "third", "outraw", "last"});
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.output, "first\nsecond\r\nthird\nlast");
  EXPECT_FALSE(run.exit.faulted);
  EXPECT_EQ(run.exit.exit_code, 0);
}

TEST(StartProcess, LargeOutputArrivesWhole) {
  // Three million bytes is far more than one 4096-byte read, so ReadAll must gather many pieces
  // without losing any.
  Finished run = RunChild({H(HelperExe()), "bytes", "3000000"});
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.output.size(), 3000000u);
}

TEST(StartProcess, WorkingFolderWithNonAsciiName) {
  TempDir dir;
  const fs::path cwd = dir / L"Jogos \u00e9 \u65e5\u672c";
  fs::create_directories(cwd);
  const fs::path file = dir / L"cwd.txt";
  Finished run = RunChild({H(HelperExe()), "cwd-to", H(file)}, nullptr, cwd);
  ASSERT_TRUE(run.started) << run.error;
  // The helper writes its working folder as UTF-8, converted back here to compare with the wide
  // path.
  EXPECT_EQ(Utf8ToWide(ReadFileBytes(file)), cwd.wstring());
}

TEST(StartProcess, NotFoundAndEmptyArgvMessages) {
  ChildProcess child;
  std::string error;
  EXPECT_FALSE(StartProcess(child, StartRequest{{"no-such-program-xyz", "a"}, {}, true, nullptr}, error));
  EXPECT_EQ(error, "Couldn't find no-such-program-xyz (is it installed?)");
  // A failed start leaves the record's handles null.
  EXPECT_EQ(child.process, nullptr);
  EXPECT_EQ(child.pipe, nullptr);
  // An empty argv fails the same way, with "?" standing for the missing program name.
  EXPECT_FALSE(StartProcess(child, StartRequest{{}, {}, true, nullptr}, error));
  EXPECT_EQ(error, "Couldn't find ? (is it installed?)");
}

TEST(StartProcess, FailedStartNamesThePathAndError) {
  TempDir dir;
  const fs::path fake = dir / L"broken.exe";
  // A file with an .exe name but no program in it is found, then fails at start.
  WriteFileBytes(fake, "this is not a program");
  ChildProcess child;
  std::string error;
  EXPECT_FALSE(StartProcess(child, StartRequest{{H(fake)}, {}, true, nullptr}, error));
  // The error code in the middle varies, so only the beginning and the closing parenthesis are
  // checked.
  EXPECT_EQ(error.rfind("Couldn't start " + H(fake) + " (error ", 0), 0u) << error;
  EXPECT_EQ(error.back(), ')');
}

TEST(EnvironmentBlock, SortedCaseInsensitivelyAndDoubleTerminated) {
  EnvMap env = {{"b", "1"}, {"A", "2"}, {"_x", "3"}, {"Path", "p"}};
  const std::wstring block = MakeEnvironmentBlock(env);
  // Case is folded toward lower case: "_x" (underscore 0x5F) comes before "A" because "a" is 0x61;
  // an extra NUL ends the block, 5 + 4 + 4 + 7 + 1 = 21 characters.
  EXPECT_EQ(block, std::wstring(L"_x=3\0A=2\0b=1\0Path=p\0\0", 21));
  const std::wstring empty = MakeEnvironmentBlock(EnvMap{});
  // An empty map still gives two NULs, a block with no entries.
  EXPECT_EQ(empty, std::wstring(L"\0\0", 2));
}

class EnvLookupTest : public ::testing::Test {
 protected:
  // A stand-in "tool" in each folder that prints the folder's name.
  fs::path Tool(const std::string& folder) {
    fs::create_directories(dir / Utf8ToWide(folder));
    // Returns the folder so the test can put it into a PATH value.
    MakeStandIn(dir / Utf8ToWide(folder), "tool", "* => out " + folder + "\n");
    return dir / Utf8ToWide(folder);
  }
  TempDir dir;
};

TEST_F(EnvLookupTest, MapPathKeysFirstInByteOrderThenLauncherPath) {
  // The keys differ only by case; "PATH" wins because "A" (0x41) sorts before "a" (0x61) in byte
  // order.
  EnvMap env = {{"PATH", H(Tool("upper"))}, {"Path", H(Tool("mixed"))}};
  EXPECT_EQ(RunChild({"tool"}, &env).output, "upper\n");

  // With "Path" and "path", "Path" wins for the same reason.
  env = {{"Path", H(Tool("mixed"))}, {"path", H(Tool("lower"))}};
  EXPECT_EQ(RunChild({"tool"}, &env).output, "mixed\n");

  // Not on the map's lists: the launcher's own PATH still finds it.
  ScopedEnv path("PATH", H(Tool("launcher")) + ";" + GetEnvUtf8("PATH"));
  fs::create_directories(dir / L"empty");
  env = {{"PATH", H(dir / L"empty")}};
  EXPECT_EQ(RunChild({"tool"}, &env).output, "launcher\n");
}

TEST_F(EnvLookupTest, MapIsTheWholeEnvironment) {
  const fs::path file = dir / L"env.bin";
  EnvMap env = {{"TOLVARIN_ONE", "1"}, {"TOLVARIN_TWO", "caf\xC3\xA9"}};
  // Set in this process, so it would reach the child only if the map were merged with the
  // inherited environment.
  ScopedEnv inherited("TOLVARIN_INHERITED", "yes");
  Finished run = RunChild({H(HelperExe()), "env-to", H(file)}, &env);
  ASSERT_TRUE(run.started) << run.error;
  std::vector<std::string> entries = SplitNul(ReadFileBytes(file));
  EXPECT_NE(std::find(entries.begin(), entries.end(), "TOLVARIN_ONE=1"), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), "TOLVARIN_TWO=caf\xC3\xA9"), entries.end());
  // No entry may be the inherited variable or a path variable in any case, since the map has
  // neither.
  for (const auto& entry : entries) {
    EXPECT_NE(entry.rfind("TOLVARIN_INHERITED=", 0), 0u);
    std::string lower = entry.substr(0, 5);
    for (auto& c : lower) c = static_cast<char>(tolower(c));
    EXPECT_NE(lower, "path=") << entry;
  }
}

TEST_F(EnvLookupTest, EmptyMapStartsTheChild) {
  const fs::path file = dir / L"env.bin";
  EnvMap env;
  // env-to then out: the helper writes its environment and then "ran", so the output shows the
  // child started and worked with no variables at all.
  Finished run = RunChild({H(HelperExe()), "env-to", H(file), "out", "ran"}, &env);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.output, "ran\n");
  // None of the TOLVARIN variables set in this process reach a child given an empty map.
  for (const auto& entry : SplitNul(ReadFileBytes(file))) EXPECT_NE(entry.rfind("TOLVARIN", 0), 0u);
}

// Batch programs run through the command interpreter, which must never act on characters
// of an argument.
class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script = dir / L"run me.CMD";
    // The script calls the helper with argv-to and all its own arguments through %*, then exits
    // with 3, so exit 3 shows it ran to the end.
    WriteFileBytes(script, "@echo off\r\n\"" + H(HelperExe()) + "\" argv-to \"" + H(dir / L"argv.bin") +
                               "\" %*\r\nexit /b 3\r\n");
  }
  std::vector<std::string> Seen() {
    auto all = SplitNul(ReadFileBytes(dir / L"argv.bin"));
    // The first three entries are the helper path, "argv-to" and the file path; the rest is what
    // the script received, and min keeps the start inside a short file.
    return std::vector<std::string>(all.begin() + std::min<size_t>(3, all.size()), all.end());
  }
  TempDir dir;
  fs::path script;
};

TEST_F(BatchTest, RunsThroughComSpecWithEveryArgumentLiteral) {
  // &, |, <, >, parentheses and ^ would all be acted on by the command interpreter if passed
  // unquoted.
  const std::vector<std::string> args = {"R&D\\game.iso", "a|b", "<in>", "(x)", "^caret", "plain", "with blank"};
  std::vector<std::string> argv = {H(script)};
  argv.insert(argv.end(), args.begin(), args.end());
  Finished run = RunChild(argv);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exit.exit_code, 3);
  std::vector<std::string> seen = Seen();
  ASSERT_EQ(seen.size(), args.size());
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(seen[i], args[i]);
}

TEST_F(BatchTest, FoundOnPathByNameWithLowerCaseExtension) {
  const fs::path lower = dir / L"tool.cmd";
  // The copy has a lower-case .cmd extension and is run by the bare name "tool" from PATH.
  fs::copy_file(script, lower);
  ScopedEnv path("PATH", H(dir.path()) + ";" + GetEnvUtf8("PATH"));
  Finished run = RunChild({"tool", "x"});
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exit.exit_code, 3);
  EXPECT_EQ(Seen(), std::vector<std::string>{"x"});
}

// With delayed expansion off, "!" in the batch program's own path is plain text (a user folder
// such as C:\Users\Jo! holds the temporary scripts).
TEST_F(BatchTest, ExclamationMarkInTheProgramsPathIsFine) {
  const fs::path folder = dir / L"Jo!";
  fs::create_directories(folder);
  fs::copy_file(script, folder / L"run.cmd");
  Finished run = RunChild({H(folder / L"run.cmd"), "x"});
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exit.exit_code, 3);
  EXPECT_EQ(Seen(), std::vector<std::string>{"x"});
}

TEST_F(BatchTest, RefusesArgumentsCmdWouldActOn) {
  // Each of these fails to start: a quote, % and ! are characters the interpreter would act on,
  // and a line break or CR would end the command line.
  const std::string refused[] = {"a\"b", "100%", "%PATH%", "wow!", "line\nbreak", "cr\rhere"};
  for (const auto& argument : refused) {
    ChildProcess child;
    std::string error;
    EXPECT_FALSE(StartProcess(child, StartRequest{{H(script), "ok", argument}, {}, true, nullptr}, error))
        << argument;
    EXPECT_EQ(error.rfind("Couldn't start " + H(script) + " (", 0), 0u) << error;
    EXPECT_EQ(child.process, nullptr);
  }
  // The pause gives a wrongly started script time to write argv.bin, so its absence shows none of
  // the refused starts ran it.
  Sleep(200);
  EXPECT_FALSE(fs::exists(dir / L"argv.bin"));
}

TEST(ExitStatus, FaultsAreNamed) {
  // The three fault codes come back faulted with exit_code 0 and a text, an unlisted one with the
  // generic text; 0xC000013A is passed on as an ordinary exit code, negative as int32_t.
  struct Case {
    const char* code;
    bool faulted;
    int32_t exit_code;
    const char* text;
  } cases[] = {
      {"0", false, 0, ""},
      {"3", false, 3, ""},
      {"0xC0000409", true, 0, "0xC0000409 (fail fast / stack buffer overrun)"},
      {"0xC0000005", true, 0, "0xC0000005 (access violation)"},
      {"0xC0000001", true, 0, "0xC0000001 (a fault)"},
      {"0xC000013A", false, static_cast<int32_t>(0xC000013Au), ""},
  };
  for (const auto& c : cases) {
    Finished run = RunChild({H(HelperExe()), "exit", c.code});
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exit.faulted, c.faulted) << c.code;
    EXPECT_EQ(run.exit.exit_code, c.exit_code) << c.code;
    // Base 0 lets stoul read the 0x forms, so raw_code is compared with the number the helper was
    // told to exit with.
    EXPECT_EQ(run.exit.raw_code, static_cast<uint32_t>(std::stoul(c.code, nullptr, 0))) << c.code;
    EXPECT_EQ(run.exit.fault_text, c.text) << c.code;
  }
}

TEST(WaitProcess, SecondWaitGivesTheEmptyResult) {
  ChildProcess child;
  std::string error;
  ASSERT_TRUE(StartProcess(child, StartRequest{{H(HelperExe()), "exit", "5"}, {}, true, nullptr}, error));
  EXPECT_EQ(WaitProcess(child).exit_code, 5);
  EXPECT_FALSE(ChildRunning(child));
  // The first wait empties the record, so a second one returns zeros instead of 5.
  ExitResult again = WaitProcess(child);
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.raw_code, 0u);
  EXPECT_FALSE(again.faulted);
}

TEST(JobObject, DestroyingTheRecordEndsALeftoverGrandchild) {
  TempDir dir;
  const fs::path pid_file = dir / L"pid.txt";
  unsigned long pid = 0;
  {
    ChildProcess child;
    std::string error;
    // In grandchild mode the helper starts a grandchild that sleeps 60 s, writes its id to the
    // file and exits 0.
    ASSERT_TRUE(StartProcess(
        child, StartRequest{{H(HelperExe()), "grandchild", "60000", H(pid_file)}, {}, true, nullptr}, error));
    ReadAll(child);
    EXPECT_EQ(WaitProcess(child).exit_code, 0);
    pid = std::stoul(WaitForFile(pid_file));
    EXPECT_TRUE(ProcessAlive(pid));
  }
  // Leaving the block destroyed the record, which must end the grandchild still sleeping in the
  // child's job.
  EXPECT_TRUE(WaitUntil([pid] { return !ProcessAlive(pid); })) << "the grandchild still runs";
}

TEST(ReadOutput, GrandchildHoldingThePipeKeepsTheOutputOpenUntilTheJobEnds) {
  TempDir dir;
  const fs::path pid_file = dir / L"pid.txt";
  ChildProcess child;
  std::string error;
  ASSERT_TRUE(StartProcess(
      child, StartRequest{{H(HelperExe()), "grandchild-pipe", "60000", H(pid_file), "out", "hello"}, {}, true,
                          nullptr},
      error));
  std::string output;
  char buffer[256];
  // "hello\n" is six bytes and may come in more than one read.
  while (output.size() < 6) {
    int32_t got = ReadOutput(child, buffer, sizeof(buffer), kHangMs);
    ASSERT_GT(got, 0);
    output.append(buffer, static_cast<size_t>(got));
  }
  EXPECT_EQ(output, "hello\n");
  const unsigned long pid = std::stoul(WaitForFile(pid_file));
  // The child itself ends; its grandchild still holds the write end.
  HANDLE process = child.process;
  EXPECT_EQ(WaitForSingleObject(process, kHangMs), WAIT_OBJECT_0);
  // With the child gone but the write end still held, a read returns 0: no data yet, not the end.
  EXPECT_EQ(ReadOutput(child, buffer, sizeof(buffer), 300), 0);
  EXPECT_TRUE(ProcessAlive(pid));
  // Ending the job ends the grandchild, which closes the write end.
  TerminateJobObject(child.job, 1);
  int32_t last = 0;
  // WaitUntil keeps reading until a negative count, and last keeps it for the check.
  WaitUntil([&] { return (last = ReadOutput(child, buffer, sizeof(buffer), 0)) < 0; });
  EXPECT_EQ(last, -1);
  // At the end ReadOutput also releases the pipe, and later reads keep returning -1.
  EXPECT_EQ(child.pipe, nullptr);
  EXPECT_EQ(ReadOutput(child, buffer, sizeof(buffer), 0), -1);
  WaitProcess(child);
}

TEST(CloseProcess, ConsoleChildIsKilledAtOnce) {
  ChildProcess child;
  std::string error;
  ASSERT_TRUE(StartProcess(child, StartRequest{{H(HelperExe()), "sleep", "60000"}, {}, true, nullptr}, error));
  EXPECT_TRUE(ChildRunning(child));
  EXPECT_NE(ChildPid(child), 0u);
  CloseProcess(child);
  EXPECT_EQ(WaitForSingleObject(child.process, kHangMs), WAIT_OBJECT_0);
  ExitResult result = WaitProcess(child);
  // Closing a console child kills it, giving exit code 1 and no fault.
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_FALSE(result.faulted);
  // After the wait, closing and killing do nothing.
  CloseProcess(child);
  KillProcess(child);
}

TEST(CloseProcess, WindowedChildIsAskedToClose) {
  ChildProcess child;
  std::string error;
  ASSERT_TRUE(StartProcess(child, StartRequest{{H(HelperExe()), "window", "Close me", "exit", "7"}, {}, true, nullptr},
                           error));
  // CloseProcess can only ask the window to close once it shows.
  ASSERT_TRUE(testing_support::WaitForVisibleWindow(child.pid)) << "the child's window never showed";
  CloseProcess(child);
  EXPECT_EQ(WaitForSingleObject(child.process, kHangMs), WAIT_OBJECT_0);
  // 7 is the code the helper was told to use, so it ended itself when asked, not by a kill, which
  // gives 1.
  EXPECT_EQ(WaitProcess(child).exit_code, 7);
}

TEST(KillProcess, EndsTheWholeJob) {
  TempDir dir;
  const fs::path pid_file = dir / L"pid.txt";
  ChildProcess child;
  std::string error;
  // After starting its grandchild the helper sleeps 60 s, so it is still running when killed.
  ASSERT_TRUE(StartProcess(
      child, StartRequest{{H(HelperExe()), "grandchild", "60000", H(pid_file), "sleep", "60000"}, {}, true, nullptr},
      error));
  const unsigned long pid = std::stoul(WaitForFile(pid_file));
  KillProcess(child);
  // A killed child gives exit code 1, and the grandchild in the same job ends with it.
  EXPECT_EQ(WaitProcess(child).exit_code, 1);
  EXPECT_TRUE(WaitUntil([pid] { return !ProcessAlive(pid); })) << "the grandchild still runs";
}
