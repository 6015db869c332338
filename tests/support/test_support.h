// Shared pieces of the tests: temporary folders, files, environment and the helper child.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "task_runner.h"

namespace testing_support {

// The test helper program built beside the tests.
std::filesystem::path HelperExe();

// How long a test waits for a state it needs: far more than any step takes on a busy machine,
// so only a hang reaches it. A test's verdict never depends on how fast the machine is.
inline constexpr int kHangMs = 240000;

// Asks done() every few milliseconds until it answers true or timeout_ms have passed; whether
// it answered true.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms = kHangMs);

// A new empty folder in the temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string ReadFileBytes(const std::filesystem::path& path);
// Everything below root by its path below root: a file's bytes, "<folder>" for a folder and
// "<link>" for a link, which is not entered. For checking that nothing in a tree changed.
std::map<std::string, std::string> TreeContents(const std::filesystem::path& root);
// What changed below root since before (TreeContents then): "new NAME", "gone NAME" and
// "changed NAME" lines in name order; none when nothing changed.
std::vector<std::string> TreeChanges(const std::map<std::string, std::string>& before,
                                     const std::filesystem::path& root);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);
// The same, making the file's folders first.
void PutFile(const std::filesystem::path& path, const std::string& bytes);
std::vector<std::string> SplitNul(const std::string& bytes);
std::vector<std::string> SplitLines(const std::string& text);

// Standard output (the C library's, file descriptor 1) goes into a file until Take, which
// returns what was printed with every "\r\n" read as "\n".
class CaptureStdout {
 public:
  explicit CaptureStdout(std::filesystem::path file);
  ~CaptureStdout();
  CaptureStdout(const CaptureStdout&) = delete;
  CaptureStdout& operator=(const CaptureStdout&) = delete;
  std::string Take();

 private:
  void Restore();
  std::filesystem::path path_;
  int saved_ = -1;
};

// Sets (or, with no value, removes) an environment variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

// A copy of the helper named NAME.exe in dir, standing in for a real program. It answers
// from dir/NAME.scenario ("PATTERN => ACTIONS" lines) and records its calls in dir/NAME.calls.
std::filesystem::path MakeStandIn(const std::filesystem::path& dir, const std::string& name,
                                  const std::string& scenario = {});
// The recorded calls of a stand-in, each a list of arguments.
std::vector<std::vector<std::string>> StandInCalls(const std::filesystem::path& dir, const std::string& name);

// What a job says when it refuses to work through a link at link on the way to folder (link may
// be folder itself), in English.
std::string LinkRefusalText(const std::filesystem::path& link, const std::filesystem::path& folder);

// What a job says when it refuses to work in the repository at repository, whose .git leads to
// git_folder (repository\.git itself: a link, or a file that names no folder), in English.
std::string ForeignGitFolderText(const std::filesystem::path& repository, const std::filesystem::path& git_folder);

// A file held open by another program, as a git at work holds its lock file: the helper opens it
// (made when missing) for writing, shared for reading and writing but not for deletion, and
// keeps it open until Release or the end of the scope.
class HeldByAnotherProgram {
 public:
  explicit HeldByAnotherProgram(const std::filesystem::path& file);
  ~HeldByAnotherProgram();
  HeldByAnotherProgram(const HeldByAnotherProgram&) = delete;
  HeldByAnotherProgram& operator=(const HeldByAnotherProgram&) = delete;
  // Whether the helper holds the file now.
  bool Held() const { return process_ != nullptr; }
  // Ends the helper, and with it its hold; waits until it has ended.
  void Release();

 private:
  void* process_ = nullptr;
};

// Whether a process with this id still runs.
bool ProcessAlive(unsigned long pid);
// Waits up to timeout_ms for a visible window of the process; whether one showed.
bool WaitForVisibleWindow(unsigned long pid, int timeout_ms = kHangMs);
// Waits up to timeout_ms for a file to exist and be non-empty; returns its content.
std::string WaitForFile(const std::filesystem::path& path, int timeout_ms = kHangMs);

// The labels of a job's commands, in order.
std::vector<std::string> Labels(const std::vector<task_runner::Command>& commands);

// Runs a job on a runner of its own until it ends (the test fails when it still runs after
// kHangMs); when cancel_at is given, the job is cancelled once a line beginning with it shows.
// Returns the last status.

task_runner::Status RunJob(std::vector<task_runner::Command> commands, const std::filesystem::path& log,
                           const std::string& cancel_at = {});

}  // namespace testing_support
