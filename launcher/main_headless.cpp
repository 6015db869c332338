/*
 * Runs the launcher's command-line modes without a window: listing and installing build tools,
 * embedding an icon, checking a folder, installing, updating, registering and a quiet uninstall.
 * Each mode reports to a FILE stream or stdout and returns a process exit code, 0 on success. Long
 * jobs go through RunCommandsToStdout, which polls a task_runner and echoes its new output lines,
 * or through setup::Setup steps. InstallHeadless keeps a fixed order. First come checks that
 * refuse without touching disk, then the folder, its claim and its marker. Then follow the port's
 * files, the launcher copy, the setup steps and finally the registration.
 */
#include "main_headless.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include <windows.h>

#include "environment.h"
#include "file_tree.h"
#include "folder_claim.h"
#include "folders.h"
#include "icon.h"
#include "install.h"
#include "installer_files.h"
#include "job_logs.h"
#include "probes.h"
#include "setup.h"
#include "setup_tools.h"
#include "translation.h"
#include "update.h"

void PrintToolTable(const std::vector<setup::Tool>& tools, std::FILE* out) {
  for (const auto& tool : tools) {
    // The winget id is shown when there is one, else the package name, in brackets after the
    // detail.
    const std::string& package = tool.winget_id.empty() ? tool.package : tool.winget_id;
    // Status is padded to 3 and name to 38 characters so the columns line up.
    std::fprintf(out, "  %-3s %-38s %s  [%s]\n", tool.found ? "OK" : "--", tool.name.c_str(), tool.detail.c_str(),
                 package.c_str());
  }
}

bool RunCommandsToStdout(const std::string& title, std::vector<task_runner::Command> commands,
                         const std::filesystem::path& log, std::FILE* out) {
  task_runner::Status snapshot;
  {
    task_runner::Runner runner;
    runner.Start(title, std::move(commands), log);
    task_runner::LineFollower follower;
    // Polls every 100 ms; the follower hands back only lines not printed yet, and the stream is
    // flushed only when something was printed.
    for (;;) {
      runner.Poll(snapshot);
      std::vector<std::string> lines = follower.Next(snapshot);
      for (const auto& line : lines) std::fprintf(out, "%s\n", line.c_str());
      if (!lines.empty()) std::fflush(out);
      // Any state other than Idle or Running ends the loop; only Done counts as success.
      if (snapshot.state != task_runner::State::Idle && snapshot.state != task_runner::State::Running) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // snapshot outlives the runner's scope, so the final state is read after the runner is gone.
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

}  // namespace

int ToolsMode(bool install, std::FILE* out) {
  setup::SetupStatus status = setup::CheckToolsNow();
  PrintToolTable(status.tools, out);
  std::filesystem::path winget = FindProgram("winget");
  std::fprintf(out, "  winget: %s\n", winget.empty() ? "not found" : WideToUtf8(winget.wstring()).c_str());
  std::fflush(out);
  // Without install, or with nothing missing, the exit code only tells whether every tool was
  // found.
  if (!install || AllFound(status.tools)) return AllFound(status.tools) ? 0 : 1;

  // No install folder may exist yet: the log goes to the temporary folder.
  std::filesystem::path log = ToolsLogPath();
  // The job's result and a fresh check must both succeed for exit code 0, so a job that reports
  // success while a tool is still missing still fails.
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
  // The second argument keeps the user folder, so it is the opposite of remove_user; an empty root
  // was refused above.
  bool ok = Uninstall(root, !remove_user, {}, error);
  std::fprintf(out, "%s %s\n", ok ? "uninstalled" : "uninstalled with problems:", error.c_str());
  std::fflush(out);
  return ok ? 0 : 1;
}

// ---- Folder check, install, update and registration ----

namespace {

// Passed to CheckInstallFolder as the space an install needs.
constexpr double kNeededGB = 15.0;

// The folder an install goes into, and whether an installed game there is used as it is.
std::filesystem::path InstallTarget(const std::filesystem::path& named, bool& existing) {
  std::filesystem::path game = FindGameFolder(named);
  existing = !game.empty();
  // A game already found under the named folder is used in place; otherwise a new subfolder of the
  // named one is the target.
  return existing ? game : named / L"Quorrin";
}

std::string PathUtf8(const std::filesystem::path& path) { return WideToUtf8(path.wstring()); }

}  // namespace

int CheckFolderMode(const std::filesystem::path& named, const std::string& feed) {
  bool existing = false;
  const std::filesystem::path target = InstallTarget(named, existing);
  std::printf("folder: %s\nexisting game: %s\n", PathUtf8(target).c_str(), existing ? "yes (used as it is)" : "no");
  const std::string refusal = CheckInstallFolder(target, kNeededGB, existing);
  if (!refusal.empty())
    std::printf("folder check: %s\n", refusal.c_str());
  else if (!existing && ExamineInstallFolder(target).Unfinished())
    std::printf("folder check: fine (an unfinished install: it carries on from where it stopped)\n");
  else
    std::printf("folder check: fine\n");
  std::fflush(stdout);
  if (existing) {
    const folders::Folders found = folders::Find(target);
    std::printf("disc files: %s\n", folders::HasDisc(found) ? "there (no .iso needed)" : "missing (needs the .iso)");
    std::fflush(stdout);
    // For an existing game the setup's check step also runs and prints its findings, but the exit
    // code depends only on the folder check.
    setup::Setup setup(found, feed, target / L"Tolvarin.exe", false);
    setup.RunStep("check", {});
  }
  std::fflush(stdout);
  return refusal.empty() ? 0 : 1;
}

int RegisterHeadless(const folders::Folders& found, bool desktop) {
  InstallRegistration registration{found.root, found.root / L"Tolvarin.exe", found.program,
                                   update::InstalledVersion(found)};
  std::string message;
  // The shortcuts are written only if the Apps-list entry succeeded; message then holds the first
  // failure.
  bool ok = RegisterUninstallEntry(registration, message) && WriteShortcuts(registration, desktop, message);
  if (ok)
    std::printf("%s\n", "== registered: Apps list + shortcuts");
  else
    std::printf("== %s\n", message.c_str());
  std::fflush(stdout);
  return ok ? 0 : 1;
}

int InstallHeadless(const std::filesystem::path& named, const std::filesystem::path& disc, const std::string& feed,
                    bool desktop) {
  bool existing = false;
  const std::filesystem::path target = InstallTarget(named, existing);
  // An install that failed, was stopped or was cut off carries on with what is in place.
  const bool unfinished = !existing && ExamineInstallFolder(target).Unfinished();
  const std::string refusal = CheckInstallFolder(target, kNeededGB, existing);
  if (!refusal.empty()) {
    std::printf("refused: %s\n", refusal.c_str());
    std::fflush(stdout);
    return 1;
  }
  // Missing tools refuse before anything is created, so a refused install leaves the disk as it
  // was.
  const setup::SetupStatus tools = setup::CheckToolsNow();
  PrintToolTable(tools.tools);
  if (!AllFound(tools.tools)) {
    std::printf("refused: build tools missing (--install_tools)\n");
    std::fflush(stdout);
    return 1;
  }
  // The folder, then its claim (held until the install ends: every job of it, the registration
  // too, runs under it), then the marker, before anything else is put into the folder.
  std::error_code made;
  std::filesystem::create_directories(target, made);
  if (made) {
    std::printf("FAILED: %s\n", Format(Translate("Couldn't make {0}: {1}"),
                                       {folders::DisplayPath(target), file_tree::ErrorText(made)})
                                    .c_str());
    std::fflush(stdout);
    return 1;
  }
  // Shared so the Setup below can hold the same claim while its jobs run.
  const auto claim = std::make_shared<FolderClaim>(target);
  if (!claim->Taken()) {
    std::printf("refused: %s\n", FolderBusyMessage(target).c_str());
    std::fflush(stdout);
    return 1;
  }
  unsigned long marker_error = 0;
  // Only Unwritten stops the install; other marker states go on.
  if (EnsureInstallMarker(target, &marker_error) == MarkerState::Unwritten) {
    std::printf("FAILED: %s\n", MarkerUnwritten(target, marker_error).c_str());
    std::fflush(stdout);
    return 1;
  }
  std::error_code ignored;
  // Failure to make the logs folder is ignored here.
  std::filesystem::create_directories(target / L"user" / L"logs", ignored);

  if (unfinished)
    std::printf("== an unfinished install is in %s: it carries on from where it stopped\n", PathUtf8(target).c_str());
  if (existing) {
    std::printf("== a game set up before is in %s: used as it is\n", PathUtf8(target).c_str());
    if (RenameGameExe(target)) std::printf("== its game renamed to %s\n", folders::GameExeName().c_str());
  } else if (const std::filesystem::path local = LocalSourceFolder(); !local.empty()) {
    std::printf("== the port's files from %s\n", PathUtf8(local).c_str());
    std::fflush(stdout);
    // Merged over what an earlier try copied.
    if (const unsigned long error = CopyPortFiles(local, target / L"source")) {
      std::printf("copy failed: %s\n", file_tree::SystemErrorText(error).c_str());
      std::fflush(stdout);
      return 1;
    }
  } else if (!SourceReleaseIn(target).empty()) {
    std::printf("== the port's files are in place from an earlier try: used as they are\n");
  } else {
    folders::Folders plain;
    plain.root = target;
    update::Updater updater(plain, feed);
    updater.Check();
    while (updater.checking) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    update::Release release;
    bool newer = false;
    std::string error;
    if (!updater.Result(release, newer, error)) {
      std::printf("feed: %s\n", error.c_str());
      std::fflush(stdout);
      return 1;
    }
    std::printf("== downloading %s\n", release.version.c_str());
    std::fflush(stdout);
    // A failed download job exits with 1 after its FAILED line.
    if (!RunCommandsToStdout("files", update::FreshInstallJob(release, target), InstallLogPath(target))) return 1;
  }
  std::fflush(stdout);

  // The install's own launcher: the Apps-list entry and the shortcuts point at it, and without
  // it the folder doesn't count as an install.
  const std::filesystem::path own = OwnExePath();
  const std::filesystem::path launcher = target / L"Tolvarin.exe";
  // A copy that fails over a launcher already in place (held open by that install's running
  // launcher, say) leaves a working install: only a missing one stops the install.
  if (!SameFileObject(own, launcher) && !CopyFileW(own.c_str(), launcher.c_str(), FALSE)) {
    const DWORD error = GetLastError();
    // The error is taken before the file check, so it still names the copy's failure.
    if (!file_tree::IsRealFile(launcher)) {
      std::printf("copy failed: %s\n", file_tree::SystemErrorText(error).c_str());
      std::fflush(stdout);
      return 1;
    }
  }

  const folders::Folders found = folders::Find(target);
  {
    setup::Setup setup(found, feed, launcher, false);
    setup.install_claim = claim;
    // The "all" step gets the disc image; a nonzero result ends the install without registration.
    int result = setup.RunStep("all", disc);
    std::fflush(stdout);
    if (result != 0) return result;
  }
  // The icon of a game set up before the launcher put icons on it.
  if (existing && folders::HasProgram(found) && folders::HasDisc(found) &&
      !file_tree::IsRealFile(target / L"program" / L"quorrin.ico"))
    RunCommandsToStdout("icon", setup::Setup::IconJob(found), InstallLogPath(target));
  return RegisterHeadless(found, desktop);
}

int UpdateMode(const folders::Folders& managed, const std::string& feed) {
  // A folder the launcher can't show it made (a developer's copy) is not updated.
  if (managed.root.empty() || !managed.installed || !ExamineInstallFolder(managed.root).ours) {
    std::printf("update: not an install (--game_folder)\n");
    std::fflush(stdout);
    return 1;
  }
  const std::filesystem::path launcher = managed.root / L"Tolvarin.exe";
  int result;
  {
    setup::Setup setup(managed, feed, launcher, false);
    result = setup.RunStep("update", {});
  }
  // Each step gets a fresh Setup in its own scope, so the first is destroyed before the second is
  // made; "all" runs only after a successful update.
  if (result == 0) {
    setup::Setup setup(managed, feed, launcher, false);
    result = setup.RunStep("all", {});
  }
  // Registration follows a fully successful update and never adds a desktop shortcut.
  if (result == 0) result = RegisterHeadless(managed, false);
  std::fflush(stdout);
  return result;
}
