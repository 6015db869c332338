/*
 * The install and setup pages' rules, kept apart from their drawing: whether the disc's files are
 * already extracted, which folder the game goes to, what blocks "Next: install", the release
 * check's error texts, how an ended files job or "Set up everything" is judged, which failure view
 * and log are shown, and what the tools page's buttons allow. Each function works only on the
 * values the caller passes in and returns a decision. JudgeJob and JudgeSetup write their error
 * text only when they report a failure.
 */
#include "installer_rules.h"

#include "environment.h"
#include "file_tree.h"
#include "folders.h"
#include "install.h"
#include "translation.h"
#include "update.h"

namespace fs = std::filesystem;
using task_runner::State;

// False when game/default.xex is missing, is a folder, or the unchecked-disc mark exists; a
// failing query counts as absent. A folder that is not an existing game counts only when
// ExamineInstallFolder finds an unfinished install there.
bool DiscFilesThere(const fs::path& game_folder, bool existing_game) {
  const fs::path xex = game_folder / L"game" / L"default.xex";
  std::error_code ec;
  if (!fs::exists(xex, ec) || fs::is_directory(xex, ec) || fs::exists(folders::UncheckedDiscMark(game_folder), ec))
    return false;
  return existing_game || ExamineInstallFolder(game_folder).Unfinished();
}

// An existing game's folder wins over the typed text; otherwise "Quorrin" is added to it, so
// "D:\Games" gives D:\Games\Quorrin.
fs::path ChosenGameFolder(const std::string& folder_text, const fs::path& existing_game_folder) {
  if (!existing_game_folder.empty()) return existing_game_folder;
  return fs::path(Utf8ToWide(folder_text)) / L"Quorrin";
}

// Returns an empty path unless location is set, looks like an install and is not the same file
// object as own_folder.
fs::path OtherInstall(const fs::path& location, const fs::path& own_folder) {
  if (location.empty() || !LooksLikeInstall(location) || SameFileObject(location, own_folder)) return {};
  return location;
}

// Wraps CheckInstallFolder in a FolderCheck, so NextProblem can be given another check in its
// place.
FolderCheck SystemFolderCheck() {
  return [](const fs::path& folder, double needed_gb, bool reuse) {
    return CheckInstallFolder(folder, needed_gb, reuse);
  };
}

// The first problem found wins: the disc image (asked for only while the disc's files aren't
// there), then the older copy's user folder, then the folder check with 15 GB needed and the
// existing-game flag as reuse. The check's text is returned unchanged.
std::string NextProblem(const InstallChoices& choices, bool disc_files_there, const FolderCheck& check) {
  if (!disc_files_there) {
    const fs::path iso(Utf8ToWide(choices.iso_path));
    std::error_code ec;
    if (choices.iso_path.empty() || !fs::exists(iso, ec) || fs::is_directory(iso, ec))
      return Translate("Pick your disc image (.iso) first.");
  }
  if (choices.copy_older) {
    std::error_code ec;
    if (!fs::is_directory(fs::path(Utf8ToWide(choices.older_folder)) / L"user", ec))
      return Translate(
          "That older version has no user folder: pick the folder the old \"Tolvarin\" is in, or untick the copy.");
  }
  return check(choices.game_folder, 15.0, choices.existing_game);
}

// Only these exact English texts are translated; any other error is passed through as it is.
std::string UpdateErrorText(const std::string& error) {
  // The three texts of the release check, each written out so that the catalogue has them.
  if (error == "Couldn't reach the update server (offline?).")
    return Translate("Couldn't reach the update server (offline?).");
  if (error == "The update information couldn't be read.") return Translate("The update information couldn't be read.");
  if (error == "No download for this system in the newest release yet.")
    return Translate("No download for this system in the newest release yet.");
  return error;
}

// A missing download stands on its own; every other reason is set into the sentence about the
// release list.
std::string ReleaseCheckFailure(const std::string& check_error) {
  const std::string reason = UpdateErrorText(check_error);
  if (check_error == update::kErrorNoDownload) return reason;
  return Format(Translate("Couldn't reach the release list to download the port's files: {0}"), {reason});
}

// Done gives Done and leaves error alone; Failed or Cancelled gives Failed with the job's error,
// or "Stopped." when that is empty; every other state gives Going.
JobEnd JudgeJob(const task_runner::Status& job, std::string& error) {
  if (job.state == State::Done) return JobEnd::Done;
  if (job.state != State::Failed && job.state != State::Cancelled) return JobEnd::Going;
  error = job.error.empty() ? Translate("Stopped.") : job.error;
  return JobEnd::Failed;
}

// The tools' state is not part of this, so a built game with a tool gone missing still counts as
// done.
bool AllPartsDone(const setup::SetupStatus& status) {
  using setup::StepState;
  return status.valid && status.source_state == StepState::Done && status.disc_state == StepState::Done &&
         status.sdk_state == StepState::Done && status.game_state == StepState::Done;
}

// Before the start, waits for a valid survey, no running survey and an idle job. After it, waits
// while the setup continues, the job runs or a survey runs. All parts done then registers, even
// after a failed job. A job that ended without failing blames missing tools first, then the
// planning error, then a general stop.
SetupTurn JudgeSetup(const SetupView& view, std::string& error) {
  const setup::SetupStatus& status = *view.status;
  const task_runner::Status& job = *view.job;
  if (!view.build_started) {
    if (status.valid && !view.checking && job.state == State::Idle) return SetupTurn::Start;
    return SetupTurn::Wait;
  }
  if (view.continue_setup || job.state == State::Running || view.checking) return SetupTurn::Wait;
  // "Set up everything" has ended: judge how.
  if (AllPartsDone(status)) return SetupTurn::Register;
  if (job.state != State::Failed && job.state != State::Cancelled) {
    if (status.tools_state != setup::StepState::Done) {
      error = Translate("A build tool went missing: go Back and check the tools again.");
      return SetupTurn::FailTools;
    }
    if (!view.planning_error.empty())
      error = view.planning_error;
    else
      error = Translate("Setting up stopped before the game was built.");
    return SetupTurn::Fail;
  }
  // The job here is Failed or Cancelled, so only the error text is wanted and the returned Failed
  // is dropped.
  JudgeJob(job, error);
  return SetupTurn::Fail;
}

// The setup job's view wins as soon as it has left Idle, even when the files job also ran.
FailureView ChooseFailureView(const task_runner::Status* setup_job, const task_runner::Status& files_job) {
  if (setup_job && setup_job->state != State::Idle) return FailureView::Setup;
  if (files_job.state != State::Idle) return FailureView::Files;
  return FailureView::None;
}

// The setup job's log is preferred when it has one; the files job's log may itself be empty.
fs::path FailureLog(const task_runner::Status* setup_job, const task_runner::Status& files_job) {
  if (setup_job && !setup_job->log.empty()) return setup_job->log;
  return files_job.log;
}

// An invalid survey gives false; a valid survey that lists no tools gives true.
bool AllToolsFound(const setup::SetupStatus& status) {
  if (!status.valid) return false;
  for (const setup::Tool& tool : status.tools)
    if (!tool.found) return false;
  return true;
}

// With an invalid survey neither Next nor Install is offered; with a valid one exactly one of them
// is.
ToolsButtons ToolsPageButtons(const setup::SetupStatus& copy, bool checking, State install_job) {
  ToolsButtons buttons;
  buttons.enabled = install_job != State::Running && !checking;
  buttons.next = AllToolsFound(copy);
  buttons.install = !buttons.next && copy.valid;
  return buttons;
}

// A missing winget wins and sets winget_missing; the nothing-installable case returns its text and
// leaves winget_missing as it was.
std::string ToolsInstallProblem(bool winget_found, bool nothing_installable, bool& winget_missing) {
  if (!winget_found) {
    winget_missing = true;
    return Translate(
        "winget, Windows' own app installer, isn't there. Get \"App Installer\" from Microsoft with the button "
        "below (some Windows versions hide it in the Store, and searching for it finds fake apps), install it, then "
        "press Check again.");
  }
  if (nothing_installable) return Translate("What's missing can't be installed from here (see the list).");
  winget_missing = false;
  return {};
}
