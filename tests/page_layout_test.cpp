// Every page of the installer window, in every state it shows, drawn in a test host at
// 860 x 620 in English and in Portuguese: its main actions lie inside the window and inside
// the part of it they can be seen in (a scrolled-away button counts as out of view).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <thread>

#include "environment.h"
#include "host_programs.h"
#include "installer_page.h"
#include "page_host.h"
#include "test_support.h"
#include "translation.h"
#include "window_shots.h"

namespace fs = std::filesystem;
using namespace testing_support;
using task_runner::State;

namespace {

// Only put into scenes and log paths as text; nothing is created at this path.
const fs::path kGame = L"C:\\users\\me\\Games\\Quorrin";

// A tolerance for the rounding of positions.
constexpr float kSlack = 0.5f;

// Rounded to whole pixels for the failure message; snprintf cuts an over-long label to fit the 200
// bytes.
std::string Describe(const DrawnAction& action) {
  char text[200];
  std::snprintf(text, sizeof(text), "\"%s\" at (%.0f, %.0f)-(%.0f, %.0f), visible part (%.0f, %.0f)-(%.0f, %.0f)",
                action.label.c_str(), action.min.x, action.min.y, action.max.x, action.max.y, action.clip_min.x,
                action.clip_min.y, action.clip_max.x, action.clip_max.y);
  return text;
}

// Every expected action was drawn, and every drawn one lies in the window and in view.
void ExpectActionsInView(const std::vector<std::string>& expected) {
  // Any action that is drawn but not expected is still held to the same bounds, so the list only
  // adds a presence check.
  const std::vector<DrawnAction>& drawn = DrawnActions();
  for (const std::string& label : expected) {
    EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [&](const DrawnAction& a) { return a.label == label; }))
        << "\"" << label << "\" was not drawn";
  }
  for (const DrawnAction& action : drawn) {
    // Trace with the slack: an edge 0.4 pixels past the window passes, while 0.6 fails.
    const bool in_window = action.min.x >= -kSlack && action.min.y >= -kSlack &&
                           action.max.x <= PageHost::kWidth + kSlack && action.max.y <= PageHost::kHeight + kSlack;
    // The clip rectangle is the part of the action's region that can be seen, so a button that has
    // been scrolled out of it fails even when it lies inside the window.
    const bool in_view = action.min.x >= action.clip_min.x - kSlack && action.min.y >= action.clip_min.y - kSlack &&
                         action.max.x <= action.clip_max.x + kSlack && action.max.y <= action.clip_max.y + kSlack;
    EXPECT_TRUE(in_window && in_view) << Describe(action);
  }
}

// valid is set so that the page shows the table rather than the checking state; three rows are not
// found, which brings up "Install the missing tools".
setup::SetupStatus SomeToolsMissing() {
  setup::SetupStatus tools;
  tools.valid = true;
  tools.tools = {ToolRow("Visual Studio 2022 Build Tools", true, "17.12, C:\\BuildTools"),
                 ToolRow("clang 20 or newer", false, "not found"),
                 ToolRow("CMake 3.25 or newer", true, "3.31.2"),
                 ToolRow("Ninja", true, "1.12.1"),
                 ToolRow("Git", false, "not found"),
                 ToolRow("Python 3", true, "3.13.1"),
                 ToolRow("Vulkan SDK (glslc)", false, "not found"),
                 ToolRow("Visual C++ runtime (x64)", true, "14.42")};
  return tools;
}

// Rows shaped like a build's progress lines; callers ask for 300, so the details list is long.
std::deque<std::string> ManyLines(int count) {
  std::deque<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back("[" + std::to_string(i) + "/400] Building something.cpp.obj");
  return lines;
}

// A failed job half done, with a log path, so the failure layout shows its report and log actions
// beside the details.
task_runner::Status FailedJob(const char* title, const char* label, const fs::path& log) {
  task_runner::Status job;
  job.state = State::Failed;
  job.title = title;
  job.label = label;
  job.progress = 0.5;
  job.error = "The step ended with exit code 1; the last lines of its output are in the log.";
  job.log = log;
  job.lines = ManyLines(300);
  return job;
}

// name labels the trace and the picture; actions lists the labels that must be drawn on that page.
struct WizardCase {
  const char* name;
  WizardScene scene;
  std::vector<std::string> actions;
};

// Each case starts from a default scene and sets only what its page needs, with wizard_step
// choosing the page.
std::vector<WizardCase> WizardCases() {
  std::vector<WizardCase> cases;
  {
    WizardScene scene;
    cases.push_back({"first page", scene, {"Next"}});
  }
  {
    WizardScene scene;
    scene.registered_folder = L"D:\\Games\\Quorrin";
    scene.registered_version = "0.2.1";
    scene.copy_older = true;
    scene.error = "Pick your disc image (.iso) first.";
    // A registered install makes the first page add its shortcut to the installed copy, next to an
    // error line.
    cases.push_back({"first page with the installed notice", scene, {"Open the installed Tolvarin", "Next"}});
  }
  {
    WizardScene scene;
    scene.wizard_step = 1;
    // Tools that were never filled in leave the page checking, with Back as its only action.
    cases.push_back({"tools page checking", scene, {"Back"}});
  }
  {
    WizardScene scene;
    scene.wizard_step = 1;
    scene.tools = SomeToolsMissing();
    cases.push_back({"tools page with missing tools", scene, {"Back", "Install the missing tools", "Check again"}});
  }
  {
    WizardScene scene;
    scene.wizard_step = 1;
    scene.tools = SomeToolsMissing();
    scene.job = FailedJob("Installing the build tools", "Installing Git",
                          L"C:\\users\\me\\Temp\\Tolvarin-tools-2026-12-14_101500.log");
    scene.show_details = true;
    cases.push_back({"tools page after a failed install, with details",
                     scene,
                     {"Back", "Install the missing tools", "Check again", "Report it on GitHub", "Open the log's folder"}});
  }
  {
    WizardScene scene;
    scene.wizard_step = 2;
    scene.install_phase = 1;
    scene.game_folder = kGame;
    scene.job.state = State::Running;
    scene.job.title = "Getting the port's files";
    scene.job.label = "Downloading 0.2.2-alpha.4";
    scene.job.progress = 0.42;
    scene.job.lines = ManyLines(300);
    scene.show_details = true;
    // No action is required while the job runs, but any that is drawn must still be in view.
    cases.push_back({"installing, with details", scene, {}});
  }
  {
    WizardScene scene;
    scene.wizard_step = 2;
    scene.install_phase = 5;
    scene.game_folder = kGame;
    scene.job = FailedJob("Getting the port's files", "Putting the port's files in place",
                          kGame / L"user\\logs\\install-2026-12-14_101500.log");
    // The failure page shows install_error, which is taken from the job so that both texts match.
    scene.install_error = scene.job.error;
    scene.show_details = true;
    cases.push_back({"failure page with a long log",
                     scene,
                     {"Try again", "Open the game folder", "Report it on GitHub", "Open the log's folder"}});
  }
  {
    WizardScene scene;
    scene.wizard_step = 3;
    scene.install_phase = 4;
    scene.game_folder = kGame;
    scene.registration_message = "Couldn't write the shortcuts.";
    cases.push_back({"done page", scene, {"Play", "Open the game folder"}});
  }
  return cases;
}

// The picture's name in build/tests/screenshots, for a look at the layout: "layout_", the
// language and the case.
std::string ShotName(const std::string& name) {
  // Trace: "first page" in Portuguese gives "layout_pt_BR_first page", and the replacement turns
  // it into "layout_pt_BR_first_page"; with no language set, the name holds "en".
  std::string shot = "layout_" + std::string(Language().empty() ? "en" : Language()) + "_" + name;
  std::replace_if(shot.begin(), shot.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return shot;
}

// The parameter is a language code, set before each test and reset to "" afterwards so that later
// tests run in English.
class PageLayout : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { SetLanguage(GetParam()); }
  void TearDown() override { SetLanguage(""); }
};

// In the interface font and in the library's built-in one, which is wider.
TEST_P(PageLayout, WizardPagesKeepTheirActionsInView) {
  for (const bool builtin_font : {false, true}) {
    for (const WizardCase& c : WizardCases()) {
      SCOPED_TRACE(std::string(c.name) + (builtin_font ? ", built-in font" : ""));
      // A fresh host for each case and font, so no scene carries state into the next.
      PageHost host({}, builtin_font);
      ASSERT_TRUE(host.Ready());
      host.installer().ShowScene(c.scene);
      // Actions are recorded as frames are drawn, so the frames must come before the check; the
      // picture is saved first so that it exists even when the checks fail.
      host.Frames();
      host.Save(ShotName(std::string(c.name) + (builtin_font ? " builtin" : "")));
      ExpectActionsInView(c.actions);
    }
  }
}

// The uninstall window reads its folders from a fixture install, so one is made before the host
// starts.
TEST_P(PageLayout, UninstallPageKeepsItsActionsInView) {
  TempDir dir;
  const fs::path root = dir / L"Quorrin";
  MakeFixtureInstall(root, "0.2.1");
  struct Case {
    const char* name;
    int state;
    std::vector<std::string> actions;
  };
  std::string problems;
  // Forty problem lines make the after page long; the paths are only text.
  for (int i = 0; i < 40; ++i) problems += "Couldn't remove C:\\Games\\Quorrin\\program\\file" + std::to_string(i) + ".dll\n";
  // The state numbers go with the case names: 0 for the page before removal and 3 for the page
  // after it, with problems.
  for (const Case& c : {Case{"before", 0, {"Uninstall", "Cancel"}}, Case{"after, with problems", 3, {"Close"}}}) {
    SCOPED_TRACE(c.name);
    InstallerStart start;
    start.mode = WindowMode::Uninstall;
    start.folders = folders::Find(root);
    PageHost host(start);
    ASSERT_TRUE(host.Ready());
    WizardScene scene;
    scene.uninstall_state = c.state;
    scene.uninstall_problems = problems;
    host.installer().ShowScene(scene);
    host.Frames();
    host.Save(ShotName(std::string("uninstall ") + c.name));
    ExpectActionsInView(c.actions);
  }
}

// The manager of a fixture install, with a newer release offered by the local HTTP server
// (through the host's curl), once its survey and its release check have ended.
TEST_P(PageLayout, ManagerKeepsItsActionsInViewWithAnUpdateOffered) {
  // Skipped rather than failed, since the served feed needs the host side running.
  if (!HostSideRunning()) GTEST_SKIP() << "needs the host side of scripts/test";
  // BridgeBin is put in front of PATH so that its curl is found before any other.
  ScopedEnv path("PATH", WideToUtf8(BridgeBin().native()) + ";" + GetEnvUtf8("PATH"));
  ServedDir served;
  // Offers 0.3.0 against the fixture's 0.2.1, so the page has an update to show.
  WriteFileBytes(served / "release.toml",
                 "version = \"0.3.0\"\nwindows_archive = \"Quorrin-0.3.0.zip\"\nwindows_sha256 = \"" +
                     std::string(64, '0') + "\"\nnotes_url = \"" + served.Url("NOTES.md") + "\"\n");
  std::string notes = "### What's new in 0.3.0\n";
  for (int i = 0; i < 30; ++i) notes += "- A change worth reading about, number " + std::to_string(i) + "\n";
  WriteFileBytes(served / "NOTES.md", notes);
  // An unbuilt fixture also offers "Build it now", so the two lists differ by that one action.
  for (const bool built : {false, true}) {
    SCOPED_TRACE(built ? "built" : "not built");
    TempDir dir;
    const fs::path root = dir / L"Quorrin";
    if (built)
      MakeBuiltFixtureInstall(root, "0.2.1");
    else
      MakeFixtureInstall(root, "0.2.1");
    InstallerStart start;
    start.mode = WindowMode::Manager;
    start.folders = folders::Find(root);
    start.update_feed = served.Url("release.toml");
    PageHost host(start);
    ASSERT_TRUE(host.Ready());
    const std::vector<std::string> actions =
        built ? std::vector<std::string>{"Update to", "Install the missing tools", "Play", "Open the game folder",
                                         "Uninstall..."}
              : std::vector<std::string>{"Update to", "Install the missing tools", "Build it now", "Play",
                                         "Open the game folder", "Uninstall..."};
    // The survey and the release check run on their own threads: wait until the page shows
    // their outcome, the update's button and the idle body (no build tool is found here).
    auto all_drawn = [&] {
      const std::vector<DrawnAction>& drawn = DrawnActions();
      return std::all_of(actions.begin(), actions.end(), [&](const std::string& label) {
        return std::any_of(drawn.begin(), drawn.end(), [&](const DrawnAction& a) { return a.label == label; });
      });
    };
    // Each poll draws one frame so that the drawn actions are fresh, then waits 50 ms before the
    // next poll when something is still missing.
    const bool settled = WaitUntil([&] {
      host.Frames(1, true);
      if (all_drawn()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return false;
    });
    // A few more frames before the picture, and it is saved before the assert so that a hang still
    // leaves one to look at.
    host.Frames(3, true);
    host.Save(ShotName(built ? "manager built" : "manager not built"));
    ASSERT_TRUE(settled) << "hangs: the survey or the release check never ended";
    ExpectActionsInView(actions);
  }
}

// The language box shows its longest name whole, also in the library's built-in font, which is
// wider than the interface font.
TEST_P(PageLayout, LanguageBoxShowsItsNameWhole) {
  for (const bool builtin_font : {false, true}) {
    SCOPED_TRACE(builtin_font ? "built-in font" : "interface font");
    PageHost host({}, builtin_font);
    ASSERT_TRUE(host.Ready());
    // Switched to Portuguese whatever the parameter, since its name is the one checked; TearDown
    // resets the language afterwards.
    SetLanguage("pt_BR");
    host.installer().ShowScene(WizardScene{});
    host.Frames();
    const std::vector<DrawnAction>& drawn = DrawnActions();
    const auto box = std::find_if(drawn.begin(), drawn.end(), [](const DrawnAction& a) { return a.label == "language"; });
    ASSERT_NE(box, drawn.end());
    // The name's room: the box less its arrow button and the frame's padding.
    const ImGuiStyle& style = ImGui::GetStyle();
    // Trace: a box 200 wide, with a frame height of 22 and a padding of 4, leaves 200 - 22 - 8 =
    // 170 for the name.
    const float room = box->max.x - box->min.x - ImGui::GetFrameHeight() - style.FramePadding.x * 2;
    EXPECT_GE(room, ImGui::CalcTextSize("Português (Brasil)").x);
    ExpectActionsInView({"language"});
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, PageLayout, testing::Values("", "pt_BR"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // A parameter whose first character is not zero is named Portuguese;
                           // the other is named English.
                           return std::string(info.param[0] ? "Portuguese" : "English");
                         });

}  // namespace
