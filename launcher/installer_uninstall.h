// What the uninstall page decides and what its thread does, apart from the drawing: the page's
// view of the uninstall state, what keeps "Uninstall" from being pressed, and the removal.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "install.h"

// The uninstall state the page and its thread share (an atomic int).
inline constexpr int kUninstallNotStarted = 0;
inline constexpr int kUninstallRemoving = 1;
inline constexpr int kUninstallDone = 2;
inline constexpr int kUninstallProblems = 3;  // done, with problems

enum class UninstallView {
  Ask,       // what goes, "Keep my saves, settings and logs", "Uninstall" and "Cancel"
  Removing,  // the count of removed files
  Finished,  // the result and "Close"
};
UninstallView UninstallViewFor(int state);

// Whether a process other than this one runs an executable that lies inside folder.
bool ProgramRunningFrom(const std::filesystem::path& folder);

// Ends the launcher at once with exit code 0: no destructors, so no waiting for a survey or a
// release check. The launcher that handed the uninstall to its temporary copy ends so, because
// the copy waits for it.
[[noreturn]] void EndLauncherNow();

// What keeps "Uninstall" disabled: the game, or any other program started from the install
// (the launcher that handed the uninstall over ends a moment later).
enum class UninstallBlock { None, GameRunning, ProgramRunning };

// The block for an install, looked at no more than once a second: a process snapshot on every
// frame would cost more than the page. game_running: the turn's answer about the game.
class UninstallBlocker {
 public:
  UninstallBlock Check(const std::filesystem::path& folder, bool game_running,
                       std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

 private:
  std::chrono::steady_clock::time_point next_{};
  UninstallBlock block_ = UninstallBlock::None;
};
UninstallBlock UninstallBlockFor(bool game_running, bool program_running);

// The uninstall thread's work, as the quiet uninstall does it: the install's shortcuts, its
// CMake package registry values, its files (RemoveInstall, counting into removed_files) and
// then its Apps-list entry when that names this very folder. problems gets the removal's
// message (empty when everything went); state becomes kUninstallDone or kUninstallProblems
// last.
void RunUninstall(const std::filesystem::path& folder, bool keep_user, std::atomic<std::uint64_t>& removed_files,
                  std::string& problems, std::atomic<int>& state,
                  const ShortcutFolderLookup& shortcut_folders = ShortcutFolder);
