// The setup page drawn into a window of an interface context without a display: what each of
// its states shows, and what a press of one of its buttons leads to, read from the text the
// page submitted (the interface's log of a frame holds every text and button label in the
// order drawn, one line per row, a button as "[ label ]").
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bare_interface.h"
#include "environment.h"
#include "folder_claim.h"
#include "install.h"
#include "setup_page.h"
#include "setup_states.h"
#include "setup_test_peer.h"
#include "setup_tools.h"
#include "test_support.h"

namespace fs = std::filesystem;
using setup::StepState;

namespace {

// The page in a window as tall as its every row needs.
class PageHost {
 public:
  // The body can use ImGui::GetIO() because context is declared before look and is built first.
  // Headings and output both use the atlas's first font.
  PageHost() {
    look.heading = look.output = ImGui::GetIO().Fonts->Fonts[0];
    look.dim = {0.6f, 0.6f, 0.7f, 1};
    look.success = {0.45f, 0.82f, 0.45f, 1};
    look.warning = {1, 0.8f, 0.35f, 1};
    look.failure = {1, 0.42f, 0.38f, 1};
    look.accent = {0.96f, 0.55f, 0.13f, 1};
  }

  // Draws a few frames; returns what the last one showed.
  std::string Frames(setup::Setup& setup, bool game_running) {
    // Only the last of the three frames is returned, so what the page shows after it has already
    // been drawn is what the tests read.
    std::string text;
    for (int i = 0; i < 3; ++i) {
      ImGui::GetIO().DeltaTime = 1.0f / 60;
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("page");
      // Logging starts after Begin, so the page's items are captured. The buffer is copied before
      // LogFinish ends the capture.
      ImGui::LogToBuffer();
      setup.DrawSetupPage(look, game_running);
      text = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::LogFinish();
      ImGui::End();
      // Render closes the frame, so the next NewFrame starts a fresh one.
      ImGui::Render();
    }
    return text;
  }

  // Presses the button labelled label in the page's child region child, or in the page itself
  // when child is null (as a click does: the press is taken on the next frame that draws the
  // button) and draws the frames after it.
  std::string Press(setup::Setup& setup, const char* child, const std::string& label) {
    // ImGui names a child window "parent/child_…", so the prefix match finds the requested region,
    // and the last match in the list wins. The ID is hashed from label in that window's stack, so
    // it only matches a button whose ID is its bare label there. Frames then draws the frame that
    // takes the press.
    ImGuiWindow* region = nullptr;
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
      const std::string name = window->Name;
      if (child == nullptr ? name == "page" : name.rfind(std::string("page/") + child + "_", 0) == 0) region = window;
    }
    if (region == nullptr) {
      ADD_FAILURE() << "no region " << child << " on the page";
      return {};
    }
    ImGui::ActivateItemByID(region->GetID(label.c_str()));
    return Frames(setup, false);
  }

  testing_support::BareInterface context{ImVec2(860, 1400)};
  setup::PageLook look;
};

// Builds the folder layout by hand instead of detecting it. Without source, the source path is
// left empty and has_source is false.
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

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Buttons show as "[ label ]".
void ExpectShows(const std::string& text, const std::vector<std::string>& shown,
                 const std::vector<std::string>& hidden) {
  for (const std::string& part : shown)
    EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part << "\nin the page:\n" << text;
  for (const std::string& part : hidden)
    EXPECT_EQ(text.find(part), std::string::npos) << "shown: " << part << "\nin the page:\n" << text;
}

// Adds a found CMake with its version and a missing Ninja whose package id the page prints as
// "package: Ninja-build.Ninja". It also sets the source note and system shown on the page.
setup::SetupStatus WithTools(setup::SetupStatus status) {
  status.tools.push_back({"CMake", true, "3.31", "Kitware.CMake", "Kitware.CMake", "", {}});
  status.tools.push_back({"Ninja", false, "not found", "Ninja-build.Ninja", "Ninja-build.Ninja", "", {}});
  status.source_note = "2 of 3 parts";
  status.system = "Windows";
  return status;
}

// Without source the page shows exactly this one sentence, which the whole-text comparison checks.
TEST(SetupPageDrawing, AnInstalledCopyShowsOnlyItsExplanation) {
  testing_support::TempDir dir;
  PageHost host;
  setup::Setup installed(Layout(dir.path(), false), "", dir / L"Tolvarin.exe", false);
  const std::string text = host.Frames(installed, false);
  EXPECT_EQ(text,
            "Setup builds the game from its source code, so it works from the project's folder (a git clone). This "
            "copy is an installed one.");
}

TEST(SetupPageDrawing, WhileTheFirstSurveyRunsEveryStepIsChecking) {
  testing_support::TempDir dir;
  PageHost host;
  std::atomic<bool> release{false};
  setup::SurveySeams seams;
  // The survey blocks until release is set or the Setup asks it to stop, so all three frames are
  // drawn before any result exists. Each of the five steps then shows "checking...".
  seams.survey = [&release](const std::atomic<bool>& stop) {
    testing_support::WaitUntil([&] { return release.load() || stop.load(); });
    return WithTools(testing_support::StatusWithStates(true, StepState::NotDone, StepState::NotDone,
                                                       StepState::NotDone, StepState::NotDone, StepState::NotDone));
  };
  setup::Setup developer(Layout(dir.path(), true), "", dir / L"Tolvarin.exe", false, seams);
  const std::string text = host.Frames(developer, false);
  // Setting release lets the survey return. WaitForSurvey then waits for it before the locals it
  // captured by reference go away.
  release = true;
  ExpectShows(text, {"Checking what's there...", "[ Check again ]", "1. Build tools", "5. The game"},
              {"[ Set up everything ]", "found", "missing", "[ Download them ]", "[ Pick the disc image... ]",
               "[ Build the SDK ]", "[ Build the game ]", "Some steps are left."});
  EXPECT_EQ(Count(text, "checking..."), 5u) << text;
  ASSERT_TRUE(setup::SetupTestPeer::WaitForSurvey(developer));
}

struct SurveyedCase {
  const char* name;
  setup::SetupStatus status;
  bool game_running;
  std::vector<std::string> shown;
  std::vector<std::string> hidden;
};

TEST(SetupPageDrawing, EachSurveyedStateShowsItsStepsAndButtons) {
  const SurveyedCase cases[] = {
      {"steps left, the SDK needs attention",
       WithTools(testing_support::StatusWithStates(true, StepState::NotDone, StepState::NotDone, StepState::NotDone,
                                                   StepState::NeedsAttention, StepState::OutOfDate)),
       false,
       {"Some steps are left.", "[ Set up everything ]", "found", "CMake", "missing", "Ninja",
        "package: Ninja-build.Ninja", "Install the missing ones with your package manager", "2 of 3 parts",
        "[ Download them ]", "[ Pick the disc image... ]", "[ Extract it ]", "needs attention", "[ Rebuild (update) ]",
        "compile jobs at a time"},
       {"Everything is set up", "[ Build the SDK ]", "[ Rebuild the SDK ]", "The game is running", "checking..."}},
      {"everything set up",
       WithTools(testing_support::StatusWithStates(true, StepState::Done, StepState::Done, StepState::Done,
                                                   StepState::Done, StepState::Done)),
       false,
       {"Everything is set up: the game is ready to play.", "[ Check again ]", "[ Rebuild ]"},
       {"Some steps are left.", "[ Set up everything ]", "[ Download them ]", "[ Pick the disc image... ]",
        "[ Extract it ]", "[ Build the SDK ]", "Install the missing ones", "The game is running"}},
      {"the game runs, the SDK out of date",
       WithTools(testing_support::StatusWithStates(true, StepState::Done, StepState::Done, StepState::Done,
                                                   StepState::OutOfDate, StepState::NotDone)),
       true,
       {"Some steps are left.", "[ Set up everything ]", "The game is running: building waits until it's closed.",
        "out of date", "[ Rebuild the SDK ]", "A few minutes.", "[ Build the game ]"},
       {"[ Download them ]", "[ Extract it ]", "[ Rebuild (update) ]", "Install the missing ones"}},
  };
  for (const SurveyedCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    PageHost host;
    setup::SurveySeams seams;
    const setup::SetupStatus status = c.status;
    // The survey returns its fixed status at once. WaitForSurvey runs before drawing, so the page
    // shows the surveyed state and no "checking...".
    seams.survey = [status](const std::atomic<bool>&) { return status; };
    setup::Setup developer(Layout(dir.path(), true), "", dir / L"Tolvarin.exe", false, seams);
    ASSERT_TRUE(setup::SetupTestPeer::WaitForSurvey(developer)) << "the survey hangs";
    const std::string text = host.Frames(developer, c.game_running);
    ExpectShows(text, c.shown, c.hidden);
  }
}

// The job panel beside the steps: a running job, its cancelled end with "OK", and once the
// job is dismissed no panel.
TEST(SetupPageDrawing, TheJobPanelFollowsItsJob) {
  testing_support::TempDir dir;
  PageHost host;
  setup::SurveySeams seams;
  seams.survey = [](const std::atomic<bool>&) {
    return WithTools(testing_support::StatusWithStates(true, StepState::Done, StepState::Done, StepState::Done,
                                                       StepState::Done, StepState::NotDone));
  };
  setup::Setup developer(Layout(dir.path(), true), "", dir / L"Tolvarin.exe", false, seams);
  ASSERT_TRUE(setup::SetupTestPeer::WaitForSurvey(developer)) << "the survey hangs";

  std::atomic<bool> started{false}, release{false};
  task_runner::Command step;
  step.label = "Compiling";
  // An in-process step that blocks until released, then fails with a message. The test uses it to
  // show which end state the panel reports.
  step.step = [&started, &release](std::string* message) {
    started = true;
    testing_support::WaitUntil([&] { return release.load(); });
    *message = "error: something broke";
    return false;
  };
  task_runner::Runner& runner = setup::SetupTestPeer::Runner(developer);
  ASSERT_TRUE(runner.Start("The game", {step}, dir / L"job.log"));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return started.load(); })) << "the job never starts its step";
  ExpectShows(host.Frames(developer, false),
              {"The game", "Compiling", "This step can't be stopped: a few seconds.", "Log: ", "Follow"},
              {"The game: cancelled", "[ OK ]"});
  // Cancel comes before the step is released, so the panel ends as "cancelled" with "[ OK ]" even
  // though the step itself returned false, and "failed" never shows.
  runner.Cancel();
  release = true;
  ASSERT_TRUE(testing_support::WaitUntil([&] { return !developer.Busy(); })) << "the job hangs";
  ExpectShows(host.Frames(developer, false), {"The game: cancelled", "[ OK ]", "Log: "},
              {"[ Cancel ]", "The game: failed"});
  // After Dismiss, the panel and its log line are gone, and the step's button is back.
  runner.Dismiss();
  ExpectShows(host.Frames(developer, false), {"[ Build the game ]"},
              {"The game: cancelled", "[ OK ]", "Log: ", "Follow"});
  ASSERT_TRUE(setup::SetupTestPeer::WaitForSurvey(developer));
}

// The found Python for one test, put back after it.
class PythonFor {
 public:
  // Unlike ToolPathsFor, this copies the saved set and changes only python, so the other found
  // tools stay. Copying is deleted so the saved set is restored exactly once.
  explicit PythonFor(const fs::path& python) : saved_(setup::CurrentToolPaths()) {
    setup::ToolPathSet paths = saved_;
    paths.python = WideToUtf8(python.native());
    setup::SetToolPaths(paths);
  }
  ~PythonFor() { setup::SetToolPaths(saved_); }
  PythonFor(const PythonFor&) = delete;
  PythonFor& operator=(const PythonFor&) = delete;

 private:
  setup::ToolPathSet saved_;
};

// "Extract it" with a disc image that the extractor can't take: the refusal shows under the
// status line, and no job starts (nothing is marked in the game folder either).
TEST(SetupPageDrawing, ExtractItShowsItsRefusalUnderTheStatusLine) {
  struct Case {
    const char* name;
    const char* listing;  // what the extractor's listing prints and how it ends
    const char* refusal;
  };
  const Case cases[] = {
      {"unreadable", "out \"not an image\" exit 1", "That file isn't an Xbox 360 disc image the extractor can read."},
      {"no default.xex", "out \"[xiso] 12 files\" out \"  media\\a.bin\"",
       "That disc image has no default.xex: not a game disc?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    fs::create_directories(dir / L"bin");
    // The listing answer is scripted, and the found Python is pointed at it for this case only.
    const PythonFor python(testing_support::MakeStandIn(dir / L"bin", "python", std::string("* => ") + c.listing));

    PageHost host;
    setup::SurveySeams seams;
    const fs::path image = dir / L"my disc.iso";
    testing_support::WriteFileBytes(image, "not a disc");
    setup::SetupStatus status = WithTools(testing_support::StatusWithStates(
        true, StepState::Done, StepState::Done, StepState::NotDone, StepState::NotDone, StepState::NotDone));
    // The survey offers this one image, which is what "Extract it" acts on.
    status.disc_images = {image};
    seams.survey = [status](const std::atomic<bool>&) { return status; };
    const folders::Folders layout = Layout(dir.path(), true);
    setup::Setup developer(layout, "", dir / L"Tolvarin.exe", false, seams);
    ASSERT_TRUE(setup::SetupTestPeer::WaitForSurvey(developer)) << "the survey hangs";
    const std::string before = host.Frames(developer, false);
    ExpectShows(before, {"[ Extract it ]"}, {c.refusal});

    // The button is pressed inside the "steps" child region. The refusal must appear between the
    // status line and the first step. Python must have been asked once, to list, and no job,
    // unchecked-disc mark or game folder may exist afterwards.
    const std::string after = host.Press(developer, "steps", "Extract it");
    const size_t status_line = after.find("Some steps are left.");
    const size_t refusal = after.find(c.refusal);
    const size_t first_step = after.find("1. Build tools");
    ASSERT_NE(refusal, std::string::npos) << "no refusal in the page:\n" << after;
    EXPECT_LT(status_line, refusal) << after;
    EXPECT_LT(refusal, first_step) << "the refusal shows under the status line, above the steps:\n" << after;
    EXPECT_EQ(testing_support::StandInCalls(dir / L"bin", "python").size(), 1u) << "the disc was listed once";
    EXPECT_EQ(developer.JobView().state, task_runner::State::Idle) << "a job started";
    EXPECT_FALSE(fs::exists(folders::UncheckedDiscMark(layout.root)));
    EXPECT_FALSE(fs::exists(layout.game));
  }
}

// "Update to ..." on the version line of an installed copy goes through the gate of every setup
// job: in a folder laid out like an install by hand (the port's release, Tolvarin.exe and an
// empty program folder, no install.txt), or one where another Tolvarin works, nothing starts
// (no download, no log, no staging folder) and the page says why under the status line.
TEST(SetupPageDrawing, UpdateToShowsWhyItCantStart) {
  // In the first case the folder has a program folder but no install marker. In the second, the
  // test holds the folder's claim itself. The refusal puts the path first in one case and last in
  // the other, so refusal is built per case.
  struct Case {
    const char* name;
    bool laid_out_by_hand;  // else another launcher holds the folder's claim
    std::string said;       // the beginning of the refusal, after the folder's path
  };
  for (const Case& c : {Case{"laid out by hand", true, " wasn't set up by Tolvarin"},
                        Case{"another launcher at work", false, "Another Tolvarin is working in "}}) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    const fs::path root = dir / L"Quorrin";
    testing_support::PutFile(root / L"Tolvarin.exe", "launcher");
    testing_support::PutFile(root / L"source" / L"quorrin_manifest.toml", "title = \"Quorrin\"\n");
    testing_support::PutFile(root / L"source" / L"RELEASE.toml", "version = \"1.0.0\"\n");
    if (c.laid_out_by_hand) {
      fs::create_directories(root / L"program");
    } else {
      WriteInstallMarker(root);
    }
    folders::Folders layout;
    ASSERT_TRUE(folders::Detect(root, layout));
    ASSERT_TRUE(layout.installed && layout.has_source);
    std::optional<FolderClaim> claim;
    if (!c.laid_out_by_hand) {
      // Taking the claim here makes Setup find the folder claimed by someone else.
      ASSERT_TRUE(claim.emplace(root).Taken());
    }
    const std::string folder = WideToUtf8(root.native());
    const std::string refusal = c.laid_out_by_hand ? folder + c.said : c.said + folder;

    // curl answers the release check with a newer release, and nothing else.
    const fs::path bin = dir / L"bin";
    fs::create_directories(bin);
    testing_support::PutFile(bin / L"feed.toml", "version = \"2.0.0\"\nwindows_archive = \"new.tar.gz\"\n"
                                                 "windows_sha256 = \"" + std::string(64, 'a') + "\"\n");
    const std::string feed = WideToUtf8((bin / L"feed.toml").native());
    // curl prints the feed for any call whose arguments match "release.toml" and exits 6 for
    // anything else. A download attempt would therefore show as an extra call.
    testing_support::MakeStandIn(bin, "curl", "release.toml => cat \"" + feed + "\"\n* => exit 6\n");
    const testing_support::ScopedEnv path("PATH", WideToUtf8(bin.native()));

    PageHost host;
    setup::SurveySeams seams;
    seams.survey = [](const std::atomic<bool>&) {
      return WithTools(testing_support::StatusWithStates(true, StepState::Done, StepState::Done, StepState::Done,
                                                         StepState::Done, StepState::Done));
    };
    setup::Setup installed(layout, "http://127.0.0.1:9/release.toml", root / L"Tolvarin.exe", false, seams);
    ASSERT_TRUE(setup::SetupTestPeer::WaitForSurvey(installed)) << "the survey hangs";
    // The "Update to 2.0.0" button only appears after the release check ends, so the test waits on
    // the updater's flag first.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return !installed.updater->checking.load(); }))
        << "the release check hangs";
    // The folder's contents and curl's call count are taken before the press. Afterwards they must
    // be unchanged, showing nothing was downloaded, logged or staged.
    const auto before = testing_support::TreeContents(root);
    const size_t checks = testing_support::StandInCalls(bin, "curl").size();  // the feed and its notes
    ExpectShows(host.Frames(installed, false), {"[ Update to 2.0.0 ]"}, {c.said});

    // The press is taken in the page itself, not in a child region, because the version line sits
    // outside the steps.
    const std::string after = host.Press(installed, nullptr, "Update to 2.0.0");
    const size_t status_line = after.find("Everything is set up");
    const size_t said = after.find(refusal);
    ASSERT_NE(said, std::string::npos) << "no refusal in the page:\n" << after;
    EXPECT_LT(status_line, said) << after;
    EXPECT_LT(said, after.find("1. Build tools")) << after;
    EXPECT_EQ(installed.JobView().state, task_runner::State::Idle) << "a job started: " << installed.JobView().title;
    EXPECT_EQ(testing_support::StandInCalls(bin, "curl").size(), checks) << "something was downloaded";
    EXPECT_EQ(testing_support::TreeChanges(before, root), std::vector<std::string>{});
  }
}

}  // namespace
