#include "host_programs.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sstream>

#include "environment.h"
#include "sha256.h"
#include "test_support.h"
#include "wine_paths.h"

namespace fs = std::filesystem;

namespace testing_support {

namespace {

std::string Env(const char* name) { return WideToUtf8(GetEnvW(Utf8ToWide(name))); }

// RunHost can only run these names, because it maps argv[0] to name.exe in BridgeBin.
const char* const kBridgedNames[] = {"git", "tar", "curl", "cmake", "ninja", "python3", "python"};

}  // namespace

// Only the two ports are checked; the token is not.
bool HostSideRunning() { return !Env("TOLVARIN_BRIDGE_PORT").empty() && !Env("TOLVARIN_HTTP_PORT").empty(); }

fs::path MakeBridge(const fs::path& dir, const std::string& name) {
  fs::path exe = MakeStandIn(dir, name);
  WriteFileBytes(dir / Utf8ToWide(name + ".bridge"), Env("TOLVARIN_BRIDGE_PORT") + " " + Env("TOLVARIN_BRIDGE_TOKEN"));
  return exe;
}

fs::path MakeHostCopy(const fs::path& dir, const std::string& name) {
  const fs::path exe = dir / Utf8ToWide(name + ".exe");
  int code = -1;
  // If the host has no program by that name, shutil.which returns None and the copy fails. The
  // exit code is then nonzero and the path comes back empty.
  RunHost({"python3", "-c", "import shutil, sys; shutil.copy(shutil.which(sys.argv[1]), sys.argv[2])", name,
           WideToUtf8(exe.wstring())},
          &code);
  return code == 0 ? exe : fs::path();
}

const fs::path& BridgeBin() {
  // Static locals are made once, on the first call, and the folder lives until the process ends.
  // The lambda makes each bridge once, and the cast only marks the flag as used.
  static const TempDir bin;
  static const bool made = [] {
    for (const char* name : kBridgedNames) MakeBridge(bin.path(), name);
    return true;
  }();
  (void)made;
  return bin.path();
}

std::string RunHost(const std::vector<std::string>& argv, int* exit_code, const fs::path& cwd, int timeout_ms) {
  // This is set before anything else, so every early return leaves -1.
  if (exit_code) *exit_code = -1;
  std::vector<std::string> line = argv;
  if (!line.empty()) line[0] = WideToUtf8((BridgeBin() / Utf8ToWide(line[0] + ".exe")).wstring());
  ChildProcess child;
  std::string error;
  // If the start fails, the error text comes back as the output, with the exit code still -1.
  if (!StartProcess(child, StartRequest{line, cwd, true, nullptr}, error)) return error;
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  std::string output;
  char buffer[4096];
  for (;;) {
    // This waits up to 200 ms for output; a negative count means the pipe has closed.
    const int32_t got = ReadOutput(child, buffer, sizeof(buffer), 200);
    if (got < 0) break;
    output.append(buffer, got);
    if (GetTickCount64() >= deadline) {
      KillProcess(child);
      break;
    }
  }
  // Past the deadline, the unsigned difference turns negative as LONGLONG and is clamped to 0, so
  // the wait only polls.
  if (WaitForSingleObject(child.process, (DWORD)std::max<LONGLONG>(0, deadline - GetTickCount64())) == WAIT_TIMEOUT)
    KillProcess(child);
  const ExitResult result = WaitProcess(child);
  if (exit_code) *exit_code = result.faulted ? -1 : result.exit_code;
  return output;
}

bool MakeHostLink(const fs::path& link, const fs::path& target) {
  int code = -1;
  // Both paths are host paths, given as target first and then link, as os.symlink takes them.
  RunHost({"python3", "-c", "import os, sys; os.symlink(sys.argv[1], sys.argv[2])", HostPath(target), HostPath(link)},
          &code);
  return code == 0;
}

void RemoveHostLinks(const fs::path& folder) {
  int code = -1;
  const std::string output = RunHost(
      {"python3", "-c",
       "import os, sys\n"
       "for top, folders, files in os.walk(sys.argv[1]):\n"
       "    for name in folders + files:\n"
       "        if os.path.islink(os.path.join(top, name)): os.unlink(os.path.join(top, name))\n",
       HostPath(folder)},
      &code);
  // A failure here is not fatal: the test goes on, with the host output in the message.
  if (code != 0) ADD_FAILURE() << "couldn't remove the links under " << folder.string() << ": " << output;
}

// Making the path absolute first resolves a relative path against the current folder before it is
// converted.
std::string HostPath(const fs::path& path) { return wine_paths::HostPathOf(fs::absolute(path).wstring()); }

fs::path WindowsPath(const std::string& host_path) { return fs::path(wine_paths::DosPathOf(host_path)); }

bool HostProcessAlive(long pid) {
  const std::string stat = ReadFileBytes(WindowsPath("/proc/" + std::to_string(pid) + "/stat"));
  // The state follows the command name, which is in parentheses and may itself contain ')', so the
  // last one is searched for. In "1234 (bash) S ...", ')' is at 10 and 'S' at 12. An empty read
  // gives false.
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  const char state = stat[paren + 2];
  return state != 'Z' && state != 'X';
}

bool WaitForHostExit(const std::vector<long>& pids, int timeout_ms) {
  const ULONGLONG end = GetTickCount64() + timeout_ms;
  for (;;) {
    // The check comes before the time test, so pids that have already ended give true even with a
    // timeout of 0; no pids also give true.
    if (std::none_of(pids.begin(), pids.end(), HostProcessAlive)) return true;
    if (GetTickCount64() >= end) return false;
    Sleep(50);
  }
}

void AllowGitFileProtocol(EnvMap& env) {
  // Git reads GIT_CONFIG_COUNT with KEY_n and VALUE_n as extra configuration, and this replaces
  // any entry 0 already in env.
  env["GIT_CONFIG_COUNT"] = "1";
  env["GIT_CONFIG_KEY_0"] = "protocol.file.allow";
  env["GIT_CONFIG_VALUE_0"] = "always";
}

std::string HttpBase() { return "http://127.0.0.1:" + Env("TOLVARIN_HTTP_PORT"); }

ServedDir::ServedDir() {
  // The counter is shared by every ServedDir in the process, so names are unique within it.
  static std::atomic<int> counter{0};
  const fs::path root = WindowsPath(Env("TOLVARIN_HTTP_ROOT"));
  for (;;) {
    name_ = "s" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    path_ = root / name_;
    std::error_code ec;
    // create_directories returns false without an error when the folder already exists, for
    // example one left by an earlier process with the same id. The loop then tries the next
    // number. It stops once a folder is made, on an error, or at once when there is no server
    // root.
    if (root.empty() || fs::create_directories(path_, ec) || ec) break;
  }
}

ServedDir::~ServedDir() {
  std::error_code ec;
  // The error_code keeps a failed removal from throwing in the destructor.
  if (!Env("TOLVARIN_HTTP_ROOT").empty()) fs::remove_all(path_, ec);
}

std::string ServedDir::Url(const std::string& relative, const std::string& modifiers) const {
  std::string encoded;
  for (unsigned char c : relative) {
    // Bytes outside these characters become %XX, so "a b/é.txt" becomes "a%20b/%C3%A9.txt". The
    // hex buffer holds '%', two digits and the terminator.
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      encoded += (char)c;
    } else {
      char hex[4];
      snprintf(hex, sizeof(hex), "%%%02X", c);
      encoded += hex;
    }
  }
  std::string prefix = modifiers;
  // "_slow/2000" gets its slash, giving ".../_slow/2000/NAME/file".
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  return HttpBase() + "/" + prefix + name_ + "/" + encoded;
}

FixtureRepos MakeFixtureRepos(const fs::path& dir) {
  FixtureRepos repos{dir, {}};
  int code = -1;
  const std::string output =
      RunHost({"python3", TOLVARIN_TESTS_HOST_DIR "/make_repos.py", WideToUtf8(dir.wstring())}, &code);
  for (const auto& line : SplitLines(output)) {
    const size_t blank = line.find(' ');
    // The script prints lines of "name commit", split at the first blank; lines without a blank
    // are skipped.
    if (blank != std::string::npos) repos.commits[line.substr(0, blank)] = line.substr(blank + 1);
  }
  // If the script fails, the map is emptied, so a test sees no commits at all rather than some of
  // them.
  if (code != 0) repos.commits.clear();
  return repos;
}

namespace {

std::string U8(const fs::path& path) { return WideToUtf8(path.native()); }

void Host(const std::vector<std::string>& argv) {
  int code = -1;
  const std::string output = RunHost(argv, &code);
  // The message shows argv[0] and argv[1], so every caller passes at least two arguments.
  if (code != 0) ADD_FAILURE() << argv[0] << " " << argv[1] << ": " << output;
}

// This is the shared start of each CMakePresets.json; each use appends the preset's name and the
// rest of the object.
constexpr char kPresetsHead[] = R"({"version": 3, "configurePresets": [{"name": ")";

}  // namespace

SdkRepo MakeSdkRepo(const fs::path& dir) {
  const fs::path work = dir / "sdk-work";
  PutFile(work / "CMakeLists.txt",
          "cmake_minimum_required(VERSION 3.20)\n"
          "project(vantrel NONE)\n"
          "file(WRITE ${CMAKE_BINARY_DIR}/vantrel.exe \"recompiler\\n\")\n"
          "install(FILES ${CMAKE_BINARY_DIR}/vantrel.exe bin/vtlruntimerd.dll DESTINATION bin)\n");
  PutFile(work / "CMakePresets.json",
          std::string(kPresetsHead) +
              R"(win-amd64", "generator": "Ninja", "binaryDir": "${sourceDir}/out/build/win-amd64"}]})");
  PutFile(work / "bin" / "vtlruntimerd.dll", "runtime\n");
  PutFile(work / "thirdparty" / "fmt" / "CMakeLists.txt", "# fmt\n");
  PutFile(work / "thirdparty" / "sdl3" / "CMakeLists.txt", "# sdl3\n");
  // The repository is named outright: should "git init" fail, the build folder's own
  // repository around the test's folders is never the one committed to.
  const std::vector<std::string> in_work = {"git", "--git-dir=" + U8(work / ".git"), "--work-tree=" + U8(work)};
  auto in_repo = [&in_work](std::vector<std::string> args) {
    args.insert(args.begin(), in_work.begin(), in_work.end());
    return args;
  };
  Host({"git", "init", "-q", U8(work)});
  Host(in_repo({"add", "-A"}));
  // The identity is passed on the command line, so the commit does not depend on the host's git
  // configuration.
  Host(in_repo({"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "sdk"}));
  Host(in_repo({"tag", "v1.0"}));
  // A bare clone of the work repository is what callers get as the SDK's URL.
  Host({"git", "clone", "-q", "--bare", U8(work / ".git"), U8(dir / "sdk.git")});
  // Only the 40 hex digits are kept, which drops the trailing newline.
  return {dir / "sdk.git", RunHost(in_repo({"rev-parse", "HEAD"})).substr(0, 40)};
}

void WriteGameSource(const fs::path& source, const SdkRepo& sdk, const std::string& version,
                     const std::string& game_text) {
  PutFile(source / "quorrin_manifest.toml", "title = \"Quorrin\"\n");
  // sdk_tag must match the tag that MakeSdkRepo makes.
  PutFile(source / "RELEASE.toml", "version = \"" + version + "\"\nsdk_url = \"" + U8(sdk.url) +
                                       "\"\nsdk_tag = \"v1.0\"\nsdk_commit = \"" + sdk.commit + "\"\n");
  // The build only copies src/main.txt to quorrin.exe and touches it, so the built executable
  // holds game_text.
  PutFile(source / "CMakeLists.txt",
          "cmake_minimum_required(VERSION 3.20)\n"
          "project(quorrin NONE)\n"
          "set(exe ${CMAKE_BINARY_DIR}/quorrin.exe)\n"
          "file(WRITE ${CMAKE_BINARY_DIR}/assets/readme.txt \"assets\\n\")\n"
          "add_custom_command(OUTPUT ${exe} COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/src/main.txt ${exe}\n"
          "  COMMAND ${CMAKE_COMMAND} -E touch ${exe} DEPENDS src/main.txt)\n"
          "add_custom_target(quorrin ALL DEPENDS ${exe})\n");
  PutFile(
      source / "CMakePresets.json",
      std::string(kPresetsHead) +
          R"(win-amd64-relwithdebinfo", "generator": "Ninja", "binaryDir": "${sourceDir}/out/build/win-amd64-relwithdebinfo"}],)"
          R"( "buildPresets": [{"name": "win-amd64-relwithdebinfo", "configurePreset": "win-amd64-relwithdebinfo"}]})");
  PutFile(source / "src" / "main.txt", game_text);
  PutFile(source / "generated" / "default" / "sources.cmake", "# generated\n");
  // The port's tools: a listing and extraction of the "disc", the title reader, no icon.
  PutFile(source / "tools" / "xiso_extract.py",
          "import os, sys\n"
          "if sys.argv[1] == '--list':\n"
          "    print('[xiso] 2 files')\n"
          "    print('  default.xex')\n"
          "    print('  default.rcf')\n"
          "    sys.exit(0)\n"
          "os.makedirs(sys.argv[2], exist_ok=True)\n"
          "for name in ('default.xex', 'default.rcf'):\n"
          "    open(os.path.join(sys.argv[2], name), 'w').write(open(sys.argv[1]).read())\n"
          "    print('  ' + name)\n");
  PutFile(source / "tools" / "xex_info.py", "print('Title ID: 4E2A91C3')\n");
  // Exit code 1 is the case where the tool finds no icon.
  PutFile(source / "tools" / "make_icon.py", "import sys\nprint('no icon in this disc')\nsys.exit(1)\n");
}

void ServeRelease(const ServedDir& served, const fs::path& folder, const std::string& version,
                  const std::string& archive) {
  // The -a option picks the compression from the archive's suffix.
  Host({"tar", "-a", "-cf", U8(served / archive), "-C", U8(folder), "."});
  // The archive is written first, so the digest covers the finished archive; if the hash fails,
  // the digest is empty.
  WriteFileBytes(served / "release.toml", "version = \"" + version + "\"\nwindows_archive = \"" + archive + "\"\n" +
                                              "windows_sha256 = \"" + Sha256File(served / archive) + "\"\n" +
                                              "notes_url = \"" + served.Url("notes.md") + "\"\n");
  WriteFileBytes(served / "notes.md", "# Notes\n");
}

void MakeSourceRelease(const fs::path& work, const fs::path& source) {
  // The SDK goes in work, and the game uses the default text.
  WriteGameSource(source, MakeSdkRepo(work), "1.0.0");
}

}  // namespace testing_support
