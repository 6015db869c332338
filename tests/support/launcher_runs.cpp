#include "launcher_runs.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "environment.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace testing_support {

fs::path LauncherExe() { return HelperExe().parent_path().parent_path() / L"bin" / L"Tolvarin.exe"; }

EnvMap WithVariables(EnvMap env, const EnvMap& changes) {
  for (const auto& [name, value] : changes) {
    const std::wstring folded = LowerCase(Utf8ToWide(name));
    std::erase_if(env, [&](const auto& entry) { return LowerCase(Utf8ToWide(entry.first)) == folded; });
    env[name] = value;
  }
  return env;
}

LauncherRun RunLauncher(const fs::path& exe, const std::vector<std::string>& args, const EnvMap* env) {
  ChildProcess child;
  StartRequest request;
  request.env = env;
  request.argv = {WideToUtf8(exe.wstring())};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.cwd = exe.parent_path();
  // As Windows' Apps list starts it: nothing ends what the launcher leaves running when it ends.
  request.kill_tree = false;
  std::string error;
  LauncherRun run;
  if (!StartProcess(child, request, error)) {
    ADD_FAILURE() << error;
    return run;
  }
  std::string output;
  char buffer[4096];
  const ULONGLONG deadline = GetTickCount64() + kHangMs;
  // The launcher's end, not the pipe's: whatever it wrote is in the pipe by then, and what it
  // started may keep the pipe open for as long as it runs.
  bool ended = false;
  for (;;) {
    const bool was_over = ended;
    const int32_t got = ReadOutput(child, buffer, sizeof buffer, was_over ? 0 : 100);
    if (got > 0) {
      output.append(buffer, got);
      continue;
    }
    if (got < 0 || was_over) break;
    ended = WaitForSingleObject(child.process, 0) == WAIT_OBJECT_0;
    if (!ended && GetTickCount64() > deadline) {
      KillProcess(child);
      ADD_FAILURE() << "the launcher still ran after " << kHangMs / 1000 << " s: it hangs";
      break;
    }
  }
  const ExitResult result = WaitProcess(child);
  EXPECT_FALSE(result.faulted) << "the launcher crashed: " << result.fault_text;
  run.exit_code = result.faulted ? -1 : result.exit_code;
  run.lines = SplitLines(output);
  return run;
}

}  // namespace testing_support
