// What the installer window tells its frame loop about the page (Installer::Marks): every change
// that a page shows changes the marks, so that the loop draws the page again; a page that shows
// the same gives the same marks, so that an idle page costs no drawing.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "installer.h"
#include "installer_uninstall.h"
#include "setup_test_peer.h"
#include "test_support.h"
#include "translation.h"
#include "window_shots.h"

namespace fs = std::filesystem;
using namespace testing_support;
using task_runner::State;

namespace {

// A page of the wizard (or the uninstall page) with a job running on it.
WizardScene Page(int step, int phase = 0) {
  WizardScene scene;
  scene.wizard_step = step;
  scene.install_phase = phase;
  scene.game_folder = L"C:\\users\\me\\Games\\Quorrin";
  scene.job.state = State::Running;
  scene.job.title = "A job";
  scene.job.label = "A step";
  scene.job.job = 1;
  scene.job.revision = 7;
  scene.job.lines = {"one", "two"};
  return scene;
}

// The job's log grows by a line, as the runner publishes it: a new revision, nothing else.
void LineWritten(WizardScene& scene) {
  scene.job.lines.push_back("three");
  ++scene.job.revision;
}

// The marks of a new window put shows times on the scene (each time as if its build-tools
// check had ended again).
ViewMarks MarksOf(WindowMode mode, const WizardScene& scene, int shows = 1) {
  Installer window([] { return setup::SetupStatus(); });
  InstallerStart start;
  start.mode = mode;
  window.Begin(start);
  for (int i = 0; i < shows; ++i) window.ShowScene(scene);
  return window.Marks();
}

TEST(InstallerMarks, EveryChangeAPageShowsChangesThem) {
  struct Case {
    const char* what;
    WindowMode mode;
    WizardScene page;
    std::function<void(WizardScene&)> change;
    int shows;  // of the changed page; 2: the build-tools check ended once more
  };
  const Case cases[] = {
      {"the tools install's log grows", WindowMode::Wizard, Page(1), LineWritten, 1},
      {"the files job's log grows", WindowMode::Wizard, Page(2, kPhaseFiles), LineWritten, 1},
      {"the failure page's job log grows", WindowMode::Wizard, Page(2, kPhaseFailed), LineWritten, 1},
      {"another files job", WindowMode::Wizard, Page(2, kPhaseFiles), [](WizardScene& s) { ++s.job.job; }, 1},
      {"the build-tools check ended again", WindowMode::Wizard, Page(1), [](WizardScene&) {}, 2},
      {"an error under the tools table", WindowMode::Wizard, Page(1),
       [](WizardScene& s) { s.error = "winget wasn't found."; }, 1},
      {"another error on the first page", WindowMode::Wizard, Page(0),
       [](WizardScene& s) { s.error = "Pick your disc image (.iso) first."; }, 1},
      {"another failure message", WindowMode::Wizard, Page(2, kPhaseFailed),
       [](WizardScene& s) { s.install_error = "The build failed (exit code 1)."; }, 1},
      {"the install's next phase", WindowMode::Wizard, Page(2, kPhaseFiles),
       [](WizardScene& s) { s.install_phase = kPhaseSetup; }, 1},
      {"the next page", WindowMode::Wizard, Page(1), [](WizardScene& s) { s.wizard_step = 2; }, 1},
      {"the uninstall has ended", WindowMode::Uninstall, Page(0),
       [](WizardScene& s) { s.uninstall_state = kUninstallDone; }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ViewMarks before = MarksOf(c.mode, c.page);
    ASSERT_TRUE(MarksOf(c.mode, c.page) == before) << "the same page gives the same marks";
    WizardScene changed = c.page;
    c.change(changed);
    EXPECT_TRUE(MarksOf(c.mode, changed, c.shows) != before);
  }
}

TEST(InstallerMarks, AnotherLanguageChangesThem) {
  Installer window([] { return setup::SetupStatus(); });
  window.Begin(InstallerStart{});
  window.ShowScene(Page(1));
  const ViewMarks english = window.Marks();
  SetLanguage("pt_BR");
  const ViewMarks portuguese = window.Marks();
  SetLanguage("");
  EXPECT_TRUE(portuguese != english);
  EXPECT_TRUE(window.Marks() == english);
}

// The manager of an install: its setup engine's job, survey and release check, each run for real.
TEST(InstallerMarks, TheManagersJobSurveyAndReleaseCheckChangeThem) {
  TempDir dir;
  const fs::path root = dir / L"Quorrin";
  MakeFixtureInstall(root, "0.2.1");
  Installer window;
  InstallerStart start;
  start.mode = WindowMode::Manager;
  start.folders = folders::Find(root);
  start.update_feed = "http://127.0.0.1:9/release.toml";  // a check that fails at once
  window.Begin(start);
  setup::Setup* setup = window.SetupEngine();
  ASSERT_NE(setup, nullptr);
  ASSERT_NE(setup->updater, nullptr);
  // The window's turns until the survey and the release check are in.
  const auto settled = [&] {
    window.Update();
    return !setup->checking.load() && !setup->updater->checking.load();
  };
  ASSERT_TRUE(WaitUntil(settled)) << "the survey or the release check hangs";
  ViewMarks before = window.Marks();
  window.Update();
  ASSERT_TRUE(window.Marks() == before) << "a turn that changed nothing changed the marks";

  setup->Refresh();
  ASSERT_TRUE(WaitUntil(settled));
  EXPECT_TRUE(window.Marks() != before) << "a survey ended";
  before = window.Marks();

  setup->updater->Check();
  ASSERT_TRUE(WaitUntil(settled));
  EXPECT_TRUE(window.Marks() != before) << "a release check ended";

  // A job of two steps, each held until the test lets it go; the first leaves a line in the log.
  std::atomic<bool> first_done{false}, second_done{false};
  std::vector<task_runner::Command> commands(2);
  commands[0].label = "Writing";
  commands[0].step = [&](std::string* message) {
    WaitUntil([&] { return first_done.load(); });
    *message = "a line of the log";
    return true;
  };
  commands[1].label = "Waiting";
  commands[1].step = [&](std::string*) { return WaitUntil([&] { return second_done.load(); }); };
  ASSERT_TRUE(setup::SetupTestPeer::Runner(*setup).Start("A job", std::move(commands), dir / L"job.log"));
  const auto at = [&](const char* label) {
    return WaitUntil([&] {
      window.Update();
      return setup->LastJobView().state == State::Running && setup->LastJobView().label == label;
    });
  };
  ASSERT_TRUE(at("Writing"));
  before = window.Marks();
  first_done = true;
  ASSERT_TRUE(at("Waiting"));
  EXPECT_TRUE(window.Marks() != before) << "the running job's log grew";
  second_done = true;
  ASSERT_TRUE(WaitUntil([&] {
    window.Update();
    return setup->LastJobView().state == State::Done;
  }));
}

}  // namespace
