// The setup engine of one game folder: `setup::Setup` surveys the folder, plans and runs the
// setup's jobs, and draws the Setup page. The survey's records are in setup_status.h, the
// build tools in setup_tools.h, the release values and SDK patches in setup_patches.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "folders.h"
#include "setup_status.h"
#include "task_runner.h"
#include "update.h"

class FolderClaim;

namespace setup {

// The word shown for a step's state ("checking...", "done", "out of date", "to do", "needs
// attention"), translated; empty for a value outside the five.
std::string StateWord(StepState state);

// What a survey calls that tests replace. Empty members mean the real ones.
struct SurveySeams {
  // Fills the status's tools, system and env (the real one: DetectTools).
  std::function<void(SetupStatus&)> detect_tools;
  // The whole survey, given the flag that asks it to stop (the real one: Setup::Survey).
  std::function<SetupStatus(const std::atomic<bool>& stop)> survey;
};

// The job builders the planner calls, replaced in tests. Empty members mean the real ones.
struct PlanSeams {
  std::function<std::vector<task_runner::Command>()> source;
  std::function<bool(const std::filesystem::path&, std::vector<task_runner::Command>&, std::string&)> disc;
  std::function<bool(std::vector<task_runner::Command>&, std::string&)> sdk;
  std::function<std::vector<task_runner::Command>()> game;
  // Called by ContinueSetup between its look at the job and its copy of the survey.
  std::function<void()> after_poll;
};

struct PageLook;  // the fonts and colours of the Setup page

// The setup engine of one game folder: it surveys what is there on a background thread, runs
// the setup's jobs on its runner and tells its owner how the work goes. Made and destroyed on
// one thread (the owner's), which also calls its operations; a survey thread and the runner's
// worker come in through Refresh and the jobs' completion callbacks.
class Setup {
 public:
  // An empty feed address means the built-in one; it is used only for an installed layout.
  // Starts the first survey, and for an installed layout the first release check.
  Setup(folders::Folders folders, std::string feed_url, std::filesystem::path launcher_exe, bool continue_setup,
        SurveySeams seams = {});
  // Cancels the job and waits for the runner's worker, stops and joins the survey. A job's
  // completion after the cancel starts no new survey.
  ~Setup();
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  // Starts a survey unless one runs (then the running one's result will do) or the setup is
  // being destroyed. Called by the owner and by the jobs' completion callbacks.
  void Refresh();

  // True, with the newest version, when the release checker found a newer release and no
  // self-update waits for its restart.
  bool UpdateAvailable(std::string& version);

  // ---- Jobs and "Set up everything" (setup_run.cpp). All on the owner's thread. ----

  // The planner: from a survey's copy, one job with the builders of the steps that are not
  // done, or a refusal left in planning_error. Starts at most one job.
  void SetUpEverything(const SetupStatus& copy, const std::filesystem::path& disc);
  // Plans the next job once the last one has ended well and its survey is in; called every
  // turn. Does nothing while hold is set (the game runs).
  void ContinueSetup(bool hold);
  // "Set up everything" with a disc image (empty: the one picked before, else the first one
  // found); false with a message when it is refused.
  bool StartAll(const std::filesystem::path& disc, std::string& message);
  // A copy of the last survey.
  SetupStatus CurrentStatus();
  // The job's snapshot, brought up to date.
  const task_runner::Status& JobView();
  // The same snapshot as it was last brought up to date.
  const task_runner::Status& LastJobView() const { return job_view; }
  // Ends "Set up everything" and asks the running job to stop.
  void Cancel();
  // Back to Idle after a finished job (its lines stay); nothing while one runs.
  void DismissJob();
  // Whether a job runs.
  bool Busy();
  // Gives every external command without an environment of its own (follow-ups included)
  // the build environment of the last survey, when it captured one.
  void ApplyBuildEnvironment(std::vector<task_runner::Command>& commands);

  // ---- Headless steps (setup_run.cpp): run on the calling thread, print on standard output ----

  // "all", "check", "source", "disc", "sdk", "game" or "update"; 0 for success, 1 otherwise.
  int RunStep(const std::string& step, const std::filesystem::path& disc);

  // ---- Build tools and self-update ----

  // Installs the missing build tools with winget; false with a message when nothing starts.
  bool StartToolsInstall(std::string& message);
  // Starts the self-update to the release; false with a message when busy.
  bool StartUpdate(const update::Release& release, std::string& message);

  // The commands that make the game's icon from the disc and put it on the installed game.
  static std::vector<task_runner::Command> IconJob(const folders::Folders& folders);

  // ---- The Setup page (setup_page.cpp), drawn into the caller's window ----

  // The version line, the five steps with a button each, "Set up everything" and the job panel.
  void DrawSetupPage(const PageLook& look, bool game_running);
  // The folder has a source tree and a game program, and the survey finds the game not done.
  bool GameNeedsBuilding();

  // ---- Fields (the destructor relies on their order) ----
  const folders::Folders folders;  // fixed at construction

 private:
  std::mutex mutex;      // guards status and picked_disc
  SetupStatus status;    // the last finished survey; not valid before the first
  std::thread survey_thread;

 public:
  std::atomic<bool> checking{false};  // a survey runs
  std::atomic<uint64_t> survey_revision{0};  // rises whenever a survey ends, before checking clears

 private:
  task_runner::Runner runner;   // the setup's jobs, one at a time
  task_runner::Status job_view;  // the owner's snapshot of runner
  std::filesystem::path picked_disc;  // the disc image handed to "Set up everything"

 public:
  std::string planning_error;  // why the last "Set up everything" was refused; cleared when a job starts

 private:
  const PageLook* look = nullptr;  // the Setup page's look; not owned
  bool follow = true;        // the Setup page's job log follows new output

 public:
  std::atomic<bool> continue_setup{false};  // "Set up everything" goes on after the current job
  std::unique_ptr<update::Updater> updater;  // the release checker; installed layout only
  const std::filesystem::path launcher_exe;  // the launcher's executable in the game folder
  std::atomic<bool> restart_needed{false};   // a self-update ended well: restart the launcher
  // The game folder's claim as the install that made this setup holds it: while it is held,
  // the setup's jobs go on under it instead of taking the folder's claim themselves.
  std::shared_ptr<FolderClaim> install_claim;

 private:
  update::Release update_release;  // the release the running self-update installs

  // Not among the fields above because nobody but the engine reads them.
  const SurveySeams seams;
  std::atomic<bool> closing{false};      // the destructor runs: no new survey
  std::atomic<bool> stop_survey{false};  // a running survey ends before its next child program

  // ---- The survey (setup_survey.cpp) ----
  void SurveyWorker();
  // Looks at the folder and returns a filled, valid status. Holds no lock; reads only folders.
  SetupStatus Survey();

  // ---- The job builders (setup_run.cpp, from the lists of setup_jobs.h) ----
  std::vector<task_runner::Command> SourceJob();
  bool DiscJob(const std::filesystem::path& disc, std::vector<task_runner::Command>& commands, std::string& message);
  bool SdkJob(std::vector<task_runner::Command>& commands, std::string& message);
  std::vector<task_runner::Command> GameJob();

  // ---- Jobs (setup_run.cpp) ----
  // Builds a job's commands once it may start: false, with the reason (empty when there is
  // simply nothing to do), to start nothing.
  using JobBuilder = std::function<bool(std::vector<task_runner::Command>&, std::string&)>;
  // The builder of a job whose list is made by make and never refused.
  static JobBuilder ListedBy(std::function<std::vector<task_runner::Command>()> make);
  // Why no job may work in the game folder (translated), or "": an installed layout the
  // launcher can't show it made (a developer's checkout needs no such proof), or a link on the
  // way from the game folder to the source, the SDK or the SDK's install folder.
  std::string WorkRefusal() const;
  // Every job of the setup starts here, from the window and the command line alike: only when
  // WorkRefusal has nothing to say and no other launcher works in the folder, whose claim is
  // then held from the job's planning (build) to its end (the install's, while it holds one). False, with refusal set (empty when
  // build found nothing to do), when nothing started.
  bool Launch(const std::string& title, const JobBuilder& build, const std::string& log_prefix,
              std::function<void(bool)> on_done, bool build_environment, std::string& refusal);
  // The builders the planner calls, or the tests' stand-ins for them.
  std::vector<task_runner::Command> BuildSource();
  bool BuildDisc(const std::filesystem::path& disc, std::vector<task_runner::Command>& commands, std::string& message);
  bool BuildSdk(std::vector<task_runner::Command>& commands, std::string& message);
  std::vector<task_runner::Command> BuildGame();
  // The planner's choice: the jobs' commands in order and the steps they serve, or a
  // refusal. A step in again_steps (its own job just succeeded) refuses instead.
  bool Plan(const SetupStatus& copy, const std::filesystem::path& disc, uint32_t again_steps,
            std::vector<task_runner::Command>& plan, uint32_t& steps, std::string& message);
  // A job of the Setup page or "Set up everything"; its refusal goes into planning_error.
  bool StartJob(const std::string& title, const JobBuilder& build);
  void OnJobDone(bool ok);
  void OnToolsInstallDone(bool ok);
  void OnUpdateDone(bool ok);
  int RunAll(const std::filesystem::path& disc);
  int RunUpdate();
  // Runs the job to its end, echoing its lines (or "refused: " and the reason); 0 when it ended Done.
  int RunJobHeadless(const std::string& title, const JobBuilder& build, bool build_environment);
  void WaitForSurvey();
  void SurveyAgain();
  // A log named prefix, the time and ".log" in the user folder's "logs", not yet taken.
  std::filesystem::path NewLogPath(const std::string& prefix) const;

  // ---- The Setup page (setup_page.cpp) ----
  void DrawUpdates(bool busy);
  void DrawStepHeader(int number, const char* title, StepState state, const std::string& note);
  void DrawJobPanel();
  unsigned disc_request = 0;  // the page's last file dialog, whose answer it takes

  uint32_t planned_steps = 0;            // the steps of the job the planner started last
  std::atomic<bool> last_job_ok{false};  // the runner's last job ended Done
  PlanSeams plan_seams;                  // tests only

  friend struct SetupTestPeer;  // the tests' door to the runner and the survey
};

}  // namespace setup
