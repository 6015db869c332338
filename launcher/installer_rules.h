// What the install wizard decides, apart from its drawing: page 1's checks, the judgement of
// the install's phases from the jobs' and the setup's records, the failure page's choice of job
// view, and the build-tools page's buttons.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "setup_status.h"
#include "task_runner.h"

// ---- Page 1: the disc and the folder ----

// Whether the disc's files of a game set up before, or of an unfinished install, are there: its
// game\default.xex exists and is not a folder. Never for a new game.
bool DiscFilesThere(const std::filesystem::path& game_folder, bool existing_game);

// The folder the game goes into: the game set up before, else the typed folder's "Quorrin".
std::filesystem::path ChosenGameFolder(const std::string& folder_text, const std::filesystem::path& existing_game_folder);

// Another install named by the Apps-list entry (location): the folder when it looks like an
// install and is not the launcher's own folder; else empty.
std::filesystem::path OtherInstall(const std::filesystem::path& location, const std::filesystem::path& own_folder);

// The wizard's choices that "Next" checks and the install runs with.
struct InstallChoices {
  std::filesystem::path game_folder;
  bool existing_game = false;  // the game folder holds a game set up before, used as it is
  std::string iso_path;        // UTF-8; may be empty when the game's disc files are there
  bool copy_older = false;
  std::string older_folder;    // UTF-8
};
// The install folder's check (CheckInstallFolder's form); replaced in tests.
using FolderCheck = std::function<std::string(const std::filesystem::path& folder, double needed_gb, bool reuse)>;
FolderCheck SystemFolderCheck();

// The first of "Next"'s checks that fails, its message translated; empty when all pass. In
// order: the disc image (unless its files are there), the older version's user folder, the
// install folder.
std::string NextProblem(const InstallChoices& choices, bool disc_files_there, const FolderCheck& check);

// ---- The install's phases ----

enum InstallPhase : int {
  kPhaseRelease = 0,      // the newest release is looked up
  kPhaseFiles = 1,        // the files job runs
  kPhaseSetup = 2,        // the setup engine surveys and builds
  kPhaseRegistering = 3,  // the registration thread runs
  kPhaseDone = 4,
  kPhaseFailed = 5,  // the install's error says why
};

// The release check's error (fixed English, as the command line prints it) in the window's
// language; an unknown text as it is.
std::string UpdateErrorText(const std::string& error);

// The failure page's message for a release check that ended without a release: the check's
// error in the window's language inside "Couldn't reach the release list ...", or alone when
// the list was read but offers no download for this system.
std::string ReleaseCheckFailure(const std::string& check_error);

// How a job stands for the phase that waits on it.
enum class JobEnd { Going, Done, Failed };
// Failed or Cancelled is Failed, with error the job's error or "Stopped." (translated).
JobEnd JudgeJob(const task_runner::Status& job, std::string& error);

// What the setup phase does in a turn.
enum class SetupTurn {
  Wait,      // a survey or a job runs
  Start,     // the first survey is in and nothing runs: "Set up everything"
  Register,  // everything is built
  Fail,      // "Set up everything" ended short; error says why
  FailTools, // it ended short because a build tool is missing: the fix is on the build tools page
};
// What the setup phase sees of the engine in a turn.
struct SetupView {
  bool build_started = false;     // "Set up everything" was started
  const setup::SetupStatus* status = nullptr;  // a copy of the last survey
  bool checking = false;          // a survey runs
  bool continue_setup = false;    // "Set up everything" goes on
  const task_runner::Status* job = nullptr;  // the setup's job view
  std::string planning_error;     // the planner's refusal
};
SetupTurn JudgeSetup(const SetupView& view, std::string& error);

// Whether every part of the game is set up.
bool AllPartsDone(const setup::SetupStatus& status);

// The job whose view and log the failure page shows: the setup's when it ran one, else the
// files job's when that ran, else none.
enum class FailureView { None, Setup, Files };
FailureView ChooseFailureView(const task_runner::Status* setup_job, const task_runner::Status& files_job);
// The log of the failure's problem report: the setup job's when it has one, else the files job's.
std::filesystem::path FailureLog(const task_runner::Status* setup_job, const task_runner::Status& files_job);

// ---- The build-tools page ----

// A valid check in which every tool row was found (no rows count as found).
bool AllToolsFound(const setup::SetupStatus& status);

struct ToolsButtons {
  bool enabled = false;      // neither an install nor a check runs
  bool next = false;         // "Next: install"
  bool install = false;      // "Install the missing tools" and "Check again"
};
ToolsButtons ToolsPageButtons(const setup::SetupStatus& copy, bool checking, task_runner::State install_job);

// Why "Install the missing tools" starts nothing (translated), or empty when it starts.
// winget_missing tells whether the App Installer button goes with the message.
std::string ToolsInstallProblem(bool winget_found, bool nothing_installable, bool& winget_missing);
