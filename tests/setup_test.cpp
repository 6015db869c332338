// The setup engine's object: step words, time stamps, the survey thread and the engine's
// lifetime, with a stub survey that the tests hold and release.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "environment.h"
#include "host_programs.h"
#include "job_logs.h"
#include "setup.h"
#include "setup_test_peer.h"
#include "test_support.h"

namespace fs = std::filesystem;
using setup::SetupTestPeer;
using setup::StepState;
using namespace testing_support;

namespace {

TEST(StateWord, FiveWordsAndNothingElse) {
  EXPECT_EQ(setup::StateWord(StepState::Checking), "checking...");
  EXPECT_EQ(setup::StateWord(StepState::Done), "done");
  EXPECT_EQ(setup::StateWord(StepState::OutOfDate), "out of date");
  EXPECT_EQ(setup::StateWord(StepState::NotDone), "to do");
  EXPECT_EQ(setup::StateWord(StepState::NeedsAttention), "needs attention");
  EXPECT_EQ(setup::StateWord(static_cast<StepState>(5)), "");
  EXPECT_EQ(setup::StateWord(static_cast<StepState>(-1)), "");
}

TEST(Timestamp, SeventeenCharacters) {
  const std::string stamp = LocalTimeStamp();
  EXPECT_TRUE(std::regex_match(stamp, std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]_[0-2][0-9][0-5][0-9][0-6][0-9]")))
      << stamp;
}

// A survey that counts its runs and, while held, waits until it is released or asked to stop
// (at most kHangMs, so that a missing stop fails the test instead of hanging it).
class StubSurvey {
 public:
  setup::SurveySeams Seams() {
    setup::SurveySeams seams;
    seams.survey = [this](const std::atomic<bool>& stop) { return Run(stop); };
    return seams;
  }
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Waits until a held survey has begun.
  bool WaitUntilWaiting() {
    return WaitUntil([this] { return waiting_.load() > 0; });
  }

  std::atomic<int> started{0};
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  std::atomic<bool> saw_stop{false};
  std::atomic<bool> timed_out{false};

 private:
  setup::SetupStatus Run(const std::atomic<bool>& stop) {
    ++started;
    const int now = ++running;
    int most = most_at_once.load();
    while (now > most && !most_at_once.compare_exchange_weak(most, now)) {
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++waiting_;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
      while (held_ && !stop.load()) {
        if (changed_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
          timed_out = true;
          break;
        }
      }
      --waiting_;
      if (stop.load()) saw_stop = true;
    }
    setup::SetupStatus status;
    status.valid = true;
    status.source_state = StepState::Done;
    --running;
    return status;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::atomic<int> waiting_{0};
};

// A developer copy's layout in a temporary folder.
folders::Folders DeveloperLayout(const fs::path& root) {
  folders::Folders layout;
  layout.root = root;
  layout.source = root;
  layout.program = root / "out" / "quorrin.exe";
  layout.game = root / "game";
  layout.user = root / "user";
  layout.has_source = true;
  return layout;
}

TEST(Setup, FirstSurveyFillsTheStatusOnce) {
  TempDir dir;
  StubSurvey stub;
  stub.Hold();
  setup::Setup engine(DeveloperLayout(dir.path()), "", dir / "Tolvarin.exe", true, stub.Seams());
  ASSERT_TRUE(stub.WaitUntilWaiting());
  EXPECT_TRUE(engine.checking.load());
  EXPECT_TRUE(engine.continue_setup.load());
  // Before the first survey has ended: not valid, every step checking.
  const setup::SetupStatus before = SetupTestPeer::Status(engine);
  EXPECT_FALSE(before.valid);
  for (StepState state : {before.tools_state, before.source_state, before.disc_state, before.sdk_state, before.game_state})
    EXPECT_EQ(state, StepState::Checking);
  // Asked again while it runs: dropped, not queued.
  engine.Refresh();
  engine.Refresh();
  stub.Release();
  ASSERT_TRUE(SetupTestPeer::WaitForSurvey(engine));
  EXPECT_EQ(stub.started.load(), 1);
  EXPECT_TRUE(SetupTestPeer::Status(engine).valid);
  EXPECT_EQ(SetupTestPeer::Status(engine).source_state, StepState::Done);
  // A developer copy checks no releases.
  EXPECT_FALSE(engine.updater);
  std::string version = "unchanged";
  EXPECT_FALSE(engine.UpdateAvailable(version));
  EXPECT_EQ(version, "unchanged");
  // Once it has ended, the next request runs a new one.
  engine.Refresh();
  ASSERT_TRUE(SetupTestPeer::WaitForSurvey(engine));
  EXPECT_EQ(stub.started.load(), 2);
  EXPECT_FALSE(stub.timed_out.load());
}

// A job that ends at once and asks for a survey from its completion, as every setup job does.
void StartRefreshingJob(setup::Setup& engine, const fs::path& log) {
  task_runner::Command step;
  step.label = "quick";
  step.step = [](std::string* message) {
    *message = "ok";
    return true;
  };
  ASSERT_TRUE(SetupTestPeer::Runner(engine).Start("job", {step}, log, [&engine](bool) { engine.Refresh(); }));
}

TEST(Setup, RefreshFromAJobRacesTheOwnersOne) {
  TempDir dir;
  StubSurvey stub;
  setup::Setup engine(DeveloperLayout(dir.path()), "", dir / "Tolvarin.exe", false, stub.Seams());
  ASSERT_TRUE(SetupTestPeer::WaitForSurvey(engine));
  for (int round = 0; round < 25; ++round) {
    StartRefreshingJob(engine, dir / "job.log");
    engine.Refresh();
    ASSERT_TRUE(WaitUntil([&engine] { return !SetupTestPeer::Runner(engine).Running(); })) << "the job hangs";
    ASSERT_TRUE(SetupTestPeer::WaitForSurvey(engine));
  }
  EXPECT_EQ(stub.most_at_once.load(), 1);  // never two surveys at once
  EXPECT_GE(stub.started.load(), 26);      // the first one and at least one per round
  EXPECT_LE(stub.started.load(), 51);
}

TEST(Setup, DestroyedWhileAJobRunsStartsNoNewSurvey) {
  TempDir dir;
  StubSurvey stub;
  {
    setup::Setup engine(DeveloperLayout(dir.path()), "", dir / "Tolvarin.exe", false, stub.Seams());
    ASSERT_TRUE(SetupTestPeer::WaitForSurvey(engine));
    task_runner::Command step;
    step.label = "slow";
    step.step = [](std::string* message) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      *message = "ok";
      return true;
    };
    // The completion would start a full survey; a closing engine must not wait for one.
    stub.Hold();
    ASSERT_TRUE(SetupTestPeer::Runner(engine).Start("job", {step}, dir / "job.log", [&engine](bool) { engine.Refresh(); }));
  }
  EXPECT_EQ(stub.started.load(), 1);
  EXPECT_EQ(stub.running.load(), 0);
  EXPECT_FALSE(stub.timed_out.load());
}

TEST(Setup, DestroyedWhileASurveyRunsStopsIt) {
  TempDir dir;
  StubSurvey stub;
  stub.Hold();
  {
    setup::Setup engine(DeveloperLayout(dir.path()), "", dir / "Tolvarin.exe", false, stub.Seams());
    ASSERT_TRUE(stub.WaitUntilWaiting());
    // A job ending during the destruction asks for a survey too.
    StartRefreshingJob(engine, dir / "job.log");
  }
  EXPECT_TRUE(stub.saw_stop.load());
  EXPECT_FALSE(stub.timed_out.load());
  EXPECT_EQ(stub.running.load(), 0);
  EXPECT_LE(stub.started.load(), 2);
}

TEST(Setup, InstalledLayoutOffersANewerRelease) {
  if (!HostSideRunning()) GTEST_SKIP() << "needs the host side of scripts/test";
  struct Case {
    const char* feed_version;
    bool offered;
  } cases[] = {{"2.0.0", true}, {"1.0.0", false}, {"0.9.0", false}};
  ServedDir served;
  ScopedEnv path("PATH", WideToUtf8(BridgeBin().wstring()));
  for (const Case& c : cases) {
    WriteFileBytes(served / "release.toml", std::string("version = \"") + c.feed_version +
                                                "\"\nwindows_archive = \"q.zip\"\nwindows_sha256 = \"ab\"\n"
                                                "notes_url = \"" + served.Url("notes.md") + "\"\n");
    TempDir dir;
    folders::Folders layout;
    layout.root = dir.path();
    layout.source = dir / "source";
    layout.program = dir / "program" / "Quorrin.exe";
    layout.game = dir / "game";
    layout.user = dir / "user";
    layout.has_source = true;
    layout.installed = true;
    fs::create_directories(layout.source);
    WriteFileBytes(layout.source / "RELEASE.toml", "version = \"1.0.0\"\n");
    StubSurvey stub;
    setup::Setup engine(layout, served.Url("release.toml"), dir / "Tolvarin.exe", false, stub.Seams());
    ASSERT_TRUE(engine.updater);
    ASSERT_TRUE(WaitUntil([&engine] { return !engine.updater->checking.load(); })) << "the release check hangs";
    std::string version = "unchanged";
    EXPECT_EQ(engine.UpdateAvailable(version), c.offered) << c.feed_version;
    EXPECT_EQ(version, c.offered ? c.feed_version : "unchanged");
    // Once a self-update has ended well, the launcher restarts instead.
    engine.restart_needed = true;
    version = "unchanged";
    EXPECT_FALSE(engine.UpdateAvailable(version));
    EXPECT_EQ(version, "unchanged");
  }
}

}  // namespace
