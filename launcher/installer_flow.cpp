/*
 * Runs the install wizard's background work. ToolsCheck runs the build-tools check on its own
 * thread and keeps the result under a mutex, with a revision count that grows with each new
 * result. InstallFlow moves through its phases on each Update turn. Start makes the game folder,
 * claims it and writes its marker, then either checks the release feed or goes straight to the
 * files job. Once the files job is done it makes a setup engine, lets JudgeSetup pick each turn's
 * step until registration ends, and any failure goes through Fail, which frees the folder's claim
 * until TryAgain.
 */
#include "installer_flow.h"

#include <system_error>
#include <utility>

#include "environment.h"
#include "file_tree.h"
#include "folder_claim.h"
#include "install.h"
#include "installer_files.h"
#include "job_logs.h"
#include "probes.h"
#include "translation.h"

namespace fs = std::filesystem;

// ---- The build-tools check ----

ToolsCheck::ToolsCheck(CheckFunction check_function) : check(std::move(check_function)) {}

ToolsCheck::~ToolsCheck() { Close(); }

// exchange makes a second Start a no-op while a check is under way; after Close, closing stops any
// new thread and clears the flag again.
void ToolsCheck::Start() {
  if (checking.exchange(true)) return;
  std::lock_guard<std::mutex> lock(mutex);
  if (closing) {
    checking.store(false);
    return;
  }
  // An earlier check has stored its result and is ending: wait for its thread.
  if (thread.joinable()) thread.join();
  // The thread uses this object, so Close (and the destructor through it) joins it before the
  // object goes.
  thread = std::thread([this] { Run(); });
}

// The check itself runs outside the lock, so Result stays quick; only storing the outcome takes
// the mutex, and checking is cleared after the revision bump.
void ToolsCheck::Run() {
  setup::SetupStatus result = check ? check() : setup::CheckToolsNow();
  std::lock_guard<std::mutex> lock(mutex);
  status = std::move(result);
  ++revision;
  checking.store(false);
}

// The thread is moved out under the lock but joined outside it, because Run takes the same mutex
// to store its result.
void ToolsCheck::Close() {
  std::thread running;
  {
    std::lock_guard<std::mutex> lock(mutex);
    closing = true;
    running = std::move(thread);
  }
  if (running.joinable()) running.join();
}

// Sets a result without running the check, bumping revision just as a finished check does.
void ToolsCheck::Store(setup::SetupStatus result) {
  std::lock_guard<std::mutex> lock(mutex);
  status = std::move(result);
  ++revision;
}

setup::SetupStatus ToolsCheck::Result() {
  std::lock_guard<std::mutex> lock(mutex);
  return status;
}

// ---- The install ----

InstallFlow::InstallFlow(std::string feed, InstallHooks install_hooks)
    : update_feed(std::move(feed)), hooks(std::move(install_hooks)) {}

// Only a change of state reaches the hook, or KeepAwake when there is no hook, so repeated calls
// cost nothing.
void InstallFlow::Awake(bool on) {
  if (keep_awake == on) return;
  keep_awake = on;
  if (hooks.keep_awake)
    hooks.keep_awake(on);
  else
    KeepAwake(on);
}

// fix_on_tools_page is cleared here; the FailTools case of SetupPhase sets it again after this
// call.
void InstallFlow::Fail(std::string error) {
  install_phase = kPhaseFailed;
  install_error = std::move(error);
  fix_on_tools_page = false;
  // Until "Try again", another launcher may work in the folder.
  if (claim) claim->Release();
}

// A claim that is still held is kept; otherwise a new one is made and handed to an existing setup
// engine.
bool InstallFlow::TakeClaim() {
  if (claim && claim->Taken()) return true;
  claim = std::make_shared<FolderClaim>(choices.game_folder);
  if (claim->Taken()) {
    if (setup) setup->install_claim = claim;
    return true;
  }
  Fail(FolderBusyMessage(choices.game_folder));
  return false;
}

void InstallFlow::Start(const InstallChoices& wizard_choices) {
  choices = wizard_choices;
  install_error.clear();
  Awake(true);
  // The folder, then its claim (which names the folder), then the marker, before anything else
  // goes in: an install cut off at any point leaves a folder that the next try carries on in.
  const auto make = [this](const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec) return true;
    Fail(Format(Translate("Couldn't make {0}: {1}"), {folders::DisplayPath(folder), file_tree::ErrorText(ec)}));
    return false;
  };
  if (!make(choices.game_folder) || !TakeClaim()) return;
  unsigned long error = 0;
  // Any marker state other than Unwritten lets the install go on.
  if (EnsureInstallMarker(choices.game_folder, &error) == MarkerState::Unwritten) {
    Fail(MarkerUnwritten(choices.game_folder, error));
    return;
  }
  if (!make(choices.game_folder / L"user" / L"logs")) return;
  const fs::path local = hooks.local_source ? hooks.local_source() : LocalSourceFolder();
  // Nothing to download, so the files job starts at once with no release.
  if (!NeedsDownload(choices.game_folder, choices.existing_game, local)) {
    StartFiles(nullptr);
    return;
  }
  install_phase = kPhaseRelease;
  folders::Folders target;
  target.root = choices.game_folder;
  // The feed check runs on its own; Update picks up its result once checking is false.
  updater = std::make_unique<update::Updater>(std::move(target), update_feed);
  updater->Check();
}

void InstallFlow::StartFiles(const update::Release* release) {
  install_phase = kPhaseFiles;
  // A game set up before gets its executable's title name before its files job runs.
  if (choices.existing_game) RenameGameExe(choices.game_folder);
  FilesJobRequest request;
  request.game_folder = choices.game_folder;
  request.existing_game = choices.existing_game;
  request.release = release;
  // The local source is only looked up when there is neither a release nor a game set up before,
  // the one case where FilesJobCommands uses it.
  if (!release && !choices.existing_game) request.local_source = hooks.local_source ? hooks.local_source() : LocalSourceFolder();
  request.launcher = hooks.launcher.empty() ? OwnExePath() : hooks.launcher;
  request.copy_older = choices.copy_older;
  request.older_folder = choices.older_folder;
  // An earlier try's finished job is cleared before the new one starts.
  files_runner.Dismiss();
  files_runner.Start(Translate("Getting the port's files"), FilesJobCommands(request),
                     InstallLogPath(choices.game_folder), [](bool) {});
}

void InstallFlow::Update() {
  if (install_phase == kPhaseRelease && updater && !updater->checking.load()) {
    update::Release release;
    bool newer = false;
    std::string error;
    if (updater->Result(release, newer, error))
      StartFiles(&release);
    else
      Fail(ReleaseCheckFailure(error));
  }
  bool setup_made = false;
  if (install_phase == kPhaseFiles) {
    files_runner.Poll(files_job);
    std::string error;
    switch (JudgeJob(files_job, error)) {
      case JobEnd::Failed:
        Fail(std::move(error));
        break;
      case JobEnd::Done:
        install_phase = kPhaseSetup;
        folders = folders::Find(choices.game_folder);
        setup.reset();  // the old engine's threads end before the new one starts
        setup = std::make_unique<setup::Setup>(folders, update_feed, choices.game_folder / L"Tolvarin.exe", false,
                                               hooks.survey);
        setup->install_claim = claim;
        // Cleared so JudgeSetup can start the build on the new engine.
        build_started = false;
        setup_made = true;
        break;
      case JobEnd::Going:
        break;
    }
  }
  // The turn that makes the setup only makes it: its first survey has only just started.
  if (install_phase == kPhaseSetup && setup && !setup_made) SetupPhase();
  // With no registering hook the registration counts as finished on this turn; join_registration
  // waits for its thread.
  if (install_phase == kPhaseRegistering && !(hooks.registering && hooks.registering())) {
    if (hooks.join_registration) hooks.join_registration();
    install_phase = kPhaseDone;
    Awake(false);
    if (claim) claim->Release();
  }
  // Runs on every failed turn, but Awake only acts on the first.
  if (install_phase == kPhaseFailed) Awake(false);
}

// The view points at local copies of the status and job, so it is only valid during this call.
void InstallFlow::SetupPhase() {
  setup->ContinueSetup(false);
  const setup::SetupStatus status = setup->CurrentStatus();
  const task_runner::Status& job = setup->JobView();
  SetupView view;
  view.build_started = build_started;
  view.status = &status;
  view.checking = setup->checking.load();
  view.continue_setup = setup->continue_setup.load();
  view.job = &job;
  view.planning_error = setup->planning_error;
  std::string error;
  switch (JudgeSetup(view, error)) {
    case SetupTurn::Start: {
      std::string message;
      if (setup->StartAll(fs::path(Utf8ToWide(choices.iso_path)), message))
        build_started = true;
      else
        Fail(std::move(message));
      break;
    }
    case SetupTurn::Register:
      install_phase = kPhaseRegistering;
      if (hooks.start_registration) hooks.start_registration(folders);
      break;
    case SetupTurn::Fail:
      Fail(std::move(error));
      break;
    case SetupTurn::FailTools:
      Fail(std::move(error));
      fix_on_tools_page = true;
      break;
    case SetupTurn::Wait:
      break;
  }
}

// With no setup engine yet (a failure before the files job finished) the whole Start runs again;
// otherwise the folder is claimed again and the existing engine refreshed.
void InstallFlow::TryAgain() {
  install_error.clear();
  Awake(true);
  if (!setup) {
    Start(choices);
    return;
  }
  if (!TakeClaim()) return;
  setup->DismissJob();
  setup->Refresh();
  install_phase = kPhaseSetup;
  build_started = false;
}
