// Jobs: ordered lists of commands (in-process steps or child programs) run one after the
// other on a worker thread, with a log file, progress, failure hints and cancelling. The
// owner never blocks on a job: it starts it, polls a snapshot of its status, and may cancel
// or dismiss it, all from its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace task_runner {

// How a child's output lines become progress.
enum class Progress {
  None = 0,
  Brackets = 1,     // "[done/total] ..." lines, as ninja prints them
  PrefixCount = 2,  // lines beginning with line_prefix, counted against expected_lines
};

enum class State { Idle = 0, Running = 1, Done = 2, Failed = 3, Cancelled = 4 };

// One step of a job: a child program (argv) or, when step is set, in-process work.
struct Command {
  std::string label;
  std::vector<std::string> argv;  // program (name or path) and arguments; ignored when step is set
  std::filesystem::path cwd;      // empty: the launcher's current folder
  Progress progress = Progress::None;
  std::string line_prefix;    // PrefixCount: the beginning of a counted line
  int32_t expected_lines = 0;  // PrefixCount: lines that mean done; 0 or less: no counting
  // Set: the child's whole environment (its PATH keys are searched first for the program).
  // Shared between commands and never changed once handed out. None: inherit.
  std::shared_ptr<const std::map<std::string, std::string>> env;
  std::function<bool(std::string* message)> step;  // in-process work on the worker thread
  std::vector<int32_t> ok_exit_codes;               // exit codes that count as success besides 0
  // Called on the worker after this command succeeded with no cancel pending; its commands
  // run right after this one.
  std::function<std::vector<Command>()> follow_up;
};

// What a runner publishes, and what Poll copies into an owner's snapshot.
struct Status {
  State state = State::Idle;
  std::string title;
  std::string label;     // the command that runs or ran last
  double progress = 0;   // 0 to 1 (a "[50/40]" line can push it past 1); 1 when Done
  std::string detail;    // "done / total" of the running command
  std::string error;     // why the job failed; kept after the end
  bool stoppable = true;  // a child program runs, so stopping makes sense
  std::filesystem::path log;
  // Rises with every change, and keeps rising across the jobs of one runner.
  uint64_t revision = 0;
  // Snapshots only: the job's last lines (at most kMaxLines), exactly as written to its log.
  std::deque<std::string> lines;
  // The job the status belongs to: a serial number unique in the process, 0 before any job.
  uint64_t job = 0;
  // Snapshots only: how many of the job's lines come before lines[0].
  uint64_t dropped = 0;
};

// Lines of a job kept in memory; the log file has them all.
constexpr size_t kMaxLines = 20000;

// Follows one job's lines for printing: every line once and in order, also when the job
// wrote more between two polls than a snapshot keeps (those are read back from its log).
class LineFollower {
 public:
  // The lines of the snapshot's job that were not returned before.
  std::vector<std::string> Next(const Status& snapshot);

 private:
  uint64_t seen_ = 0;    // lines returned so far
  uint64_t offset_ = 0;  // where line seen_ begins in the log file
  bool offset_known_ = true;
};

struct ChildSlot;
struct LogFile;

class Runner {
 public:
  Runner();
  ~Runner();  // cancels, waits for the worker (on_done included)
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Starts a job unless one is running (then returns false and drops the arguments).
  // on_done (may be empty) is called once on the worker, true when the job ended Done, after
  // the last log line and before the final state is published.
  bool Start(std::string title, std::vector<Command> commands, const std::filesystem::path& log,
             std::function<void(bool)> on_done = {});
  // Brings the snapshot up to date; true when it changed.
  bool Poll(Status& snapshot);
  // Asks the running job to end: its child is asked to close, and killed if it still runs
  // 5 s later. Returns at once; the worker ends the job.
  void Cancel();
  // Back to Idle after a job (the last job's lines and texts stay); nothing while one runs.
  void Dismiss();
  bool Running();

 private:
  // The progress that a batch of output lines reports, published together with them.
  struct ProgressNote {
    bool set = false;
    double progress = 0;
    long long done = 0;  // the detail's two counts
    long long total = 0;
  };
  void Worker(std::vector<Command> commands, std::filesystem::path log_path, std::function<void(bool)> on_done);
  bool RunOne(const Command& command, size_t index, size_t count, LogFile& log);
  void LogLine(LogFile& log, std::string line);
  // Writes the lines to the log in one write and adds them to the buffer under one lock.
  void LogLines(LogFile& log, std::vector<std::string>& batch, const ProgressNote* note = nullptr);

  std::mutex mutex;  // guards status, lines and dropped
  Status status;     // its lines stay empty
  uint64_t dropped = 0;
  std::deque<std::string> lines;
  std::thread worker;
  // The running child, its serial number and their lock; shared with pending delayed kills.
  std::shared_ptr<ChildSlot> slot;
  std::atomic<bool> cancel{false};
};

}  // namespace task_runner
