// The built launcher run as a child of a test, as a user's script or Windows' Apps list runs
// it: its output captured, its exit code read.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"

namespace testing_support {

// The Tolvarin.exe of this build.
std::filesystem::path LauncherExe();

// env with the variables of changes set, replacing those whose names differ only in case.
EnvMap WithVariables(EnvMap env, const EnvMap& changes);

struct LauncherRun {
  int exit_code = -1;
  std::vector<std::string> lines;  // standard output and error, line by line
};

// Runs a launcher executable in its own folder to its end (at most timeout_s; then it is
// killed and the test fails) and collects its output lines. env: its whole environment
// (none: this process's). Nothing ends what the launcher leaves running when it ends.
LauncherRun RunLauncher(const std::filesystem::path& exe, const std::vector<std::string>& args,
                        const EnvMap* env = nullptr, int timeout_s = 60);

}  // namespace testing_support
