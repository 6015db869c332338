// The bridge to the host's real programs: what a bridged stand-in passes on (arguments, paths,
// working folder, environment), its output and exit code, and that stopping it ends the host
// program.
#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>

#include "child_process.h"
#include "environment.h"
#include "host_programs.h"
#include "run_capture.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// Converts a path to UTF-8, the encoding the string argument lists here take.
std::string U8(const fs::path& path) { return WideToUtf8(path.wstring()); }

// Runs python3 -c with the script and any extra arguments through RunHost, returning its output;
// the exit code lands in code when one is given, and cwd is handed on unchanged.
std::string Python(const std::string& script, std::vector<std::string> args = {}, int* code = nullptr,
                   const fs::path& cwd = {}) {
  std::vector<std::string> argv = {"python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunHost(argv, code, cwd);
}

// Reads a child's output until it holds the text (or the output ended, or kHangMs passed: a hang).
std::string ReadUntil(ChildProcess& child, std::string& output, const std::string& text) {
  char buffer[4096];
  // The deadline is fixed before the loop, so the whole call waits at most about kHangMs however
  // many reads it makes.
  const ULONGLONG end = GetTickCount64() + kHangMs;
  while (output.find(text) == std::string::npos && GetTickCount64() < end) {
    // Each read waits at most 100 ms, so the text and the deadline are checked again at least that
    // often; a negative count means the output has ended.
    const int32_t got = ReadOutput(child, buffer, sizeof(buffer), 100);
    if (got < 0) break;
    // Appending to the caller's string lets a later call go on where this one stopped; a text that
    // never appears, such as "no end marker", reads until the output ends or the hang limit
    // passes.
    output.append(buffer, got);
  }
  return output;
}

// Python joins the arguments with NUL bytes; surrogateescape turns bytes that weren't valid UTF-8
// back into the same bytes, so the test compares what actually arrived.
const char kEchoArgs[] =
    "import sys; sys.stdout.buffer.write(b'\\0'.join(a.encode('utf-8', 'surrogateescape') for a in sys.argv[1:]))";

}  // namespace

TEST(Bridge, HostSideIsRunning) {
  ASSERT_TRUE(HostSideRunning()) << "run the tests through scripts/test, which starts the host side";
}

TEST(Bridge, ArgumentsArriveByteForByteAndDrivePathsAsHostPaths) {
  struct Case {
    std::string sent, received;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"with space", "with space"},
      {"", ""},
      {"say \"hi\"", "say \"hi\""},
      {"\"", "\""},
      {"tail\\", "tail\\"},
      {"two tails\\\\", "two tails\\\\"},
      {"a\\\"b", "a\\\"b"},
      {"ünïcödé ✓ 日本語", "ünïcödé ✓ 日本語"},
      {"http://127.0.0.1:1/x?y=1&z=%20", "http://127.0.0.1:1/x?y=1&z=%20"},
      {"relative\\path", "relative\\path"},
      {"--opt=value", "--opt=value"},
      {"Q:\\no such drive", "Q:\\no such drive"},
      {"Z:\\tmp\\a b\\c", "/tmp/a b/c"},
      {"Z:/tmp/a b/c", "/tmp/a b/c"},
      {"Z:\\tmp\\dir\\", "/tmp/dir/"},
      {"Z:\\", "/"},
      {"\\\\?\\Z:\\tmp\\long", "/tmp/long"},
      {"--file=Z:\\tmp\\f ü", "--file=/tmp/f ü"},
      {"x=Z:\\tmp", "x=Z:\\tmp"},
  };
  std::vector<std::string> sent;
  for (const auto& c : cases) sent.push_back(c.sent);
  int code = -1;
  // The join puts NULs only between arguments, so the appended NUL ends the last one too; twenty
  // arguments, the empty one included, then give twenty pieces.
  const std::vector<std::string> received = SplitNul(Python(kEchoArgs, sent, &code) + '\0');
  ASSERT_EQ(code, 0);
  // A wrong count means arguments were merged or split, which would shift every comparison after
  // it, so the test stops here.
  ASSERT_EQ(received.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(received[i], cases[i].received) << cases[i].sent;
}

TEST(Bridge, GitTarAndCurlWorkOnFilesNamedByDrivePaths) {
  TempDir temp;     // on drive C: of the prefix
  ServedDir zdir;   // on drive Z:, served by the local HTTP server
  // The drive-path checks below mean something only if the served folder really is on Z:.
  ASSERT_EQ(zdir.path().wstring().substr(0, 3), L"Z:\\");
  int code = -1;

  // git: a repository made through a "Z:/" path, committed to through "Z:\", a message with
  // quotes, non-ASCII letters and a trailing backslash read back exactly.
  const std::string repo_slash = U8(zdir / "repo ü");
  std::string repo_forward = repo_slash;
  // The same folder with forward slashes, for git init; the commit below uses the backslash form,
  // so both spellings are passed.
  std::replace(repo_forward.begin(), repo_forward.end(), '\\', '/');
  RunHost({"git", "init", "-q", repo_forward}, &code);
  ASSERT_EQ(code, 0);
  EXPECT_TRUE(fs::exists(zdir / "repo ü" / ".git" / "HEAD"));
  const std::string message = "say \"hi\" ünï \\";
  RunHost({"git", "-C", repo_slash, "-c", "user.name=T", "-c", "user.email=t@example.invalid", "commit", "-q",
           "--allow-empty", "-m", message},
          &code);
  ASSERT_EQ(code, 0);
  // Reading the message back exactly shows the quotes, the non-ASCII letters and the trailing
  // backslash all survived.
  EXPECT_EQ(RunHost({"git", "-C", repo_slash, "log", "-1", "--format=%B"}, &code), message + "\n\n");

  // tar (bsdtar): an archive of names with blanks and non-ASCII letters, on Z:, from a C: folder.
  fs::create_directories(temp / "src");
  WriteFileBytes(temp / "src" / "a b.txt", "one");
  WriteFileBytes(temp / "src" / L"ünï.txt", "two");
  // The archive goes to Z: while -C names a C: folder, so both kinds of drive path travel in one
  // call.
  RunHost({"tar", "-cf", U8(zdir / "x.tar"), "-C", U8(temp / "src"), "a b.txt", "ünï.txt"}, &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(RunHost({"tar", "-tf", U8(zdir / "x.tar")}, &code), "a b.txt\nünï.txt\n");
  fs::create_directories(temp / "out");
  // The trailing backslash on the -C folder checks that a separator at the end of a path is
  // handled.
  RunHost({"tar", "-xf", U8(zdir / "x.tar"), "-C", U8(temp / "out") + "\\"}, &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(ReadFileBytes(temp / "out" / L"ünï.txt"), "two");

  // curl: a download into a folder it makes, named with a blank.
  WriteFileBytes(zdir / "data file.bin", std::string("\0\1\2 bytes\r\n", 11));
  // The file holds eleven bytes with a NUL, control bytes and CR LF, so the byte-exact compare
  // shows no line-end change; --create-dirs must make "got dir", whose name has a blank.
  RunHost({"curl", "-sS", "--create-dirs", "-o", U8(temp / "got dir" / "got.bin"), zdir.Url("data file.bin")}, &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(ReadFileBytes(temp / "got dir" / "got.bin"), std::string("\0\1\2 bytes\r\n", 11));
}

TEST(Bridge, RunsInTheWorkingFolderGiven) {
  TempDir temp;
  fs::create_directories(temp / L"wörk dir");
  int code = -1;
  // The script names its file without a folder, so it lands in "wörk dir" only if the program
  // really runs there.
  Python("open('made-here.txt', 'w').write('x')", {}, &code, temp / L"wörk dir");
  ASSERT_EQ(code, 0);
  EXPECT_EQ(ReadFileBytes(temp / L"wörk dir" / "made-here.txt"), "x");
}

TEST(Bridge, OutputArrivesWhileTheProgramRunsInTheOrderWritten) {
  TempDir temp;
  // The script writes o1, e1, o2 and then waits up to 30 s for the file named by its argument
  // before writing e2 and done, so the test decides when it ends.
  const char script[] =
      "import os, sys, time\n"
      "print('o1', flush=True); print('e1', file=sys.stderr, flush=True); print('o2', flush=True)\n"
      "end = time.time() + 30\n"
      "while not os.path.exists(sys.argv[1]) and time.time() < end: time.sleep(0.02)\n"
      "print('e2', file=sys.stderr, flush=True); print('done', flush=True)\n";
  ChildProcess child;
  std::string error;
  ASSERT_TRUE(StartProcess(
      child, StartRequest{{U8(BridgeBin() / "python3.exe"), "-c", script, U8(temp / "go")}, {}, true, nullptr},
      error))
      << error;
  std::string output;
  // Getting o2 while the script still waits shows output arrives as written, and e1 between o1 and
  // o2 shows both streams keep their order in one output.
  EXPECT_EQ(ReadUntil(child, output, "o2\n"), "o1\ne1\no2\n");
  EXPECT_TRUE(ChildRunning(child));
  // Making the file lets the script go on to its last lines and exit.
  WriteFileBytes(temp / "go", "go");
  ReadUntil(child, output, "no end marker");
  EXPECT_EQ(output, "o1\ne1\no2\ne2\ndone\n");
  EXPECT_EQ(WaitProcess(child).exit_code, 0);
}

TEST(Bridge, ExitCodesArePassedOn) {
  struct Case {
    std::vector<std::string> argv;
    int code;
  };
  // A kill by signal 9 comes back as 128 + 9 = 137, the shell form for a program ended by a
  // signal; curl -f gives 22 when the server answers with an error.
  const Case cases[] = {
      {{"python3", "-c", "pass"}, 0},
      {{"python3", "-c", "import sys; sys.exit(3)"}, 3},
      {{"python3", "-c", "import sys; sys.exit(255)"}, 255},
      {{"python3", "-c", "import os; os.kill(os.getpid(), 9)"}, 128 + 9},
      {{"git", "no-such-command"}, 1},
      {{"tar", "-tf", "Z:\\no\\such.tar"}, 1},
      {{"curl", "-sf", HttpBase() + "/no-such-file"}, 22},
  };
  for (const auto& c : cases) {
    int code = -1;
    RunHost(c.argv, &code);
    EXPECT_EQ(code, c.code) << c.argv[0] << " " << c.argv[1];
  }
}

TEST(Bridge, RefusesWhatItMayNotRunAndSaysWhenItCannot) {
  TempDir temp;
  // bash gets a bridge like git, so only the allow list can refuse it.
  const fs::path bash = MakeBridge(temp.path(), "bash");
  const fs::path git = MakeBridge(temp.path(), "git");
  // A bridge file naming a port where nothing listens.
  const fs::path lost = MakeStandIn(temp.path(), "cmake");
  WriteFileBytes(temp / "cmake.bridge", "1 x");
  struct Case {
    fs::path exe;
    fs::path cwd;
    std::string output;
  };
  // Z:\tmp maps to the host's /tmp, outside the test run, so git is refused before it starts and
  // the message names the host path.
  const Case cases[] = {
      {bash, {}, "bridge: bash is not on the bridge's allow list\n"},
      {lost, {}, "bridge: couldn't reach the host side on port 1 (run the tests through scripts/test)\n"},
      {git, "Z:\\tmp", "bridge: working folder outside the test run: /tmp\n"},
  };
  for (const auto& c : cases) {
    ChildProcess child;
    std::string error;
    // --version would print a version if any of these programs ran, so the expected messages show
    // the bridge stopped first.
    ASSERT_TRUE(StartProcess(child, StartRequest{{U8(c.exe), "--version"}, c.cwd, true, nullptr}, error));
    std::string output;
    ReadUntil(child, output, "no end marker");
    EXPECT_EQ(output, c.output);
    // All three refusals end with 127.
    EXPECT_EQ(WaitProcess(child).exit_code, 127);
  }
  EXPECT_TRUE(StandInCalls(temp.path(), "bash").empty()) << "a bridged program is no stand-in";
}

TEST(Bridge, EndsAProgramAtItsTimeLimit) {
  TempDir temp;
  // With a one-second limit, a script that sleeps 60 s must be ended by the bridge.
  ScopedEnv limit("TOLVARIN_BRIDGE_TIME_LIMIT", "1");
  int code = -1;
  // The script writes its host process id before sleeping, so the test can later check that very
  // process.
  const std::string output =
      Python("import os, sys, time; open(sys.argv[1], 'w').write(str(os.getpid())); time.sleep(60)",
             {U8(temp / "pid")}, &code);
  // 124 and the message below are what the bridge gives when it ends a program at the limit.
  EXPECT_EQ(code, 124);
  EXPECT_EQ(output, "bridge: time limit of 1 s reached\n");
  EXPECT_TRUE(WaitForHostExit({strtol(ReadFileBytes(temp / "pid").c_str(), nullptr, 10)}));
}

TEST(Bridge, EnvironmentCarriesTheProgramsVariablesOnly) {
  TempDir temp;
  fs::create_directories(temp / "home");
  EnvMap env = {
      {"PATH", U8(BridgeBin())},
      {"SystemRoot", "C:\\windows"},
      {"HOME", U8(temp / "home")},
      {"GIT_AUTHOR_NAME", "Ann Ünï"},
      {"http_proxy", "http://127.0.0.1:9"},
      {"TOLVARIN_PROBE", "yes"},
      {"UNRELATED", "no"},
  };
  // Keys whose values change with each run are skipped so the output can be compared exactly; HOME
  // is checked through the file the script writes there instead.
  const char script[] =
      "import os\n"
      "open(os.path.join(os.environ['HOME'], 'seen'), 'w').write('home')\n"
      "for key in sorted(os.environ):\n"
      "    if key not in ('HOME', 'TMPDIR', 'TOLVARIN_BRIDGE_RUN', 'TOLVARIN_BRIDGE_PORT', 'TOLVARIN_BRIDGE_TOKEN',\n"
      "                   'TOLVARIN_HTTP_PORT', 'TOLVARIN_HTTP_ROOT', 'PWD', 'GIT_CEILING_DIRECTORIES'):\n"
      "        print(key + '=' + os.environ[key])\n"
      "print('ceiling at the build folder: ' + str(os.environ.get('GIT_CEILING_DIRECTORIES', '').endswith('/build')))\n";
  bool ok = false;
  const std::string output = RunCapture({"python3", "-c", script}, ok, {}, 30000, &env);
  EXPECT_TRUE(ok) << output;
  // GIT_AUTHOR_NAME, http_proxy and TOLVARIN_PROBE pass with their values, UNRELATED and
  // SystemRoot don't, PATH is replaced, and GIT_CONFIG_NOSYSTEM, LANG and LC_ALL are added;
  // sorted() fixes the order.
  EXPECT_EQ(output,
            "GIT_AUTHOR_NAME=Ann Ünï\n"
            "GIT_CONFIG_NOSYSTEM=1\n"
            "LANG=C.UTF-8\n"
            "LC_ALL=C.UTF-8\n"
            "PATH=/usr/bin:/bin\n"
            "TOLVARIN_PROBE=yes\n"
            "http_proxy=http://127.0.0.1:9\n"
            "ceiling at the build folder: True\n");
  // The file the script wrote under its HOME appears in temp/home, so HOME reached the host as
  // that same folder.
  EXPECT_EQ(ReadFileBytes(temp / "home" / "seen"), "home");
}

TEST(Bridge, StoppingTheStandInEndsTheHostProgramAndItsChildren) {
  // The script starts a sleep child, then writes both ids to a .tmp file and renames it, so a
  // reader never sees a half-written file.
  const char script[] =
      "import os, subprocess, sys, time\n"
      "child = subprocess.Popen(['sleep', '600'])\n"
      "open(sys.argv[1] + '.tmp', 'w').write('%d %d' % (os.getpid(), child.pid))\n"
      "os.replace(sys.argv[1] + '.tmp', sys.argv[1])\n"
      "time.sleep(600)\n";
  // Waits for the id file and reads the two ids; an id that fails to parse stays 0.
  auto pids_in = [](const fs::path& file) {
    std::istringstream in(WaitForFile(file));
    long parent = 0, child = 0;
    in >> parent >> child;
    return std::vector<long>{parent, child};
  };

  {  // killed as the launcher kills a child's tree
    TempDir temp;
    ChildProcess child;
    std::string error;
    ASSERT_TRUE(StartProcess(
        child, StartRequest{{U8(BridgeBin() / "python3.exe"), "-c", script, U8(temp / "pids")}, {}, true, nullptr},
        error));
    const std::vector<long> pids = pids_in(temp / "pids");
    // A child id of 0 would mean the file didn't hold both numbers.
    ASSERT_GT(pids[1], 0);
    EXPECT_TRUE(HostProcessAlive(pids[0]) && HostProcessAlive(pids[1]));
    KillProcess(child);
    WaitProcess(child);
    EXPECT_TRUE(WaitForHostExit(pids));
  }
  {  // closed as a cancelled job's child is
    TempDir temp;
    ChildProcess child;
    std::string error;
    ASSERT_TRUE(StartProcess(
        child, StartRequest{{U8(BridgeBin() / "python.exe"), "-c", script, U8(temp / "pids")}, {}, true, nullptr},
        error));
    const std::vector<long> pids = pids_in(temp / "pids");
    ASSERT_GT(pids[1], 0);
    CloseProcess(child);
    WaitProcess(child);
    EXPECT_TRUE(WaitForHostExit(pids));
  }
}
