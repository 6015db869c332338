// The manager page's drawing: the installed version and folder, the update box, the body by the
// setup's state and the action row. The page's state, the setup engine, the registration and
// what the buttons start stay with the window.
#pragma once

#include <filesystem>
#include <string>

#include "installer_manager.h"
#include "installer_style.h"
#include "setup_status.h"
#include "task_runner.h"
#include "update.h"

// What the page shows, read once per drawn frame before the page is drawn.
struct ManagerPage {
  InterfaceFonts fonts;
  std::string version;             // the installed version (empty: unknown)
  std::filesystem::path root;      // the managed install
  setup::SetupStatus status;       // the last survey
  const task_runner::Status* job = nullptr;  // the setup's job
  bool busy = false;
  bool checking = false;           // a survey runs
  bool game_running = false;
  const std::string* message = nullptr;  // the page's message below the body (may change between the parts)
  std::string iso_path;            // the disc image picked for the build
};

// The update box, read just before it is drawn.
struct ManagerUpdateBox {
  ImFont* bold = nullptr;
  UpdateLine line = UpdateLine::Nothing;
  update::Release release;  // the newer release (line Newer)
  std::string error;        // the check's error (line Error)
  bool check_running = false;
  bool busy = false;
  bool game_running = false;
};

// What a button of the page asks for.
enum class ManagerAction {
  None,
  UpdateTo,         // "Update to {0}"
  ReleasePage,      // "Release page"
  CheckForUpdates,  // "Check for updates"
  Stop,             // the running job's "Stop"
  Build,            // "Build it now"
  PickDisc,         // "Pick the disc image..."
  InstallTools,     // "Install the missing tools"
  Play,
  OpenFolder,       // "Open the game folder"
  Uninstall,        // "Uninstall..."
};

// The page's top: the installed version and the folder; while restarting is set, the notice of
// the restart after an update in place of the rest of the page.
void DrawManagerTop(const ManagerPage& page, bool restarting);
// The update box.
ManagerAction DrawUpdateBox(const ManagerUpdateBox& box);
// The body below the update box and the action row; show_details is the job view's tick.
ManagerAction DrawManagerBody(const ManagerPage& page, bool& show_details);
