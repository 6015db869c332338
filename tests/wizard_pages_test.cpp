// The wizard's pages that no command line reaches (build tools, installing, the failure page,
// done), drawn by the installer window in a test host: Dear ImGui with the launcher's look on
// SDL's software renderer into a picture of the window's size, compared with references.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdlrenderer3.h>

#include "environment.h"
#include "installer.h"
#include "installer_style.h"
#include "test_support.h"
#include "window_shots.h"

namespace fs = std::filesystem;
using namespace testing_support;
using task_runner::State;

namespace {

// Dear ImGui drawing into an 860 x 620 picture, with Debian's DejaVu fonts as the interface fonts.
class WizardPages : public ::testing::Test {
 protected:
  void SetUp() override {
    surface = SDL_CreateSurface(860, 620, SDL_PIXELFORMAT_RGBA32);
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(860, 620);
    ApplyStyle(1);
    const fs::path dejavu = L"Z:\\usr\\share\\fonts\\truetype\\dejavu";
    fonts = LoadFonts(FontFiles{dejavu / L"DejaVuSans.ttf", dejavu / L"DejaVuSans-Bold.ttf",
                                dejavu / L"DejaVuSansMono.ttf"});
    ImGui_ImplSDLRenderer3_Init(renderer);
    installer = std::make_unique<Installer>();
    InstallerStart start;
    start.fonts = fonts;
    installer->Begin(start);
  }

  void TearDown() override {
    installer.reset();
    if (renderer) ImGui_ImplSDLRenderer3_Shutdown();
    if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
    if (renderer) SDL_DestroyRenderer(renderer);
    if (surface) SDL_DestroySurface(surface);
  }

  // Draws a few frames of the page and checks the last one against its reference.
  void Shoot(const std::string& name) {
    for (int frame = 0; frame < 3; ++frame) {
      ImGui::GetIO().DeltaTime = 1.0f / 60;
      ImGui_ImplSDLRenderer3_NewFrame();
      ImGui::NewFrame();
      installer->Draw();
      ImGui::Render();
      SDL_SetRenderDrawColor(renderer, 23, 23, 28, 255);
      SDL_RenderClear(renderer);
      ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), renderer);
      SDL_RenderPresent(renderer);
    }
    const fs::path shots = fs::current_path() / L"screenshots";
    fs::create_directories(shots);
    const fs::path file = shots / Utf8ToWide(name + ".png");
    ASSERT_TRUE(SDL_SavePNG(surface, WideToUtf8(file.native()).c_str())) << SDL_GetError();
    const Picture picture = LoadPicture(file);
    ASSERT_EQ(picture.width, 860);
    ASSERT_EQ(picture.height, 620);
    CheckAgainstReference(name, picture, file);
  }

  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer = nullptr;
  InterfaceFonts fonts;
  std::unique_ptr<Installer> installer;
};

setup::Tool Row(const char* name, bool found, const char* detail) {
  setup::Tool tool;
  tool.name = name;
  tool.found = found;
  tool.detail = detail;
  return tool;
}

setup::SetupStatus SomeToolsMissing() {
  setup::SetupStatus tools;
  tools.valid = true;
  tools.tools = {Row("Visual Studio 2022 Build Tools", true, "17.12, C:\\BuildTools"),
                 Row("clang 20 or newer", false, "not found"), Row("CMake 3.25 or newer", true, "3.31.2"),
                 Row("Ninja", true, "1.12.1"), Row("Git", false, "not found"), Row("Python 3", true, "3.13.1")};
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
  installer->ShowScene(scene);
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
  installer->ShowScene(scene);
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
  installer->ShowScene(scene);
  Shoot("wizard_installing");
}

TEST_F(WizardPages, FailurePageWithTheFilesJob) {
  WizardScene scene = FilesJobScene(5, State::Failed, "Putting the port's files in place", 0);
  scene.install_error = "The download isn't a release of this port (no source/RELEASE.toml).";
  scene.job.error = scene.install_error;
  installer->ShowScene(scene);
  Shoot("wizard_failed");
}

TEST_F(WizardPages, DonePageWithARegistrationProblem) {
  WizardScene scene;
  scene.wizard_step = 3;
  scene.install_phase = 4;
  scene.game_folder = kGame;
  scene.registration_message = "Couldn't write the shortcuts.";
  installer->ShowScene(scene);
  Shoot("wizard_done");
}

}  // namespace
