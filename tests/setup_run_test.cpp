// The setup's jobs on a stand-in world: a survey that reports what the stand-in build steps
// have done, so the planner, its continuation, the headless steps, the build-tools install
// and their failures run for real on the setup's runner without building anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "environment.h"
#include "folder_claim.h"
#include "settings.h"
#include "setup.h"
#include "setup_test_peer.h"
#include "test_support.h"

namespace fs = std::filesystem;
using setup::SetupStatus;
using setup::SetupTestPeer;
using setup::StepState;
using task_runner::Command;
using task_runner::State;
using namespace testing_support;

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts matches that do not overlap, because each search resumes after the end of the last match:
// "aa" occurs once in "aaa", not twice.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The folder's state as the stand-in survey reports it, and the stand-in build steps that
// change it. Each builder's job is one in-process step that marks its step done, unless the
// step is told to change nothing or to fail.
class World {
 public:
  // The survey's result is marked valid, with the tools done and all four build steps not done. A
  // result with valid cleared makes StartAll answer "Still checking" (see
  // RefusalsWhileBusyOrBeforeTheFirstSurvey).
  World() {
    state_.valid = true;
    state_.tools_state = StepState::Done;
    for (StepState* step : {&state_.source_state, &state_.disc_state, &state_.sdk_state, &state_.game_state}) {
      *step = StepState::NotDone;
    }
  }

  // Every survey call is counted. While hold is set, the survey waits in 2 ms naps until hold
  // clears, the setup sets stop, or 30 s pass (15000 naps). It then returns a copy of the state,
  // taken under the lock because job steps change that state from the runner's thread.
  setup::SurveySeams Seams() {
    setup::SurveySeams seams;
    seams.survey = [this](const std::atomic<bool>& stop) {
      ++surveys;
      for (int waited = 0; hold.load() && !stop.load() && waited < 30000; waited += 2) SleepMs(2);
      std::lock_guard<std::mutex> lock(mutex_);
      return state_;
    };
    return seams;
  }

  // The pointer-to-member lets one locked setter serve any StepState field of SetupStatus.
  void Set(StepState SetupStatus::*step, StepState value) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.*step = value;
  }
  // Only the four build steps are set; tools_state is left as it is.
  void SetAll(StepState value) {
    for (auto step : {&SetupStatus::source_state, &SetupStatus::disc_state, &SetupStatus::sdk_state,
                      &SetupStatus::game_state}) {
      Set(step, value);
    }
  }
  // Used for fields that are not step states (disc images, tools, env, notes, valid), under the
  // same lock the survey reads with.
  void Edit(const std::function<void(SetupStatus&)>& edit) {
    std::lock_guard<std::mutex> lock(mutex_);
    edit(state_);
  }

  // The stand-in builders, installed into the setup.
  void Install(setup::Setup& s) {
    // Replaces the setup's planning seams, so it must run before anything is started; Engine calls
    // it right after constructing the setup.
    setup::PlanSeams& seams = SetupTestPeer::Seams(s);
    seams.source = [this] { return Job("Source", &SetupStatus::source_state); };
    // Every path the setup hands over is recorded, empty ones included, so tests can check which
    // image was chosen. An empty path refuses with the message that later shows up as the planning
    // error.
    seams.disc = [this](const fs::path& disc, std::vector<Command>& commands, std::string& message) {
      discs.push_back(disc);
      if (disc.empty()) {
        message = "Pick your disc image (.iso) first.";
        return false;
      }
      for (Command& command : Job("Disc", &SetupStatus::disc_state)) commands.push_back(std::move(command));
      return true;
    };
    // The SDK builder never refuses and leaves the message alone.
    seams.sdk = [this](std::vector<Command>& commands, std::string&) {
      for (Command& command : Job("SDK", &SetupStatus::sdk_state)) commands.push_back(std::move(command));
      return true;
    };
    seams.game = [this] { return Job("Game", &SetupStatus::game_state); };
  }

  // The step name is recorded when the job is planned, not when it runs, so Planned() also lists
  // jobs that later fail or are cancelled. The returned job is one in-process command.
  std::vector<Command> Job(const std::string& name, StepState SetupStatus::*step) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      planned.push_back(name);
    }
    Command command;
    command.label = name;
    // The flags are read when the step runs. failing wins and changes no state. inert reports
    // success without marking the step done. An undoes entry then marks another step OutOfDate.
    // For example, with {"Source" -> disc_state}, the Source step marks source Done and disc
    // OutOfDate.
    command.step = [this, name, step](std::string* message) {
      if (name == failing) {
        *message = name + " broke";
        return false;
      }
      if (name != inert) Set(step, StepState::Done);
      const auto undone = undoes.find(name);
      if (undone != undoes.end()) Set(undone->second, StepState::OutOfDate);
      *message = name + " built";
      return true;
    };
    return {command};
  }

  // Returns a copy taken under the lock, because planning happens on whichever thread calls the
  // setup.
  std::vector<std::string> Planned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return planned;
  }

  // Tests compare this count before and after a job to see that the survey ran again.
  std::atomic<int> surveys{0};
  // While this is set, each survey blocks, so a test can keep the setup from seeing a job's
  // results.
  std::atomic<bool> hold{false};
  std::string inert;    // this step's job succeeds and changes nothing
  std::string failing;  // this step's job fails
  std::map<std::string, StepState SetupStatus::*> undoes;  // this step's job undoes that step
  // Each disc path handed to the disc builder, in call order.
  std::vector<fs::path> discs;

 private:
  std::mutex mutex_;
  SetupStatus state_;
  std::vector<std::string> planned;
};

// A developer copy's layout in a temporary folder (nothing of it is read by the stand-ins).
folders::Folders Layout(const fs::path& root) {
  // Source at the root with has_source set makes this a developer copy; installed stays unset, so
  // RunStep("update") is refused.
  folders::Folders f;
  f.root = root;
  f.source = root;
  f.game = root / "game";
  f.user = root / "user";
  f.program = root / "program" / "Quorrin.exe";
  f.has_source = true;
  return f;
}

// Constructs the setup with an empty release address, then installs the World's builders. It waits
// for the first survey so every test starts from a survey result.
struct Engine {
  explicit Engine(const fs::path& root, World& world, bool continue_setup = false)
      : setup(Layout(root), "", root / "Tolvarin.exe", continue_setup, world.Seams()) {
    world.Install(setup);
    EXPECT_TRUE(SetupTestPeer::WaitForSurvey(setup));
  }
  setup::Setup setup;
};

// Calls the continuation every few milliseconds until "Set up everything" has ended (no job,
// no survey, continue_setup clear); false after 60 s.
bool Drive(setup::Setup& s) {
  // Up to 12000 rounds of 5 ms. Passing false matters:
  // HoldAndMissingSourceKeepTheContinuationStill shows that ContinueSetup(true) plans nothing.
  for (int waited = 0; waited < 60000; waited += 5) {
    s.ContinueSetup(false);
    // Only when all three are clear can no further round start a job, so the loop can stop.
    if (!s.continue_setup.load() && !s.Busy() && !s.checking.load()) return true;
    SleepMs(5);
  }
  return false;
}

// Uses the error_code overloads, so a missing logs folder gives an empty list instead of an
// exception. rfind(prefix, 0) == 0 is a starts-with test.
std::vector<fs::path> Logs(const fs::path& root, const std::string& prefix) {
  std::vector<fs::path> logs;
  std::error_code ec;
  for (fs::directory_iterator it(root / "user" / "logs", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) == 0) logs.push_back(it->path());
  }
  return logs;
}

// ---- "Set up everything" in the window ----

TEST(SetUpEverything, FreshFolderTakesTwoJobsInTheWindowAndHeadless) {
  // Every step starts undone. Source and Disc go into the first job; SDK and Game come only after
  // the next survey shows the source parts done. That makes two jobs, each with its own "== Done."
  // and its own log.
  for (const bool headless : {false, true}) {
    SCOPED_TRACE(headless ? "headless" : "window");
    TempDir temp;
    World world;
    Engine engine(temp.path(), world);
    const fs::path iso = temp / "my disc.iso";
    if (headless) {
      CaptureStdout out(temp / "out.txt");
      EXPECT_EQ(engine.setup.RunStep("all", iso), 0);
      const std::string text = out.Take();
      // The closing line is printed once, after both jobs, and not after each one.
      EXPECT_EQ(Count(text, "== everything is set up\n"), 1u) << text;
      EXPECT_TRUE(Contains(text, "== Source\nSource built\n== Disc\nDisc built\n== Done.\n")) << text;
      EXPECT_TRUE(Contains(text, "== SDK\nSDK built\n== Game\nGame built\n== Done.\n")) << text;
    } else {
      std::string message;
      // StartAll plans only the first job and sets continue_setup; Drive's calls to the
      // continuation plan the second job.
      ASSERT_TRUE(engine.setup.StartAll(iso, message)) << message;
      EXPECT_TRUE(engine.setup.continue_setup.load());
      ASSERT_TRUE(Drive(engine.setup));
      // The continuation dismissed the last job before it found nothing left.
      EXPECT_EQ(engine.setup.JobView().state, State::Idle);
      EXPECT_EQ(engine.setup.JobView().title, "Setting up");
      EXPECT_TRUE(engine.setup.planning_error.empty()) << engine.setup.planning_error;
    }
    // Source parts and disc first; the SDK and the game once the source parts are there.
    EXPECT_EQ(world.Planned(), (std::vector<std::string>{"Source", "Disc", "SDK", "Game"}));
    EXPECT_EQ(world.discs, std::vector<fs::path>{iso});
    // One "setup-" log per job, so two.
    EXPECT_EQ(Logs(temp.path(), "setup-").size(), 2u);
    const SetupStatus done = engine.setup.CurrentStatus();
    EXPECT_EQ(done.game_state, StepState::Done);

    // A second run finds nothing to do.
    if (headless) {
      CaptureStdout out(temp / "out2.txt");
      // With everything done nothing is planned, which the unchanged count of four planned names
      // below confirms.
      EXPECT_EQ(engine.setup.RunStep("all", {}), 0);
      EXPECT_EQ(out.Take(), "== everything is set up\n");
    } else {
      std::string message;
      // StartAll still returns true when there is nothing to do, but it starts no job and leaves
      // the continuation off.
      EXPECT_TRUE(engine.setup.StartAll({}, message));
      EXPECT_FALSE(engine.setup.continue_setup.load());
      EXPECT_FALSE(engine.setup.Busy());
    }
    EXPECT_EQ(world.Planned().size(), 4u);
  }
}

TEST(SetUpEverything, DiscGivenElsePickedElseFirstFound) {
  TempDir temp;
  World world;
  // Disc is the only undone step and its job never marks it done, so each call plans a Disc job
  // and records the chosen path once. The five records trace: nothing given picks "found 1";
  // "given" is then picked; nothing given keeps "given"; headless "headless.iso" is used once;
  // headless with nothing again uses "given". So the headless path did not replace the remembered
  // pick.
  world.SetAll(StepState::Done);
  world.Set(&SetupStatus::disc_state, StepState::NotDone);
  world.Edit([&](SetupStatus& s) { s.disc_images = {temp / "found 1.iso", temp / "found 2.iso"}; });
  world.inert = "Disc";  // the disc step never gets done: every call plans it afresh
  Engine engine(temp.path(), world);
  std::string message;
  // No disc given or picked: the first image the survey found, as the survey offers it.
  ASSERT_TRUE(engine.setup.StartAll({}, message)) << message;
  // The continuation does not plan Disc again after its job left it undone, so each Drive adds
  // exactly one record.
  ASSERT_TRUE(Drive(engine.setup));
  ASSERT_TRUE(engine.setup.StartAll(temp / "given.iso", message)) << message;
  ASSERT_TRUE(Drive(engine.setup));
  // The one picked before stays picked.
  ASSERT_TRUE(engine.setup.StartAll({}, message)) << message;
  ASSERT_TRUE(Drive(engine.setup));
  CaptureStdout out(temp / "out.txt");
  EXPECT_EQ(engine.setup.RunStep("disc", temp / "headless.iso"), 0);
  EXPECT_EQ(engine.setup.RunStep("disc", {}), 0);
  out.Take();
  EXPECT_EQ(world.discs, (std::vector<fs::path>{temp / "found 1.iso", temp / "given.iso", temp / "given.iso",
                                                temp / "headless.iso", temp / "given.iso"}));
}

TEST(SetUpEverything, NoDiscAnywhereBecomesThePlanningError) {
  TempDir temp;
  World world;
  // The source is done, so Disc is the first step needed. No image is given and the survey found
  // none, so the disc builder refuses.
  world.Set(&SetupStatus::source_state, StepState::Done);
  Engine engine(temp.path(), world);
  std::string message;
  EXPECT_FALSE(engine.setup.StartAll({}, message));
  EXPECT_EQ(message, "Pick your disc image (.iso) first.");
  EXPECT_EQ(engine.setup.planning_error, message);
  EXPECT_FALSE(engine.setup.continue_setup.load());
  EXPECT_FALSE(engine.setup.Busy());

  // Headless: the same refusal, no job and no log.
  CaptureStdout out(temp / "out.txt");
  // A refusal exits with 1 and prints "refused: " plus the message, both for "all" and for "disc".
  // No job starts, so no log is written.
  EXPECT_EQ(engine.setup.RunStep("all", {}), 1);
  EXPECT_EQ(engine.setup.RunStep("disc", {}), 1);
  EXPECT_EQ(out.Take(), "refused: Pick your disc image (.iso) first.\nrefused: Pick your disc image (.iso) first.\n");
  EXPECT_TRUE(Logs(temp.path(), "setup-").empty());
}

TEST(SetUpEverything, FailedJobEndsIt) {
  TempDir temp;
  World world;
  // With source and disc done, SDK and Game are planned into one job. Its SDK step fails, so the
  // job fails with the step's message.
  world.Set(&SetupStatus::source_state, StepState::Done);
  world.Set(&SetupStatus::disc_state, StepState::Done);
  world.failing = "SDK";
  Engine engine(temp.path(), world);
  std::string message;
  ASSERT_TRUE(engine.setup.StartAll({}, message)) << message;
  ASSERT_TRUE(Drive(engine.setup));
  const task_runner::Status& view = engine.setup.JobView();
  EXPECT_EQ(view.state, State::Failed);
  EXPECT_EQ(view.error, "SDK broke");
  EXPECT_FALSE(engine.setup.continue_setup.load());
  // The survey ran again, but nothing more was planned.
  EXPECT_GE(world.surveys.load(), 2);
  // Extra continuation calls plan nothing more, although SDK and Game are still undone.
  for (int i = 0; i < 5; ++i) engine.setup.ContinueSetup(false);
  EXPECT_EQ(world.Planned(), (std::vector<std::string>{"SDK", "Game"}));
  EXPECT_TRUE(Contains(ReadFileBytes(view.log), "== Failed: SDK broke"));
}

TEST(SetUpEverything, StepThatStaysUndoneAfterItsJobStopsWithItsName) {
  for (const bool headless : {false, true}) {
    SCOPED_TRACE(headless ? "headless" : "window");
    TempDir temp;
    World world;
    // Disc is done, so the first job holds only Source and the second holds SDK and Game. Game's
    // step succeeds but leaves game not done. The continuation then refuses to plan it again and
    // names the step in the error.
    world.Set(&SetupStatus::disc_state, StepState::Done);
    world.inert = "Game";  // a build whose output never appears
    Engine engine(temp.path(), world);
    const std::string expected =
        "\"The game\" is still not done after its job succeeded, so it isn't run again. The job's log may tell why.";
    if (headless) {
      CaptureStdout out(temp / "out.txt");
      EXPECT_EQ(engine.setup.RunStep("all", {}), 1);
      EXPECT_TRUE(Contains(out.Take(), "refused: " + expected + "\n"));
    } else {
      std::string message;
      ASSERT_TRUE(engine.setup.StartAll({}, message)) << message;
      ASSERT_TRUE(Drive(engine.setup));
      EXPECT_EQ(engine.setup.planning_error, expected);
      // In the window the finished job has been dismissed, so the view is idle while the error
      // stays.
      EXPECT_EQ(engine.setup.JobView().state, State::Idle);
    }
    EXPECT_EQ(world.Planned(), (std::vector<std::string>{"Source", "SDK", "Game"}));

    if (!headless) {
      // Asked again by the user, the step gets one more try.
      std::string message;
      // A new StartAll plans Game once more (the fourth planned name). It again stays undone, so
      // the same error comes back.
      ASSERT_TRUE(engine.setup.StartAll({}, message)) << message;
      ASSERT_TRUE(Drive(engine.setup));
      EXPECT_EQ(world.Planned().back(), "Game");
      EXPECT_EQ(world.Planned().size(), 4u);
      EXPECT_EQ(engine.setup.planning_error, expected);
    }
  }
}

TEST(SetUpEverything, HeadlessAllChecksTheLastSurvey) {
  // Each pass's job succeeds but undoes another step: after three passes the survey still
  // finds work, which is a refusal, not success.
  TempDir temp;
  World world;
  world.SetAll(StepState::Done);
  world.Set(&SetupStatus::source_state, StepState::NotDone);
  // Tracing the passes: Source marks source done and disc OutOfDate; Disc marks disc done and sdk
  // OutOfDate; SDK marks sdk done and source OutOfDate. After the third pass the source is out of
  // date again, and the refusal names it as still not done. Only three names are planned, so no
  // fourth pass ran.
  world.undoes = {{"Source", &SetupStatus::disc_state},
                  {"Disc", &SetupStatus::sdk_state},
                  {"SDK", &SetupStatus::source_state}};
  Engine engine(temp.path(), world);
  CaptureStdout out(temp / "out.txt");
  EXPECT_EQ(engine.setup.RunStep("all", temp / "disc.iso"), 1);
  const std::string text = out.Take();
  EXPECT_TRUE(Contains(text, "refused: Not everything is set up: \"Source parts\" is still not done.\n")) << text;
  EXPECT_FALSE(Contains(text, "everything is set up\n")) << text;
  EXPECT_EQ(world.Planned(), (std::vector<std::string>{"Source", "Disc", "SDK"}));
}

TEST(SetUpEverything, CancelDuringASlowStepEndsIt) {
  TempDir temp;
  World world;
  world.Set(&SetupStatus::source_state, StepState::Done);
  world.Set(&SetupStatus::disc_state, StepState::Done);
  Engine engine(temp.path(), world);
  // The SDK builder is replaced by an external helper that sleeps 30 s, so the job is still
  // running when it is cancelled.
  SetupTestPeer::Seams(engine.setup).sdk = [](std::vector<Command>& commands, std::string&) {
    Command slow;
    slow.label = "Building the SDK";
    slow.argv = {WideToUtf8(HelperExe().native()), "sleep", "30000"};
    commands.push_back(slow);
    return true;
  };
  std::string message;
  ASSERT_TRUE(engine.setup.StartAll({}, message)) << message;
  // Waits up to 10 s (2000 rounds of 5 ms) for the slow command to become the current one, then
  // 200 ms more so its process is running before Cancel.
  for (int i = 0; i < 2000 && engine.setup.JobView().label != "Building the SDK"; ++i) SleepMs(5);
  SleepMs(200);
  engine.setup.Cancel();
  // Cancel clears the continuation at once, before the job has ended.
  EXPECT_FALSE(engine.setup.continue_setup.load());
  ASSERT_TRUE(Drive(engine.setup));
  EXPECT_EQ(engine.setup.JobView().state, State::Cancelled);
  EXPECT_TRUE(world.Planned() == (std::vector<std::string>{"Game"}));  // the stand-in sdk records nothing
}

TEST(SetUpEverything, JobEndingBetweenItsPollAndTheSurveyCopyIsNotPlannedAgain) {
  // The job ends after the continuation looked at it and before it copies the survey: the
  // copy must not be planned on, since it predates the job's results.
  TempDir temp;
  World world;
  // Disc is done, so the first job is Source alone, and its step waits for release.
  world.Set(&SetupStatus::disc_state, StepState::Done);
  Engine engine(temp.path(), world);
  std::atomic<bool> release{false};
  setup::PlanSeams& seams = SetupTestPeer::Seams(engine.setup);
  seams.source = [&] {
    std::vector<Command> commands = world.Job("Source", &SetupStatus::source_state);
    auto done = commands[0].step;
    commands[0].step = [&, done](std::string* message) {
      for (int waited = 0; !release.load() && waited < 30000; waited += 2) SleepMs(2);
      return done(message);
    };
    return commands;
  };
  std::string message;
  ASSERT_TRUE(engine.setup.StartAll({}, message)) << message;
  bool raced = false;
  // The hook runs once, inside the continuation after it has looked at the still-running job. It
  // holds the survey, lets the job end and waits up to 30 s for the runner to stop. The survey
  // copy the continuation then takes still shows source undone, and planning on it would plan
  // Source again. raced keeps later continuation calls in Drive from repeating this.
  seams.after_poll = [&] {
    if (raced) return;
    raced = true;
    world.hold = true;  // the job's survey waits, so its end can't be missed
    release = true;
    auto& runner = SetupTestPeer::Runner(engine.setup);
    for (int waited = 0; runner.Running() && waited < 30000; waited += 2) SleepMs(2);
  };
  engine.setup.ContinueSetup(false);
  EXPECT_TRUE(raced);
  EXPECT_FALSE(engine.setup.Busy());
  EXPECT_EQ(world.Planned(), std::vector<std::string>{"Source"});
  EXPECT_EQ(engine.setup.planning_error, "");
  // The continuation stays on, so once the held survey completes, Drive plans SDK and Game.
  EXPECT_TRUE(engine.setup.continue_setup.load());
  world.hold = false;
  ASSERT_TRUE(Drive(engine.setup));
  EXPECT_EQ(world.Planned(), (std::vector<std::string>{"Source", "SDK", "Game"}));
  EXPECT_EQ(engine.setup.JobView().state, State::Idle);
}

TEST(SetUpEverything, RefusalsWhileBusyOrBeforeTheFirstSurvey) {
  TempDir temp;
  World world;
  // The first survey is held from the start, so both starts are refused as busy before any survey
  // result exists.
  world.hold = true;
  setup::Setup s(Layout(temp.path()), "", temp / "Tolvarin.exe", false, world.Seams());
  world.Install(s);
  std::string message;
  EXPECT_FALSE(s.StartAll({}, message));
  EXPECT_EQ(message, "Still busy: wait a moment.");
  EXPECT_FALSE(s.StartToolsInstall(message));
  EXPECT_EQ(message, "Still busy: wait a moment.");
  world.hold = false;
  ASSERT_TRUE(SetupTestPeer::WaitForSurvey(s));
  // A survey that ended without a result.
  world.Edit([](SetupStatus& st) { st.valid = false; });
  s.Refresh();
  ASSERT_TRUE(SetupTestPeer::WaitForSurvey(s));
  EXPECT_FALSE(s.StartAll({}, message));
  EXPECT_EQ(message, "Still checking: wait a moment.");
  EXPECT_TRUE(world.Planned().empty());
}

// Two launchers on one game folder: while the first one's job runs, the second one's jobs, from
// the window and the command line alike, are refused before anything is planned, saying why;
// once the first job has ended, the second launcher's jobs run.
TEST(SetUpEverything, ASecondLauncherOnTheFolderStartsNoJobWhileTheFirstOnesRuns) {
  TempDir temp;
  World first_world, second_world;
  // Both setups share one folder. The first's Source step blocks until go_on is set or kHangMs
  // passes, so the first launcher stays busy while the second is tried. The busy message names the
  // folder's path.
  first_world.Set(&SetupStatus::disc_state, StepState::Done);
  Engine first(temp.path(), first_world), second(temp.path(), second_world);
  std::atomic<bool> go_on{false};
  SetupTestPeer::Seams(first.setup).source = [&go_on] {
    Command slow;
    slow.label = "Source";
    slow.step = [&go_on](std::string*) {
      for (int waited = 0; !go_on.load() && waited < kHangMs; waited += 5) SleepMs(5);
      return true;
    };
    return std::vector<Command>{slow};
  };
  std::string message;
  ASSERT_TRUE(first.setup.StartAll({}, message)) << message;
  ASSERT_TRUE(first.setup.Busy());

  const std::string busy = "Another Tolvarin is working in " + WideToUtf8(temp.path().native()) +
                           ": wait until it has finished (or close it), then try again. Nothing was changed.";
  EXPECT_FALSE(second.setup.StartAll({}, message));
  EXPECT_EQ(message, busy);
  EXPECT_EQ(second.setup.planning_error, busy);
  {
    CaptureStdout out(temp / "second.txt");
    EXPECT_EQ(second.setup.RunStep("all", temp / "disc.iso"), 1);
    EXPECT_EQ(second.setup.RunStep("game", {}), 1);
    EXPECT_EQ(out.Take(), "refused: " + busy + "\nrefused: " + busy + "\n");
  }
  EXPECT_TRUE(second_world.Planned().empty());
  // Only the first launcher's job wrote a log.
  EXPECT_EQ(Logs(temp.path(), "setup-").size(), 1u);

  go_on = true;
  ASSERT_TRUE(WaitUntil([&] { return !first.setup.Busy(); }));
  // Clears the first launcher's continuation, so it plans no next job that would keep the folder
  // busy while the second runs "game".
  first.setup.Cancel();  // no "Set up everything" goes on in the first launcher
  EXPECT_EQ(second.setup.RunStep("game", {}), 0);
  EXPECT_EQ(second_world.Planned(), std::vector<std::string>{"Game"});
}

TEST(SetUpEverything, HoldAndMissingSourceKeepTheContinuationStill) {
  TempDir temp;
  World world;
  world.Set(&SetupStatus::disc_state, StepState::Done);
  {
    folders::Folders no_source = Layout(temp.path());
    // Without source, a pending continuation starts nothing, even with the survey done and steps
    // undone.
    no_source.has_source = false;
    setup::Setup built_only(no_source, "", temp / "Tolvarin.exe", true, world.Seams());
    world.Install(built_only);
    ASSERT_TRUE(SetupTestPeer::WaitForSurvey(built_only));
    built_only.ContinueSetup(false);
    EXPECT_FALSE(built_only.Busy());
  }
  // Started after a self-update: the continuation builds after the first survey, but not
  // while the game runs.
  Engine engine(temp.path(), world, /*continue_setup=*/true);
  // The argument true holds the continuation, so nothing is planned even though continue_setup was
  // set at construction.
  engine.setup.ContinueSetup(true);
  EXPECT_FALSE(engine.setup.Busy());
  EXPECT_TRUE(world.Planned().empty());
  ASSERT_TRUE(Drive(engine.setup));
  EXPECT_EQ(world.Planned(), (std::vector<std::string>{"Source", "SDK", "Game"}));
}

TEST(ApplyBuildEnvironment, ExternalCommandsAndTheirFollowUpsOnly) {
  TempDir temp;
  World world;
  // The environment is compared by pointer, so a command counts as changed only if it shares this
  // very map.
  auto env = std::make_shared<const std::map<std::string, std::string>>(
      std::map<std::string, std::string>{{"PATH", "C:\\vs"}});
  world.Edit([&](SetupStatus& s) { s.env = env; });
  Engine engine(temp.path(), world);
  auto own = std::make_shared<const std::map<std::string, std::string>>();
  std::vector<Command> commands(3);
  commands[0].argv = {"cmake"};
  commands[0].follow_up = [] { return std::vector<Command>(2); };
  commands[1].argv = {"git"};
  commands[1].env = own;
  commands[2].step = [](std::string*) { return true; };
  commands[2].follow_up = [] { return std::vector<Command>(1); };
  // The external command with no environment of its own gets the survey's map. The one with its
  // own map keeps it. The in-process step gets none. The commands made by both follow-ups get the
  // survey's map even though they have no argv.
  engine.setup.ApplyBuildEnvironment(commands);
  EXPECT_EQ(commands[0].env, env);
  EXPECT_EQ(commands[1].env, own);
  EXPECT_EQ(commands[2].env, nullptr);
  for (const int i : {0, 2}) {
    for (const Command& more : commands[static_cast<size_t>(i)].follow_up()) EXPECT_EQ(more.env, env);
  }
}

// ---- Headless steps ----

TEST(RunStep, CheckPrintsTheSummaryAndToolRows) {
  TempDir temp;
  World world;
  // The summary line lists the tools first and then the four steps, with a step's note in
  // parentheses. Each tool row is two spaces, the name padded to 27 characters ("Git" 3+24,
  // "Python 3.10 or newer" 20+7), the detail, then the bracketed fourth field.
  world.Edit([](SetupStatus& s) {
    s.sdk_state = StepState::NeedsAttention;
    s.sdk_note = "changed by hand";
    s.game_state = StepState::OutOfDate;
    s.game_note = "rebuild it";
    s.tools_state = StepState::NotDone;
    s.tools = {{"Git", true, "2.47 at C:\\Git", "Git", "", "", {}},
               {"Python 3.10 or newer", false, "missing", "Python 3.12", "", "", {}}};
  });
  Engine engine(temp.path(), world);
  CaptureStdout out(temp / "out.txt");
  EXPECT_EQ(engine.setup.RunStep("check", {}), 0);
  // Step names are matched exactly: a different case, a longer name or an empty name each print
  // "unknown step" and exit 1.
  for (const char* unknown : {"All", "CHECK", "everything", ""}) EXPECT_EQ(engine.setup.RunStep(unknown, {}), 1);
  std::string expected =
      "tools to do, source to do, disc to do, sdk needs attention (changed by hand), game out of date (rebuild it)\n";
  expected += "  Git";
  expected.append(24, ' ');
  expected += "2.47 at C:\\Git  [Git]\n  Python 3.10 or newer";
  expected.append(7, ' ');
  expected += "missing  [Python 3.12]\n";
  expected += "unknown step All\nunknown step CHECK\nunknown step everything\nunknown step \n";
  EXPECT_EQ(out.Take(), expected);
  EXPECT_TRUE(world.Planned().empty());
}

TEST(RunStep, EchoesEveryLineOnceInOrderPastWhatTheRunnerKeeps) {
  TempDir temp;
  World world;
  Engine engine(temp.path(), world);
  // The helper prints L1 to L30000. The echo must hold every line once and in order, between the
  // "== Many" header, the "$ " command line and "== Done.".
  const int lines = 30000;
  SetupTestPeer::Seams(engine.setup).game = [&] {
    Command many;
    many.label = "Many";
    many.argv = {WideToUtf8(HelperExe().native()), "lines", std::to_string(lines), "L"};
    many.progress = task_runner::Progress::PrefixCount;
    many.line_prefix = "L";
    many.expected_lines = lines;
    return std::vector<Command>{many};
  };
  CaptureStdout out(temp / "out.txt");
  EXPECT_EQ(engine.setup.RunStep("game", {}), 0);
  const std::vector<std::string> printed = SplitLines(out.Take());
  std::vector<std::string> echoed;
  std::vector<std::string> progress;
  // Progress lines are recognized by their three-space prefix and split off, so the other lines
  // can be checked by position.
  for (const std::string& line : printed) (line.rfind("   progress ", 0) == 0 ? progress : echoed).push_back(line);
  ASSERT_EQ(echoed.size(), static_cast<size_t>(lines) + 3) << "label, command line, lines, end";
  EXPECT_EQ(echoed.front(), "== Many");
  EXPECT_EQ(echoed[1].rfind("$ ", 0), 0u);
  for (int i = 1; i <= lines; ++i) ASSERT_EQ(echoed[static_cast<size_t>(i) + 1], std::string("L").append(std::to_string(i)));
  EXPECT_EQ(echoed.back(), "== Done.");
  // A progress line only when its detail changed.
  for (size_t i = 1; i < progress.size(); ++i) {
    // Only the part from '(' is compared, for example "(1 / 2)", so each progress line must differ
    // in its count from the one before.
    EXPECT_NE(progress[i].substr(progress[i].find('(')), progress[i - 1].substr(progress[i - 1].find('(')));
  }
}

TEST(RunStep, PrintsProgressWhenItsDetailChanges) {
  TempDir temp;
  World world;
  Engine engine(temp.path(), world);
  SetupTestPeer::Seams(engine.setup).source = [] {
    Command counted;
    counted.label = "Counted";
    // Only lines starting with "P " count toward the two expected. "P one" gives 50% (1 / 2) and
    // "P two" gives 100% (2 / 2), while "other" is echoed with no progress line. The 400 ms sleeps
    // space the lines apart.
    counted.argv = {WideToUtf8(HelperExe().native()), "out", "P one", "sleep", "400", "out", "other",
                    "sleep", "400", "out", "P two", "sleep", "400"};
    counted.progress = task_runner::Progress::PrefixCount;
    counted.line_prefix = "P ";
    counted.expected_lines = 2;
    return std::vector<Command>{counted};
  };
  CaptureStdout out(temp / "out.txt");
  EXPECT_EQ(engine.setup.RunStep("source", {}), 0);
  const std::string text = out.Take();
  EXPECT_EQ(Count(text, "   progress "), 2u) << text;
  EXPECT_TRUE(Contains(text, "P one\n   progress 50% (1 / 2)\nother\nP two\n   progress 100% (2 / 2)\n== Done.\n")) << text;
}

TEST(RunStep, UpdateOnADeveloperCopyIsRefused) {
  TempDir temp;
  World world;
  Engine engine(temp.path(), world);
  CaptureStdout out(temp / "out.txt");
  // A developer copy's headless update exits with 1 and its own message.
  EXPECT_EQ(engine.setup.RunStep("update", {}), 1);
  EXPECT_EQ(out.Take(), "update: only a release can update itself\n");
  std::string message;
  // StartUpdate also refuses and starts no job.
  EXPECT_FALSE(engine.setup.StartUpdate(update::Release{}, message));
  EXPECT_EQ(message, "Still busy: wait a moment.");
  EXPECT_FALSE(engine.setup.Busy());
}

// ---- Build tools ----

std::vector<setup::Tool> MissingTools() {
  // Two tools are missing with a package id (Git, Python), CMake is found, and the loader has no
  // id. Only Git and Python can be handed to winget, which is why the successful cases make two
  // calls.
  setup::Tool git{"Git", false, "missing", "Git", "Git.Git", "", {}};
  setup::Tool found{"CMake", true, "3.31", "CMake", "Kitware.CMake", "", {}};
  setup::Tool python{"Python 3.10 or newer", false, "missing", "Python 3.12", "Python.Python.3.12", "/quiet", {}};
  setup::Tool loader{"Vulkan loader", false, "missing", "graphics driver", "", "", {}};
  return {git, found, python, loader};
}

TEST(StartToolsInstall, WingetCodesThatCountAsSuccessAndOneThatFails) {
  struct Case {
    const char* scenario;
    State end;
    size_t calls;
  };
  // Each scenario gives winget's exit code per package. In the first two cases, both codes count
  // as success. In the third, Git's exit 5 fails the job after one call, so Python is never tried.
  const Case cases[] = {
      {"Git.Git => exit 0x8A150061\nPython => exit 3010\n", State::Done, 2},
      {"Git.Git => exit 0x8A15002B\nPython => exit 0x8A150109\n", State::Done, 2},
      {"Git.Git => exit 5\n* => exit 0\n", State::Failed, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    TempDir temp;
    fs::create_directories(temp / "bin");
    // Putting winget in a fresh bin folder that is the whole PATH means only this one can be
    // found, and its calls are recorded there.
    MakeStandIn(temp / "bin", "winget", c.scenario);
    ScopedEnv path("PATH", WideToUtf8((temp / "bin").native()));
    World world;
    world.Edit([](SetupStatus& s) { s.tools = MissingTools(); });
    Engine engine(temp.path(), world, /*continue_setup=*/false);
    std::string message;
    ASSERT_TRUE(engine.setup.StartToolsInstall(message)) << message;
    // Taken before waiting, so the later comparison shows a survey that followed the install.
    const int surveys = world.surveys.load();
    // Waits up to 30 s (6000 rounds of 5 ms) for the install job to end.
    for (int i = 0; i < 6000 && engine.setup.Busy(); ++i) SleepMs(5);
    ASSERT_TRUE(SetupTestPeer::WaitForSurvey(engine.setup));
    const task_runner::Status& view = engine.setup.JobView();
    EXPECT_EQ(view.state, c.end) << view.error;
    EXPECT_EQ(view.title, "Installing the build tools");
    EXPECT_EQ(view.log.filename().string().rfind("tools-", 0), 0u);
    EXPECT_EQ(StandInCalls(temp / "bin", "winget").size(), c.calls);
    EXPECT_GT(world.surveys.load(), surveys);  // the survey runs again whatever the outcome
    EXPECT_FALSE(engine.setup.continue_setup.load());
  }
}

TEST(StartToolsInstall, RefusesWithoutWingetOrWithNothingToInstall) {
  TempDir temp;
  fs::create_directories(temp / "empty");
  World world;
  world.Edit([](SetupStatus& s) { s.tools = MissingTools(); });
  Engine engine(temp.path(), world);
  std::string message;
  {
    ScopedEnv path("PATH", WideToUtf8((temp / "empty").native()));
    // LOCALAPPDATA also points at the empty folder, so winget is found neither on PATH nor there.
    ScopedEnv aliases("LOCALAPPDATA", WideToUtf8((temp / "empty").native()));
    EXPECT_FALSE(engine.setup.StartToolsInstall(message));
    EXPECT_TRUE(Contains(message, "\"App Installer\"")) << message;
    EXPECT_TRUE(Contains(message, settings::AppInstallerUrl())) << message;
  }
  fs::create_directories(temp / "bin");
  MakeStandIn(temp / "bin", "winget");
  ScopedEnv path("PATH", WideToUtf8((temp / "bin").native()));
  world.Edit([](SetupStatus& s) {
    s.tools = MissingTools();
    s.tools[0].found = true;
    s.tools[2].found = true;  // only the Vulkan loader, which winget can't bring, is missing
  });
  // The edited tool list counts only after a fresh survey, so Refresh and the wait come before the
  // next try.
  engine.setup.Refresh();
  ASSERT_TRUE(SetupTestPeer::WaitForSurvey(engine.setup));
  EXPECT_FALSE(engine.setup.StartToolsInstall(message));
  EXPECT_EQ(message, "Nothing here can be installed automatically.");
  EXPECT_FALSE(engine.setup.Busy());
  EXPECT_TRUE(StandInCalls(temp / "bin", "winget").empty());
}

// The build-tools install is a job of the setup like any other: where no job may start (a folder
// laid out like an install by hand, another Tolvarin at work in the folder) it is refused with the
// reason, and winget is never run.
TEST(StartToolsInstall, RefusedWhereNoJobMayStart) {
  struct Case {
    const char* name;
    bool laid_out_by_hand;  // else another launcher holds the folder's claim
    const char* said;
  };
  for (const Case& c : {Case{"laid out by hand", true, " wasn't set up by Tolvarin"},
                        Case{"another launcher at work", false, "Another Tolvarin is working in "}}) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    fs::create_directories(temp / "bin");
    MakeStandIn(temp / "bin", "winget");
    ScopedEnv path("PATH", WideToUtf8((temp / "bin").native()));
    World world;
    world.Edit([](SetupStatus& s) { s.tools = MissingTools(); });
    folders::Folders layout = Layout(temp.path());
    // A launcher file, a source manifest and a program folder make Detect take the folder for an
    // install laid out by hand, and so mark the layout installed.
    if (c.laid_out_by_hand) {
      PutFile(temp / "Tolvarin.exe", "launcher");
      PutFile(temp / "source" / "quorrin_manifest.toml", "");
      fs::create_directories(temp / "program");
      ASSERT_TRUE(folders::Detect(temp.path(), layout));
      ASSERT_TRUE(layout.installed);
    }
    // The claim exists only in the second case and is held for the whole iteration, so the setup
    // sees the folder taken.
    std::optional<FolderClaim> claim;
    if (!c.laid_out_by_hand) {
      ASSERT_TRUE(claim.emplace(temp.path()).Taken());
    }
    setup::Setup s(layout, "http://127.0.0.1:9/release.toml", temp / "Tolvarin.exe", false, world.Seams());
    world.Install(s);
    ASSERT_TRUE(SetupTestPeer::WaitForSurvey(s));
    std::string message;
    EXPECT_FALSE(s.StartToolsInstall(message));
    EXPECT_TRUE(Contains(message, c.said)) << message;
    EXPECT_TRUE(Contains(message, WideToUtf8(temp.path().native()))) << message;
    EXPECT_FALSE(s.Busy());
    EXPECT_EQ(s.JobView().state, State::Idle);
    // Refused before anything ran: winget was never called and no "tools-" log was written.
    EXPECT_TRUE(StandInCalls(temp / "bin", "winget").empty());
    EXPECT_TRUE(Logs(temp.path(), "tools-").empty());
  }
}

}  // namespace
