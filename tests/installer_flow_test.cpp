// The install's phases as scripted sequences over the real setup engine: its survey answers
// from the game folder's files and its jobs are quick in-process steps, so every turn of the
// phase machine runs as in the window, without one. And the build-tools check's thread.
#include "installer_flow.h"
#include "installer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "environment.h"
#include "file_tree.h"
#include "folder_claim.h"
#include "install.h"
#include "setup_test_peer.h"
#include "test_support.h"
#include "translation.h"

namespace fs = std::filesystem;
using namespace testing_support;
using setup::StepState;
using task_runner::State;

namespace {

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// ---- The build-tools check ----

TEST(ToolsCheckThread, OneCheckAtATimeAndItsResultAfterwards) {
  std::atomic<int> calls{0};
  std::atomic<bool> release{false};
  ToolsCheck tools([&] {
    ++calls;
    WaitUntil([&] { return release.load(); });
    setup::SetupStatus status;
    status.valid = true;
    status.tools.resize(1);
    status.tools[0].found = true;
    return status;
  });
  EXPECT_FALSE(tools.Result().valid);
  tools.Start();
  tools.Start();  // one runs: nothing more
  EXPECT_TRUE(tools.Checking());
  release = true;
  ASSERT_TRUE(WaitUntil([&] { return !tools.Checking(); })) << "the check hangs";
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(tools.Result().valid);
  ASSERT_EQ(tools.Result().tools.size(), 1u);
  tools.Start();  // "Check again": the finished thread is joined, a new one runs
  ASSERT_TRUE(WaitUntil([&] { return !tools.Checking(); })) << "the check hangs";
  EXPECT_EQ(calls.load(), 2);
}

// The window closes while the tools install runs: the install ends only because the closing
// window stops it, so its completion (which asks for a new check) comes during the window's
// destruction, and must start none.
TEST(ToolsCheckThread, AnInstallEndingAfterCloseStartsNoCheck) {
  TempDir dir;
  std::atomic<int> calls{0};
  auto installer = std::make_unique<Installer>([&] {
    ++calls;
    return setup::SetupStatus{};
  });
  task_runner::Command install;
  install.label = "installing";
  install.argv = {WideToUtf8(HelperExe().native()), "window", "tolvarin tools install"};
  installer->StartToolsInstall({install}, dir / L"tools.log");
  installer.reset();
  EXPECT_EQ(calls.load(), 0) << "the install's end started a check after the window closed";
}

// ---- The install ----

// A setup whose survey reads the game folder's marker files: "built" makes the parts done,
// "tools-missing" the tools not done. The first survey waits until the gate opens.
struct Script {
  std::atomic<bool> gate{true};
  std::atomic<int> surveys{0};
};

setup::SurveySeams ScriptedSurvey(std::shared_ptr<Script> script, fs::path root) {
  setup::SurveySeams seams;
  seams.survey = [script, root](const std::atomic<bool>& stop) {
    WaitUntil([&] { return script->gate.load() || stop.load(); });
    ++script->surveys;
    setup::SetupStatus status;
    status.valid = true;
    status.system = "Windows";
    const bool built = Exists(root / L"built");
    status.tools_state = Exists(root / L"tools-missing") ? StepState::NotDone : StepState::Done;
    status.source_state = StepState::Done;  // the port's files are there from the files job
    status.disc_state = status.sdk_state = built ? StepState::Done : StepState::NotDone;
    status.game_state = built ? StepState::Done : StepState::NotDone;
    return status;
  };
  return seams;
}

// A game folder set up before: an installed layout, built, its disc extracted.
void MakeBuiltGame(const fs::path& game) {
  PutFile(game / L"source/quorrin_manifest.toml", "");
  PutFile(game / L"source/RELEASE.toml", "version = \"0.9.0\"\n");
  PutFile(game / L"program/quorrin.exe", "MZ");
  PutFile(game / L"game/default.xex", "XEX2");
}

class InstallFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PutFile(temp / L"Tolvarin.exe", "launcher");
    game = temp / L"Jogos ü" / L"Quorrin";
  }

  InstallHooks Hooks() {
    InstallHooks hooks;
    hooks.keep_awake = [this](bool on) { awake_calls.push_back(on); };
    hooks.local_source = [this] { return local_source; };
    hooks.launcher = temp / L"Tolvarin.exe";
    hooks.survey = ScriptedSurvey(script, game);
    hooks.start_registration = [this](const folders::Folders& f) {
      registered = f;
      registering = true;
      registration = std::thread([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        registering = false;
      });
    };
    hooks.registering = [this] { return registering.load(); };
    hooks.join_registration = [this] {
      if (registration.joinable()) registration.join();
    };
    return hooks;
  }

  void Make(const std::string& feed = {}) { flow = std::make_unique<InstallFlow>(feed, Hooks()); }

  InstallChoices Choices(bool existing) {
    InstallChoices choices;
    choices.game_folder = game;
    choices.existing_game = existing;
    return choices;
  }

  // Loop turns until the phase is one of the wanted ones (or kHangMs: a hang).
  int TurnUntil(std::initializer_list<int> phases) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
    while (std::chrono::steady_clock::now() < end) {
      flow->Update();
      for (int phase : phases)
        if (flow->install_phase == phase) return phase;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return flow->install_phase;
  }

  // The setup's jobs: each part's builder writes nothing; the game's job is given.
  void GameJob(std::function<bool(std::string*)> step) {
    setup::PlanSeams& seams = setup::SetupTestPeer::Seams(*flow->setup);
    auto nothing = [] { return std::vector<task_runner::Command>{}; };
    seams.source = nothing;
    seams.disc = [](const fs::path&, std::vector<task_runner::Command>&, std::string&) { return true; };
    seams.sdk = [](std::vector<task_runner::Command>&, std::string&) { return true; };
    seams.game = [step] {
      task_runner::Command command;
      command.label = "Building the game";
      command.step = step;
      return std::vector<task_runner::Command>{command};
    };
  }

  void TearDown() override {
    flow.reset();
    if (registration.joinable()) registration.join();
  }

  TempDir temp;
  fs::path game;
  fs::path local_source;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::vector<bool> awake_calls;
  folders::Folders registered;
  std::atomic<bool> registering{false};
  std::thread registration;
  std::unique_ptr<InstallFlow> flow;
};

TEST_F(InstallFlowTest, AGameSetUpBeforeSkipsTheReleaseAndEndsDone) {
  MakeBuiltGame(game);
  PutFile(game / L"built", "");
  script->gate = false;
  Make();
  flow->Start(Choices(true));
  EXPECT_EQ(flow->install_phase, kPhaseFiles);
  EXPECT_EQ(flow->updater, nullptr);
  EXPECT_TRUE(Exists(game / L"install.txt"));
  EXPECT_TRUE(Exists(game / L"program/Quorrin.exe"));  // renamed before the job

  ASSERT_EQ(TurnUntil({kPhaseSetup, kPhaseFailed}), kPhaseSetup) << flow->install_error;
  EXPECT_EQ(flow->files_job.state, State::Done);
  EXPECT_EQ(flow->files_job.label, "Copying Tolvarin into the game's folder");
  EXPECT_EQ(ReadFileBytes(game / L"Tolvarin.exe"), "launcher");
  ASSERT_NE(flow->setup, nullptr);
  EXPECT_TRUE(flow->folders.installed);
  // The first survey is still out: "Set up everything" waits for it.
  for (int i = 0; i < 20; ++i) flow->Update();
  EXPECT_FALSE(flow->build_started);
  EXPECT_EQ(flow->install_phase, kPhaseSetup);

  script->gate = true;
  ASSERT_EQ(TurnUntil({kPhaseDone, kPhaseFailed}), kPhaseDone) << flow->install_error;
  EXPECT_EQ(registered.root, flow->folders.root);
  EXPECT_FALSE(registering.load());
  EXPECT_EQ(awake_calls, (std::vector<bool>{true, false}));
  EXPECT_FALSE(flow->keep_awake);
}

// Another launcher at work in the folder (its claim taken): the install changes nothing there
// (not its marker, the game's name, the launcher or the logs folder) and says why. Once that
// launcher is done, "Try again" installs, holding the folder's claim until the install is done:
// its own setup's jobs run under it, and no other launcher gets it meanwhile.
TEST_F(InstallFlowTest, AnotherLauncherAtWorkInTheFolderStopsTheInstallBeforeItsFirstChange) {
  MakeBuiltGame(game);
  script->gate = false;
  const auto before = TreeContents(game);
  Make();
  {
    const FolderClaim other(game);
    ASSERT_TRUE(other.Taken());
    flow->Start(Choices(true));
    EXPECT_EQ(flow->install_phase, kPhaseFailed);
    EXPECT_EQ(flow->install_error, "Another Tolvarin is working in " + WideToUtf8(game.native()) +
                                       ": wait until it has finished (or close it), then try again. Nothing was "
                                       "changed.");
    EXPECT_EQ(TreeChanges(before, game), std::vector<std::string>{});
  }
  flow->TryAgain();
  EXPECT_EQ(flow->install_phase, kPhaseFiles);
  EXPECT_FALSE(FolderClaim(game).Taken()) << "the install works in the folder without its claim";
  ASSERT_EQ(TurnUntil({kPhaseSetup, kPhaseFailed}), kPhaseSetup) << flow->install_error;
  // The setup's job runs under the install's claim, which it keeps when the job ends.
  std::atomic<bool> claimed_in_job{false};
  GameJob([root = game, &claimed_in_job](std::string*) {
    claimed_in_job = !FolderClaim(root).Taken();
    PutFile(root / L"built", "");
    return true;
  });
  script->gate = true;
  ASSERT_EQ(TurnUntil({kPhaseRegistering, kPhaseDone, kPhaseFailed}), kPhaseRegistering) << flow->install_error;
  EXPECT_TRUE(claimed_in_job.load()) << "the setup's job ran without the folder's claim";
  EXPECT_FALSE(FolderClaim(game).Taken()) << "the registration runs without the folder's claim";
  ASSERT_EQ(TurnUntil({kPhaseDone, kPhaseFailed}), kPhaseDone) << flow->install_error;
  EXPECT_TRUE(HoldsOwnInstallMarker(game));
  EXPECT_TRUE(FolderClaim(game).Taken()) << "the finished install did not give the folder's claim up";
}

// The marker is the first thing the install puts into the folder: when it can't be written (a
// program holds the file it is written into), the install stops with the reason, and nothing
// else was put into the folder, which the next try then carries on in.
TEST_F(InstallFlowTest, AMarkerThatCantBeWrittenStopsTheInstallBeforeAnythingElse) {
  const struct {
    const char* name;
    bool existing_game;
  } cases[] = {{"a new folder", false}, {"a game set up before", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir other;
    game = other / L"Quorrin";
    fs::create_directories(game);
    if (c.existing_game) {
      MakeBuiltGame(game);
      PutFile(game / L"built", "");
    }
    auto held = std::make_unique<HeldByAnotherProgram>(game / L"install.txt.new");
    ASSERT_TRUE(held->Held());
    const auto before = TreeContents(game);
    Make();
    flow->Start(Choices(c.existing_game));
    EXPECT_EQ(flow->install_phase, kPhaseFailed);
    const std::string start = "Couldn't write Tolvarin's install marker " + WideToUtf8((game / L"install.txt").native()) +
                              ": " + file_tree::SystemErrorText(ERROR_SHARING_VIOLATION) + " ";
    EXPECT_EQ(flow->install_error.rfind(start, 0), 0u) << flow->install_error;
    EXPECT_EQ(TreeChanges(before, game), std::vector<std::string>{});
    EXPECT_TRUE(FolderClaim(game).Taken()) << "the failed install still holds the folder's claim";

    held.reset();
    if (c.existing_game) {
      flow->TryAgain();
      ASSERT_EQ(TurnUntil({kPhaseDone, kPhaseFailed}), kPhaseDone) << flow->install_error;
      EXPECT_TRUE(HoldsOwnInstallMarker(game));
    }
    flow.reset();
    if (registration.joinable()) registration.join();
  }
}

TEST_F(InstallFlowTest, ALocalSourceIsCopiedWithoutAReleaseCheck) {
  local_source = temp / L"beside/source";
  PutFile(local_source / L"RELEASE.toml", "version = \"1.0.0\"\n");
  PutFile(local_source / L"quorrin_manifest.toml", "");
  PutFile(temp / L"old/user/saves/a.sav", "save");
  script->gate = false;
  Make();
  InstallChoices choices = Choices(false);
  choices.copy_older = true;
  choices.older_folder = WideToUtf8((temp / L"old").native());
  flow->Start(choices);
  EXPECT_EQ(flow->install_phase, kPhaseFiles);
  EXPECT_EQ(flow->updater, nullptr);
  ASSERT_EQ(TurnUntil({kPhaseSetup, kPhaseFailed}), kPhaseSetup) << flow->install_error;
  EXPECT_EQ(ReadFileBytes(game / L"source/RELEASE.toml"), "version = \"1.0.0\"\n");
  EXPECT_EQ(ReadFileBytes(game / L"user/saves/a.sav"), "save");
  EXPECT_TRUE(flow->folders.installed);
  EXPECT_EQ(flow->files_job.log.parent_path(), game / L"user/logs");
}

TEST_F(InstallFlowTest, AnUnreachableFeedFailsWithItsErrorAndTryAgainStartsOver) {
  Make("http://127.0.0.1:9/release.toml");
  ScopedEnv path("PATH", WideToUtf8(temp.path().native()));  // no curl: the check can't reach the feed
  flow->Start(Choices(false));
  EXPECT_EQ(flow->install_phase, kPhaseRelease);
  ASSERT_NE(flow->updater, nullptr);
  EXPECT_TRUE(flow->keep_awake);
  ASSERT_EQ(TurnUntil({kPhaseFailed, kPhaseFiles}), kPhaseFailed);
  const std::string prefix = "Couldn't reach the release list to download the port's files: ";
  EXPECT_EQ(flow->install_error.rfind(prefix, 0), 0u) << flow->install_error;
  EXPECT_GT(flow->install_error.size(), prefix.size());
  EXPECT_FALSE(flow->keep_awake);

  // "Try again" without a setup starts the install again: the logs folder and the marker anew.
  fs::remove_all(game);
  flow->TryAgain();
  EXPECT_EQ(flow->install_error, "");
  EXPECT_TRUE(flow->keep_awake);
  EXPECT_EQ(flow->install_phase, kPhaseRelease);
  EXPECT_TRUE(fs::is_directory(game / L"user/logs"));
  EXPECT_TRUE(Exists(game / L"install.txt"));
  EXPECT_EQ(TurnUntil({kPhaseFailed, kPhaseFiles}), kPhaseFailed);
}

// The release check's own error is shown in the window's language; a release list without a
// download for this system is not reported as a list that couldn't be reached.
TEST_F(InstallFlowTest, AFailedReleaseCheckSaysWhyInTheWindowsLanguage) {
  struct Case {
    const char* language;
    const char* feed;  // what curl fetches; none: curl fails
    const char* message;
  };
  const Case cases[] = {
      {"", nullptr,
       "Couldn't reach the release list to download the port's files: Couldn't reach the update server (offline?)."},
      {"pt_BR", nullptr,
       "Não foi possível acessar a lista de versões para baixar os arquivos do port: Não foi possível acessar o "
       "servidor de atualizações (sem internet?)."},
      {"", "version = \"9.0.0\"\n", "No download for this system in the newest release yet."},
      {"pt_BR", "version = \"9.0.0\"\n", "Ainda não há download para este sistema na versão mais recente."},
  };
  const fs::path bin = temp / L"bin";
  fs::create_directories(bin);
  ScopedEnv path("PATH", WideToUtf8(bin.native()));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + (c.feed ? " feed" : " offline"));
    PutFile(bin / L"feed.toml", c.feed ? c.feed : "");
    MakeStandIn(bin, "curl", c.feed ? "* => cat " + WideToUtf8((bin / L"feed.toml").native()) : "* => exit 7");
    SetLanguage(c.language);
    Make("http://127.0.0.1:9/release.toml");
    flow->Start(Choices(false));
    ASSERT_EQ(TurnUntil({kPhaseFailed, kPhaseFiles}), kPhaseFailed);
    EXPECT_EQ(flow->install_error, c.message);
    flow.reset();
  }
  SetLanguage("");
}

TEST_F(InstallFlowTest, AFolderThatCantBeMadeFailsAtOnce) {
  PutFile(temp / L"file", "not a folder");
  game = temp / L"file" / L"Quorrin";
  Make();
  flow->Start(Choices(false));
  EXPECT_EQ(flow->install_phase, kPhaseFailed);
  EXPECT_EQ(flow->install_error.rfind("Couldn't make " + WideToUtf8(game.native()) + ": ", 0), 0u)
      << flow->install_error;
  flow->Update();
  EXPECT_FALSE(flow->keep_awake);
}

// An earlier try put the port's files in place and then failed: "Try again" goes on from there
// without downloading again.
TEST_F(InstallFlowTest, TryAgainAfterTheFilesJobUsesThePortsFilesInPlace) {
  PutFile(game / L"source/RELEASE.toml", "version = \"1.0.0\"\n");
  PutFile(game / L"source/quorrin_manifest.toml", "");
  fs::remove(temp / L"Tolvarin.exe");  // the launcher's copy fails
  Make("http://127.0.0.1:9/release.toml");
  flow->Start(Choices(false));
  EXPECT_EQ(flow->install_phase, kPhaseFiles);
  ASSERT_EQ(TurnUntil({kPhaseFailed, kPhaseSetup}), kPhaseFailed);
  EXPECT_EQ(flow->install_error.rfind("couldn't copy ", 0), 0u) << flow->install_error;
  EXPECT_EQ(flow->setup, nullptr);

  PutFile(temp / L"Tolvarin.exe", "launcher");
  flow->TryAgain();
  EXPECT_EQ(flow->install_phase, kPhaseFiles);
  EXPECT_EQ(flow->updater, nullptr);
  ASSERT_EQ(TurnUntil({kPhaseFailed, kPhaseSetup}), kPhaseSetup) << flow->install_error;
  EXPECT_EQ(ReadFileBytes(game / L"Tolvarin.exe"), "launcher");
}

TEST_F(InstallFlowTest, AFailedJobFailsAndTryAgainResumesTheSameSetup) {
  MakeBuiltGame(game);
  script->gate = false;
  Make();
  flow->Start(Choices(true));
  ASSERT_EQ(TurnUntil({kPhaseSetup, kPhaseFailed}), kPhaseSetup) << flow->install_error;
  std::atomic<bool> stop_here{true};
  const fs::path root = game;
  GameJob([&stop_here, root](std::string* message) {
    if (stop_here.load()) {
      *message = "stopped by the user";
      return false;
    }
    PutFile(root / L"built", "");
    return true;
  });
  script->gate = true;
  ASSERT_EQ(TurnUntil({kPhaseFailed, kPhaseDone}), kPhaseFailed);
  EXPECT_EQ(flow->install_error, "stopped by the user");
  EXPECT_EQ(flow->setup->JobView().state, State::Failed);
  setup::Setup* same = flow->setup.get();
  const int surveys = script->surveys.load();

  stop_here = false;
  flow->TryAgain();
  EXPECT_EQ(flow->install_phase, kPhaseSetup);
  EXPECT_FALSE(flow->build_started);
  EXPECT_EQ(flow->setup->JobView().state, State::Idle);
  ASSERT_EQ(TurnUntil({kPhaseFailed, kPhaseDone}), kPhaseDone) << flow->install_error;
  EXPECT_EQ(flow->setup.get(), same);
  EXPECT_GT(script->surveys.load(), surveys);
}

TEST_F(InstallFlowTest, EndJudgementsOverTheEngine) {
  struct Case {
    const char* name;
    bool tools_missing;
    bool job_builds;  // the game job makes the game built
    std::string error_start;
  };
  const Case cases[] = {
      {"a tool went missing", true, false, "A build tool went missing: go Back and check the tools again."},
      // The job succeeds but the game is still not built: the planner's guard ends the loop.
      {"the planner's guard", false, false, "\""},
      {"all done", false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir other;
    game = other / L"Quorrin";
    MakeBuiltGame(game);
    if (c.tools_missing) PutFile(game / L"tools-missing", "");
    script->gate = false;
    Make();
    flow->Start(Choices(true));
    ASSERT_EQ(TurnUntil({kPhaseSetup, kPhaseFailed}), kPhaseSetup) << flow->install_error;
    const fs::path root = game;
    const bool builds = c.job_builds;
    GameJob([root, builds](std::string*) {
      if (builds) PutFile(root / L"built", "");
      return true;
    });
    script->gate = true;
    const int end = TurnUntil({kPhaseFailed, kPhaseDone});
    if (c.error_start.empty()) {
      EXPECT_EQ(end, kPhaseDone) << flow->install_error;
    } else {
      EXPECT_EQ(end, kPhaseFailed);
      EXPECT_EQ(flow->install_error.rfind(c.error_start, 0), 0u) << flow->install_error;
      EXPECT_EQ(flow->fix_on_tools_page, c.tools_missing) << "the failure page's way out";
      if (!c.tools_missing) {
        EXPECT_EQ(flow->install_error, flow->setup->planning_error);
      }
    }
    flow.reset();
    if (registration.joinable()) registration.join();
  }
}

TEST_F(InstallFlowTest, ARefusedSetUpEverythingShowsTheRefusal) {
  MakeBuiltGame(game);
  fs::remove(game / L"game/default.xex");
  Make();
  flow->Start(Choices(true));  // no disc image given, none beside the game
  ASSERT_EQ(TurnUntil({kPhaseSetup, kPhaseFailed}), kPhaseSetup) << flow->install_error;
  // The disc's own builder refuses: no disc image.
  setup::SetupTestPeer::Seams(*flow->setup).source = [] { return std::vector<task_runner::Command>{}; };
  ASSERT_EQ(TurnUntil({kPhaseFailed, kPhaseDone}), kPhaseFailed);
  EXPECT_FALSE(flow->install_error.empty());
  EXPECT_EQ(flow->install_error, flow->setup->planning_error);
  EXPECT_EQ(flow->setup->JobView().state, State::Idle);
  EXPECT_EQ(ChooseFailureView(&flow->setup->JobView(), flow->files_job), FailureView::Files);
}

}  // namespace
