// The install wizard's pages: the disc and the folder (page 1), the build tools (page 2), the
// install's progress or its failure (page 3) and the done page. Each is drawn from a record the
// window fills and returns what its buttons ask for; the wizard's state, its jobs and threads,
// and what the buttons start stay with the window.
#pragma once

#include <filesystem>
#include <string>

#include "installer_style.h"
#include "setup_status.h"
#include "task_runner.h"

// What a button of a wizard page asks for.
enum class WizardAction {
  None,
  OpenInstalled,   // "Open the installed Tolvarin"
  BrowseDisc,      // the disc image row's "Browse..."
  BrowseFolder,    // the install folder row's "Browse..."
  BrowseOlder,     // the older version row's "Browse..."
  Next,            // page 1's "Next"
  AppInstaller,    // "Download App Installer (from Microsoft)"
  Back,            // the build tools page's "Back"
  NextInstall,     // "Next: install"
  InstallTools,    // "Install the missing tools"
  CheckAgain,      // "Check again"
  Stop,            // the running setup job's "Stop"
  TryAgain,        // the failure's "Try again", or its "Back" to the build tools page
  OpenGameFolder,  // "Open the game folder"
  Play,            // the done page's "Play"
};

// The first page's fields, edited where they are drawn; an edit of a path row clears error.
struct WizardStartFields {
  std::string& iso_path;
  std::string& folder_text;
  bool& desktop_shortcut;
  bool& copy_older;
  std::string& older_folder;
  std::string& error;
};

// What the first page shows beside its fields.
struct WizardStartPage {
  ImFont* bold = nullptr;
  // Another install found through the Apps-list entry (empty: no notice), and its version.
  std::filesystem::path registered_folder;
  std::string registered_version;
  // Where the game goes as the folder row reads now, and what is there already.
  std::filesystem::path game_folder;
  bool existing_game = false;
  bool unfinished_install = false;
  bool disc_files_there = false;
};

// The first page in two parts, so that what the rows' edits change shows in the same frame: the
// window fills in the game folder from the rows between the two. First the page's start: the
// notice of an installed copy, the heading and the rows of the disc image and the folder.
WizardAction DrawStartRows(const WizardStartPage& page, const WizardStartFields& fields);
// Then what the chosen folder holds, the options, and the action row with the error and "Next".
WizardAction DrawStartOptions(const WizardStartPage& page, const WizardStartFields& fields);

// What the build tools page shows.
struct ToolsPage {
  InterfaceFonts fonts;
  const setup::SetupStatus* tools = nullptr;  // the check's last result
  bool checking = false;                      // a check runs
  const task_runner::Status* job = nullptr;   // the tools install
  std::string error;
  bool winget_missing = false;  // the App Installer button goes with the error
};
// show_details: the job view's tick.
WizardAction DrawBuildToolsPage(const ToolsPage& page, bool& show_details);

// What the installing page shows, and its failure.
struct InstallingPage {
  InterfaceFonts fonts;
  std::filesystem::path game_folder;
  int phase = 0;
  // The job whose view the page shows: the files job's, the setup's (an idle one: "Checking
  // what's there..."), or on failure the failed one's; none: no view.
  const task_runner::Status* job = nullptr;
  // On failure: its message, the log and the installed version for the problem report, and
  // whether its way out is "Back" to the build tools page rather than "Try again".
  std::string failure;
  std::filesystem::path log;
  std::string version;
  bool to_tools = false;
};
// show_details: the job view's tick.
WizardAction DrawInstallingPage(const InstallingPage& page, bool& show_details);

// What the done page shows.
struct DonePage {
  ImFont* bold = nullptr;
  std::string registration_message;  // the registration's problem, if any
};
WizardAction DrawDonePage(const DonePage& page);
