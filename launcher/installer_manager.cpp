// The manager page's decisions.
#include "installer_manager.h"

#include "folders.h"
#include "probes.h"
#include "translation.h"

using setup::StepState;
using task_runner::State;

// The process name drops everything from the last dot on, so "Game.exe" gives "Game"; a name
// without a dot is used whole. Both names go to a single AnyProcessRunning call.
bool IsGameRunning() {
  const std::string name = folders::GameExeName();
  const size_t dot = name.rfind('.');
  return AnyProcessRunning({"quorrin", dot == std::string::npos ? name : name.substr(0, dot)});
}

// The first call always probes; later ones probe again only once a full second has passed since
// the last probe. With a probe at 0 s, calls at 0.4 s and 0.9 s get the stored answer and a call
// at 1.0 s probes again. Passing now lets a caller drive the clock.
bool GameRunningCheck::Answer(Clock::time_point now) {
  if (!asked_ || now - asked_at_ >= std::chrono::seconds(1)) {
    running_ = probe_();
    asked_ = true;
    asked_at_ = now;
  }
  return running_;
}

// Reads on the first call and whenever key is not equal to the stored one. The returned reference
// is to the stored text, which the next read replaces.
const std::string& ReadOnChange::Get(const ViewMarks& key, const std::function<std::string()>& read) {
  if (!read_ || !(key == key_)) {
    text_ = read();
    key_ = key;
    read_ = true;
  }
  return text_;
}

bool ManagerBusy(State job_state, bool continue_setup) { return job_state == State::Running || continue_setup; }

ManagerBody ManagerBodyFor(const setup::SetupStatus& status, bool checking, bool busy) {
  if (!status.valid || checking) return ManagerBody::Checking;
  return busy ? ManagerBody::Job : ManagerBody::Idle;
}

ManagerIdleView ManagerIdleViewFor(const setup::SetupStatus& status, State job_state, bool game_running) {
  ManagerIdleView view;
  const bool tools_done = status.tools_state == StepState::Done;
  view.tools_notice = !tools_done;
  view.built = AllPartsDone(status);
  view.build_enabled = !view.built && !game_running && tools_done;
  view.disc_picker = !view.built && status.disc_state != StepState::Done;
  view.failed_job = job_state == State::Failed;
  view.game_notice = game_running;
  return view;
}

// The end is judged before a busy frame marks a build, so a busy frame never reports due. With
// busy, busy, then an idle frame with every part done, the third frame returns true and clears the
// flag, so a fourth returns false.
bool ReregistrationDue(bool& build_started, bool busy, bool checking, const setup::SetupStatus& status) {
  bool due = false;
  if (build_started && !busy && !checking) {
    build_started = false;
    due = AllPartsDone(status);
  }
  if (busy) build_started = true;
  return due;
}

// A running check hides any result; a result in hand hides an error.
UpdateLine UpdateLineFor(bool check_running, bool ready, bool newer, const std::string& error) {
  if (check_running) return UpdateLine::Checking;
  if (ready) return newer ? UpdateLine::Newer : UpdateLine::Newest;
  return error.empty() ? UpdateLine::Nothing : UpdateLine::Error;
}

bool UpdateEnabled(bool busy, bool game_running) { return !busy && !game_running; }
