// The installer window drawn in a test host: Dear ImGui with the launcher's look and Debian's
// DejaVu fonts as the interface fonts, on SDL's software renderer, into a picture of the
// window's size (860 x 620 at scale 1).
#pragma once

#include <SDL3/SDL.h>

#include <filesystem>
#include <memory>
#include <string>

#include "installer.h"
#include "installer_style.h"

namespace testing_support {

// One row of the build-tools table, as a page shows it.
inline setup::Tool ToolRow(const char* name, bool found, const char* detail) {
  setup::Tool tool;
  tool.name = name;
  tool.found = found;
  tool.detail = detail;
  return tool;
}

class PageHost {
 public:
  static constexpr int kWidth = 860;
  static constexpr int kHeight = 620;

  // An installer window begun with start (its fonts are the host's, or with builtin_font the
  // library's own font, as on a PC without the interface fonts); false from Ready() when SDL or
  // the renderer could not start.
  explicit PageHost(InstallerStart start = {}, bool builtin_font = false);
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  bool Ready() const { return renderer_ != nullptr; }
  Installer& installer() { return *installer_; }

  // Draws count frames (each after a turn of Update when update is set).
  void Frames(int count = 3, bool update = false);
  // Draws one frame after a turn of Update and returns the texts it showed in the order drawn,
  // one line per row, a button as "[ label ]".
  std::string Text();
  // Clicks a main action of the page (see NoteAction) as a user does: the mouse moves onto it,
  // its left button goes down and up, a frame for each, following the action should it move.
  // False when the last frame didn't draw it.
  bool Press(const std::string& label);
  // Saves the last frame as build/tests/screenshots/NAME.png and returns that file.
  std::filesystem::path Save(const std::string& name);

 private:
  // Draws a frame; with text, keeps the texts it showed there.
  void Frame(bool update, std::string* text);

  SDL_Surface* surface_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  InterfaceFonts fonts_;
  std::unique_ptr<Installer> installer_;
};

}  // namespace testing_support
