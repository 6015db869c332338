#include "launcher_runs.h"

#include <gtest/gtest.h>

#include <chrono>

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

LauncherRun RunLauncher(const fs::path& exe, const std::vector<std::string>& args, const EnvMap* env,
                        int timeout_s) {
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  for (;;) {
    const int32_t got = ReadOutput(child, buffer, sizeof buffer, 100);
    if (got > 0) output.append(buffer, got);
    if (got < 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      KillProcess(child);
      ADD_FAILURE() << "the launcher did not end";
      break;
    }
  }
  run.exit_code = WaitProcess(child).exit_code;
  run.lines = SplitLines(output);
  return run;
}

}  // namespace testing_support
