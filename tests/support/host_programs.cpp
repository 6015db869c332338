#include "host_programs.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sstream>

#include "environment.h"
#include "test_support.h"
#include "wine_paths.h"

namespace fs = std::filesystem;

namespace testing_support {

namespace {

std::string Env(const char* name) { return WideToUtf8(GetEnvW(Utf8ToWide(name))); }

const char* const kBridgedNames[] = {"git", "tar", "curl", "cmake", "ninja", "python3", "python"};

}  // namespace

bool HostSideRunning() { return !Env("TOLVARIN_BRIDGE_PORT").empty() && !Env("TOLVARIN_HTTP_PORT").empty(); }

fs::path MakeBridge(const fs::path& dir, const std::string& name) {
  fs::path exe = MakeStandIn(dir, name);
  WriteFileBytes(dir / Utf8ToWide(name + ".bridge"), Env("TOLVARIN_BRIDGE_PORT") + " " + Env("TOLVARIN_BRIDGE_TOKEN"));
  return exe;
}

const fs::path& BridgeBin() {
  static const TempDir bin;
  static const bool made = [] {
    for (const char* name : kBridgedNames) MakeBridge(bin.path(), name);
    return true;
  }();
  (void)made;
  return bin.path();
}

std::string RunHost(const std::vector<std::string>& argv, int* exit_code, const fs::path& cwd, int timeout_ms) {
  if (exit_code) *exit_code = -1;
  std::vector<std::string> line = argv;
  if (!line.empty()) line[0] = WideToUtf8((BridgeBin() / Utf8ToWide(line[0] + ".exe")).wstring());
  ChildProcess child;
  std::string error;
  if (!StartProcess(child, StartRequest{line, cwd, true, nullptr}, error)) return error;
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  std::string output;
  char buffer[4096];
  for (;;) {
    const int32_t got = ReadOutput(child, buffer, sizeof(buffer), 200);
    if (got < 0) break;
    output.append(buffer, got);
    if (GetTickCount64() >= deadline) {
      KillProcess(child);
      break;
    }
  }
  if (WaitForSingleObject(child.process, (DWORD)std::max<LONGLONG>(0, deadline - GetTickCount64())) == WAIT_TIMEOUT)
    KillProcess(child);
  const ExitResult result = WaitProcess(child);
  if (exit_code) *exit_code = result.faulted ? -1 : result.exit_code;
  return output;
}

std::string HostPath(const fs::path& path) { return wine_paths::HostPathOf(fs::absolute(path).wstring()); }

fs::path WindowsPath(const std::string& host_path) { return fs::path(wine_paths::DosPathOf(host_path)); }

bool HostProcessAlive(long pid) {
  const std::string stat = ReadFileBytes(WindowsPath("/proc/" + std::to_string(pid) + "/stat"));
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  const char state = stat[paren + 2];
  return state != 'Z' && state != 'X';
}

bool WaitForHostExit(const std::vector<long>& pids, int timeout_ms) {
  const ULONGLONG end = GetTickCount64() + timeout_ms;
  for (;;) {
    if (std::none_of(pids.begin(), pids.end(), HostProcessAlive)) return true;
    if (GetTickCount64() >= end) return false;
    Sleep(50);
  }
}

void AllowGitFileProtocol(EnvMap& env) {
  env["GIT_CONFIG_COUNT"] = "1";
  env["GIT_CONFIG_KEY_0"] = "protocol.file.allow";
  env["GIT_CONFIG_VALUE_0"] = "always";
}

std::string HttpBase() { return "http://127.0.0.1:" + Env("TOLVARIN_HTTP_PORT"); }

ServedDir::ServedDir() {
  static std::atomic<int> counter{0};
  const fs::path root = WindowsPath(Env("TOLVARIN_HTTP_ROOT"));
  for (;;) {
    name_ = "s" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    path_ = root / name_;
    std::error_code ec;
    if (root.empty() || fs::create_directories(path_, ec) || ec) break;
  }
}

ServedDir::~ServedDir() {
  std::error_code ec;
  if (!Env("TOLVARIN_HTTP_ROOT").empty()) fs::remove_all(path_, ec);
}

std::string ServedDir::Url(const std::string& relative, const std::string& modifiers) const {
  std::string encoded;
  for (unsigned char c : relative) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      encoded += (char)c;
    } else {
      char hex[4];
      snprintf(hex, sizeof(hex), "%%%02X", c);
      encoded += hex;
    }
  }
  std::string prefix = modifiers;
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
    if (blank != std::string::npos) repos.commits[line.substr(0, blank)] = line.substr(blank + 1);
  }
  if (code != 0) repos.commits.clear();
  return repos;
}

}  // namespace testing_support
