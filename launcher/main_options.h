// The launcher's command line: what was asked for, and which mode runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct LaunchOptions {
  std::string update_feed;           // "--update_feed=": the release feed's address
  std::string iso;                   // "--iso=": the disc image
  std::string install_to;            // "--install_to=": install into this folder without a window
  std::string check_install_to;      // "--check_install_to=": check this folder only
  std::filesystem::path game_folder; // "--game_folder=": the install to manage
  std::string screenshot;            // "--screenshot=": save one frame as a PNG and end
  double screenshot_after = 0;       // "--screenshot_after=": earliest moment, in seconds
  bool quiet = false;
  bool check_tools = false;
  bool install_tools = false;
  bool update = false;
  bool desktop = false;
  std::filesystem::path embed_icon;  // "--embed_icon=": the executable an icon goes into
  std::filesystem::path ico;         // "--ico=": the icon file
  bool uninstall = false;
  bool remove_user = false;
  bool after_update = false;
};

// The part of an argument after its prefix (called only for arguments that begin with it).
std::string OptionValue(const std::string& argument, const std::string& prefix);

// Reads the arguments after the program's own name (UTF-8). Nothing is ever refused: unknown
// and misspelt arguments are ignored, a later value replaces an earlier one.
LaunchOptions ParseLaunchOptions(const std::vector<std::string>& arguments);

// The screenshot moment in nanoseconds, kept within what a 64-bit count can hold.
int64_t ScreenshotThresholdNs(double seconds);

// Which mode runs, the first that applies.
enum class StartMode {
  EmbedIcon,       // write an icon into an executable
  Tools,           // check (and install) the build tools
  CheckFolder,     // the install folder's dry run
  Install,         // install without a window
  Update,          // update without a window
  QuietUninstall,  // uninstall without a window
  UninstallCopy,   // hand the uninstall to a temporary copy of the launcher
  Window,          // everything else
};
StartMode ChooseMode(const LaunchOptions& options, bool install_known, bool running_as_temp_copy);
