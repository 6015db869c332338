// The uninstall page's drawing: what goes and what stays, "Keep my saves, settings and logs",
// the removal's count and its result. The page's state and its thread stay with the window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "installer_uninstall.h"

struct ImFont;

// What the uninstall page shows.
struct UninstallPage {
  ImFont* bold = nullptr;        // the heading's font
  std::filesystem::path root;    // the install being removed
  int state = kUninstallNotStarted;
  std::uint64_t removed_files = 0;
  const std::string* problems = nullptr;  // the removal's message; read once it has finished
  UninstallBlock block = UninstallBlock::None;
};

// What a button of the page asks for.
enum class UninstallPageAction { None, Uninstall, Quit };

// Draws the page; keep_user is its checkbox.
UninstallPageAction DrawUninstallPage(const UninstallPage& page, bool& keep_user);
