// The installer window's decisions, checked without a window.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <string>
#include <vector>

#include "installer_state.h"
#include "test_support.h"

namespace fs = std::filesystem;

TEST(WindowSizeTest, ScaledAndRaisedToOne) {
  struct Case {
    float content_scale;
    float scale;
    int width, height, min_width, min_height;
  };
  const Case cases[] = {
      {1.0f, 1.0f, 860, 620, 640, 480},
      {1.5f, 1.5f, 1290, 930, 960, 720},
      {0.75f, 1.0f, 860, 620, 640, 480},
      {2.0f, 2.0f, 1720, 1240, 1280, 960},
      {1.25f, 1.25f, 1075, 775, 800, 600},
      {1.33f, 1.33f, 1143, 824, 851, 638},  // truncated, never rounded up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_scale);
    // The scale is the content scale raised to at least 1. The base 860×620 size and 640×480
    // minimum are multiplied and cut to int; for example, at 1.33, 860 × 1.33 = 1143.8 gives 1143,
    // and 480 × 1.33 = 638.4 gives 638.
    const WindowSize size = WindowSizeFor(c.content_scale);
    EXPECT_FLOAT_EQ(size.scale, c.scale);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
    EXPECT_EQ(size.min_width, c.min_width);
    EXPECT_EQ(size.min_height, c.min_height);
  }
}

TEST(ScreenshotMomentTest, AfterThreeFramesAndTheThreshold) {
  struct Case {
    int64_t frames_drawn, elapsed_ns, threshold_ns;
    bool due;
  };
  // Both conditions are needed: three drawn frames and elapsed time at or over the threshold. Two
  // frames after nine seconds is not enough, 4,999,999,999 of 5,000,000,000 ns is one short, an
  // equal value is due, and an INT64_MAX threshold is never reached.
  const Case cases[] = {
      {0, 0, 0, false}, {2, 9'000'000'000, 0, false},          {3, 0, 0, true},
      {3, 4'999'999'999, 5'000'000'000, false},                {3, 5'000'000'000, 5'000'000'000, true},
      {40, 6'000'000'000, 5'000'000'000, true},                {3, 1, INT64_MAX, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScreenshotDue(c.frames_drawn, c.elapsed_ns, c.threshold_ns), c.due)
        << c.frames_drawn << " frames, " << c.elapsed_ns << " of " << c.threshold_ns << " ns";
  }
}

TEST(DefaultLanguageTest, PortugueseOfAnyRegionGivesBrazilian) {
  struct Case {
    uint16_t ui_language;
    const char* language;
  };
  // Windows language ids keep the primary language in the low 10 bits, here 0x16, and the region
  // above it. Any Portuguese region gives "pt_BR"; every other language, and 0, gives an empty
  // string.
  const Case cases[] = {
      {0x0416, "pt_BR"},  // Portuguese (Brazil)
      {0x0816, "pt_BR"},  // Portuguese (Portugal)
      {0x0016, "pt_BR"},  // Portuguese, no region
      {0x0409, ""},       // English (United States)
      {0x0C0A, ""},       // Spanish
      {0x0407, ""},       // German
      {0x0000, ""},
  };
  // The id is printed in hex on failure to match the table.
  for (const Case& c : cases) EXPECT_EQ(DefaultLanguageFor(c.ui_language), c.language) << std::hex << c.ui_language;
}

TEST(WindowModeTest, FirstThatApplies) {
  folders::Folders none;
  folders::Folders installed;
  installed.root = L"C:\\Games\\Quorrin";
  installed.installed = true;
  // Has a root and a source tree but is not marked installed.
  folders::Folders checkout;  // a developer's tree: known, but not the installed layout
  checkout.root = L"C:\\src\\quorrin";
  checkout.has_source = true;
  struct Case {
    const folders::Folders* managed;
    bool uninstall;
    WindowMode mode;
  };
  // Only an installed folder opens the manager. The uninstall flag gives Uninstall whenever a
  // folder is known, even a source tree, but with no folder at all it falls back to the wizard.
  const Case cases[] = {
      {&none, false, WindowMode::Wizard},          {&none, true, WindowMode::Wizard},
      {&installed, false, WindowMode::Manager},    {&installed, true, WindowMode::Uninstall},
      {&checkout, false, WindowMode::Wizard},      {&checkout, true, WindowMode::Uninstall},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseWindowMode(*c.managed, c.uninstall), c.mode)
        << folders::DisplayPath(c.managed->root) << " uninstall " << c.uninstall;
  }
}

// ---- File dialogs ----

class DialogHandOffTest : public ::testing::Test {
 protected:
  // Hands the fixture's four strings by reference, so a taken answer writes straight into them.
  // The result says whether an answer was waiting.
  bool Take() { return TakeDialogAnswer(slot, DialogTargets{iso, folder, older, error}); }

  // Holds at most one pending answer, as the last-answer test shows.
  FileDialogResult slot;
  // Starting values that the cancel tests check are left untouched.
  std::string iso = "old.iso";
  std::string folder = "C:\\Games";
  std::string older;
  std::string error = "Pick your disc image (.iso) first.";
};

TEST_F(DialogHandOffTest, EachKindGoesToItsField) {
  const char* disc[] = {"D:\\images\\quorrin.iso", nullptr};
  const char* install[] = {"E:\\Spiele", nullptr};
  const char* old_version[] = {"F:\\Tolvarin 0.1", nullptr};
  // Each answer is taken before the next is stored, since a later store would replace it.
  StoreDialogAnswer(slot, kDialogDiscImage, disc);
  ASSERT_TRUE(Take());
  StoreDialogAnswer(slot, kDialogInstallFolder, install);
  ASSERT_TRUE(Take());
  StoreDialogAnswer(slot, kDialogOlderFolder, old_version);
  ASSERT_TRUE(Take());
  EXPECT_EQ(iso, "D:\\images\\quorrin.iso");
  EXPECT_EQ(folder, "E:\\Spiele");
  EXPECT_EQ(older, "F:\\Tolvarin 0.1");
  // A taken answer also clears the page's error message.
  EXPECT_EQ(error, "");
  // Taking empties the slot, so a second take finds nothing.
  EXPECT_FALSE(Take()) << "an answer is taken once";
}

TEST_F(DialogHandOffTest, LastAnswerWinsAndOnlyTheFirstPathCounts) {
  const char* first[] = {"D:\\a.iso", nullptr};
  const char* second[] = {"D:\\b.iso", "D:\\c.iso", nullptr};
  StoreDialogAnswer(slot, kDialogDiscImage, first);
  // The second store replaces the first, and of its two paths only the first is used.
  StoreDialogAnswer(slot, kDialogDiscImage, second);
  ASSERT_TRUE(Take());
  EXPECT_EQ(iso, "D:\\b.iso");
}

TEST_F(DialogHandOffTest, CancelAndErrorKeepEverything) {
  // A list holding only the terminating null means the user cancelled.
  const char* cancelled[] = {nullptr};
  StoreDialogAnswer(slot, kDialogDiscImage, cancelled);
  StoreDialogAnswer(slot, kDialogInstallFolder, nullptr);  // the dialog failed
  // Neither a cancel nor a failed dialog leaves an answer, so nothing is taken and the fields and
  // error stay as they were.
  EXPECT_FALSE(Take());
  EXPECT_EQ(iso, "old.iso");
  EXPECT_EQ(folder, "C:\\Games");
  EXPECT_EQ(error, "Pick your disc image (.iso) first.");
}

TEST_F(DialogHandOffTest, AnAnswerAfterACancelStillArrives) {
  const char* answer[] = {"E:\\Games", nullptr};
  const char* cancelled[] = {nullptr};
  StoreDialogAnswer(slot, kDialogInstallFolder, answer);
  // A cancel stored after a real answer does not erase it.
  StoreDialogAnswer(slot, kDialogInstallFolder, cancelled);
  ASSERT_TRUE(Take());
  EXPECT_EQ(folder, "E:\\Games");
}

TEST(DialogCallbackTest, KindComesWithTheUserDataIntoTheProcessSlot) {
  const char* answer[] = {"C:\\Older", nullptr};
  // The dialog kind rides in the user-data pointer as an integer cast through intptr_t, and the
  // callback stores the answer in the process-wide slot that DialogAnswers returns.
  OnFileDialogResult(reinterpret_cast<void*>(static_cast<intptr_t>(kDialogOlderFolder)), answer, 0);
  std::string iso, folder, older, error = "x";
  ASSERT_TRUE(TakeDialogAnswer(DialogAnswers(), DialogTargets{iso, folder, older, error}));
  EXPECT_EQ(older, "C:\\Older");
  EXPECT_EQ(error, "");
}

// ---- Registration ----

TEST(RegistrationTest, RecordOfTheGameFolder) {
  folders::Folders layout;
  layout.root = L"C:\\Games\\Quorrin";
  layout.program = L"C:\\Games\\Quorrin\\program\\Quorrin.exe";
  // The launcher is expected as Tolvarin.exe directly in the root, the game executable is the
  // layout's program, and the version is passed through as given.
  const InstallRegistration record = RegistrationFor(layout, "0.2.2");
  EXPECT_EQ(record.folder, layout.root);
  EXPECT_EQ(record.launcher, fs::path(L"C:\\Games\\Quorrin\\Tolvarin.exe"));
  EXPECT_EQ(record.game_exe, layout.program);
  EXPECT_EQ(record.version, "0.2.2");
}

TEST(RegistrationTest, MessageOfTheFirstProblem) {
  struct Case {
    const char* entry;
    const char* shortcuts;
    const char* shown;
  };
  const Case cases[] = {
      {"", "", ""},
      {"no Apps-list entry", "", "no Apps-list entry"},
      {"", "no shortcuts", "no shortcuts"},
      {"no Apps-list entry", "no shortcuts", "no Apps-list entry"},
  };
  // The first non-empty problem wins, the Apps-list entry before the shortcuts; with none, the
  // result is empty.
  for (const Case& c : cases) EXPECT_EQ(RegistrationMessage(c.entry, c.shortcuts), c.shown);
}

// Work that runs until the test lets it end.
struct Gate {
  // Guards started and open, and is the mutex the condition variable waits with.
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int started = 0;

  // The returned work counts itself started, wakes any WaitStarted, then blocks until Open. The
  // message is captured by value so it outlives the caller's argument.
  std::function<std::string()> Work(std::string message) {
    return [this, message] {
      std::unique_lock<std::mutex> lock(mutex);
      ++started;
      changed.notify_all();
      // The predicate guards against spurious wakeups and against an Open that happened before the
      // wait began.
      changed.wait(lock, [this] { return open; });
      return message;
    };
  }
  void WaitStarted(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    // Waits at most kHangMs, so a run that never starts fails the test instead of hanging it. As
    // an ASSERT in a void helper, it only leaves this helper.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::milliseconds(testing_support::kHangMs), [&] { return started >= count; }));
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    // Notifies under the lock, so every blocked work item sees open as true.
    changed.notify_all();
  }
};

TEST(RegistrationThreadTest, ASecondRunWaitsForTheFirstAndStaysMarkedWhileItRuns) {
  RegistrationThread registration;
  registration.Start([] { return std::string("first"); });
  Gate gate;
  // The second Start comes right after the first, whose quick end must not clear the flag that now
  // belongs to this run.
  registration.Start(gate.Work("second"));  // the first one's end can't clear this run's flag
  gate.WaitStarted(1);
  // Still marked while the second run is held at the gate.
  EXPECT_TRUE(registration.registering.load());
  gate.Open();
  registration.Join();
  // Join waits for the last run, after which the flag is clear and message holds that run's
  // result.
  EXPECT_FALSE(registration.registering.load());
  EXPECT_EQ(registration.message, "second");
}

TEST(RegistrationThreadTest, DestructionWaitsForARunningRegistration) {
  Gate gate;
  // Atomic because the registration thread writes it and the test thread reads it.
  std::atomic<bool> finished{false};
  // Declared outside the block so it outlives the registration and can be joined afterwards.
  std::thread opener;
  {
    RegistrationThread registration;
    registration.Start([&] {
      const std::string message = gate.Work("done")();
      finished = true;
      return message;
    });
    gate.WaitStarted(1);
    // Opens the gate from another thread after a delay, so the only thing holding the test at the
    // closing brace is the registration's destructor.
    opener = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      gate.Open();
    });
  }
  // Only true if destruction waited for the running work to return.
  EXPECT_TRUE(finished.load());
  opener.join();
}

// ---- Problem report ----

TEST(UrlEncodeTest, OnlyUnreservedBytesStay) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  // Only A–Z, a–z, 0–9 and "-._~" stay. Every other byte becomes %XX in upper-case hex, each UTF-8
  // byte separately ("é" gives %C3%A9), and "%" and "+" are escaped too.
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"a/b", "a%2Fb"},
      {"line\nnext", "line%0Anext"},
      {"é", "%C3%A9"},
      {"50%+&=?#", "50%25%2B%26%3D%3F%23"},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlEncode(c.text), c.encoded) << c.text;
}

TEST(CutUtf8Test, EndsAtAWholeCharacter) {
  struct Case {
    std::string text;
    size_t max;
    std::string cut;
  };
  // The cut never leaves a partial character: with "ab" then the two-byte é at max 3, byte 3 would
  // split é, so only "ab" stays. A four-byte character with max 2 leaves nothing.
  const Case cases[] = {
      {"short", 120, "short"},
      {"abcdef", 3, "abc"},
      {"ab\xC3\xA9", 3, "ab"},                       // é would be split
      {"ab\xC3\xA9", 4, "ab\xC3\xA9"},
      {"a\xE2\x82\xAC" "b", 3, "a"},                  // the euro sign's three bytes
      {"\xF0\x9F\x8E\xAE!", 2, ""},                   // a four-byte character
      {"\xF0\x9F\x8E\xAE!", 4, "\xF0\x9F\x8E\xAE"},
  };
  for (const Case& c : cases) EXPECT_EQ(CutUtf8(c.text, c.max), c.cut) << c.text << " at " << c.max;
}

// The form's address with its query keys in order: the title (cut at 120 bytes, never inside a
// character), the failure whole, the version ("installer" when there is none) and the system.
TEST(ReportUrlTest, TitleTextVersionAndSystem) {
  // 119 single-byte characters, so a following two-byte character straddles the 120-byte cut.
  const std::string a119(119, 'a');
  const struct Case {
    const char* name;
    std::string failure;
    std::string version;
    std::string title;
    std::string what;
    std::string version_value;
  } cases[] = {
      {"plain", "git failed", "0.2.2", "git%20failed", "git%20failed", "0.2.2"},
      {"no version", "x", "", "x", "x", "installer"},
      {"long", std::string(300, 'm'), "1", std::string(120, 'm'), std::string(300, 'm'), "1"},
      // 119 ASCII bytes, then "é": the 120-byte cut would split it, so the title ends before it.
      {"split character", a119 + "\xC3\xA9z", "1", a119, a119 + "%C3%A9z", "1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReportUrl("https://f/issues/new", c.failure, c.version),
              "https://f/issues/new?template=bug_report.yml&title=Installer%3A%20" + c.title +
                  "&what=The%20Windows%20installer%20stopped%3A%0A%0A" + c.what + "&version=" + c.version_value +
                  "&system=Windows")
        << c.name;
  }
}

TEST(FolderUrlTest, FileAddressOfAFolder) {
  struct Case {
    const wchar_t* folder;
    const char* url;
  };
  const Case cases[] = {
      {L"C:\\Games\\Demo\\logs", "file:///C:/Games/Demo/logs"},
      {L"D:\\Games #2", "file:///D:/Games%20%232"},
      {L"D:\\100% done?\\x", "file:///D:/100%25%20done%3F/x"},
      {L"C:\\Jogos\\Ação", "file:///C:/Jogos/A\xC3\xA7\xC3\xA3o"},  // UTF-8 as it is
  };
  for (const Case& c : cases) EXPECT_EQ(FolderUrl(c.folder), c.url);
}

// ---- When the frame loop draws ----

namespace {

// What a page shows, as marks: its revision, then a message that defaults to empty but is still
// added.
ViewMarks Shows(uint64_t revision, const std::string& message = "") { return ViewMarks().Add(revision).Add(message); }

// One turn of the loop: what came and what it shows, and whether it is to draw.
struct Turn {
  // Whether input arrived this turn.
  bool events;
  // Stands for what the page shows; a new value is a change.
  uint64_t revision;
  // Something animating on the page this turn.
  bool moving;
  // The expected answer from NeedsFrame.
  bool draws;
};

// Runs turns through a gate, each drawn frame leaving what the page shows unchanged.
void Expect(FrameGate& gate, const std::vector<Turn>& turns) {
  // Counts turns so a failure names the turn it happened on.
  int number = 0;
  for (const Turn& turn : turns) {
    SCOPED_TRACE(number++);
    const ViewMarks marks = Shows(turn.revision);
    const bool draws = gate.NeedsFrame(turn.events, marks, turn.moving);
    EXPECT_EQ(draws, turn.draws);
    // Reports a frame as drawn only when the gate asked for one, with the same marks it was asked
    // with, as the real loop would.
    if (draws) gate.Drawn(marks);
  }
}

}  // namespace

TEST(FrameGateTest, AnIdlePageDrawsItsFirstFramesAndThenNothing) {
  FrameGate gate;
  // A new gate draws 1 + kSettleFrames = 3 frames with nothing happening.
  Expect(gate, {{false, 0, false, true}, {false, 0, false, true}, {false, 0, false, true}});
  // After that, a page with nothing new never draws again.
  for (int turn = 0; turn < 100; ++turn) EXPECT_FALSE(gate.NeedsFrame(false, Shows(0), false)) << turn;
}

TEST(FrameGateTest, EventsAndChangesDrawAtOnceAndSettleOverTwoMoreFrames) {
  const int settle = FrameGate::kSettleFrames;
  ASSERT_EQ(settle, 2);
  struct Case {
    const char* what;
    std::vector<Turn> turns;
  };
  // Each event or change draws once, then two settle frames follow its last occurrence, and a
  // change during settling restarts them. Something moving draws every turn, then settles for two.
  // Marks go back from 6 to 0 and still draw, so only the last drawn marks are compared.
  const Case cases[] = {
      {"an event", {{true, 0, false, true}, {false, 0, false, true}, {false, 0, false, true}, {false, 0, false, false}}},
      {"a change of what the page shows",
       {{false, 1, false, true}, {false, 1, false, true}, {false, 1, false, true}, {false, 1, false, false}}},
      {"a change on every turn (a job writing lines) draws every turn, once",
       {{false, 1, false, true}, {false, 2, false, true}, {false, 3, false, true}, {false, 4, false, true},
        {false, 4, false, true}, {false, 4, false, true}, {false, 4, false, false}}},
      {"a change during the settling frames starts them again",
       {{true, 0, false, true}, {false, 0, false, true}, {false, 5, false, true}, {false, 5, false, true},
        {false, 5, false, true}, {false, 5, false, false}}},
      {"something that moves draws every turn while it shows",
       {{false, 0, true, true}, {false, 0, true, true}, {false, 0, true, true}, {false, 0, true, true},
        {false, 0, false, true}, {false, 0, false, true}, {false, 0, false, false}}},
      {"a change back to what was shown last still draws",
       {{false, 6, false, true}, {false, 6, false, true}, {false, 6, false, true}, {false, 0, false, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameGate gate;
    // Warm-up: the three opening frames and one idle turn, so each case starts from a settled
    // gate.
    Expect(gate, {{false, 0, false, true}, {false, 0, false, true}, {false, 0, false, true}, {false, 0, false, false}});
    Expect(gate, c.turns);
  }
}

TEST(FrameGateTest, AFrameThatChangesWhatThePageShowsIsFollowedByMore) {
  FrameGate gate;
  for (int turn = 0; turn < 3; ++turn) {
    ASSERT_TRUE(gate.NeedsFrame(false, Shows(0), false));
    gate.Drawn(Shows(0));
  }
  ASSERT_FALSE(gate.NeedsFrame(false, Shows(0), false));
  // A click: while the frame was built, the page took a new message.
  ASSERT_TRUE(gate.NeedsFrame(true, Shows(0), false));
  // What was drawn differs from what the gate was asked with, which counts as a change: one more
  // frame and then two settle frames follow.
  gate.Drawn(Shows(0, "Ready to play."));
  for (int turn = 0; turn < 1 + FrameGate::kSettleFrames; ++turn) {
    ASSERT_TRUE(gate.NeedsFrame(false, Shows(0, "Ready to play."), false)) << turn;
    gate.Drawn(Shows(0, "Ready to play."));
  }
  EXPECT_FALSE(gate.NeedsFrame(false, Shows(0, "Ready to play."), false));
}

TEST(ViewMarksTest, EqualOnlyForTheSameValuesInTheSameOrder) {
  // Marks are equal only for the same values added in the same order.
  EXPECT_EQ(ViewMarks().Add(1).Add("a"), ViewMarks().Add(1).Add("a"));
  EXPECT_NE(ViewMarks().Add(1).Add("a"), ViewMarks().Add(1).Add("b"));
  EXPECT_NE(ViewMarks().Add(1).Add(2), ViewMarks().Add(2).Add(1));
  // An extra value, even 0, makes the marks differ.
  EXPECT_NE(ViewMarks().Add(1), ViewMarks().Add(1).Add(0));
  // An added empty string is still a value, so it differs from no marks at all.
  EXPECT_NE(ViewMarks().Add(""), ViewMarks());
}
