// One whole install through the window's turns (Installer::Update), from "Next: install" to the
// done page: the release from a local feed with the host's curl and tar, the port's files put in
// place, "Set up everything" with the host's git, cmake, ninja and Python, and the registration
// with Windows (the Apps-list entry and the shortcuts, removed again at the end).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "environment.h"
#include "host_programs.h"
#include "install.h"
#include "installer.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

std::string U8(const fs::path& path) { return WideToUtf8(path.native()); }

// A served release 1.0.0, a disc image and the bridged programs on PATH; the game's Apps-list
// entry and shortcuts are removed again at the end.
class WholeInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HostSideRunning()) GTEST_SKIP() << "needs the host side of scripts/test";
    MakeSourceRelease(temp.path(), temp / L"pack/Tolvarin-1.0.0/source");
    ServeRelease(served, temp / L"pack", "1.0.0");
    WriteFileBytes(temp / L"disc.iso", "an image\n");
    seams.detect_tools = [](setup::SetupStatus& status) { status.system = "Windows"; };  // the tools count as there
  }
  void TearDown() override {
    if (game.empty()) return;
    RemoveShortcuts(game);
    DeleteUninstallEntry();
  }

  TempDir temp;
  ServedDir served;
  ScopedEnv path{"PATH", U8(BridgeBin())};
  setup::SurveySeams seams;
  fs::path game;  // the install's folder, set by the test
};

TEST_F(WholeInstall, FromTheFeedToTheDonePageWithTheGameRegistered) {
  game = temp / L"Jogos ü" / L"Quorrin";
  InstallChoices choices;
  choices.game_folder = game;
  choices.iso_path = U8(temp / L"disc.iso");
  std::string registration_message = "not registered";
  {
    Installer window;
    InstallerStart start;
    start.update_feed = served.Url("release.toml");
    window.Begin(start);
    window.StartInstall(choices, seams);
    std::vector<int> phases{window.WizardProgress().install_phase};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
    Installer::Progress now = window.WizardProgress();
    while (std::chrono::steady_clock::now() < end && now.wizard_step == 2 && now.install_phase != kPhaseFailed) {
      window.Update();
      now = window.WizardProgress();
      if (phases.back() != now.install_phase) phases.push_back(now.install_phase);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(now.wizard_step, 3) << (now.install_phase == kPhaseFailed ? now.install_error : "still installing: a hang");
    EXPECT_EQ(phases, (std::vector<int>{kPhaseRelease, kPhaseFiles, kPhaseSetup, kPhaseRegistering, kPhaseDone}));
    registration_message = now.registration_message;
  }
  EXPECT_EQ(registration_message, "");
  EXPECT_EQ(ReadFileBytes(game / L"program/Quorrin.exe"), "the game\n");
  EXPECT_EQ(ReadFileBytes(game / L"Tolvarin.exe"), ReadFileBytes(OwnExePath()));  // the running program
  EXPECT_TRUE(LooksLikeInstall(game));
  EXPECT_FALSE(fs::exists(game / L".install"));
  EXPECT_TRUE(SameFileObject(ReadInstallLocation(), game));
  EXPECT_TRUE(fs::exists(ShortcutFolder(ShortcutPlace::Programs) / L"Quorrin.lnk"));
  EXPECT_TRUE(fs::exists(ShortcutFolder(ShortcutPlace::Desktop) / L"Quorrin.lnk"));  // ticked by default
}

// Runs the window's turns from "Next: install" until the install is done or has failed; the
// phases it went through.
std::vector<int> InstallTurns(Installer& window, const InstallChoices& choices, const setup::SurveySeams& seams,
                              Installer::Progress& now) {
  window.StartInstall(choices, seams);
  std::vector<int> phases{window.WizardProgress().install_phase};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
  now = window.WizardProgress();
  while (std::chrono::steady_clock::now() < end && now.wizard_step == 2 && now.install_phase != kPhaseFailed) {
    window.Update();
    now = window.WizardProgress();
    if (phases.back() != now.install_phase) phases.push_back(now.install_phase);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(now.wizard_step == 3 || now.install_phase == kPhaseFailed) << "still installing after " << kHangMs / 1000 << " s: a hang";
  return phases;
}

// An install that failed, then the launcher started again on the same folder: page 1's "Next"
// takes the unfinished install and the install carries on to the done page. First the feed
// is out of reach, then the SDK's repository once the port's files are in.
TEST_F(WholeInstall, AnInstallThatFailedCarriesOnAfterARestart) {
  const std::string folder_text = U8(temp / L"Jogos");
  game = temp / L"Jogos" / L"Quorrin";

  // What page 1 makes of the typed folder and checks on "Next".
  const auto next = [&](const std::string& iso, std::string& problem) {
    InstallChoices choices;
    const fs::path existing = FindGameFolder(fs::path(Utf8ToWide(folder_text)));
    choices.game_folder = ChosenGameFolder(folder_text, existing);
    choices.existing_game = !existing.empty();
    choices.iso_path = iso;
    problem = NextProblem(choices, DiscFilesThere(choices.game_folder, choices.existing_game), SystemFolderCheck());
    return choices;
  };
  const auto run = [&](const std::string& feed, const InstallChoices& choices, Installer::Progress& now) {
    Installer window;
    InstallerStart start;
    start.update_feed = feed;
    window.Begin(start);
    return InstallTurns(window, choices, seams, now);
  };

  std::string problem;
  Installer::Progress now;
  InstallChoices choices = next(U8(temp / L"disc.iso"), problem);
  ASSERT_EQ(problem, "");
  run(served.Url("missing/release.toml"), choices, now);
  ASSERT_EQ(now.install_phase, kPhaseFailed);
  EXPECT_EQ(now.install_error.rfind("Couldn't reach the release list", 0), 0u) << now.install_error;

  // Restarted: the SDK's repository is out of reach, found once the port's files are in.
  choices = next(U8(temp / L"disc.iso"), problem);
  ASSERT_EQ(problem, "") << "an unfinished install is the place to carry on";
  EXPECT_EQ(choices.game_folder, game);
  std::vector<int> phases;
  {
    const std::string sdk = HostPath(temp / L"sdk.git");  // MakeSourceRelease's SDK repository
    ScopedEnv count("GIT_CONFIG_COUNT", "1");
    ScopedEnv key("GIT_CONFIG_KEY_0", "url." + HostPath(temp / L"gone.git") + ".insteadOf");
    ScopedEnv value("GIT_CONFIG_VALUE_0", sdk);
    phases = run(served.Url("release.toml"), choices, now);
  }
  ASSERT_EQ(now.install_phase, kPhaseFailed);
  EXPECT_EQ(phases, (std::vector<int>{kPhaseRelease, kPhaseFiles, kPhaseSetup, kPhaseFailed}));
  ASSERT_TRUE(fs::exists(game / L"source" / L"RELEASE.toml"));

  // Restarted again with the SDK in reach: no new download, the game built and registered.
  choices = next(U8(temp / L"disc.iso"), problem);
  ASSERT_EQ(problem, "");
  phases = run(served.Url("release.toml"), choices, now);
  ASSERT_EQ(now.wizard_step, 3) << now.install_error;
  EXPECT_EQ(phases, (std::vector<int>{kPhaseFiles, kPhaseSetup, kPhaseRegistering, kPhaseDone}));
  EXPECT_EQ(ReadFileBytes(game / L"program/Quorrin.exe"), "the game\n");
  EXPECT_TRUE(SameFileObject(ReadInstallLocation(), game));
}

}  // namespace
