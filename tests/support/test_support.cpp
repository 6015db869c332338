/*
 * Shared test helpers on Windows: unique temporary folders removed at scope end, whole-file reads
 * and writes, splitting of helper output, redirection of file descriptor 1, scoped environment
 * variables, and control of the helper program copied under other names or started to hold a file
 * open. Every wait here polls a condition against GetTickCount64 with a short sleep, bounded by
 * kHangMs unless told otherwise. TreeContents snapshots a folder tree and TreeChanges compares a
 * snapshot with the tree as it is now. RunJob drives its own task_runner::Runner by polling until
 * it stops, cancelling it once when a given line shows.
 */
#include "test_support.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include <atomic>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "environment.h"
#include "file_tree.h"

namespace fs = std::filesystem;

namespace testing_support {

// The helper is looked for beside the running test executable, so both must be built into the same
// folder.
fs::path HelperExe() { return OwnExePath().parent_path() / L"testhelper.exe"; }

bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  // std::max turns a negative timeout into 0 so the unsigned sum cannot wrap; even with 0, done()
  // is still asked once.
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(std::max(timeout_ms, 0));
  for (;;) {
    // done() is asked before the deadline check, so a condition that holds right at the deadline
    // still counts as true.
    if (done()) return true;
    if (GetTickCount64() >= end) return false;
    Sleep(5);
  }
}

TempDir::TempDir() {
  // Static and atomic: one counter for every TempDir in the process, so folders made at once on
  // different threads still get different numbers.
  static std::atomic<int> counter{0};
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  for (;;) {
    // Names run "tolvarin-test-PID-0", "tolvarin-test-PID-1" and so on; create_directories answers
    // false when the folder already existed (say, left by an earlier process with the same id), so
    // the loop moves to the next number until it makes a new folder.
    path_ = fs::path(temp) / (L"tolvarin-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++));
    std::error_code ec;
    if (fs::create_directories(path_, ec)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form ignores a failed removal, such as a file still open, so the destructor
  // never throws.
  fs::remove_all(path_, ec);
}

std::string ReadFileBytes(const fs::path& path) {
  // A missing or unreadable file reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFileBytes(const fs::path& path, const std::string& bytes) {
  // trunc drops any earlier content; the parent folder must already exist, which PutFile sees to.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void PutFile(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  // A failure to make the folders is ignored here and shows only as a failed write.
  fs::create_directories(path.parent_path(), ec);
  WriteFileBytes(path, bytes);
}

// A trailing NUL adds no empty last piece, but NULs side by side do: "a\0b\0" gives {"a", "b"},
// "a\0\0b" gives {"a", "", "b"}; empty input gives none.
std::vector<std::string> SplitNul(const std::string& bytes) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    parts.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Both "\r\n" and "\n" endings come out bare; a last line with no newline still counts, and a
    // final newline adds no empty line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

CaptureStdout::CaptureStdout(fs::path file) : path_(std::move(file)) {
  // Flushing first sends C-buffered output written before the capture to the old stdout, not into
  // the file.
  std::fflush(stdout);
  // A duplicate of descriptor 1, kept so Restore can put stdout back.
  saved_ = _dup(1);
  FILE* f = _wfopen(path_.c_str(), L"wb");
  if (f) {
    // Descriptor 1 now refers to the file and keeps its own reference to it, so the FILE can be
    // closed at once; if the file couldn't be opened, stdout is left as it was.
    _dup2(_fileno(f), 1);
    std::fclose(f);
  }
}

CaptureStdout::~CaptureStdout() { Restore(); }

std::string CaptureStdout::Take() {
  // Restoring first flushes what is still buffered into the file and stops writes to it before it
  // is read.
  Restore();
  std::string text = ReadFileBytes(path_);
  // Every '\r' goes, not only those before '\n'.
  std::erase(text, '\r');
  return text;
}

void CaptureStdout::Restore() {
  // saved_ is -1 after the first Restore, so Take followed by the destructor switches descriptor 1
  // back only once.
  if (saved_ < 0) return;
  std::fflush(stdout);
  _dup2(saved_, 1);
  _close(saved_);
  saved_ = -1;
}

ScopedEnv::ScopedEnv(const std::string& name, std::optional<std::string> value) : name_(Utf8ToWide(name)) {
  // With no buffer the call returns the needed size, or 0 with ERROR_ENVVAR_NOT_FOUND when the
  // variable is unset; old_ stays empty only then, so the destructor removes a variable that
  // didn't exist and restores one that did.
  DWORD size = GetEnvironmentVariableW(name_.c_str(), nullptr, 0);
  if (size > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) old_ = GetEnvW(name_);
  // No value passes nullptr, which removes the variable.
  SetEnvironmentVariableW(name_.c_str(), value ? Utf8ToWide(*value).c_str() : nullptr);
}

ScopedEnv::~ScopedEnv() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }

fs::path MakeStandIn(const fs::path& dir, const std::string& name, const std::string& scenario) {
  fs::path exe = dir / Utf8ToWide(name + ".exe");
  fs::copy_file(HelperExe(), exe, fs::copy_options::overwrite_existing);
  // An empty scenario writes no file, so an earlier NAME.scenario in dir stays in place;
  // overwrite_existing lets a test remake a copy of the same name.
  if (!scenario.empty()) WriteFileBytes(dir / Utf8ToWide(name + ".scenario"), scenario);
  return exe;
}

std::vector<std::vector<std::string>> StandInCalls(const fs::path& dir, const std::string& name) {
  std::vector<std::vector<std::string>> calls;
  // Each line of NAME.calls is one call with tab-separated arguments; a missing file gives no
  // calls, an empty line a call with no arguments, and "a\t\tb" gives {"a", "", "b"}.
  for (const auto& line : SplitLines(ReadFileBytes(dir / Utf8ToWide(name + ".calls")))) {
    std::vector<std::string> args;
    size_t start = 0;
    if (!line.empty()) {
      for (;;) {
        size_t tab = line.find('\t', start);
        args.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
    }
    calls.push_back(std::move(args));
  }
  return calls;
}

std::string LinkRefusalText(const fs::path& link, const fs::path& folder) {
  const std::string tail =
      ", and Tolvarin changes nothing through a link. Put the folder it points to in its place (or remove the link), "
      "then try again. Nothing was changed.";
  // Two forms sharing one tail: link is the folder itself, or a link lies somewhere on the way to
  // folder.
  if (link == folder) return WideToUtf8(link.native()) + " is a link (or junction)" + tail;
  return "The game folder holds a link (or junction) at " + WideToUtf8(link.native()) + ", on the way to " +
         WideToUtf8(folder.native()) + tail;
}

std::string ForeignGitFolderText(const fs::path& repository, const fs::path& git_folder) {
  const std::string repo = WideToUtf8(repository.native());
  const std::string tail = " out of the game folder (keep it: it may hold work of yours), then try again. Nothing was "
                           "changed.";
  // git_folder equal to repository\.git marks a .git that can't be followed; any other git_folder
  // is where .git leads.
  if (git_folder == repository / L".git")
    return "Tolvarin works in no repository but the install's own, and can't tell where the repository in " + repo +
           " keeps its git folder: its .git is a link, or a file that doesn't name a folder. Move the folder " + repo +
           tail;
  return "Tolvarin works in no repository but the install's own, and the repository in " + repo +
         " keeps its git folder elsewhere: its .git leads to " + WideToUtf8(git_folder.native()) +
         ", which lies outside the game folder, is reached through a link or can't be read, and git would change "
         "what is there (perhaps a repository of yours). Move the folder " + repo + tail;
}

std::map<std::string, std::string> TreeContents(const fs::path& root) {
  std::map<std::string, std::string> contents;
  std::error_code ec;
  file_tree::Walk(
      root,
      [&](const file_tree::Entry& entry) {
        const std::string name = WideToUtf8(entry.path.lexically_relative(root).native());
        // link is tested before folder, so a link to a folder is recorded as "<link>"; keys are
        // UTF-8 paths relative to root, and the callback returns true to keep walking.
        contents[name] = entry.link ? "<link>" : entry.folder ? "<folder>" : ReadFileBytes(entry.path);
        return true;
      },
      ec);
  // A walk error fails the test without stopping it; what was gathered so far is still returned.
  EXPECT_FALSE(ec) << root.string() << ": " << ec.message();
  return contents;
}

std::vector<std::string> TreeChanges(const std::map<std::string, std::string>& before, const fs::path& root) {
  // Changes are keyed by name in a map, so the lines come out in name order: before {a:"1", b:"2"}
  // and after {a:"3", c:"x"} give "changed a", "gone b", "new c".
  const std::map<std::string, std::string> after = TreeContents(root);
  std::map<std::string, std::string> changes;
  for (const auto& [name, content] : before) {
    const auto now = after.find(name);
    if (now == after.end())
      changes[name] = "gone " + name;
    else if (now->second != content)
      changes[name] = "changed " + name;
  }
  for (const auto& [name, content] : after)
    if (!before.count(name)) changes[name] = "new " + name;
  std::vector<std::string> lines;
  for (auto& [name, line] : changes) lines.push_back(std::move(line));
  return lines;
}

HeldByAnotherProgram::HeldByAnotherProgram(const fs::path& file) {
  // Deleted explicitly after the wait, which removes the folder and the id file the helper wrote.
  TempDir* ready_dir = new TempDir();  // removed once the helper has said it holds the file
  const fs::path ready = *ready_dir / "held";
  // The program path is quoted again as the first word because CreateProcessW hands the line over
  // as it stands; line.data() gives the writable buffer it requires.
  std::wstring line = L"\"" + HelperExe().native() + L"\" hold \"" + file.native() + L"\" pid-to \"" +
                      ready.native() + L"\" sleep 600000";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(HelperExe().c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                     &startup, &process)) {
    // Only the process handle is kept, for waiting on and ending the helper.
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    // Held once the helper wrote its id after opening the file; an exit means it couldn't.
    const bool held = WaitUntil([&] {
      // Existence alone isn't enough: the file may be there before the helper has written its id
      // into it.
      return (fs::exists(ready) && !ReadFileBytes(ready).empty()) || WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
    });
    // Checked again after the wait, since the helper may have ended after writing; either way
    // Release leaves Held() false and the expectation below fails.
    if (!held || WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) Release();
  }
  delete ready_dir;
  EXPECT_TRUE(Held()) << "the helper couldn't hold " << file.string();
}

HeldByAnotherProgram::~HeldByAnotherProgram() { Release(); }

void HeldByAnotherProgram::Release() {
  if (!process_) return;
  TerminateProcess(process_, 0);
  // Waits up to kHangMs so the helper's handle on the file is gone before the caller goes on; the
  // handle is closed even if the wait times out.
  WaitForSingleObject(process_, kHangMs);
  CloseHandle(process_);
  process_ = nullptr;
}

bool ProcessAlive(unsigned long pid) {
  // SYNCHRONIZE is what allows the wait below; a process that can't be opened (no such id, or no
  // access) reports as not alive.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
  if (!process) return false;
  // A zero wait that times out means the process isn't signalled yet, so it still runs; an ended
  // one whose id isn't reused still opens but is signalled.
  bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return alive;
}

namespace {
BOOL CALLBACK FindVisibleWindow(HWND window, LPARAM state) {
  auto* pid_and_found = reinterpret_cast<std::pair<DWORD, bool>*>(state);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // Returning TRUE keeps the enumeration going over every top-level window even after a match.
  if (owner == pid_and_found->first && IsWindowVisible(window)) pid_and_found->second = true;
  return TRUE;
}
}  // namespace

bool WaitForVisibleWindow(unsigned long pid, int timeout_ms) {
  std::pair<DWORD, bool> state{pid, false};
  const ULONGLONG end = GetTickCount64() + timeout_ms;
  for (;;) {
    EnumWindows(FindVisibleWindow, reinterpret_cast<LPARAM>(&state));
    // Windows are enumerated at least once, then every 50 ms until one shows or the time is up.
    if (state.second || GetTickCount64() >= end) return state.second;
    Sleep(50);
  }
}

std::string WaitForFile(const fs::path& path, int timeout_ms) {
  const ULONGLONG end = GetTickCount64() + timeout_ms;
  for (;;) {
    std::string bytes = ReadFileBytes(path);
    // A missing file and an empty one look the same, so the wait goes on until there are bytes.
    if (!bytes.empty() || GetTickCount64() >= end) return bytes;
    Sleep(20);
  }
}

std::vector<std::string> Labels(const std::vector<task_runner::Command>& commands) {
  std::vector<std::string> labels;
  for (const auto& command : commands) labels.push_back(command.label);
  return labels;
}

task_runner::Status RunJob(std::vector<task_runner::Command> commands, const fs::path& log,
                           const std::string& cancel_at) {
  task_runner::Runner runner;
  task_runner::Status status;
  // A runner that doesn't start gives a default Status.
  if (!runner.Start("Test job", std::move(commands), log)) return status;
  const ULONGLONG end = GetTickCount64() + kHangMs;
  bool cancelled = false;
  while (runner.Running() && GetTickCount64() < end) {
    runner.Poll(status);
    for (const auto& line : status.lines) {
      // rfind at position 0 tests for a prefix; cancelled stops a second Cancel for later matching
      // lines.
      if (!cancel_at.empty() && !cancelled && line.rfind(cancel_at, 0) == 0) {
        runner.Cancel();
        cancelled = true;
      }
    }
    Sleep(5);
  }
  if (runner.Running()) ADD_FAILURE() << "the job still ran after " << kHangMs / 1000 << " s: it hangs";
  // A last Poll picks up the state reached after the loop stopped.
  runner.Poll(status);
  return status;
}

}  // namespace testing_support
