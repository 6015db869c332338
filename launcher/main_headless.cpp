#include "main_headless.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "icon.h"
#include "probes.h"

void PrintToolTable(const std::vector<setup::Tool>& tools, std::FILE* out) {
  for (const auto& tool : tools) {
    const std::string& package = tool.winget_id.empty() ? tool.package : tool.winget_id;
    std::fprintf(out, "  %-3s %-38s %s  [%s]\n", tool.found ? "OK" : "--", tool.name.c_str(), tool.detail.c_str(),
                 package.c_str());
  }
}

std::string LocalTimeStamp() {
  std::tm now = LocalTimeNow(std::time(nullptr));
  char text[32];
  size_t size = std::strftime(text, sizeof text, "%Y-%m-%d_%H%M%S", &now);
  return std::string(text, size);
}

bool RunCommandsToStdout(const std::string& title, std::vector<task_runner::Command> commands,
                         const std::filesystem::path& log, std::FILE* out) {
  task_runner::Status snapshot;
  {
    task_runner::Runner runner;
    runner.Start(title, std::move(commands), log);
    task_runner::LineFollower follower;
    for (;;) {
      runner.Poll(snapshot);
      std::vector<std::string> lines = follower.Next(snapshot);
      for (const auto& line : lines) std::fprintf(out, "%s\n", line.c_str());
      if (!lines.empty()) std::fflush(out);
      if (snapshot.state != task_runner::State::Idle && snapshot.state != task_runner::State::Running) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (snapshot.state == task_runner::State::Done) return true;
  std::fprintf(out, "FAILED: %s\n", snapshot.error.c_str());
  std::fflush(out);
  return false;
}

int EmbedIconMode(const std::filesystem::path& exe, const std::filesystem::path& ico, std::FILE* out) {
  std::string message;
  bool ok = EmbedIcon(exe, ico, message);
  std::fprintf(out, "%s\n", ok ? "icon written" : message.c_str());
  std::fflush(out);
  return ok ? 0 : 1;
}
