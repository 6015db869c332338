// The setup page drawn into a window of an interface context without a display: every state
// the page shows is drawn for a few frames (a fault or a broken ID stack would end the test).
#include <gtest/gtest.h>
#include <imgui.h>
#include <windows.h>

#include "setup_page.h"
#include "setup_test_peer.h"
#include "setup_states.h"
#include "test_support.h"

namespace fs = std::filesystem;
using setup::StepState;

namespace {

class PageHost {
 public:
  PageHost() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(860, 620);
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    look.heading = look.output = io.Fonts->Fonts[0];
    look.dim = {0.6f, 0.6f, 0.7f, 1};
    look.success = {0.45f, 0.82f, 0.45f, 1};
    look.warning = {1, 0.8f, 0.35f, 1};
    look.failure = {1, 0.42f, 0.38f, 1};
    look.accent = {0.96f, 0.55f, 0.13f, 1};
  }
  ~PageHost() { ImGui::DestroyContext(); }

  void Frames(setup::Setup& setup, bool game_running, int count = 3) {
    for (int i = 0; i < count; ++i) {
      ImGui::GetIO().DeltaTime = 1.0f / 60;
      ImGui::NewFrame();
      ImGui::Begin("page");
      setup.DrawSetupPage(look, game_running);
      ImGui::End();
      ImGui::Render();
    }
    // A new window shows from its second frame on.
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
  }

  setup::PageLook look;
};

folders::Folders Layout(const fs::path& root, bool source) {
  folders::Folders f;
  f.root = root;
  f.source = source ? root : fs::path();
  f.game = root / "game";
  f.user = root / "user";
  f.program = root / "program" / "Quorrin.exe";
  f.has_source = source;
  return f;
}

TEST(SetupPageDrawing, EveryStateDraws) {
  testing_support::TempDir dir;
  PageHost host;

  setup::Setup installed(Layout(dir.path(), false), "", dir / L"Tolvarin.exe", false);
  host.Frames(installed, false);

  setup::SetupStatus status =
      testing_support::StatusWithStates(true, StepState::NotDone, StepState::NotDone, StepState::NotDone,
                                        StepState::NeedsAttention, StepState::OutOfDate);
  status.tools.push_back({"CMake", true, "3.31", "Kitware.CMake", "Kitware.CMake", "", {}});
  status.tools.push_back({"Ninja", false, "not found", "Ninja-build.Ninja", "", "", {}});
  status.source_note = "2 of 3 parts";
  setup::SurveySeams seams;
  seams.survey = [&status](const std::atomic<bool>&) { return status; };
  setup::Setup developer(Layout(dir.path(), true), "", dir / L"Tolvarin.exe", false, seams);
  host.Frames(developer, false);  // maybe still surveying
  ASSERT_TRUE(setup::SetupTestPeer::WaitForSurvey(developer));
  host.Frames(developer, false);
  host.Frames(developer, true);
  EXPECT_FALSE(developer.GameNeedsBuilding()) << "no game program";

  // A job with coloured lines, then its failure.
  task_runner::Command step;
  step.label = "Compiling";
  step.step = [](std::string* message) {
    *message = "error: something broke";
    return false;
  };
  ASSERT_TRUE(setup::SetupTestPeer::Runner(developer).Start("The game", {step}, dir / L"job.log"));
  host.Frames(developer, false);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return !developer.Busy(); })) << "the job hangs";
  host.Frames(developer, false);
  ASSERT_TRUE(setup::SetupTestPeer::WaitForSurvey(developer));
}

}  // namespace
