// The launcher's window: SDL3 and Dear ImGui started, the installer window, the frame loop and
// the shutdown.
#pragma once

#include <filesystem>
#include <functional>

#include "folders.h"
#include "main_options.h"

class Installer;

// Opens the window and runs it until it is closed, the installer window asks to quit or the
// requested screenshot was taken. Returns 0 then, after everything was shut down (a temporary
// uninstaller copy has scheduled its own deletion); returns 1 at once when SDL, the window or
// the renderer can't start, with the reason on standard error.
int RunWindow(const LaunchOptions& options, const std::filesystem::path& own_exe, const folders::Folders& managed);

// What one turn of the frame loop did, for the tests that watch the loop.
struct FrameLoopTurn {
  bool events = false;  // the turn took at least one event
  bool drawn = false;   // it drew and presented a frame
};

// The same, with prepare called on the installer window once its start values are set: how
// benchmarks open pages that no command line reaches; and watch (may be empty) called at the
// end of every turn of the loop.
int RunWindow(const LaunchOptions& options, const std::filesystem::path& own_exe, const folders::Folders& managed,
              const std::function<void(Installer&)>& prepare,
              const std::function<void(const FrameLoopTurn&)>& watch = {});
