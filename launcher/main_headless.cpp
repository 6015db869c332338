#include "main_headless.h"

#include <chrono>
#include <ctime>
#include <thread>

#include <windows.h>

#include "environment.h"
#include "icon.h"
#include "install.h"
#include "probes.h"

void PrintToolTable(const std::vector<setup::Tool>& tools, std::FILE* out) {
  for (const auto& tool : tools) {
    const std::string& package = tool.winget_id.empty() ? tool.package : tool.winget_id;
    std::fprintf(out, "  %-3s %-38s %s  [%s]\n", tool.found ? "OK" : "--", tool.name.c_str(), tool.detail.c_str(),
                 package.c_str());
  }
}

std::string LocalTimeStamp() { return setup::Timestamp(); }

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

namespace {

bool AllFound(const std::vector<setup::Tool>& tools) {
  for (const auto& tool : tools)
    if (!tool.found) return false;
  return true;
}

std::filesystem::path TempFolder() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return {};
  return std::filesystem::path(std::wstring(buffer, length));
}

}  // namespace

int ToolsMode(bool install, std::FILE* out) {
  setup::SetupStatus status = setup::CheckToolsNow();
  PrintToolTable(status.tools, out);
  std::filesystem::path winget = FindProgram("winget");
  std::fprintf(out, "  winget: %s\n", winget.empty() ? "not found" : WideToUtf8(winget.wstring()).c_str());
  std::fflush(out);
  if (!install || AllFound(status.tools)) return AllFound(status.tools) ? 0 : 1;

  // No install folder may exist yet: the log goes to the temporary folder.
  std::filesystem::path log = TempFolder() / ("Tolvarin-tools-" + LocalTimeStamp() + ".log");
  bool done = RunCommandsToStdout("tools", setup::WingetCommands(status), log, out);
  std::fprintf(out, "== checking again\n");
  status = setup::CheckToolsNow();
  PrintToolTable(status.tools, out);
  std::fflush(out);
  return done && AllFound(status.tools) ? 0 : 1;
}

int QuietUninstallMode(const std::filesystem::path& root, bool remove_user, std::FILE* out) {
  if (root.empty()) {
    std::fprintf(out, "uninstall: no install found (--game_folder)\n");
    std::fflush(out);
    return 1;
  }
  std::string error;
  bool ok = Uninstall(root, !remove_user, {}, error);
  std::fprintf(out, "%s %s\n", ok ? "uninstalled" : "uninstalled with problems:", error.c_str());
  std::fflush(out);
  return ok ? 0 : 1;
}
