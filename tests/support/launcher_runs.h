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
  int exit_code = -1;  // -1 also when it crashed (the test then fails)
  std::vector<std::string> lines;  // standard output and error, line by line
};

// Runs a launcher executable in its own folder to its end and collects its output lines (what
// it wrote before it ended: a program it started may hold the output open longer, as Wine's
// desktop process does when the launcher's window is the display's first). A launcher still
// running after kHangMs hangs: it is killed and the test fails. env: its whole environment
// (none: this process's). Nothing ends what the launcher leaves running when it ends.
LauncherRun RunLauncher(const std::filesystem::path& exe, const std::vector<std::string>& args,
                        const EnvMap* env = nullptr);

}  // namespace testing_support
