// The setup page's rules: buttons, step bodies, the compile-job count, colours, the progress
// text and the dialog's answer slot.
#include <gtest/gtest.h>

#include <thread>

#include "setup_page.h"
#include "setup_states.h"

namespace fs = std::filesystem;
using setup::PageColour;
using setup::SetupStatus;
using setup::StepState;

namespace {

// One-letter names for the five step states keep each row of Status(...) arguments short: T is
// NotDone and A is NeedsAttention, not their initials.
constexpr StepState C = StepState::Checking;
constexpr StepState D = StepState::Done;
constexpr StepState T = StepState::NotDone;
constexpr StepState O = StepState::OutOfDate;
constexpr StepState A = StepState::NeedsAttention;

// Arguments run tools, source, disc, sdk, game. valid defaults to true; only the "first survey"
// row passes false, for a status with every step still Checking.
SetupStatus Status(StepState tools, StepState source, StepState disc, StepState sdk, StepState game, bool valid = true) {
  return testing_support::StatusWithStates(valid, tools, source, disc, sdk, game);
}

// Each row gives a status, then the checking, job-running, game-running and disc-found flags, then
// the expected view. Comparing "fresh, with a disc" with "fresh, no disc" shows that a found disc
// is what enables both Set up and the extract button.
TEST(SetupPage, ButtonsAndStepBodies) {
  struct Case {
    const char* name;
    SetupStatus status;
    bool checking, job, game, disc;
    // expected
    bool waiting, set_up_shown, set_up_enabled;
    // Five step-body flags, all false in the rows where the page is waiting.
    std::array<bool, 5> body;
    bool source, extract, sdk, game_button;
    const char* sdk_label;
    const char* game_label;
  } cases[] = {
      {"first survey", Status(C, C, C, C, C, false), false, false, false, false,
       true, false, false, {false, false, false, false, false}, false, false, false, false, "Build the SDK", "Rebuild"},
      {"a survey runs", Status(D, T, T, T, T), true, false, false, false,
       true, false, false, {false, false, false, false, false}, true, false, false, false, "Build the SDK", "Build the game"},
      {"fresh, with a disc", Status(D, T, T, T, T), false, false, false, true,
       false, true, true, {true, true, true, true, true}, true, true, false, false, "Build the SDK", "Build the game"},
      {"fresh, no disc", Status(D, T, T, T, T), false, false, false, false,
       false, true, false, {true, true, true, true, true}, true, false, false, false, "Build the SDK", "Build the game"},
      {"disc extracted, no image needed", Status(D, D, D, T, T), false, false, false, false,
       false, true, true, {true, false, false, true, true}, true, false, true, false, "Build the SDK", "Build the game"},
      {"tools missing", Status(T, D, D, D, T), false, false, false, true,
       false, true, false, {true, false, false, false, true}, false, false, false, true, "Build the SDK", "Build the game"},
      {"sdk needs attention", Status(D, D, D, A, T), false, false, false, true,
       false, true, false, {true, false, false, false, true}, true, true, true, false, "Build the SDK", "Build the game"},
      {"updated", Status(D, D, D, O, O), false, false, false, true,
       false, true, true, {true, false, false, true, true}, true, true, true, false, "Rebuild the SDK", "Rebuild (update)"},
      {"a job runs", Status(D, D, D, O, O), false, true, false, true,
       false, true, false, {true, false, false, true, true}, false, false, false, false, "Rebuild the SDK", "Rebuild (update)"},
      {"the game runs", Status(D, D, D, D, O), false, false, true, true,
       false, true, false, {true, false, false, false, true}, true, true, false, false, "Build the SDK", "Rebuild (update)"},
      {"everything done", Status(D, D, D, D, D), false, false, false, false,
       false, false, true, {true, false, false, false, true}, true, false, true, true, "Build the SDK", "Rebuild"},
  };
  // Every expectation streams the row's name, so a failure says which case broke.
  for (const Case& c : cases) {
    const setup::SetupPageView v = setup::SetupPageViewFor(c.status, c.checking, c.job, c.game, c.disc);
    EXPECT_EQ(v.waiting, c.waiting) << c.name;
    EXPECT_EQ(v.set_up_shown, c.set_up_shown) << c.name;
    EXPECT_EQ(v.set_up_enabled, c.set_up_enabled) << c.name;
    EXPECT_EQ(v.body, c.body) << c.name;
    EXPECT_EQ(v.source_enabled, c.source) << c.name;
    EXPECT_EQ(v.extract_enabled, c.extract) << c.name;
    EXPECT_EQ(v.sdk_enabled, c.sdk) << c.name;
    EXPECT_EQ(v.game_enabled, c.game_button) << c.name;
    EXPECT_STREQ(v.sdk_label, c.sdk_label) << c.name;
    EXPECT_STREQ(v.game_label, c.game_label) << c.name;
    // These five flags are not stored in the rows but derived from the inputs. For "a survey runs"
    // (checking true, no job, no game), update_enabled is false but check_updates_enabled is true,
    // and check_again_enabled is false because that row expects waiting.
    EXPECT_EQ(v.set_up_tools_hint, c.status.tools_state != D) << c.name;
    EXPECT_EQ(v.pick_enabled, !c.job) << c.name;
    EXPECT_EQ(v.check_again_enabled, !c.job && !c.waiting) << c.name;
    EXPECT_EQ(v.update_enabled, !c.job && !c.game && !c.checking) << c.name;
    EXPECT_EQ(v.check_updates_enabled, !c.job && !c.game) << c.name;
  }
}

// The rows fit one job per 2.5 GB free, rounded down, clamped to between 1 and the CPU count:
// 40/2.5 = 16, 10/2.5 = 4, 9.99/2.5 = 3.996 gives 3, 2.4 GB gives 0 raised to 1, and zero or
// negative space also gives 1.
TEST(SetupPage, CompileJobs) {
  struct Case {
    unsigned cpus;
    double free_gb;
    int jobs;
  } cases[] = {{16, 40.0, 16}, {16, 10.0, 4}, {16, 9.99, 3}, {8, 2.4, 1}, {8, 0.0, 1}, {8, -1.0, 1}, {1, 100.0, 1}};
  for (const Case& c : cases) EXPECT_EQ(setup::CompileJobs(c.cpus, c.free_gb), c.jobs) << c.cpus << " " << c.free_gb;
}

TEST(SetupPage, Colours) {
  EXPECT_EQ(setup::StateColour(C), PageColour::Dim);
  EXPECT_EQ(setup::StateColour(D), PageColour::Success);
  EXPECT_EQ(setup::StateColour(O), PageColour::Warning);
  EXPECT_EQ(setup::StateColour(T), PageColour::Warning);
  EXPECT_EQ(setup::StateColour(A), PageColour::Failure);
  // A value outside the five named states gets Normal rather than failing.
  EXPECT_EQ(setup::StateColour(static_cast<StepState>(7)), PageColour::Normal);

  struct Case {
    const char* line;
    PageColour colour;
  } lines[] = {
      {"main.cpp:3: error: no such file", PageColour::Failure},
      {"FAILED: out/game.obj", PageColour::Failure},
      {"fatal: not a git repository", PageColour::Failure},
      {"error:", PageColour::Failure},
      {"== Building the game", PageColour::Accent},
      {"$ cmake --build out", PageColour::Accent},
      {"== error: both", PageColour::Failure},
      {"==x", PageColour::Normal},
      {"[3/10] Compiling", PageColour::Normal},
      {"", PageColour::Normal},
  };
  for (const Case& c : lines) EXPECT_EQ(setup::OutputLineColour(c.line), c.colour) << c.line;
}

// Label, two spaces, a dash, two spaces, then the detail; an empty detail gives the label alone.
// The detail keeps at most 159 bytes, so 200 'a's keep 159.
TEST(SetupPage, ProgressTextCutsTheDetailAtAWholeCharacter) {
  EXPECT_EQ(setup::ProgressText("Unpacking", ""), "Unpacking");
  EXPECT_EQ(setup::ProgressText("Unpacking", "3 of 9"), "Unpacking  -  3 of 9");
  const std::string ascii(200, 'a');
  EXPECT_EQ(setup::ProgressText("L", ascii), "L  -  " + std::string(159, 'a'));
  // 158 bytes, then a two-byte character across the limit: it goes whole.
  const std::string split = std::string(158, 'a') + "\xC3\xA9" + "tail";
  // 158 bytes plus the two-byte character would make 160, over 159, so the character is dropped
  // whole and 158 bytes remain.
  EXPECT_EQ(setup::ProgressText("L", split), "L  -  " + std::string(158, 'a'));
  const std::string fits = std::string(157, 'a') + "\xC3\xA9" + "tail";
  // 157 plus two bytes is exactly 159, so the character stays.
  EXPECT_EQ(setup::ProgressText("L", fits), "L  -  " + std::string(157, 'a') + "\xC3\xA9");
}

TEST(SetupPage, DialogAnswersLandInTheSlotForTheirOwnRequest) {
  setup::DiscPickSlot slot;
  fs::path path;
  // A fresh slot holds no answer for any request id.
  EXPECT_FALSE(setup::TakeDiscPick(slot, 0, path));
  const unsigned first = setup::NewDiscPickRequest(slot);
  const unsigned second = setup::NewDiscPickRequest(slot);
  EXPECT_NE(first, second);

  // A list whose first entry is null and a null list both count as a cancel: nothing is stored
  // that a take could return.
  const char* cancel[] = {nullptr};
  setup::StoreDiscPick(slot, second, cancel);
  setup::StoreDiscPick(slot, second, nullptr);
  EXPECT_FALSE(setup::TakeDiscPick(slot, second, path));

  // An answer to an older request (a setup since gone) is not taken by the newer one.
  const char* old_answer[] = {"D:\\old.iso", nullptr};
  // The answer is tagged with the first request's id, so the take for the second request at 146
  // must not see it.
  setup::StoreDiscPick(slot, first, old_answer);
  EXPECT_FALSE(setup::TakeDiscPick(slot, second, path));

  // The answer may come on another thread; the first file wins.
  const char* answer[] = {"D:\\Jogos\\Quorrin \xC3\xA9.iso", "D:\\other.iso", nullptr};
  // The store runs and finishes on another thread before the take. The take returns the first
  // entry, read as UTF-8 into a path, so the two bytes become é.
  std::thread([&] { setup::StoreDiscPick(slot, second, answer); }).join();
  ASSERT_TRUE(setup::TakeDiscPick(slot, second, path));
  EXPECT_EQ(path, fs::path(L"D:\\Jogos\\Quorrin \u00e9.iso"));
  // A take empties the slot: the same answer cannot be taken twice.
  EXPECT_FALSE(setup::TakeDiscPick(slot, second, path));
}

}  // namespace
