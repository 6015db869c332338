// The window's frame loop, run in this process on the X display: a page that nothing changes
// draws no frames once it has settled.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <chrono>

#include "environment.h"
#include "folders.h"
#include "installer.h"
#include "main_window.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// Idle turns watched once the page has settled: about two seconds of an idle window.
constexpr int kIdleTurns = 8;

TEST(FrameLoop, AnIdlePageDrawsNothingOnceItHasSettled) {
  const Installer* installer = nullptr;
  ViewMarks last;      // what the page showed at the end of the turn before
  int idle = 0;        // turns in a row without an event or a change of what the page shows
  int watched = 0;     // idle turns past the frames that settle the interface
  int drawn_idle = 0;  // frames drawn on those turns
  int frames = 0;
  bool ended = false;
  const auto hang = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
  const auto watch = [&](const FrameLoopTurn& turn) {
    if (ended) return;
    frames += turn.drawn;
    const ViewMarks marks = installer->Marks();
    idle = turn.events || marks != last ? 0 : idle + 1;
    last = marks;
    // After an event or a change the loop draws that turn and kSettleFrames more (and as many
    // again when a frame changed what the page shows); every later idle turn draws nothing.
    if (idle > 1 + FrameGate::kSettleFrames) {
      ++watched;
      drawn_idle += turn.drawn;
    }
    if (watched == kIdleTurns || std::chrono::steady_clock::now() > hang) {
      ended = true;
      SDL_Event quit{};
      quit.type = SDL_EVENT_QUIT;
      SDL_PushEvent(&quit);
    }
  };
  const int code = RunWindow(LaunchOptions{}, OwnExePath(), folders::Folders{},
                             [&](Installer& window) { installer = &window; }, watch);
  EXPECT_EQ(code, 0);
  EXPECT_GT(frames, 0);
  ASSERT_EQ(watched, kIdleTurns) << "the page never stayed idle for " << kIdleTurns << " turns in "
                                 << kHangMs / 1000 << " s (" << frames << " frames drawn)";
  EXPECT_EQ(drawn_idle, 0) << "frames drawn on " << kIdleTurns << " idle turns of a settled page";
}

}  // namespace
