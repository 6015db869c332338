// The wizard's pages that no command line reaches (build tools, installing, the failure page,
// done), drawn by the installer window in a test host: Dear ImGui with the launcher's look on
// SDL's software renderer into a picture of the window's size, compared with references.
#include <gtest/gtest.h>

#include "environment.h"
#include "folders.h"
#include "install.h"
#include "installer.h"
#include "page_host.h"
#include "test_support.h"
#include "window_shots.h"

namespace fs = std::filesystem;
using namespace testing_support;
using task_runner::State;

namespace {

// The installer window in the test host, its frames checked against references.
class WizardPages : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.Ready()); }

  // Draws a few frames of the page and checks the last one against its reference.
  void Shoot(const std::string& name) {
    host.Frames();
    const fs::path file = host.Save(name);
    const Picture picture = LoadPicture(file);
    ASSERT_EQ(picture.width, 860);
    ASSERT_EQ(picture.height, 620);
    CheckAgainstReference(name, picture, file);
  }

  PageHost host;
};

setup::SetupStatus SomeToolsMissing() {
  setup::SetupStatus tools;
  tools.valid = true;
  tools.tools = {ToolRow("Visual Studio 2022 Build Tools", true, "17.12, C:\\BuildTools"),
                 ToolRow("clang 20 or newer", false, "not found"), ToolRow("CMake 3.25 or newer", true, "3.31.2"),
                 ToolRow("Ninja", true, "1.12.1"), ToolRow("Git", false, "not found"), ToolRow("Python 3", true, "3.13.1")};
  return tools;
}

const fs::path kGame = L"C:\\users\\me\\Games\\Quorrin";

TEST_F(WizardPages, ToolsPageWithoutWinget) {
  WizardScene scene;
  scene.wizard_step = 1;
  scene.tools = SomeToolsMissing();
  scene.winget_missing = true;
  scene.error = "winget, Windows' own app installer, isn't there. Get \"App Installer\" from Microsoft with the "
                "button below (some Windows versions hide it in the Store, and searching for it finds fake apps), "
                "install it, then press Check again.";
  host.installer().ShowScene(scene);
  Shoot("wizard_tools_no_winget");
}

TEST_F(WizardPages, ToolsPageAfterAFailedInstall) {
  WizardScene scene;
  scene.wizard_step = 1;
  scene.tools = SomeToolsMissing();
  scene.job.state = State::Failed;
  scene.job.title = "Installing the build tools";
  scene.job.label = "Installing Git";
  scene.job.progress = 0.5;
  scene.job.error = "winget exited with code 0x8a150014";
  scene.job.log = L"C:\\users\\me\\Temp\\Tolvarin-tools-2026-12-14_101500.log";
  host.installer().ShowScene(scene);
  Shoot("wizard_tools_failed");
}

// The install page in a phase, with the files job in a state.
WizardScene FilesJobScene(int phase, State state, const char* label, double progress) {
  WizardScene scene;
  scene.wizard_step = 2;
  scene.install_phase = phase;
  scene.game_folder = kGame;
  scene.job.state = state;
  scene.job.title = "Getting the port's files";
  scene.job.label = label;
  scene.job.progress = progress;
  scene.job.log = kGame / L"user\\logs\\install-2026-12-14_101500.log";
  return scene;
}

TEST_F(WizardPages, InstallingThePortsFiles) {
  WizardScene scene = FilesJobScene(1, State::Running, "Downloading 0.2.2-alpha.4", 0.42);
  scene.job.detail = "42 / 100";
  host.installer().ShowScene(scene);
  Shoot("wizard_installing");
}

TEST_F(WizardPages, FailurePageWithTheFilesJob) {
  WizardScene scene = FilesJobScene(5, State::Failed, "Putting the port's files in place", 0);
  scene.install_error = "The download isn't a release of this port (no source/RELEASE.toml).";
  scene.job.error = scene.install_error;
  host.installer().ShowScene(scene);
  Shoot("wizard_failed");
}

TEST_F(WizardPages, DonePageWithARegistrationProblem) {
  WizardScene scene;
  scene.wizard_step = 3;
  scene.install_phase = 4;
  scene.game_folder = kGame;
  scene.registration_message = "Couldn't write the shortcuts.";
  host.installer().ShowScene(scene);
  Shoot("wizard_done");
}

// The first page on the default folder (in the user's profile), whose game folder holds an
// install that stopped after its disc was extracted. Only an extraction whose title check
// passed spares the disc image: one that never passed it (cut off, or not the game's disc)
// leaves game.unchecked beside game\, and then the page asks for the image again.
TEST(WizardFirstPage, AsksForTheDiscImageWhenTheExtractionNeverPassedItsCheck) {
  for (const bool unchecked : {false, true}) {
    SCOPED_TRACE(unchecked ? "unchecked" : "checked");
    TempDir profile;
    const fs::path game = profile / L"Games" / L"Quorrin";
    PutFile(game / L"game" / L"default.xex", "XEX2");
    WriteInstallMarker(game);
    if (unchecked) PutFile(folders::UncheckedDiscMark(game), "");
    ScopedEnv user("USERPROFILE", WideToUtf8(profile.path().native()));
    PageHost host;
    ASSERT_TRUE(host.Ready());
    std::string page = host.Text();
    EXPECT_NE(page.find("An unfinished install is in " + WideToUtf8(game.native())), std::string::npos) << page;
    const bool spared = page.find("Its disc files are there too: no disc image needed.") != std::string::npos;
    EXPECT_EQ(spared, !unchecked) << page;
    if (!unchecked) continue;  // "Next" would go on to the build tools' check

    // "Next" without a disc image stays on the page and asks for one.
    ASSERT_TRUE(host.Press("Next")) << page;
    page = host.Text();
    EXPECT_NE(page.find("Pick your disc image (.iso) first."), std::string::npos) << page;
    EXPECT_EQ(host.installer().WizardProgress().wizard_step, 0);
  }
}

}  // namespace
