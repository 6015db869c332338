// Throughput and polling cost of the task runner, run by hand under Wine:
//   scripts/wine-run <build> <build>/tests/runner_bench.exe [lines] [poll interval ms]
// A child prints the lines (1,000,000 by default) through a runner while another thread
// polls as the window does (every 16 ms by default). Printed: the child writing straight to a
// file, the child read through the child-process layer alone, the same child through the
// runner into its log, the cost of a poll once the 20000-line buffer is full (during the flood,
// and in a steady trickle of lines as in a long build), and the process's peak memory.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "environment.h"
#include "task_runner.h"
#include "test_support.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char kPrefix[] = "[build] compiling object file number ";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The helper printing the lines with its standard output on a file; returns the seconds.
double ChildToFile(const fs::path& file, long lines) {
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return -1;
  std::wstring line = L"\"" + testing_support::HelperExe().native() + L"\" lines " + std::to_wstring(lines) +
                      L" \"" + Utf8ToWide(kPrefix) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION info{};
  const auto start = Clock::now();
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &info)) {
    CloseHandle(out);
    return -1;
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  const double seconds = Seconds(Clock::now() - start);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  CloseHandle(out);
  return seconds;
}

// The helper read through the child-process layer alone, in the runner's pieces, output
// dropped; returns the seconds.
double ChildThroughPipe(long lines, uint64_t& bytes, long& reads, long& empty_reads) {
  ChildProcess child;
  StartRequest request;
  request.argv = {WideToUtf8(testing_support::HelperExe().native()), "lines", std::to_string(lines), kPrefix};
  std::string error;
  const auto start = Clock::now();
  if (!StartProcess(child, request, error)) return -1;
  std::vector<char> buffer(256 * 1024);  // as the runner reads
  for (;;) {
    const int32_t got = ReadOutput(child, buffer.data(), static_cast<uint32_t>(buffer.size()), 250);
    if (got < 0) break;
    ++reads;
    if (got == 0) ++empty_reads;
    bytes += static_cast<uint64_t>(got);
  }
  WaitProcess(child);
  return Seconds(Clock::now() - start);
}

struct PollStats {
  long polls = 0;
  long full_polls = 0;       // polls that changed the snapshot while the buffer was full
  double full_seconds = 0;   // their total time
  double worst_seconds = 0;
  uint64_t full_new_lines = 0;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const long lines = argc > 1 ? std::wcstol(argv[1], nullptr, 10) : 1000000;
  const int interval_ms = argc > 2 ? static_cast<int>(std::wcstol(argv[2], nullptr, 10)) : 16;
  testing_support::TempDir dir;

  const double direct = ChildToFile(dir / "direct.txt", lines);
  const double direct_mb = static_cast<double>(fs::file_size(dir / "direct.txt")) / 1e6;
  std::printf("child straight to a file:  %8.3f s  %8.1f MB/s  (%.1f MB)\n", direct, direct_mb / direct, direct_mb);

  uint64_t pipe_bytes = 0;
  long reads = 0, empty_reads = 0;
  const double pipe = ChildThroughPipe(lines, pipe_bytes, reads, empty_reads);
  std::printf("child through the pipe:    %8.3f s  %8.1f MB/s  (%ld reads, %ld empty, %.0f bytes on average)\n",
              pipe, static_cast<double>(pipe_bytes) / 1e6 / pipe, reads, empty_reads,
              static_cast<double>(pipe_bytes) / std::max(1L, reads - empty_reads));

  task_runner::Runner runner;
  task_runner::Command command;
  command.label = "Print";
  command.argv = {WideToUtf8(testing_support::HelperExe().native()), "lines", std::to_string(lines), kPrefix};
  command.progress = task_runner::Progress::PrefixCount;
  command.line_prefix = "[build]";
  command.expected_lines = static_cast<int32_t>(std::min<long>(lines, INT32_MAX));

  // The window's side: poll on its own thread, timing each poll.
  PollStats stats;
  task_runner::Status snapshot;
  const auto start = Clock::now();
  if (!runner.Start("Bench", {command}, dir / "job.log")) return 1;
  std::thread poller([&] {
    while (runner.Running()) {
      const bool full = snapshot.dropped > 0;
      const size_t before_end = snapshot.dropped + snapshot.lines.size();
      const auto t0 = Clock::now();
      const bool changed = runner.Poll(snapshot);
      const double took = Seconds(Clock::now() - t0);
      ++stats.polls;
      if (changed && full) {
        ++stats.full_polls;
        stats.full_seconds += took;
        stats.worst_seconds = std::max(stats.worst_seconds, took);
        stats.full_new_lines += snapshot.dropped + snapshot.lines.size() - before_end;
      }
      if (interval_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
    }
  });
  poller.join();
  const double through_runner = Seconds(Clock::now() - start);
  runner.Poll(snapshot);
  const double log_mb = static_cast<double>(fs::file_size(dir / "job.log")) / 1e6;
  std::printf("child through the runner:  %8.3f s  %8.1f MB/s  (%.1f MB of log, %s)\n", through_runner,
              log_mb / through_runner, log_mb, snapshot.state == task_runner::State::Done ? "Done" : "NOT DONE");
  std::printf("runner / straight:         %8.2fx\n", through_runner / direct);

  if (stats.full_polls > 0) {
    std::printf("poll, full buffer:         %8.1f us mean, %.1f us worst, %.0f new lines per poll (%ld polls)\n",
                1e6 * stats.full_seconds / stats.full_polls, 1e6 * stats.worst_seconds,
                static_cast<double>(stats.full_new_lines) / stats.full_polls, stats.full_polls);
  }
  // For comparison: one whole copy of the full buffer into a fresh snapshot.
  task_runner::Status fresh;
  const auto t0 = Clock::now();
  runner.Poll(fresh);
  std::printf("whole copy of the buffer:  %8.1f us (%zu lines); same as polled: %s\n", 1e6 * Seconds(Clock::now() - t0),
              fresh.lines.size(), fresh.lines == snapshot.lines ? "yes" : "NO");

  // Steady state as in a long build: the buffer is full and a few lines come per frame.
  {
    task_runner::Command trickle;
    trickle.label = "Trickle";
    trickle.argv = {WideToUtf8(testing_support::HelperExe().native()), "lines", "25000", kPrefix};
    for (int i = 0; i < 300; ++i) trickle.argv.insert(trickle.argv.end(), {"sleep", "10", "lines", "50", "more "});
    task_runner::Status view;
    if (!runner.Start("Trickle", {trickle}, dir / "trickle.log")) return 1;
    PollStats steady;
    while (runner.Running()) {
      const bool full = view.dropped > 0;
      const size_t before_end = view.dropped + view.lines.size();
      const auto p0 = Clock::now();
      const bool changed = runner.Poll(view);
      const double took = Seconds(Clock::now() - p0);
      if (changed && full) {
        ++steady.full_polls;
        steady.full_seconds += took;
        steady.worst_seconds = std::max(steady.worst_seconds, took);
        steady.full_new_lines += view.dropped + view.lines.size() - before_end;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    runner.Poll(view);
    task_runner::Status whole;
    const auto w0 = Clock::now();
    runner.Poll(whole);
    const double whole_us = 1e6 * Seconds(Clock::now() - w0);
    if (steady.full_polls > 0) {
      std::printf("poll, full buffer, trickle: %7.1f us mean, %.1f us worst, %.0f new lines per poll (%ld polls);"
                  " whole copy %.1f us; same: %s\n",
                  1e6 * steady.full_seconds / steady.full_polls, 1e6 * steady.worst_seconds,
                  static_cast<double>(steady.full_new_lines) / steady.full_polls, steady.full_polls, whole_us,
                  whole.lines == view.lines ? "yes" : "NO");
    }
  }

  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof(memory);
  if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory))) {
    std::printf("peak memory:               %8.1f MB working set, %.1f MB committed\n",
                static_cast<double>(memory.PeakWorkingSetSize) / 1e6,
                static_cast<double>(memory.PeakPagefileUsage) / 1e6);
  }
  return snapshot.state == task_runner::State::Done ? 0 : 1;
}
