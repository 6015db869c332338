// One whole install as the window runs it, turn by turn: the release from a local feed with
// the host's curl and tar, the port's files put in place, "Set up everything" with the host's
// git, cmake, ninja and Python, and the registration with Windows, ending on the done page.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "environment.h"
#include "host_programs.h"
#include "install.h"
#include "installer_flow.h"
#include "sha256.h"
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
  int code = -1;
  const std::string tar = RunHost({"tar", "-a", "-cf", U8(served / L"release.tar.gz"), "-C", U8(temp / L"pack"), "."},
                                  &code);
  ASSERT_EQ(code, 0) << tar;
  WriteFileBytes(served / L"release.toml", "version = \"1.0.0\"\nwindows_archive = \"release.tar.gz\"\n"
                                           "windows_sha256 = \"" + Sha256File(served / L"release.tar.gz") + "\"\n");
  WriteFileBytes(temp / L"disc.iso", "an image\n");
  WriteFileBytes(temp / L"Tolvarin.exe", "launcher");
  ScopedEnv path("PATH", U8(BridgeBin()));

  std::atomic<bool> registering{false};
  std::thread registration;
  std::string registration_message;
  InstallHooks hooks;
  hooks.keep_awake = [](bool) {};
  hooks.local_source = [] { return fs::path(); };
  hooks.launcher = temp / L"Tolvarin.exe";
  hooks.survey.detect_tools = [](setup::SetupStatus& status) { status.system = "Windows"; };  // the tools count as there
  hooks.start_registration = [&](const folders::Folders& folders) {
    registering = true;
    registration = std::thread([&, folders] {
      InstallRegistration record{folders.root, folders.root / L"Tolvarin.exe", folders.program,
                                 update::InstalledVersion(folders)};
      std::string entry, shortcuts;
      RegisterUninstallEntry(record, entry);
      WriteShortcuts(record, false, shortcuts);
      registration_message = entry.empty() ? shortcuts : entry;
      registering = false;
    });
  };
  hooks.registering = [&] { return registering.load(); };
  hooks.join_registration = [&] {
    if (registration.joinable()) registration.join();
  };

  const fs::path game = temp / L"Jogos ü" / L"Quorrin";
  InstallChoices choices;
  choices.game_folder = game;
  choices.iso_path = U8(temp / L"disc.iso");
  {
    InstallFlow flow(served.Url("release.toml"), hooks);
    flow.Start(choices);
    EXPECT_EQ(flow.install_phase, kPhaseRelease);
    std::vector<int> phases{flow.install_phase};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    while (std::chrono::steady_clock::now() < end && flow.install_phase != kPhaseDone &&
           flow.install_phase != kPhaseFailed) {
      flow.Update();
      if (phases.back() != flow.install_phase) phases.push_back(flow.install_phase);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(flow.install_phase, kPhaseDone)
        << flow.install_error << "\n" << (flow.setup ? flow.setup->JobView().error : flow.files_job.error);
    EXPECT_EQ(phases, (std::vector<int>{kPhaseRelease, kPhaseFiles, kPhaseSetup, kPhaseRegistering, kPhaseDone}));
    EXPECT_EQ(flow.files_job.state, task_runner::State::Done);
    EXPECT_EQ(flow.files_job.label, "Copying Tolvarin into the game's folder");
  }
  EXPECT_EQ(registration_message, "");
  EXPECT_EQ(ReadFileBytes(game / L"program/Quorrin.exe"), "the game\n");
  EXPECT_EQ(ReadFileBytes(game / L"Tolvarin.exe"), "launcher");
  EXPECT_TRUE(LooksLikeInstall(game));
  EXPECT_FALSE(fs::exists(game / L".install"));
  EXPECT_TRUE(SameFileObject(ReadInstallLocation(), game));
  const fs::path programs = ShortcutFolder(ShortcutPlace::Programs);
  EXPECT_TRUE(fs::exists(programs / L"Quorrin.lnk"));
  RemoveShortcuts(game);
  DeleteUninstallEntry();
}

}  // namespace
