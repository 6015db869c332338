// The installer window: its state (the wizard's choices, the jobs and threads it owns) and its
// pages. The frame loop makes one, hands it what the command line said, and calls Update on
// every turn and Draw on every drawn frame.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "folders.h"
#include "installer_rules.h"
#include "installer_state.h"
#include "installer_style.h"
#include "setup.h"
#include "task_runner.h"

// What the window start hands the installer window.
struct InstallerStart {
  InterfaceFonts fonts;
  std::string update_feed;  // the release feed's address; empty: the built-in one
  std::string iso;          // the disc image given on the command line; may be empty
  WindowMode mode = WindowMode::Wizard;
  folders::Folders folders;  // the managed install (manager and uninstall page)
  bool after_update = false;  // the manager builds at once
};

// A page with the state it shows, set without running the work behind it: how the tests draw
// the pages that no command line reaches.
struct WizardScene {
  int wizard_step = 0;    // 1 build tools, 2 installing, 3 done
  int install_phase = 0;  // page 2's phase
  std::filesystem::path game_folder;
  std::string install_error;         // the failure page's message
  task_runner::Status job;           // the tools install (step 1) or the files job (step 2)
  setup::SetupStatus tools;          // the tools check's result (step 1)
  std::string error;                 // the red message of steps 0 and 1
  bool winget_missing = false;
  bool show_details = false;
  std::string registration_message;  // the done page's warning
  // Page 0: another install found through the Apps-list entry (none: no notice) and the
  // older version's box.
  std::filesystem::path registered_folder;
  std::string registered_version;
  bool copy_older = false;
  // The uninstall page (mode 2): 0 asking, 2 done, 3 done with problems.
  int uninstall_state = 0;
  std::string uninstall_problems;
};

class Installer {
 public:
  // tools_check: what the build-tools check runs (tests only; empty: the real check).
  explicit Installer(std::function<setup::SetupStatus()> tools_check = {});
  // Waits for the window's threads (tools check, registration, uninstall) and stops its jobs.
  ~Installer();
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  // Sets the start values; called once, before the first turn.
  void Begin(const InstallerStart& start);
  // Takes dialog answers and thread results, drives the install; every loop turn.
  void Update();
  // Builds the window's frame; between the interface's new frame and its rendering.
  void Draw();
  // What the page shows as it stands, for the frame loop's FrameGate: changes whenever a job's
  // lines, a survey, a check or a thread's result, the running game or a text the page shows
  // changed since the last look.
  ViewMarks Marks() const;
  // Something on the page moves or is retried on its own, so frames keep coming while it shows.
  bool Moving() const;
  // The window asks the frame loop to end after this frame.
  bool QuitRequested() const;
  WindowMode Mode() const;
  // Puts the window on a page with the given state (tests only).
  void ShowScene(const WizardScene& scene);
  // Runs commands as the build tools' install logging to log, as "Install the missing tools"
  // does (tests only).
  void StartToolsInstall(std::vector<task_runner::Command> commands, const std::filesystem::path& log);
  // Presses "Next: install" with the given choices; the setup engine it makes later surveys
  // with seams (tests only: the whole install through the window's turns).
  void StartInstall(const InstallChoices& choices, const setup::SurveySeams& seams);
  // Where the wizard stands: its page, the install's phase and error, the registration's message.
  struct Progress {
    int wizard_step = 0;
    int install_phase = 0;
    std::string install_error;
    std::string registration_message;
  };
  Progress WizardProgress() const;
  // The setup engine of the install the window shows, once there is one (tests only).
  setup::Setup* SetupEngine();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The launcher's own version, shown in the window's subtitle.
inline constexpr char kLauncherVersion[] = "0.2.2-alpha.4";
