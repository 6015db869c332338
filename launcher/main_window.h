// The launcher's window: SDL3 and Dear ImGui started, the installer window, the frame loop and
// the shutdown.
#pragma once

#include <filesystem>

#include "folders.h"
#include "main_options.h"

// Opens the window and runs it until it is closed, the installer window asks to quit or the
// requested screenshot was taken. Returns 0 then, after everything was shut down (a temporary
// uninstaller copy has scheduled its own deletion); returns 1 at once when SDL, the window or
// the renderer can't start, with the reason on standard error.
int RunWindow(const LaunchOptions& options, const std::filesystem::path& own_exe, const folders::Folders& managed);
