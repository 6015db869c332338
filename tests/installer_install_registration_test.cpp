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

TEST(WholeInstall, FromTheFeedToTheDonePageWithTheGameRegistered) {
  if (!HostSideRunning()) GTEST_SKIP() << "needs the host side of scripts/test";
  TempDir temp;
  ServedDir served;
  MakeSourceRelease(temp.path(), temp / L"pack/Tolvarin-1.0.0/source");
  ServeRelease(served, temp / L"pack", "1.0.0");
  WriteFileBytes(temp / L"disc.iso", "an image\n");
  ScopedEnv path("PATH", U8(BridgeBin()));

  const fs::path game = temp / L"Jogos ü" / L"Quorrin";
  struct Unregister {
    fs::path game;
    ~Unregister() {
      RemoveShortcuts(game);
      DeleteUninstallEntry();
    }
  } unregister{game};
  InstallChoices choices;
  choices.game_folder = game;
  choices.iso_path = U8(temp / L"disc.iso");
  setup::SurveySeams seams;
  seams.detect_tools = [](setup::SetupStatus& status) { status.system = "Windows"; };  // the tools count as there
  std::string registration_message = "not registered";
  {
    Installer window;
    InstallerStart start;
    start.update_feed = served.Url("release.toml");
    window.Begin(start);
    window.StartInstall(choices, seams);
    std::vector<int> phases{window.WizardProgress().install_phase};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    Installer::Progress now = window.WizardProgress();
    while (std::chrono::steady_clock::now() < end && now.wizard_step == 2 && now.install_phase != kPhaseFailed) {
      window.Update();
      now = window.WizardProgress();
      if (phases.back() != now.install_phase) phases.push_back(now.install_phase);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(now.wizard_step, 3) << now.install_error;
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

}  // namespace
