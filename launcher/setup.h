// The setup engine's shared records and the build tools: what a survey finds, how the nine
// build tools are detected, Visual Studio's build environment, the found tool paths and the
// commands that install missing tools.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "folders.h"
#include "task_runner.h"
#include "update.h"

namespace setup {

// The state of one setup step.
enum class StepState : int32_t {
  Checking = 0,
  Done = 1,
  OutOfDate = 2,
  NotDone = 3,  // shown as "to do"
  NeedsAttention = 4,
};

// One build-tool row: a plain value.
struct Tool {
  std::string name;     // display name, untranslated ("clang 20 or newer")
  bool found = false;   // present and new enough
  std::string detail;   // version and/or path; for a missing tool the translated reason
  std::string package;  // label of the package that provides it
  std::string winget_id;        // empty: winget can't install it
  std::string winget_override;  // installer arguments for winget's --override; empty for none
  std::vector<std::string> elevated_command;  // whole argument list run instead of winget; empty for none
};

// A build environment: variable name to value, shared read-only by every command of a job.
using BuildEnvironment = std::shared_ptr<const std::map<std::string, std::string>>;

// The result of a survey or of the tools-only check. Copies share the one env map.
struct SetupStatus {
  bool valid = false;  // holds a finished survey or check
  std::vector<Tool> tools;
  std::string system;  // whose package ids the rows give: "Windows"
  StepState tools_state = StepState::Checking;
  StepState source_state = StepState::Checking;
  StepState disc_state = StepState::Checking;
  StepState sdk_state = StepState::Checking;
  StepState game_state = StepState::Checking;
  std::string source_note;
  std::string disc_note;
  std::string sdk_note;
  std::string game_note;
  std::vector<std::filesystem::path> disc_images;  // the ".iso" files directly in the game folder
  int32_t patch_count = 0;
  int32_t patches_applied = 0;  // patch_count when the SDK holds every patch, else 0
  bool reset_patches = false;
  BuildEnvironment env;  // captured from Visual Studio's vcvars64.bat; none: the launcher's own
};

// ---- Build-tool detection (setup_tools.cpp) ----

// The system places the detection reads. SystemToolPlaces() takes them from the environment;
// tests point them at a fixture.
struct ToolPlaces {
  std::wstring program_files;      // %ProgramFiles% as set (may be empty)
  std::wstring program_files_x86;  // %ProgramFiles(x86)%
  std::wstring local_app_data;     // %LOCALAPPDATA%
  std::wstring system_root;        // %SystemRoot%
  std::function<bool(const std::string&)> dll_loadable;  // whether a system DLL can be loaded
  int32_t capture_timeout_ms = 60000;                     // limit for vcvars64.bat
  const std::atomic<bool>* stop = nullptr;  // once set, the detection starts no further program
};
ToolPlaces SystemToolPlaces();

// Fills a fresh status's system, its nine tool rows and its env, and records the found tool
// paths. Runs the tools' probes one after another on the calling thread. Asked to stop, it
// returns before its next probe with the rows it has.
void DetectTools(SetupStatus& status);
void DetectTools(SetupStatus& status, const ToolPlaces& places);

// The tools-only check: a status with tools, system, env, tools_state and valid filled.
SetupStatus CheckToolsNow();
SetupStatus CheckToolsNow(const ToolPlaces& places);

// Runs vcvars64.bat and captures the environment it leaves behind, with extra_folders (each
// followed by ";") put in front of PATH; none when the script fails or outlasts the limit.
BuildEnvironment CaptureBuildEnvironment(const std::filesystem::path& vcvars, const std::string& extra_folders,
                                         int32_t timeout_ms = 60000);

// ---- Found tool paths ----

// The tools the last detection found. python is a command: "python" until one is found.
struct ToolPathSet {
  std::string python = "python";
  std::filesystem::path ninja;
  std::filesystem::path git;
  std::filesystem::path glslc;
};
// The process-wide record, copied or replaced whole under its own lock.
ToolPathSet CurrentToolPaths();
void SetToolPaths(const ToolPathSet& paths);

// The command that runs the port's Python scripts.
std::string PythonCommand();
// The CMake definitions of the found tools (only those with absolute paths).
std::vector<std::string> ToolPathDefines();
// Appends "-D" NAME "=" path-with-forward-slashes when the path is absolute; else nothing.
void AddDefine(std::vector<std::string>& arguments, const std::string& name, const std::filesystem::path& path);

// ---- Installing missing tools ----

// Exit codes besides 0 that count as success for every install command: winget's "no
// applicable upgrade", "already installed" and "restart needed", and Windows' 3010.
inline constexpr std::array<int32_t, 4> kInstallOkExitCodes = {
    static_cast<int32_t>(0x8A15002Bu), static_cast<int32_t>(0x8A150061u), static_cast<int32_t>(0x8A150109u), 3010};

// One command per missing tool that winget (or, for an incomplete Visual Studio, its own
// installer) can install; possibly none.
std::vector<task_runner::Command> WingetCommands(const SetupStatus& status);

// ---- Release info and SDK patches (setup_patches.cpp) ----

// The values of the source release's "RELEASE.toml"; each empty when missing.
struct ReleaseInfo {
  std::string version;
  std::string sdk_url;     // the git address the SDK is cloned from
  std::string sdk_tag;     // the SDK's tag, the clone's branch argument
  std::string sdk_commit;  // the SDK commit the release expects, in full
};

// Reads source/RELEASE.toml: a line that begins with a key sets it to the text between the
// line's first two double quotes; the last such line wins. Never fails.
ReleaseInfo ReadReleaseInfo(const std::filesystem::path& source);

// The SDK folders of a source tree.
std::filesystem::path SdkFolder(const std::filesystem::path& source);         // thirdparty\vantrel-sdk
std::filesystem::path SdkInstallFolder(const std::filesystem::path& source);  // thirdparty\vantrel-install
// The patch-set stamp in the SDK install folder: the fingerprint the SDK was last built with.
inline constexpr char kPatchStampName[] = "quorrin_patches.txt";

// The ".patch" files of source\patches\vantrel-sdk, sorted by path; empty when there are none.
std::vector<std::filesystem::path> ListPatches(const std::filesystem::path& source);

// What PatchState finds.
inline constexpr int kPatchesNone = 0;   // none of the patches is in the SDK
inline constexpr int kPatchesAll = 1;    // every patch is
inline constexpr int kPatchesMixed = 2;  // neither, or the comparison failed

// Compares the SDK folder with HEAD and with HEAD patched, using git and tar in a scratch
// folder that is removed again (links inside it are removed, never followed). With stop set
// it runs no further child program and answers kPatchesMixed.
int PatchState(const std::filesystem::path& sdk, const std::vector<std::filesystem::path>& patches,
               const std::filesystem::path& scratch, const std::atomic<bool>* stop = nullptr);

// A fresh scratch folder's path for PatchState, unique per call, in the temporary folder.
std::filesystem::path PatchScratchFolder();

// The fingerprint of a patch set: 16 lowercase hexadecimal digits of a hash of every patch's
// file name and contents, in list order.
std::string PatchFingerprint(const std::vector<std::filesystem::path>& patches);

// The first line of a file without its line end; empty when it can't be read.
std::string ReadFirstLine(const std::filesystem::path& path);

// Whether the game folder lacks its game program or its extracted disc.
bool NeedsSetup(const folders::Folders& folders);

// ---- The setup engine (setup.cpp, setup_survey.cpp) ----

// The word shown for a step's state ("checking...", "done", "out of date", "to do", "needs
// attention"), translated; empty for a value outside the five.
std::string StateWord(StepState state);

// The local time now as "%Y-%m-%d_%H%M%S", 17 characters: the setup's log files are named with it.
std::string Timestamp();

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

  // ---- Headless steps: run on the calling thread, print on standard output ----

  // "all", "check", "source", "disc", "sdk", "game" or "update"; 0 for success, 1 otherwise.
  int RunStep(const std::string& step, const std::filesystem::path& disc);
  // Runs the job to its end, echoing its lines; 0 when it ended Done.
  int RunJobHeadless(const std::string& title, std::vector<task_runner::Command> commands);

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
  // The completion of an update started from the version line.
  void OnVersionLineUpdateDone(bool ok);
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
  // The builders the planner calls, or the tests' stand-ins for them.
  std::vector<task_runner::Command> BuildSource();
  bool BuildDisc(const std::filesystem::path& disc, std::vector<task_runner::Command>& commands, std::string& message);
  bool BuildSdk(std::vector<task_runner::Command>& commands, std::string& message);
  std::vector<task_runner::Command> BuildGame();
  // The planner's choice: the jobs' commands in order and the steps they serve, or a
  // refusal. A step in again_steps (its own job just succeeded) refuses instead.
  bool Plan(const SetupStatus& copy, const std::filesystem::path& disc, uint32_t again_steps,
            std::vector<task_runner::Command>& plan, uint32_t& steps, std::string& message);
  void StartJob(const std::string& title, std::vector<task_runner::Command> commands);
  void OnJobDone(bool ok);
  void OnToolsInstallDone(bool ok);
  void OnUpdateDone(bool ok);
  int RunAll(const std::filesystem::path& disc);
  int RunUpdate();
  int RunJobHeadless(const std::string& title, std::vector<task_runner::Command> commands, bool build_environment);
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

// ---- Small helpers of the setup engine ----

// The major number of the first "N.N[.N]" in the text, with version set to that match; -1
// (version untouched) when there is none.
int ParseToolVersion(const std::string& output, std::string& version);
// Whether exe answers "--version" as Python 3; version becomes the first line of its answer.
bool PythonVersion(const std::filesystem::path& exe, std::string& version);
// vswhere's installationPath of the latest product with the extra arguments; empty on failure.
std::filesystem::path VswherePath(const std::filesystem::path& vswhere, const std::vector<std::string>& extra);
