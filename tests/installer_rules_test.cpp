// The wizard's decisions without a window: page 1's "Next" checks, the judgement of the
// install's phases, the failure page's job view and the build-tools page's buttons.
#include "installer_rules.h"

#include <gtest/gtest.h>

#include "environment.h"
#include "folders.h"
#include "install.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;
using setup::StepState;
using task_runner::State;

namespace {

// Turns a path into UTF-8 text, since the wizard's choice fields (iso_path, older_folder) and
// ChosenGameFolder's first argument are narrow strings; paths like "Jogos ü" must survive the
// round trip.
std::string U8(const fs::path& path) { return WideToUtf8(path.native()); }

TEST(WizardStart, GameFolderAndDiscFiles) {
  TempDir temp;
  PutFile(temp / L"old/game/default.xex", "XEX2");
  fs::create_directories(temp / L"folder/game/default.xex");
  EXPECT_TRUE(DiscFilesThere(temp / L"old", true));
  // Here the folder has no install marker, so with existing_game off the same file is not counted.
  EXPECT_FALSE(DiscFilesThere(temp / L"old", false));  // a new game never has them
  // A directory named default.xex does not count as the disc's files.
  EXPECT_FALSE(DiscFilesThere(temp / L"folder", true));
  // A folder that doesn't exist gives false rather than an error.
  EXPECT_FALSE(DiscFilesThere(temp / L"none", true));

  // With no earlier game folder, the game goes into a "Quorrin" subfolder of the chosen parent,
  // and the non-ASCII parent name must survive the UTF-8 conversion.
  EXPECT_EQ(ChosenGameFolder(U8(temp / L"Jogos ü"), {}), temp / L"Jogos ü" / L"Quorrin");
  // An earlier game folder wins over the parent the user typed, so a reinstall stays where the
  // game already is.
  EXPECT_EQ(ChosenGameFolder(U8(temp / L"Jogos ü"), temp / L"old"), temp / L"old");
}

// An extraction whose title check never passed (cut off, or not the game's disc) leaves its
// mark beside game\: its default.xex doesn't count, and "Next" asks for the disc image again.
TEST(WizardStart, DiscFilesOfAnExtractionThatNeverPassedItsCheckDontCount) {
  // One row per kind of folder, with and without the mark left by an unchecked extraction.
  struct Case {
    const char* name;
    bool existing_game;  // a game set up before; else an unfinished install (its marker only)
    bool unchecked;
    bool there;
  };
  // The mark turns "there" to false for both kinds of folder. Without it, the install marker alone
  // is enough to make an unfinished install's files count.
  const Case cases[] = {
      {"a game set up before", true, false, true},
      {"a game set up before, unchecked", true, true, false},
      {"an unfinished install", false, false, true},
      {"an unfinished install, unchecked", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const fs::path game = temp / L"Quorrin";
    PutFile(game / L"game" / L"default.xex", "XEX2");
    // Only the marker tells an unfinished install apart from a folder with no install in it.
    if (!c.existing_game) WriteInstallMarker(game);
    // The mark is an empty file; its presence alone is what counts.
    if (c.unchecked) PutFile(folders::UncheckedDiscMark(game), "");
    EXPECT_EQ(DiscFilesThere(game, c.existing_game), c.there);

    InstallChoices choices;
    choices.game_folder = game;
    choices.existing_game = c.existing_game;
    // A folder check that never complains, so the only possible message comes from the disc files.
    const auto fine = [](const fs::path&, double, bool) { return std::string(); };
    // When the files don't count and no iso_path is set, "Next" falls back to asking for the disc
    // image.
    EXPECT_EQ(NextProblem(choices, DiscFilesThere(game, c.existing_game), fine),
              c.there ? "" : "Pick your disc image (.iso) first.");
  }
}

TEST(WizardStart, OtherInstallIsAnInstallElsewhere) {
  TempDir temp;
  // A folder that holds the launcher and an install marker is what OtherInstall treats as an
  // install.
  PutFile(temp / L"other/Tolvarin.exe", "MZ");
  WriteInstallMarker(temp / L"other");
  fs::create_directories(temp / L"plain");
  // A marked folder that differs from the launcher's own folder is returned as the other install.
  EXPECT_EQ(OtherInstall(temp / L"other", temp / L"here"), temp / L"other");
  // "other/." names the same folder as "other", so it is treated as the launcher's own folder and
  // gives an empty path.
  EXPECT_EQ(OtherInstall(temp / L"other", temp / L"other/."), fs::path());  // the launcher's own folder
  // Without the marker, a folder is not an install, however it looks.
  EXPECT_EQ(OtherInstall(temp / L"plain", temp / L"here"), fs::path());
  // An empty candidate gives an empty path instead of failing.
  EXPECT_EQ(OtherInstall({}, temp / L"here"), fs::path());
}

TEST(WizardStart, NextChecksInTheirOrder) {
  TempDir temp;
  // Fixtures: a real image file, a directory with an image's name, an older version whose user is
  // a folder, and one whose user is a plain file.
  PutFile(temp / L"disc.iso", "image");
  fs::create_directories(temp / L"folder.iso");
  PutFile(temp / L"old/user/settings.toml", "");
  PutFile(temp / L"userfile/user", "a file");
  const std::string no_disc = "Pick your disc image (.iso) first.";
  const std::string no_user =
      "That older version has no user folder: pick the folder the old \"Tolvarin\" is in, or untick the copy.";
  const std::string folder_problem = "the folder check's message";

  // folder_checked records whether NextProblem called the folder check at all, which shows where
  // the chain of checks stopped.
  struct Case {
    const char* name;
    std::string iso;
    bool disc_there;
    bool copy_older;
    std::string older;
    bool folder_ok;
    std::string expected;
    bool folder_checked;
  };
  const Case cases[] = {
      {"all fine", U8(temp / L"disc.iso"), false, false, "", true, "", true},
      {"no disc image", "", false, false, "", false, no_disc, false},
      {"a missing disc image", U8(temp / L"none.iso"), false, false, "", true, no_disc, false},
      {"a folder named like an image", U8(temp / L"folder.iso"), false, false, "", true, no_disc, false},
      {"disc files there, no image needed", "", true, false, "", true, "", true},
      {"the disc before the older folder", "", false, true, "", true, no_disc, false},
      {"an older folder without user", U8(temp / L"disc.iso"), false, true, U8(temp / L"none"), false, no_user, false},
      {"an older folder whose user is a file", U8(temp / L"disc.iso"), false, true, U8(temp / L"userfile"), true,
       no_user, false},
      {"an older folder with user", U8(temp / L"disc.iso"), false, true, U8(temp / L"old"), true, "", true},
      {"an unticked copy is not looked at", U8(temp / L"disc.iso"), false, false, U8(temp / L"none"), true, "", true},
      {"the folder check last", U8(temp / L"disc.iso"), false, true, U8(temp / L"old"), false, folder_problem, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallChoices choices;
    choices.iso_path = c.iso;
    choices.copy_older = c.copy_older;
    choices.older_folder = c.older;
    choices.game_folder = temp / L"Games/Quorrin";
    // disc_there and existing_game are set together, so the reuse flag the check receives can be
    // compared against it.
    choices.existing_game = c.disc_there;
    bool checked = false;
    // Stands in for the folder check and asserts what NextProblem hands over: the chosen game
    // folder, a 15.0 GB need, and the existing_game flag as reuse.
    const auto check = [&](const fs::path& folder, double gb, bool reuse) {
      checked = true;
      EXPECT_EQ(folder, choices.game_folder);
      EXPECT_EQ(gb, 15.0);
      EXPECT_EQ(reuse, choices.existing_game);
      return c.folder_ok ? std::string() : folder_problem;
    };
    EXPECT_EQ(NextProblem(choices, c.disc_there, check), c.expected);
    // Shows that a failing earlier check stops NextProblem before it reaches the folder check.
    EXPECT_EQ(checked, c.folder_checked);
  }
  // The real folder check is the one CheckInstallFolder makes.
  EXPECT_EQ(SystemFolderCheck()(temp / L"Games/Quorrin", 0.0, false), CheckInstallFolder(temp / L"Games/Quorrin", 0.0, false));
}

// Builds a job status. The log text is widened because the status stores it as a wide string; the
// failure-page test puts a log file's path in it.
task_runner::Status Job(State state, const std::string& error = {}, const std::string& log = {}) {
  task_runner::Status job;
  job.state = state;
  job.error = error;
  job.log = Utf8ToWide(log);
  return job;
}

TEST(InstallPhases, JobEnds) {
  std::string error = "untouched";
  // A job still running and one that never started both count as still going.
  EXPECT_EQ(JudgeJob(Job(State::Running), error), JobEnd::Going);
  EXPECT_EQ(JudgeJob(Job(State::Idle), error), JobEnd::Going);
  EXPECT_EQ(JudgeJob(Job(State::Done), error), JobEnd::Done);
  // Done leaves the error text as it was; only failures write it.
  EXPECT_EQ(error, "untouched");
  // A failure copies the job's own error message.
  EXPECT_EQ(JudgeJob(Job(State::Failed, "curl failed"), error), JobEnd::Failed);
  EXPECT_EQ(error, "curl failed");
  // A cancelled job counts as failed, with the fixed text "Stopped."
  EXPECT_EQ(JudgeJob(Job(State::Cancelled), error), JobEnd::Failed);
  EXPECT_EQ(error, "Stopped.");
}

// A survey whose source, disc, SDK and game steps share one state, while the tools keep their own
// state.
setup::SetupStatus Survey(bool valid, StepState parts, StepState tools = StepState::Done) {
  setup::SetupStatus status;
  status.valid = valid;
  status.tools_state = tools;
  status.source_state = status.disc_state = status.sdk_state = status.game_state = parts;
  return status;
}

TEST(InstallPhases, SetupStartsOnlyOnceTheFirstSurveyIsInAndNothingRuns) {
  struct Case {
    const char* name;
    bool valid;
    bool checking;
    State job;
    SetupTurn turn;
  };
  // Setup starts only when the survey is valid, no check is running and the job is Idle. Even a
  // failed job left over keeps it waiting, and waiting never writes an error.
  const Case cases[] = {
      {"first survey still running", false, true, State::Idle, SetupTurn::Wait},
      {"no survey yet", false, false, State::Idle, SetupTurn::Wait},
      {"a second survey runs", true, true, State::Idle, SetupTurn::Wait},
      {"a job is there", true, false, State::Failed, SetupTurn::Wait},
      {"ready", true, false, State::Idle, SetupTurn::Start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const setup::SetupStatus status = Survey(c.valid, StepState::NotDone);
    const task_runner::Status job = Job(c.job);
    SetupView view;
    // The view holds pointers, so status and job must outlive the JudgeSetup call.
    view.status = &status;
    view.checking = c.checking;
    view.job = &job;
    std::string error;
    EXPECT_EQ(JudgeSetup(view, error), c.turn);
    EXPECT_EQ(error, "");
  }
}

TEST(InstallPhases, SetupEndJudgements) {
  struct Case {
    const char* name;
    StepState parts;
    StepState tools;
    bool continuing;
    bool checking;
    State job;
    std::string job_error;
    std::string planning_error;
    SetupTurn turn;
    std::string error;
  };
  // A running job, continue_setup between jobs, or a running survey all wait. All parts done gives
  // Register after a Done or Idle job. Tools not done gives FailTools ahead of the planner's
  // "plan". A failed job's own error wins even with tools missing ("the last job failed"). The
  // planner's message is shown as is, and a cancelled job gives "Stopped."
  const Case cases[] = {
      {"a job runs", StepState::NotDone, StepState::Done, true, false, State::Running, "", "", SetupTurn::Wait, ""},
      {"between jobs", StepState::NotDone, StepState::Done, true, false, State::Done, "", "", SetupTurn::Wait, ""},
      {"the last survey runs", StepState::Done, StepState::Done, false, true, State::Done, "", "", SetupTurn::Wait, ""},
      {"all done", StepState::Done, StepState::Done, false, false, State::Done, "", "", SetupTurn::Register, ""},
      {"all done without a job", StepState::Done, StepState::Done, false, false, State::Idle, "", "",
       SetupTurn::Register, ""},
      {"a tool went missing", StepState::NotDone, StepState::NotDone, false, false, State::Done, "", "plan",
       SetupTurn::FailTools, "A build tool went missing: go Back and check the tools again."},
      {"the planner's refusal (the loop guard)", StepState::NotDone, StepState::Done, false, false, State::Done, "",
       "The game step ran but isn't done: see its log.", SetupTurn::Fail,
       "The game step ran but isn't done: see its log."},
      {"stopped short without a message", StepState::OutOfDate, StepState::Done, false, false, State::Done, "", "",
       SetupTurn::Fail, "Setting up stopped before the game was built."},
      {"the last job failed", StepState::NotDone, StepState::NotDone, false, false, State::Failed, "ninja: error",
       "", SetupTurn::Fail, "ninja: error"},
      {"the last job was stopped", StepState::NotDone, StepState::Done, false, false, State::Cancelled, "", "",
       SetupTurn::Fail, "Stopped."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const setup::SetupStatus status = Survey(true, c.parts, c.tools);
    const task_runner::Status job = Job(c.job, c.job_error);
    SetupView view;
    // Marks the phase after setup has been started, where the end judgements apply rather than the
    // start check above.
    view.build_started = true;
    view.status = &status;
    view.checking = c.checking;
    view.continue_setup = c.continuing;
    view.job = &job;
    view.planning_error = c.planning_error;
    std::string error;
    EXPECT_EQ(JudgeSetup(view, error), c.turn);
    EXPECT_EQ(error, c.error);
  }
  // A part that is not done, in an otherwise built survey, is not all done.
  setup::SetupStatus status = Survey(true, StepState::Done);
  // Every part Done in a valid survey.
  EXPECT_TRUE(AllPartsDone(status));
  status.sdk_state = StepState::OutOfDate;
  // OutOfDate counts as not done, for any one part.
  EXPECT_FALSE(AllPartsDone(status));
  // A survey that never finished (not valid) is never all done, even with its parts marked Done.
  EXPECT_FALSE(AllPartsDone(Survey(false, StepState::Done)));
}

TEST(FailurePage, JobViewAndLog) {
  // Here the log field holds each job's log file path, which FailureLog hands back.
  const task_runner::Status files = Job(State::Done, "", "C:\\g\\user\\logs\\install-1.log");
  const task_runner::Status setup_idle = Job(State::Idle);
  const task_runner::Status setup_failed = Job(State::Failed, "x", "C:\\g\\user\\logs\\setup-1.log");
  // A setup job that did anything, here a failure, takes the page.
  EXPECT_EQ(ChooseFailureView(&setup_failed, files), FailureView::Setup);
  // "Set up everything" refused before any setup job ran: the files job's finished view.
  EXPECT_EQ(ChooseFailureView(&setup_idle, files), FailureView::Files);
  // With no setup job, the files job's view is shown.
  EXPECT_EQ(ChooseFailureView(nullptr, files), FailureView::Files);
  // With neither job having run, there is nothing to show.
  EXPECT_EQ(ChooseFailureView(nullptr, Job(State::Idle)), FailureView::None);

  // FailureLog follows the same choice as the view: the setup log when that job ran, else the
  // files job's log.
  EXPECT_EQ(FailureLog(&setup_failed, files), fs::path(L"C:\\g\\user\\logs\\setup-1.log"));
  EXPECT_EQ(FailureLog(&setup_idle, files), fs::path(L"C:\\g\\user\\logs\\install-1.log"));
  EXPECT_EQ(FailureLog(nullptr, files), fs::path(L"C:\\g\\user\\logs\\install-1.log"));
}

TEST(ToolsPage, Buttons) {
  setup::Tool found, missing;
  found.name = "CMake";
  found.found = true;
  missing.name = "Ninja";
  // Left default, so valid stays unset, as before any check has finished.
  setup::SetupStatus none;  // no check has ended
  setup::SetupStatus no_rows;
  no_rows.valid = true;
  setup::SetupStatus all = no_rows;
  all.tools = {found, found};
  setup::SetupStatus some = no_rows;
  some.tools = {found, missing};

  struct Case {
    const char* name;
    const setup::SetupStatus* copy;
    bool checking;
    State job;
    bool enabled, next, install;
  };
  // Buttons are off while a check or a tool install runs. "Next" needs a valid survey with nothing
  // missing, and an empty tool list passes. The install button shows whenever a valid survey lists
  // a missing tool, even during a check or after a failed install.
  const Case cases[] = {
      {"checking, no result", &none, true, State::Idle, false, false, false},
      {"no rows", &no_rows, false, State::Idle, true, true, false},
      {"all found", &all, false, State::Idle, true, true, false},
      {"some missing", &some, false, State::Idle, true, false, true},
      {"checking again", &some, true, State::Idle, false, false, true},
      {"an install runs", &some, false, State::Running, false, false, true},
      {"an install failed", &some, false, State::Failed, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The status is passed by value through a pointer so that several rows can share one survey.
    const ToolsButtons buttons = ToolsPageButtons(*c.copy, c.checking, c.job);
    EXPECT_EQ(buttons.enabled, c.enabled);
    EXPECT_EQ(buttons.next, c.next);
    EXPECT_EQ(buttons.install, c.install);
  }
}

TEST(ToolsPage, InstallStartProblems) {
  bool winget_missing = false;
  // With the first argument false, the message starts with the winget text and the flag is set so
  // the caller can offer the App Installer.
  const std::string no_winget = ToolsInstallProblem(false, false, winget_missing);
  // rfind with position 0 only matches at the start, which makes this a prefix check.
  EXPECT_EQ(no_winget.rfind("winget, Windows' own app installer, isn't there.", 0), 0u);
  EXPECT_TRUE(winget_missing);
  // Nothing installable: the message, and the App Installer button stays as it was.
  EXPECT_EQ(ToolsInstallProblem(true, true, winget_missing),
            "What's missing can't be installed from here (see the list).");
  EXPECT_TRUE(winget_missing);
  // The first argument true and the second false: no problem, and the flag is cleared.
  EXPECT_EQ(ToolsInstallProblem(true, false, winget_missing), "");
  EXPECT_FALSE(winget_missing);
}

}  // namespace
