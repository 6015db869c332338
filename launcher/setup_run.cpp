// The setup's jobs: starting them on the setup's runner, "Set up everything" (the planner and
// its continuation), the headless steps, the build-tools install and the self-update.
#include <chrono>
#include <cstdio>
#include <iterator>
#include <system_error>
#include <thread>

#include "environment.h"
#include "folder_claim.h"
#include "git_parts.h"
#include "install.h"
#include "job_logs.h"
#include "probes.h"
#include "settings.h"
#include "setup.h"
#include "setup_jobs.h"
#include "setup_patches.h"
#include "setup_tools.h"
#include "translation.h"

namespace fs = std::filesystem;
using task_runner::Command;
using task_runner::State;

namespace setup {
namespace {

// The setup steps a job serves.
constexpr uint32_t kSourceStep = 1;
constexpr uint32_t kDiscStep = 2;
constexpr uint32_t kSdkStep = 4;
constexpr uint32_t kGameStep = 8;

// The step's title as the Setup page shows it, translated.
std::string StepTitle(uint32_t step) {
  switch (step) {
    case kSourceStep: return Translate("Source parts");
    case kDiscStep: return Translate("Your disc");
    case kSdkStep: return Translate("Vantrel SDK");
    default: return Translate("The game");
  }
}

// The first of the four build steps that the survey does not find done; 0 when all are.
uint32_t FirstUnfinished(const SetupStatus& s) {
  if (s.source_state != StepState::Done) return kSourceStep;
  if (s.disc_state != StepState::Done) return kDiscStep;
  if (s.sdk_state != StepState::Done) return kSdkStep;
  if (s.game_state != StepState::Done) return kGameStep;
  return 0;
}

// The disc image to use: the one given, else the one picked before, else the first image the
// survey found beside the game.
fs::path ChosenDisc(const fs::path& given, const fs::path& picked, const SetupStatus& s) {
  if (!given.empty()) return given;
  if (!picked.empty()) return picked;
  return s.disc_images.empty() ? fs::path() : s.disc_images.front();
}

void Append(std::vector<Command>& plan, std::vector<Command> more) {
  plan.insert(plan.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Gives the command, when it is an external one without an environment, and the commands
// that its follow-up produces when it runs, the environment.
void GiveEnvironment(Command& command, const BuildEnvironment& env) {
  if (!command.step && !command.env) command.env = env;
  if (command.follow_up) {
    command.follow_up = [inner = std::move(command.follow_up), env] {
      std::vector<Command> more = inner();
      for (Command& next : more) GiveEnvironment(next, env);
      return more;
    };
  }
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// ---- Starting jobs ----

fs::path Setup::NewLogPath(const std::string& prefix) const {
  const fs::path logs = folders.user / "logs";
  const std::string stamp = LocalTimeStamp();
  fs::path path = logs / (prefix + stamp + ".log");
  // Two jobs within one second keep a log each.
  std::error_code ec;
  for (int n = 2; fs::exists(path, ec) && n < 100; ++n) {
    path = logs / (prefix + stamp + "-" + std::to_string(n) + ".log");
  }
  return path;
}

void Setup::ApplyBuildEnvironment(std::vector<Command>& commands) {
  BuildEnvironment env;
  {
    std::lock_guard<std::mutex> lock(mutex);
    env = status.env;
  }
  if (!env) return;
  for (Command& command : commands) GiveEnvironment(command, env);
}

std::string Setup::WorkRefusal() const {
  // An installed layout is the launcher's to change only when it can show it made it: a folder
  // that merely looks like one (a copy made by hand, somebody's checkout) is the user's.
  if (folders.installed && !ExamineInstallFolder(folders.root).ours) {
    return Format(Translate("{0} wasn't set up by Tolvarin (it holds neither the install.txt that Tolvarin writes nor a "
                            "built game), so Tolvarin changes nothing in it. To play, install the game with Tolvarin "
                            "into a new folder."),
                  {folders::DisplayPath(folders.root)});
  }
  // The folders the jobs fetch, patch and build in, each reached from the game folder without a
  // link: through one they would work in whatever it points to. (The disc job, which alone
  // writes into "game", looks at that folder's way itself.)
  if (folders.source.empty()) return {};
  for (const fs::path& folder : {folders.source, SdkFolder(folders.source), SdkInstallFolder(folders.source)})
    if (const fs::path link = LinkFromRoot(folders.root, folder); !link.empty()) return git_parts::LinkRefusal(link, folder);
  return {};
}

bool Setup::Launch(const std::string& title, const JobBuilder& build, const std::string& log_prefix,
                   std::function<void(bool)> on_done, bool build_environment, std::string& refusal) {
  refusal.clear();
  if (runner.Running()) {
    refusal = Translate("Still busy: wait a moment.");
    return false;
  }
  if (refusal = WorkRefusal(); !refusal.empty()) return false;
  // Held while the job is planned too: what planning finds left over (a stale lock, a cut-off
  // download) is then no other launcher's work in progress.
  // The install that made this setup holds the claim for its whole run: its jobs go on under it.
  const bool under_install = install_claim && install_claim->Taken();
  auto claim = under_install ? install_claim : std::make_shared<FolderClaim>(folders.root);
  if (!claim->Taken()) {
    refusal = FolderBusyMessage(folders.root);
    return false;
  }
  std::vector<Command> commands;
  if (!build(commands, refusal)) return false;
  if (build_environment) ApplyBuildEnvironment(commands);
  const bool started = runner.Start(title, std::move(commands), NewLogPath(log_prefix),
                                    [claim, under_install, on_done = std::move(on_done)](bool ok) {
                                      if (!under_install) claim->Release();
                                      if (on_done) on_done(ok);
                                    });
  if (!started) refusal = Translate("Still busy: wait a moment.");
  return started;
}

Setup::JobBuilder Setup::ListedBy(std::function<std::vector<Command>()> make) {
  return [make = std::move(make)](std::vector<Command>& commands, std::string&) {
    commands = make();
    return true;
  };
}

bool Setup::StartJob(const std::string& title, const JobBuilder& build) {
  std::string refusal;
  if (!Launch(title, build, "setup-", [this](bool ok) { OnJobDone(ok); }, true, refusal)) {
    planning_error = std::move(refusal);
    return false;
  }
  planning_error.clear();
  follow = true;
  planned_steps = 0;
  return true;
}

void Setup::OnJobDone(bool ok) {
  last_job_ok.store(ok);
  if (!ok) continue_setup.store(false);
  Refresh();
}

SetupStatus Setup::CurrentStatus() {
  std::lock_guard<std::mutex> lock(mutex);
  return status;
}

const task_runner::Status& Setup::JobView() {
  runner.Poll(job_view);
  return job_view;
}

void Setup::Cancel() {
  continue_setup.store(false);
  runner.Cancel();
}

void Setup::DismissJob() {
  runner.Dismiss();
  runner.Poll(job_view);
}

bool Setup::Busy() { return runner.Running(); }

// ---- The planner ----

std::vector<Command> Setup::SourceJob() { return SourceCommands(folders); }

bool Setup::DiscJob(const fs::path& disc, std::vector<Command>& commands, std::string& message) {
  return DiscCommands(folders, disc, FreeDiskGB(folders.root), commands, message);
}

bool Setup::SdkJob(std::vector<Command>& commands, std::string& message) {
  return SdkCommands(folders, CurrentStatus(), commands, message);
}

std::vector<Command> Setup::GameJob() { return GameCommands(folders); }

std::vector<Command> Setup::IconJob(const folders::Folders& folders) { return IconCommands(folders); }

std::vector<Command> Setup::BuildSource() { return plan_seams.source ? plan_seams.source() : SourceJob(); }

bool Setup::BuildDisc(const fs::path& disc, std::vector<Command>& commands, std::string& message) {
  return plan_seams.disc ? plan_seams.disc(disc, commands, message) : DiscJob(disc, commands, message);
}

bool Setup::BuildSdk(std::vector<Command>& commands, std::string& message) {
  return plan_seams.sdk ? plan_seams.sdk(commands, message) : SdkJob(commands, message);
}

std::vector<Command> Setup::BuildGame() { return plan_seams.game ? plan_seams.game() : GameJob(); }

bool Setup::Plan(const SetupStatus& copy, const fs::path& disc, uint32_t again_steps, std::vector<Command>& plan,
                 uint32_t& steps, std::string& message) {
  plan.clear();
  steps = 0;
  // A step still not done right after its own job succeeded would only be built again and
  // again: that ends the planning, naming the step.
  auto refuse_again = [&](uint32_t step) {
    if ((again_steps & step) == 0) return false;
    message = Format(Translate("\"{0}\" is still not done after its job succeeded, so it isn't run again. The job's "
                               "log may tell why."),
                     {StepTitle(step)});
    return true;
  };
  const bool source_present = copy.source_state == StepState::Done;
  if (!source_present) {
    if (refuse_again(kSourceStep)) return false;
    Append(plan, BuildSource());
    steps |= kSourceStep;
  }
  if (copy.disc_state != StepState::Done) {
    if (refuse_again(kDiscStep) || !BuildDisc(disc, plan, message)) return false;
    steps |= kDiscStep;
  }
  if (source_present && copy.sdk_state != StepState::Done) {
    if (refuse_again(kSdkStep) || !BuildSdk(plan, message)) return false;
    steps |= kSdkStep;
  }
  if (source_present && copy.game_state != StepState::Done) {
    if (refuse_again(kGameStep)) return false;
    Append(plan, BuildGame());
    steps |= kGameStep;
  }
  return true;
}

void Setup::SetUpEverything(const SetupStatus& copy, const fs::path& disc) {
  uint32_t steps = 0;
  const uint32_t again = last_job_ok.load() ? planned_steps : 0;
  continue_setup.store(true);
  // A plan with nothing in it starts nothing and leaves no message.
  if (!StartJob(Translate("Setting up"), [&](std::vector<Command>& plan, std::string& message) {
        return Plan(copy, disc, again, plan, steps, message) && !plan.empty();
      })) {
    continue_setup.store(false);
    return;
  }
  planned_steps = steps;
}

void Setup::ContinueSetup(bool hold) {
  if (!folders.has_source || hold || !continue_setup.load()) return;
  // The job first, then the survey: a job seen ended has already started the survey of its
  // results (its completion comes before its end is published), so the copy below is either
  // marked as taken during that survey or is its result. The other order could plan from a
  // survey taken before the job ended.
  runner.Poll(job_view);
  if (plan_seams.after_poll) plan_seams.after_poll();
  SetupStatus copy;
  bool surveying = false;
  fs::path picked;
  {
    std::lock_guard<std::mutex> lock(mutex);
    copy = status;
    surveying = checking.load();
    picked = picked_disc;
  }
  // A job that failed or was cancelled has ended "Set up everything" by now.
  if (!continue_setup.load()) return;
  if (job_view.state == State::Running || job_view.state == State::Failed || surveying || !copy.valid) return;
  runner.Dismiss();
  SetUpEverything(copy, ChosenDisc({}, picked, copy));
}

bool Setup::StartAll(const fs::path& disc, std::string& message) {
  if (runner.Running() || checking.load()) {
    message = Translate("Still busy: wait a moment.");
    return false;
  }
  SetupStatus copy;
  fs::path picked;
  {
    std::lock_guard<std::mutex> lock(mutex);
    copy = status;
    if (!disc.empty()) picked_disc = disc;
    picked = picked_disc;
  }
  if (!copy.valid) {
    message = Translate("Still checking: wait a moment.");
    return false;
  }
  runner.Dismiss();
  planning_error.clear();
  // Asked again by the user: a step whose job ran before gets another try.
  planned_steps = 0;
  SetUpEverything(copy, ChosenDisc({}, picked, copy));
  if (!planning_error.empty() && !runner.Running()) {
    message = planning_error;
    return false;
  }
  return true;
}

// ---- Headless steps ----

void Setup::WaitForSurvey() {
  while (checking.load()) Pause(50);
}

void Setup::SurveyAgain() {
  WaitForSurvey();
  Refresh();
  WaitForSurvey();
}

int Setup::RunStep(const std::string& step, const fs::path& disc) {
  WaitForSurvey();
  if (step == "all") return RunAll(disc);
  if (step == "update") return RunUpdate();
  if (step == "check") {
    const SetupStatus s = CurrentStatus();
    std::printf("tools %s, source %s, disc %s, sdk %s (%s), game %s (%s)\n", StateWord(s.tools_state).c_str(),
                StateWord(s.source_state).c_str(), StateWord(s.disc_state).c_str(), StateWord(s.sdk_state).c_str(),
                s.sdk_note.c_str(), StateWord(s.game_state).c_str(), s.game_note.c_str());
    for (const Tool& tool : s.tools) {
      std::printf("  %-26s %s  [%s]\n", tool.name.c_str(), tool.detail.c_str(), tool.package.c_str());
    }
    std::fflush(stdout);
    return 0;
  }
  JobBuilder build;
  if (step == "source") {
    build = ListedBy([this] { return BuildSource(); });
  } else if (step == "disc") {
    build = [this, &disc](std::vector<Command>& commands, std::string& message) {
      fs::path picked;
      SetupStatus copy;
      {
        std::lock_guard<std::mutex> lock(mutex);
        picked = picked_disc;
        copy = status;
      }
      return BuildDisc(ChosenDisc(disc, picked, copy), commands, message);
    };
  } else if (step == "sdk") {
    build = [this](std::vector<Command>& commands, std::string& message) { return BuildSdk(commands, message); };
  } else if (step == "game") {
    build = ListedBy([this] { return BuildGame(); });
  } else {
    std::printf("unknown step %s\n", step.c_str());
    std::fflush(stdout);
    return 1;
  }
  return RunJobHeadless(step, build, true);
}

int Setup::RunAll(const fs::path& disc) {
  uint32_t again = 0;
  fs::path picked;
  {
    std::lock_guard<std::mutex> lock(mutex);
    picked = picked_disc;
  }
  for (int pass = 0; pass < 3; ++pass) {
    SurveyAgain();
    const SetupStatus copy = CurrentStatus();
    uint32_t steps = 0;
    bool nothing_to_do = false;
    const int result = RunJobHeadless(
        "all",
        [&](std::vector<Command>& plan, std::string& message) {
          if (!Plan(copy, ChosenDisc(disc, picked, copy), again, plan, steps, message)) return false;
          nothing_to_do = plan.empty();
          return !nothing_to_do;
        },
        true);
    if (nothing_to_do) {
      std::printf("== everything is set up\n");
      std::fflush(stdout);
      return 0;
    }
    if (result != 0) return 1;
    again = steps;
  }
  // Three jobs ended well; success only when the survey agrees.
  SurveyAgain();
  const SetupStatus last = CurrentStatus();
  const uint32_t unfinished = FirstUnfinished(last);
  if (unfinished != 0) {
    const std::string message =
        Format(Translate("Not everything is set up: \"{0}\" is still not done."), {StepTitle(unfinished)});
    std::printf("refused: %s\n", message.c_str());
    std::fflush(stdout);
    return 1;
  }
  std::printf("== everything is set up\n");
  std::fflush(stdout);
  return 0;
}

int Setup::RunUpdate() {
  if (!updater) {
    std::printf("update: only a release can update itself\n");
    std::fflush(stdout);
    return 1;
  }
  while (updater->checking.load()) Pause(50);
  update::Release release;
  bool newer = false;
  std::string error;
  if (!updater->Result(release, newer, error)) {
    std::printf("update: %s\n", error.c_str());
    std::fflush(stdout);
    return 1;
  }
  std::printf("installed %s, newest %s (%s)\n", updater->installed_version.c_str(), release.version.c_str(),
              newer ? "newer: updating" : "nothing to do");
  std::fflush(stdout);
  if (!newer) return 0;
  // curl and tar run in the launcher's own environment, as in the window.
  return RunJobHeadless("update", ListedBy([&] { return updater->Job(release, launcher_exe); }), false);
}

int Setup::RunJobHeadless(const std::string& title, const JobBuilder& build, bool build_environment) {
  std::string refusal;
  if (!Launch(title, build, "setup-", {}, build_environment, refusal)) {
    if (!refusal.empty()) {
      std::printf("refused: %s\n", refusal.c_str());
      std::fflush(stdout);
    }
    return 1;
  }
  task_runner::Status view;
  task_runner::LineFollower follower;
  std::string last_detail;
  for (;;) {
    if (runner.Poll(view)) {
      for (const std::string& line : follower.Next(view)) std::printf("%s\n", line.c_str());
      if (!view.detail.empty() && view.detail != last_detail) {
        std::printf("   progress %.0f%% (%s)\n", view.progress * 100.0, view.detail.c_str());
        last_detail = view.detail;
      }
      std::fflush(stdout);
    }
    if (view.state == State::Done || view.state == State::Failed || view.state == State::Cancelled) break;
    Pause(100);
  }
  return view.state == State::Done ? 0 : 1;
}

// ---- Build tools ----

bool Setup::StartToolsInstall(std::string& message) {
  if (runner.Running() || checking.load()) {
    message = Translate("Still busy: wait a moment.");
    return false;
  }
  if (FindProgram("winget").empty()) {
    message = Format(Translate("winget, Windows' own app installer, isn't there. Get \"App Installer\" from Microsoft "
                               "({0}; searching the Store for it can find fake apps), install it, then try again."),
                     {settings::AppInstallerUrl()});
    return false;
  }
  runner.Dismiss();
  const JobBuilder build = [this](std::vector<Command>& commands, std::string& refusal) {
    commands = WingetCommands(CurrentStatus());
    if (commands.empty()) refusal = Translate("Nothing here can be installed automatically.");
    return !commands.empty();
  };
  if (!Launch(Translate("Installing the build tools"), build, "tools-", [this](bool ok) { OnToolsInstallDone(ok); },
              false, message))
    return false;
  planning_error.clear();
  follow = true;
  planned_steps = 0;
  return true;
}

void Setup::OnToolsInstallDone(bool ok) {
  last_job_ok.store(ok);
  Refresh();
}

// ---- Self-update ----

bool Setup::StartUpdate(const update::Release& release, std::string& message) {
  if (!updater || runner.Running() || checking.load()) {
    message = Translate("Still busy: wait a moment.");
    return false;
  }
  update_release = release;
  runner.Dismiss();
  if (!Launch(Format(Translate("Update to {0}"), {release.version}),
              ListedBy([this, &release] { return updater->Job(release, launcher_exe); }), "update-",
              [this](bool ok) { OnUpdateDone(ok); }, false, message))
    return false;
  planning_error.clear();
  planned_steps = 0;
  return true;
}

void Setup::OnUpdateDone(bool ok) {
  last_job_ok.store(ok);
  if (ok) restart_needed.store(true);
  Refresh();
}

}  // namespace setup
