// The installer window: its state (the wizard's choices, the jobs and threads it owns) and its
// pages. The frame loop makes one, hands it what the command line said, and calls Update on
// every turn and Draw on every drawn frame.
#pragma once

#include <memory>
#include <string>

#include "folders.h"
#include "installer_state.h"
#include "installer_style.h"

// What the window start hands the installer window.
struct InstallerStart {
  InterfaceFonts fonts;
  std::string update_feed;  // the release feed's address; empty: the built-in one
  std::string iso;          // the disc image given on the command line; may be empty
  WindowMode mode = WindowMode::Wizard;
  folders::Folders folders;  // the managed install (manager and uninstall page)
  bool after_update = false;  // the manager builds at once
};

class Installer {
 public:
  Installer();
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
  // The window asks the frame loop to end after this frame.
  bool QuitRequested() const;
  WindowMode Mode() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The launcher's own version, shown in the window's subtitle.
inline constexpr char kLauncherVersion[] = "0.2.2-alpha.4";
