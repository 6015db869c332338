/*
 * Runs a program with its output captured until it ends or its deadline passes, and Relaunch
 * starts another program and ends this process at once. RunCapture first reads output in slices of
 * at most 200 ms, then waits out the remaining time for the process itself.
 */
#include "run_capture.h"

#include <algorithm>

#include "environment.h"

std::string RunCapture(const std::vector<std::string>& argv, bool& ok, const std::filesystem::path& cwd,
                       int32_t timeout_ms, const EnvMap* env) {
  // Set first so that every early return reports failure.
  ok = false;
  ChildProcess child;
  StartRequest request{argv, cwd, true, env};
  std::string error;
  if (!StartProcess(child, request, error)) return {};

  // A negative timeout counts as 0: the first check times out and the child is killed.
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max<int32_t>(timeout_ms, 0));
  std::string output;
  char buffer[4096];
  bool timed_out = false;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      timed_out = true;
      break;
    }
    // Each read waits at most 200 ms, so the deadline is checked again at least that often.
    const auto wait = static_cast<uint32_t>(std::min<ULONGLONG>(deadline - now, 200));
    const int32_t got = ReadOutput(child, buffer, sizeof(buffer), wait);
    if (got < 0) break;
    output.append(buffer, static_cast<size_t>(got));
  }
  // The output can end before the program does (it closed its handles and went on): the
  // deadline still holds for the rest of its run.
  if (!timed_out) {
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    timed_out = WaitForSingleObject(child.process, left) == WAIT_TIMEOUT;
  }
  // A killed child is still waited for, so its result is collected before returning.
  if (timed_out) KillProcess(child);
  const ExitResult result = WaitProcess(child);
  // The output is returned even when ok is false, for example after a timeout.
  ok = !result.faulted && result.exit_code == 0 && !timed_out;
  return output;
}

void Relaunch(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  std::wstring line;
  // The executable goes first on the command line, as the child's own program name.
  QuoteArg(line, exe.native());
  for (const auto& arg : args) QuoteArg(line, Utf8ToWide(arg));
  const std::wstring folder = exe.parent_path().native();
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // The child starts in the executable's folder, or in the current one when the path has no
  // folder.
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &info))
    return;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  // End now: no static destructors, no exit handlers, no joining of threads.
  TerminateProcess(GetCurrentProcess(), 0);
}
