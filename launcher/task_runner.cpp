#include "task_runner.h"

#include <algorithm>
#include <fstream>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <system_error>
#include <utility>

#include "child_process.h"

namespace fs = std::filesystem;

namespace task_runner {

// The running child of a runner, its serial number and their lock. The runner and every
// pending delayed kill own it together, so a kill that wakes after the runner is gone
// still finds it.
struct ChildSlot {
  std::mutex process_mutex;
  ChildProcess* current = nullptr;
  uint64_t current_serial = 0;  // serial of current; 0 when none runs
  uint64_t last_serial = 0;     // the last serial handed out
};

// The job's log file: every write goes straight to the system, so each line is on its way
// to disk as soon as it is logged.
struct LogFile {
  HANDLE handle = INVALID_HANDLE_VALUE;

  explicit LogFile(const fs::path& path) {
    if (path.empty()) return;
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~LogFile() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  bool IsOpen() const { return handle != INVALID_HANDLE_VALUE; }

  void Write(const std::string& bytes) {
    if (handle == INVALID_HANDLE_VALUE) return;
    size_t done = 0;
    while (done < bytes.size()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
      if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr) || written == 0) return;
      done += written;
    }
  }
};

namespace {

constexpr uint32_t kReadWaitMs = 250;
// One read of a child's output takes what is waiting, up to this much. Builds print hundreds of
// thousands of lines, and every read of the pipe is a system call (under Wine a round trip
// through its server): large pieces keep the runner from being what the child waits for.
constexpr uint32_t kReadBufferSize = 256 * 1024;
constexpr auto kKillDelay = std::chrono::seconds(5);

// Job serial numbers are unique in the process, so a snapshot never takes one runner's job
// for another's.
std::atomic<uint64_t> last_job_serial{0};

const char kClockHint[] =
    "The computer's clock looks wrong (files seem to come from the future). Set the date, time and time zone "
    "correctly (Windows: Settings > Time & language > Date & time > Sync now), then run this step again.";
const char kAntivirusHint[] =
    "A file the build had just made has disappeared. This is usually the antivirus removing it by mistake: check "
    "Windows Security > Virus & threat protection > Protection history, allow the file, add the game's folder as an "
    "exclusion, then run this step again.";
const char kStoreAliasHint[] =
    "A build step found only Windows' Microsoft Store shortcut for Python, not Python itself. Install Python 3 from "
    "the official Python website (tick \"Add python.exe to PATH\"), or turn off the python.exe and python3.exe "
    "shortcuts in Settings > Apps > Advanced app settings > App execution aliases, then run this step again.";
const char kGitHint[] =
    "Git couldn't start its helper programs (Windows stopped them while they were starting). Restart the PC and run "
    "this step again. If it still fails: pause the antivirus and close overlay or \"game booster\" programs, and in "
    "Windows Security > App & browser control > Exploit protection settings, set \"Force randomization for images "
    "(Mandatory ASLR)\" to Off by default.";

struct HintTrigger {
  const char* text;
  const char* hint;
};

// Tested in this order; the first trigger a line holds gives the hint.
constexpr HintTrigger kHintTriggers[] = {
    {"still dirty after", kClockHint},
    {"file INSTALL cannot find", kAntivirusHint},
    {"Python was not found; run without arguments to install from the Microsoft Store", kStoreAliasHint},
    {"dofork: child", kGitHint},
    {"0xC0000142", kGitHint},
    {"fork: Resource temporarily unavailable", kGitHint},
};

// Build output runs to millions of lines, so the triggers are looked for with searchers made
// once (a line is far shorter than most triggers, and such a searcher skips ahead by whole
// trigger lengths).
const char* FindHint(const std::string& line) {
  using Searcher = std::boyer_moore_horspool_searcher<const char*>;
  static const std::vector<Searcher> searchers = [] {
    std::vector<Searcher> made;
    for (const auto& trigger : kHintTriggers) made.emplace_back(trigger.text, trigger.text + std::strlen(trigger.text));
    return made;
  }();
  for (size_t i = 0; i < searchers.size(); ++i) {
    const auto found = searchers[i](line.data(), line.data() + line.size());
    if (found.first != line.data() + line.size()) return kHintTriggers[i].hint;
  }
  return nullptr;
}

// The command line as the log shows it: arguments holding a space between double quotes,
// nothing escaped. The real command line is quoted by the child-process layer.
std::string ShownCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& argument : argv) {
    if (!line.empty()) line += ' ';
    if (argument.find(' ') != std::string::npos) {
      line += '"';
      line += argument;
      line += '"';
    } else {
      line += argument;
    }
  }
  return line;
}

std::string CountText(long long done, long long total) {
  return std::to_string(done) + " / " + std::to_string(total);
}

// Waits, then kills the child with that serial if it is still the slot's current child.
void ArmDelayedKill(const std::shared_ptr<ChildSlot>& slot, uint64_t serial) {
  try {
    std::thread([slot, serial] {
      std::this_thread::sleep_for(kKillDelay);
      std::lock_guard<std::mutex> lock(slot->process_mutex);
      if (slot->current && slot->current_serial == serial) KillProcess(*slot->current);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait on: end the child now rather than never.
    KillProcess(*slot->current);
  }
}

// Asks the slot's current child to close and arms its delayed kill. The caller holds the
// slot's lock and has checked that a child is current.
void AskToClose(const std::shared_ptr<ChildSlot>& slot) {
  CloseProcess(*slot->current);
  ArmDelayedKill(slot, slot->current_serial);
}

}  // namespace

Runner::Runner() : slot(std::make_shared<ChildSlot>()) {}

Runner::~Runner() {
  Cancel();
  if (worker.joinable()) worker.join();
}

bool Runner::Start(std::string title, std::vector<Command> commands, const fs::path& log,
                   std::function<void(bool)> on_done) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (status.state == State::Running) return false;
  }
  // The last job's worker has published its end and is only closing its log.
  if (worker.joinable()) worker.join();

  std::deque<std::string> old_lines;
  {
    std::lock_guard<std::mutex> lock(mutex);
    const uint64_t revision = status.revision;
    status = Status{};
    status.state = State::Running;
    status.title = std::move(title);
    status.log = log;
    status.revision = revision + 1;
    status.job = ++last_job_serial;
    old_lines.swap(lines);
    dropped = 0;
  }
  cancel.store(false);
  try {
    worker = std::thread(&Runner::Worker, this, std::move(commands), log, std::move(on_done));
  } catch (const std::system_error& e) {
    // No worker: the job ends at once, failed, so that the runner is not left running.
    {
      std::lock_guard<std::mutex> lock(mutex);
      status.state = State::Failed;
      status.error = std::string("Couldn't start the job (") + e.what() + ")";
      status.stoppable = false;
      ++status.revision;
    }
    if (on_done) on_done(false);
  }
  return true;
}

bool Runner::Poll(Status& snapshot) {
  std::deque<std::string> old_lines;  // freed after the lock is released
  std::lock_guard<std::mutex> lock(mutex);
  if (status.revision == snapshot.revision && status.job == snapshot.job) return false;

  const uint64_t old_job = snapshot.job;
  const uint64_t old_revision = snapshot.revision;
  const uint64_t old_dropped = snapshot.dropped;
  old_lines = std::move(snapshot.lines);

  snapshot = status;
  snapshot.dropped = dropped;

  // The old snapshot's lines are the job's lines old_dropped to old_end; the buffer holds
  // dropped to total. When the two overlap as they should, only the new lines are copied
  // and the lines the buffer has dropped since are dropped from the front.
  const uint64_t old_end = old_dropped + old_lines.size();
  const uint64_t total = dropped + lines.size();
  const bool same_job = old_job == status.job && old_revision != 0;
  if (same_job && old_dropped <= dropped && dropped <= old_end && old_end <= total) {
    old_lines.insert(old_lines.end(), lines.begin() + static_cast<ptrdiff_t>(old_end - dropped), lines.end());
    old_lines.erase(old_lines.begin(), old_lines.begin() + static_cast<ptrdiff_t>(dropped - old_dropped));
    snapshot.lines.swap(old_lines);
  } else {
    snapshot.lines.assign(lines.begin(), lines.end());
  }
  return true;
}

void Runner::Cancel() {
  cancel.store(true);
  std::lock_guard<std::mutex> lock(slot->process_mutex);
  if (slot->current) AskToClose(slot);
}

void Runner::Dismiss() {
  std::lock_guard<std::mutex> lock(mutex);
  if (status.state == State::Running) return;
  status.state = State::Idle;
  ++status.revision;
}

bool Runner::Running() {
  std::lock_guard<std::mutex> lock(mutex);
  return status.state == State::Running;
}

void Runner::Worker(std::vector<Command> commands, fs::path log_path, std::function<void(bool)> on_done) {
  State outcome = State::Failed;
  {
    LogFile log(log_path);
    size_t i = 0;
    while (i < commands.size()) {
      bool ok = RunOne(commands[i], i, commands.size(), log);
      if (ok && !cancel.load() && commands[i].follow_up) {
        try {
          std::vector<Command> more = commands[i].follow_up();
          commands.insert(commands.begin() + static_cast<ptrdiff_t>(i) + 1, std::make_move_iterator(more.begin()),
                          std::make_move_iterator(more.end()));
        } catch (const std::exception& e) {
          // The commands that should follow are unknown: the job cannot go on.
          ok = false;
          std::lock_guard<std::mutex> lock(mutex);
          status.error = commands[i].label + " failed: " + e.what();
        }
      }
      const bool go_on = ok && (!cancel.load() || i + 1 == commands.size());
      if (!go_on) break;
      ++i;
    }

    if (i >= commands.size()) {
      outcome = State::Done;
      LogLine(log, "== Done.");
    } else if (cancel.load()) {
      outcome = State::Cancelled;
      LogLine(log, "== Cancelled.");
    } else {
      std::string error;
      {
        std::lock_guard<std::mutex> lock(mutex);
        error = status.error;
      }
      LogLine(log, "== Failed: " + error);
    }

    if (on_done) on_done(outcome == State::Done);

    std::lock_guard<std::mutex> lock(mutex);
    status.state = outcome;
    if (outcome == State::Done) {
      status.progress = 1.0;
      status.detail.clear();
    }
    status.stoppable = false;
    ++status.revision;
  }
  // The log is closed; the commands and on_done go with the arguments.
}

void Runner::LogLine(LogFile& log, std::string line) {
  std::vector<std::string> batch;
  batch.push_back(std::move(line));
  LogLines(log, batch);
}

void Runner::LogLines(LogFile& log, std::vector<std::string>& batch, const ProgressNote* note) {
  if (batch.empty()) return;
  if (log.IsOpen()) {
    // The batch's lines arrived together: one write puts them all in the file.
    size_t size = 0;
    for (const auto& line : batch) size += line.size() + 2;
    std::string text;
    text.reserve(size);
    for (const auto& line : batch) {
      text += line;
      text += "\r\n";
    }
    log.Write(text);
  }
  std::string detail;
  if (note && note->set) detail = CountText(note->done, note->total);

  std::lock_guard<std::mutex> lock(mutex);
  if (note && note->set) {
    status.progress = note->progress;
    status.detail = std::move(detail);
  }
  for (auto& line : batch) lines.push_back(std::move(line));
  while (lines.size() > kMaxLines) {
    lines.pop_front();
    ++dropped;
  }
  status.revision += batch.size();
  batch.clear();
}

bool Runner::RunOne(const Command& command, size_t index, size_t count, LogFile& log) {
  const bool is_step = static_cast<bool>(command.step);
  {
    std::lock_guard<std::mutex> lock(mutex);
    status.label = command.label;
    status.progress = static_cast<double>(index) / static_cast<double>(count);
    status.detail.clear();
    status.stoppable = !is_step;
    ++status.revision;
  }
  LogLine(log, "== " + command.label);

  if (is_step) {
    std::string message;
    bool ok = false;
    try {
      ok = command.step(&message);
    } catch (const std::exception& e) {
      // A step that throws has failed; the job ends as after any failure.
      message = command.label + " failed: " + e.what();
    }
    if (!message.empty()) LogLine(log, message);
    if (!ok) {
      std::lock_guard<std::mutex> lock(mutex);
      status.error = message.empty() ? command.label + " failed" : message;
    }
    return ok;
  }

  LogLine(log, "$ " + ShownCommandLine(command.argv));
  ChildProcess child;
  const StartRequest request{command.argv, command.cwd, true, command.env.get()};
  std::string start_error;
  if (!StartProcess(child, request, start_error)) {
    std::lock_guard<std::mutex> lock(mutex);
    status.error = start_error;
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(slot->process_mutex);
    slot->current = &child;
    slot->current_serial = ++slot->last_serial;
    // A cancel that came while the child was being started did not see it: ask it now,
    // with the same delayed kill as any other cancel.
    if (cancel.load()) AskToClose(slot);
  }

  std::vector<char> buffer(kReadBufferSize);
  std::string pending;
  std::vector<std::string> batch;
  ProgressNote note;
  int32_t counted = 0;
  const char* hint = nullptr;
  const std::string& prefix = command.line_prefix;
  for (;;) {
    const int32_t got = ReadOutput(child, buffer.data(), kReadBufferSize, kReadWaitMs);
    if (got < 0) break;
    if (got == 0) continue;
    // Carriage returns are dropped wherever they stand.
    const char* from = buffer.data();
    const char* const end_of_read = from + got;
    while (from < end_of_read) {
      const char* cr = static_cast<const char*>(std::memchr(from, '\r', static_cast<size_t>(end_of_read - from)));
      const char* stop = cr ? cr : end_of_read;
      pending.append(from, static_cast<size_t>(stop - from));
      from = cr ? cr + 1 : end_of_read;
    }

    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      batch.emplace_back(pending, start, end - start);
      const std::string& line = batch.back();
      // Progress: the fraction of this command that the line reports, or nothing (-1).
      double fraction = -1;
      long long done = 0;
      long long total = 0;
      if (command.progress == Progress::Brackets) {
        int scanned_done = 0;
        int scanned_total = 0;
        if (line.size() >= 5 && line[0] == '[' &&
            std::sscanf(line.c_str(), "[%d/%d]", &scanned_done, &scanned_total) == 2 && scanned_total > 0) {
          done = scanned_done;
          total = scanned_total;
          fraction = static_cast<double>(done) / static_cast<double>(total);
        }
      } else if (command.progress == Progress::PrefixCount) {
        if (command.expected_lines > 0 && line.size() >= prefix.size() &&
            line.compare(0, prefix.size(), prefix) == 0) {
          done = ++counted;
          total = command.expected_lines;
          fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
        }
      }
      if (fraction >= 0) {
        note.set = true;
        note.progress = (static_cast<double>(index) + fraction) / static_cast<double>(count);
        note.done = done;
        note.total = total;
      }
      if (!hint) hint = FindHint(line);
    }
    pending.erase(0, start);
    LogLines(log, batch, &note);
    note.set = false;
  }
  // A last line without a line feed: logged, but no progress and no hint.
  if (!pending.empty()) LogLine(log, std::move(pending));

  const ExitResult result = WaitProcess(child);
  {
    std::lock_guard<std::mutex> lock(slot->process_mutex);
    slot->current = nullptr;
    slot->current_serial = 0;
  }

  const bool listed = std::find(command.ok_exit_codes.begin(), command.ok_exit_codes.end(), result.exit_code) !=
                      command.ok_exit_codes.end();
  if (!result.faulted && (result.exit_code == 0 || listed)) return true;

  std::string error = result.faulted ? command.label + ": stopped (" + result.fault_text + ")"
                                     : command.label + " failed (exit code " + std::to_string(result.exit_code) + ")";
  if (hint) {
    error += ". ";
    error += hint;
  }
  std::lock_guard<std::mutex> lock(mutex);
  status.error = std::move(error);
  return false;
}

std::vector<std::string> LineFollower::Next(const Status& snapshot) {
  std::vector<std::string> out;
  if (seen_ < snapshot.dropped) {
    // Lines the buffer let go before they were seen: every line is in the log, ended by CR LF,
    // before it is published.
    std::ifstream log;
    if (offset_known_) log.open(snapshot.log, std::ios::binary);
    if (log && log.seekg(static_cast<std::streamoff>(offset_))) {
      std::string line;
      while (seen_ < snapshot.dropped && std::getline(log, line)) {
        offset_ += line.size() + 1;
        // A step's message may hold line breaks of its own; an entry ends at CR LF.
        std::string entry = line;
        while (entry.empty() || entry.back() != '\r') {
          if (!std::getline(log, line)) break;
          offset_ += line.size() + 1;
          entry += "\n" + line;
        }
        if (!entry.empty() && entry.back() == '\r') entry.pop_back();
        out.push_back(std::move(entry));
        ++seen_;
      }
    }
    if (seen_ < snapshot.dropped) {
      // No log to read from: those lines are lost to the echo.
      seen_ = snapshot.dropped;
      offset_known_ = false;
    }
  }
  const uint64_t end = snapshot.dropped + snapshot.lines.size();
  for (; seen_ < end; ++seen_) {
    const std::string& line = snapshot.lines[static_cast<size_t>(seen_ - snapshot.dropped)];
    offset_ += line.size() + 2;
    out.push_back(line);
  }
  return out;
}

}  // namespace task_runner
