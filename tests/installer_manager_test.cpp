// The manager page's decisions, as tables over the setup's records.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "installer_manager.h"
#include "setup_states.h"
#include "test_support.h"
#include "window_shots.h"

using setup::SetupStatus;
using setup::StepState;
using task_runner::State;

namespace {

constexpr StepState D = StepState::Done;
constexpr StepState T = StepState::NotDone;
constexpr StepState O = StepState::OutOfDate;

// The five states follow the order tools, source, disc, SDK, game; a first argument of false gives
// a record whose survey is not in yet.
SetupStatus Status(bool valid, StepState tools, StepState source, StepState disc, StepState sdk, StepState game) {
  return testing_support::StatusWithStates(valid, tools, source, disc, sdk, game);
}

TEST(ManagerPage, BusyWhileAJobRunsOrSetUpEverythingContinues) {
  struct Case {
    State state;
    bool continue_setup, busy;
  } cases[] = {
      {State::Idle, false, false},   {State::Running, false, true}, {State::Done, false, false},
      {State::Failed, false, false}, {State::Cancelled, false, false}, {State::Done, true, true},
      {State::Idle, true, true},
  };
  // Busy holds while the job is Running, and also in any job state when Set up everything is to
  // carry on, as the Idle and Done rows with true show.
  for (const Case& c : cases) {
    EXPECT_EQ(ManagerBusy(c.state, c.continue_setup), c.busy) << int(c.state) << " " << c.continue_setup;
  }
}

TEST(ManagerPage, BodyStates) {
  const SetupStatus built = Status(true, D, D, D, D, D);
  const SetupStatus not_in = Status(false, D, D, D, D, D);
  // Checking wins whenever the survey is not in or the second flag is set, even with a job shown
  // by the third flag; Job needs a finished survey and no check, and Idle is left when both flags
  // are false.
  EXPECT_EQ(ManagerBodyFor(not_in, false, false), ManagerBody::Checking);
  EXPECT_EQ(ManagerBodyFor(built, true, false), ManagerBody::Checking);
  EXPECT_EQ(ManagerBodyFor(built, true, true), ManagerBody::Checking);
  EXPECT_EQ(ManagerBodyFor(built, false, true), ManagerBody::Job);
  EXPECT_EQ(ManagerBodyFor(built, false, false), ManagerBody::Idle);

  struct Case {
    const char* name;
    SetupStatus status;
    State job;
    bool game_running;
    ManagerIdleView want;  // tools_notice, built, build_enabled, disc_picker, failed_job, game_notice
  } cases[] = {
      {"built", built, State::Done, false, {false, true, false, false, false, false}},
      {"game out of date", Status(true, D, D, D, D, O), State::Idle, false, {false, false, true, false, false, false}},
      {"tools missing", Status(true, T, D, D, D, T), State::Idle, false, {true, false, false, false, false, false}},
      {"tools missing, disc to do", Status(true, T, D, T, T, T), State::Idle, false,
       {true, false, false, true, false, false}},
      {"game running", Status(true, D, D, T, D, T), State::Idle, true, {false, false, false, true, false, true}},
      {"built, game running", built, State::Idle, true, {false, true, false, false, false, true}},
      {"last job failed", Status(true, D, D, D, T, T), State::Failed, false, {false, false, true, false, true, false}},
      {"cancelled is no failure", Status(true, D, D, D, T, T), State::Cancelled, false,
       {false, false, true, false, false, false}},
  };
  // A game step not done or out of date enables the build only when the tools are in; a disc step
  // not done brings the disc picker even while the game runs; only Failed marks a failed job,
  // Cancelled does not.
  for (const Case& c : cases) {
    const ManagerIdleView v = ManagerIdleViewFor(c.status, c.job, c.game_running);
    EXPECT_EQ(v.tools_notice, c.want.tools_notice) << c.name;
    EXPECT_EQ(v.built, c.want.built) << c.name;
    EXPECT_EQ(v.build_enabled, c.want.build_enabled) << c.name;
    EXPECT_EQ(v.disc_picker, c.want.disc_picker) << c.name;
    EXPECT_EQ(v.failed_job, c.want.failed_job) << c.name;
    EXPECT_EQ(v.game_notice, c.want.game_notice) << c.name;
  }
}

TEST(ManagerPage, ReregistersOnceWhenABuildEndsWithEverythingDone) {
  const SetupStatus built = Status(true, D, D, D, D, D);
  const SetupStatus unbuilt = Status(true, D, D, D, D, T);
  const SetupStatus not_in = Status(false, D, D, D, D, D);
  struct Frame {
    bool busy, checking;
    const SetupStatus* status;
    bool due, started_after;
  };
  struct Case {
    const char* name;
    bool started_at_first;  // "--after_update" sets it at start-up
    std::vector<Frame> frames;
  } cases[] = {
      {"a job that ends built",
       false,
       {{false, false, &unbuilt, false, false},
        {true, false, &unbuilt, false, true},
        {true, false, &unbuilt, false, true},
        {false, true, &unbuilt, false, true},  // its survey runs
        {false, false, &built, true, false},
        {false, false, &built, false, false}}},
      {"a job that ends unbuilt", false, {{true, false, &unbuilt, false, true}, {false, false, &unbuilt, false, false}}},
      {"a refused build sets the mark, the next idle frame clears it", true,
       {{false, false, &unbuilt, false, false}, {false, false, &unbuilt, false, false}}},
      {"after an update, before the survey", true,
       {{false, true, &unbuilt, false, true}, {true, false, &unbuilt, false, true}, {false, false, &built, true, false}}},
      {"built, nothing started", false, {{false, false, &built, false, false}}},
      {"no survey in yet never registers", true, {{false, false, &not_in, false, false}}},
  };
  for (const Case& c : cases) {
    bool started = c.started_at_first;
    int n = 0;
    for (const Frame& f : c.frames) {
      // ReregistrationDue takes the mark by reference and rewrites it on each frame. In the first
      // case a busy frame sets it, a checking frame keeps it, and the next idle frame with all
      // five steps done returns true once and clears it. An idle frame whose status is not all
      // done, or whose survey is not in, clears the mark without registering.
      EXPECT_EQ(ReregistrationDue(started, f.busy, f.checking, *f.status), f.due) << c.name << " frame " << n;
      EXPECT_EQ(started, f.started_after) << c.name << " frame " << n;
      ++n;
    }
  }
}

TEST(ManagerPage, UpdateBox) {
  struct Case {
    bool running, ready, newer;
    const char* error;
    UpdateLine line;
  } cases[] = {
      {true, true, true, "", UpdateLine::Checking},
      {true, false, false, "offline", UpdateLine::Checking},
      {false, true, true, "", UpdateLine::Newer},
      {false, true, false, "", UpdateLine::Newest},
      {false, false, false, "Couldn't reach the update server (offline?).", UpdateLine::Error},
      {false, false, false, "", UpdateLine::Nothing},
  };
  for (const Case& c : cases) {
    // A running check shows Checking whatever else is set, even an error; Newer and Newest need a
    // ready answer, and a non-empty error shows only when nothing is ready.
    EXPECT_EQ(UpdateLineFor(c.running, c.ready, c.newer, c.error), c.line) << c.running << c.ready << c.newer << c.error;
  }
  // The button is enabled only when both arguments are false.
  EXPECT_TRUE(UpdateEnabled(false, false));
  EXPECT_FALSE(UpdateEnabled(true, false));
  EXPECT_FALSE(UpdateEnabled(false, true));
}

}  // namespace

TEST(RunningGame, AskedAtMostOnceASecondAndTheSameAnswerMeanwhile) {
  int asked = 0;
  bool running = false;
  GameRunningCheck check([&] {
    ++asked;
    return running;
  });
  using namespace std::chrono_literals;
  const auto start = GameRunningCheck::Clock::now();
  // The first look always asks, so asked becomes 1.
  EXPECT_FALSE(check.Answer(start));
  EXPECT_EQ(asked, 1);
  // The game starts: within the second every look (a turn's update and its frame, several
  // turns) keeps the answer it had.
  running = true;
  for (const auto later : {0ms, 1ms, 250ms, 500ms, 999ms}) EXPECT_FALSE(check.Answer(start + later)) << later.count();
  EXPECT_EQ(asked, 1);
  // Exactly one second after the last question counts as due, so asked reaches 2 here and the 1500
  // ms look reuses this answer.
  EXPECT_TRUE(check.Answer(start + 1s));
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(check.Answer(start + 1500ms));
  EXPECT_EQ(asked, 2);
  running = false;
  // 2500 ms is 1.5 s past the question at 1 s, so the check asks again and sees the game gone.
  EXPECT_FALSE(check.Answer(start + 2500ms));
  EXPECT_EQ(asked, 3);
}

// The game runs while a process of its program's name does, in any case and from any folder.
TEST(RunningGame, TheGamesProgramNameInAnyFolder) {
  testing_support::TempDir dir;
  EXPECT_FALSE(IsGameRunning());
  {
    // An upper-case name still counts as the game, so names are compared without regard to case.
    testing_support::SleepingProgram game(dir.path(), "QUORRIN");
    ASSERT_TRUE(game.Running());
    EXPECT_TRUE(IsGameRunning());
  }
  // The name must match in full, so a name that only begins with the game's is not the game.
  testing_support::SleepingProgram other(dir.path(), "Quorrin-setup");
  ASSERT_TRUE(other.Running());
  EXPECT_FALSE(IsGameRunning()) << "another program whose name begins with the game's";
}

TEST(InstalledVersionShown, ReadAgainOnlyWhenTheKeyChanges) {
  int reads = 0;
  std::string on_disk = "0.2.1";
  auto read = [&] {
    ++reads;
    return on_disk;
  };
  ReadOnChange version;
  EXPECT_EQ(version.Get(ViewMarks().Add(1), read), "0.2.1");
  on_disk = "0.3.0";  // a job put a new release in place; its survey has not ended yet
  // The key stays the same, so the value read first is returned unchanged and read is not called
  // again, even though the file now holds 0.3.0.
  for (int frame = 0; frame < 10; ++frame) EXPECT_EQ(version.Get(ViewMarks().Add(1), read), "0.2.1");
  EXPECT_EQ(reads, 1);
  // A new key makes Get read again; a second Get with that same key does not, so reads ends at 2.
  EXPECT_EQ(version.Get(ViewMarks().Add(2), read), "0.3.0");  // the survey has ended
  EXPECT_EQ(version.Get(ViewMarks().Add(2), read), "0.3.0");
  EXPECT_EQ(reads, 2);
}
