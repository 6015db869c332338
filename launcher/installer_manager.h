// What the manager page of an installed copy decides, apart from its drawing: whether the game
// runs, when the page counts as busy, what its body and its update box show, which buttons
// are enabled, and when a finished build re-registers the install.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "installer_rules.h"
#include "installer_state.h"
#include "setup_status.h"
#include "task_runner.h"

// Whether the game runs: its executable under the short name "quorrin", or under the name of
// the title-named executable (one process snapshot for both).
bool IsGameRunning();

// Whether the game runs, asked of the system at most once a second: every look within that
// second (the turn's update, its frame, the pages' rules) gets the same answer. A snapshot of
// the system's processes costs milliseconds under Wine.
class GameRunningCheck {
 public:
  using Clock = std::chrono::steady_clock;
  explicit GameRunningCheck(std::function<bool()> probe = IsGameRunning) : probe_(std::move(probe)) {}
  bool Answer(Clock::time_point now = Clock::now());

 private:
  std::function<bool()> probe_;
  bool asked_ = false;
  Clock::time_point asked_at_{};
  bool running_ = false;
};

// A text read from the install (the installed version from its release record) again only
// when its key changes: when the install may have changed (a survey ended, a job ended, another
// folder), not on every frame.
class ReadOnChange {
 public:
  const std::string& Get(const ViewMarks& key, const std::function<std::string()>& read);

 private:
  bool read_ = false;
  ViewMarks key_;
  std::string text_;
};

// Busy: the setup's job runs, or "Set up everything" is between two jobs.
bool ManagerBusy(task_runner::State job_state, bool continue_setup);

// The body below the update box.
enum class ManagerBody {
  Checking,  // no survey in yet, or one runs
  Job,       // the running job's view and "Stop"
  Idle,      // the build state, see ManagerIdleView
};
ManagerBody ManagerBodyFor(const setup::SetupStatus& status, bool checking, bool busy);

// What the idle body holds.
struct ManagerIdleView {
  bool tools_notice = false;   // "Some build tools are missing:", the table, "Install the missing tools"
  bool built = false;          // "The game is built and ready." (else the build notice and "Build it now")
  bool build_enabled = false;  // "Build it now" can be pressed
  bool disc_picker = false;    // "Pick the disc image..." and the chosen image below it
  bool failed_job = false;     // the failed job's view and the problem report
  bool game_notice = false;    // "The game is running: close it to update or build."
};
ManagerIdleView ManagerIdleViewFor(const setup::SetupStatus& status, task_runner::State job_state, bool game_running);

// Re-registration after a build, looked at once per frame: a build that has ended (not busy,
// no survey running) clears build_started and re-registers when every part is done; a busy
// page then marks a build as started. Returns whether to register now.
bool ReregistrationDue(bool& build_started, bool busy, bool checking, const setup::SetupStatus& status);

// The update box's line.
enum class UpdateLine {
  Checking,  // "Checking for updates..."
  Newer,     // "Version %s is available", the notes, "Update to {0}" and "Release page"
  Newest,    // "This is the newest version."
  Error,     // the check's error
  Nothing,   // no result and no error
};
UpdateLine UpdateLineFor(bool check_running, bool ready, bool newer, const std::string& error);

// "Update to {0}" can be pressed: nothing busy and the game not running.
bool UpdateEnabled(bool busy, bool game_running);
