// Child programs: one output pipe for stdout and stderr, NUL as stdin, the program found
// on the PATH of the environment it gets, and a job object that ends the whole tree.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

using EnvMap = std::map<std::string, std::string>;

struct StartRequest {
  std::vector<std::string> argv;  // program (name or path), then its arguments; UTF-8
  std::filesystem::path cwd;      // empty: the launcher's current folder
  bool kill_tree = true;          // job killed as a whole when its handle closes
  const EnvMap* env = nullptr;    // set: the child's whole environment; none: inherit
};

// A started child. Destroy it only after WaitProcess returned, or when its start failed.
struct ChildProcess {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  HANDLE pipe = nullptr;
  uint32_t pid = 0;
  std::atomic<bool> exited{false};
  std::thread watcher;

  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();
};

struct ExitResult {
  bool faulted = false;
  int32_t exit_code = 0;
  uint32_t raw_code = 0;
  std::string fault_text;
};

bool StartProcess(ChildProcess& child, const StartRequest& request, std::string& error);
void QuoteArg(std::wstring& line, const std::wstring& argument);
void WatchJob(HANDLE job, HANDLE process);
int32_t ReadOutput(ChildProcess& child, char* buffer, uint32_t size, uint32_t wait_ms);
ExitResult WaitProcess(ChildProcess& child);
void CloseProcess(ChildProcess& child);
void KillProcess(ChildProcess& child);
bool ChildRunning(const ChildProcess& child);
uint32_t ChildPid(const ChildProcess& child);

// The name of a fault status ("access violation", ...; "a fault" for unnamed ones).
const char* FaultName(uint32_t status);
// The environment block a child gets for a map (sorted, double-zero terminated).
std::wstring MakeEnvironmentBlock(const EnvMap& env);
