/*
 * Tests the modes that run without a window by sending their printed output into a file and
 * reading it back as lines. RunCommandsToStdout is fed a step and copies of the helper program,
 * and the tests check the "== " headings, every output line in order, the "$ " echo of each
 * child's command, the closing "== Done." and the matching job log. A failing child must end the
 * run with one "FAILED: " line. PrintToolTable's fixed columns, LocalTimeStamp's shape and
 * EmbedIconMode's exit code and message are each checked against exact text.
 */
#include "main_headless.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "job_logs.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testing_support::HelperExe;
using testing_support::ReadFileBytes;
using testing_support::SplitLines;
using testing_support::TempDir;

namespace {

// Collects what a mode prints into a file of the test's folder.
class Output {
 public:
  // Opened for binary writing so that the modes' bytes reach the file unchanged; if the open
  // fails, file_ stays null and the destructor skips fclose.
  explicit Output(const fs::path& path) : path_(path) { file_ = _wfopen(path.c_str(), L"wb"); }
  ~Output() {
    if (file_) fclose(file_);
  }
  std::FILE* file() { return file_; }
  std::vector<std::string> Lines() {
    // The mode writes through the same FILE, so its buffered bytes must be flushed before the file
    // is read back by path.
    std::fflush(file_);
    return SplitLines(ReadFileBytes(path_));
  }

 private:
  fs::path path_;
  std::FILE* file_ = nullptr;
};

// argv starts with the helper's path, followed by the given arguments; judging by these tests,
// "lines N L" prints L1 to LN and "exit 3" ends with that code.
task_runner::Command Child(const std::string& label, std::vector<std::string> args) {
  task_runner::Command command;
  command.label = label;
  command.argv = {HelperExe().string()};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  return command;
}

TEST(RunCommandsToStdout, EveryLineOnceInOrderPastTheKeptLines) {
  TempDir dir;
  Output out(dir / L"out.txt");
  const int count = 30000;  // more than the runner keeps for its snapshots
  std::vector<task_runner::Command> commands;
  task_runner::Command step;
  step.label = "a step";
  step.step = [](std::string* message) {
    *message = "first line\nsecond line";
    return true;
  };
  commands.push_back(step);
  commands.push_back(Child("many lines", {"lines", std::to_string(count), "L"}));
  ASSERT_TRUE(RunCommandsToStdout("test", std::move(commands), dir / L"job.log", out.file()));
  std::vector<std::string> lines = out.Lines();
  // Trace of the count: heading, two step lines and the second heading make 4, then the "$ " line,
  // count lines of output and "== Done.", so 4 + 1 + 30000 + 1.
  ASSERT_EQ(lines.size(), (size_t)count + 6);
  EXPECT_EQ(lines[0], "== a step");
  EXPECT_EQ(lines[1], "first line");
  EXPECT_EQ(lines[2], "second line");
  EXPECT_EQ(lines[3], "== many lines");
  // Only the "$ " start is checked, since the rest of the echoed command holds the helper's path,
  // which differs between machines.
  EXPECT_EQ(lines[4].rfind("$ ", 0), 0u);
  for (int i = 1; i <= count; ++i) ASSERT_EQ(lines[4 + i], "L" + std::to_string(i));
  EXPECT_EQ(lines.back(), "== Done.");
  // The log holds the same lines.
  EXPECT_EQ(SplitLines(ReadFileBytes(dir / L"job.log")), lines);
}

TEST(RunCommandsToStdout, AFailedJobPrintsItsError) {
  TempDir dir;
  Output out(dir / L"out.txt");
  std::vector<task_runner::Command> commands;
  commands.push_back(Child("first", {"out", "hello", "exit", "3"}));
  commands.push_back(Child("never", {"out", "not reached"}));
  EXPECT_FALSE(RunCommandsToStdout("test", std::move(commands), dir / L"job.log", out.file()));
  std::vector<std::string> lines = out.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "FAILED: first failed (exit code 3)");
  // No line from the second command may appear anywhere, so the run stops at the first failure
  // instead of going on.
  for (const auto& line : lines) EXPECT_EQ(line.find("not reached"), std::string::npos);
}

TEST(PrintToolTable, RowsInTheirColumns) {
  TempDir dir;
  Output out(dir / L"out.txt");
  std::vector<setup::Tool> tools(2);
  tools[0].name = "Git";
  tools[0].found = true;
  tools[0].detail = "2.47 (C:\\Git\\cmd\\git.exe)";
  tools[0].package = "Git";
  tools[0].winget_id = "Git.Git";
  tools[1].name = "Vulkan loader";
  tools[1].detail = "comes with the graphics driver";
  tools[1].package = "graphics driver";
  PrintToolTable(tools, out.file());
  std::vector<std::string> lines = out.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The name column is 38 wide in both rows (3 + 35 and 13 + 25 spaces) before the one-space gap;
  // a found tool gets "OK", and the bracket shows winget_id when it is set.
  EXPECT_EQ(lines[0], "  OK  Git" + std::string(35, ' ') + " 2.47 (C:\\Git\\cmd\\git.exe)  [Git.Git]");
  // With no winget_id set, the bracket falls back to the package name.
  EXPECT_EQ(lines[1], "  --  Vulkan loader" + std::string(25, ' ') + " comes with the graphics driver  [graphics driver]");
}

TEST(LocalTimeStamp, SeventeenCharacters) {
  std::string stamp = LocalTimeStamp();
  ASSERT_EQ(stamp.size(), 17u) << stamp;
  for (size_t i = 0; i < stamp.size(); ++i) {
    // Expected shape: four digits, dash, two digits, dash, two digits, underscore, six digits,
    // which adds up to 17.
    if (i == 4 || i == 7)
      EXPECT_EQ(stamp[i], '-');
    else if (i == 10)
      EXPECT_EQ(stamp[i], '_');
    else
      EXPECT_TRUE(isdigit((unsigned char)stamp[i])) << stamp;
  }
}

TEST(EmbedIconMode, PrintsTheOutcome) {
  TempDir dir;
  // A real executable is copied in so that the failure can only come from the icon file, whose
  // bytes aren't an icon.
  fs::copy_file(HelperExe(), dir / L"game.exe");
  testing_support::WriteFileBytes(dir / L"bad.ico", "not an icon");
  Output out(dir / L"out.txt");
  EXPECT_EQ(EmbedIconMode(dir / L"game.exe", dir / L"bad.ico", out.file()), 1);
  std::vector<std::string> lines = out.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("not an icon file: ", 0), 0u) << lines[0];
}

}  // namespace
