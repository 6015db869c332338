// The setup engine's own page (setup::Setup::DrawSetupPage): its look, and what it decides
// apart from the drawing: the buttons' rules, which step bodies show, the compile-job count
// and the colours of states and output lines.
#pragma once

#include <array>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "setup.h"

struct ImFont;

namespace setup {

// The page's fonts and colours (RGBA, 0 to 1), given by the caller on every draw.
struct PageLook {
  ImFont* heading = nullptr;
  ImFont* output = nullptr;
  std::array<float, 4> dim{};
  std::array<float, 4> success{};
  std::array<float, 4> warning{};
  std::array<float, 4> failure{};
  std::array<float, 4> accent{};
};

// Which of the look's colours a text is drawn in.
enum class PageColour { Normal, Dim, Success, Warning, Failure, Accent };

// "checking..." dim, "done" success, "out of date" and "to do" warning, "needs attention"
// failure; another value normal.
PageColour StateColour(StepState state);
// An output line of more than five characters with "error:", "FAILED" or "fatal:" in it is a
// failure; else one beginning "== " or "$ " is accent; else normal.
PageColour OutputLineColour(std::string_view line);

// Compile jobs at a time: the smaller of the processor count and the whole number of free GB
// divided by 2.5, at least 1.
int CompileJobs(unsigned cpus, double free_ram_gb);

// The progress bar's text: the label and, with a detail, "  -  " and the detail cut to at most
// 159 bytes at a whole UTF-8 character.
std::string ProgressText(const std::string& label, const std::string& detail);

// The page's buttons and step bodies for one frame.
struct SetupPageView {
  bool waiting = false;             // no survey in yet, or one runs
  bool all_done = false;            // every step done
  bool check_again_enabled = false;
  bool set_up_shown = false;        // "Set up everything"
  bool set_up_enabled = false;
  bool set_up_tools_hint = false;   // its tooltip asks for the build tools first
  std::array<bool, 5> body{};       // a step's body shows (steps 1 to 5)
  bool source_enabled = false;      // "Download them"
  bool pick_enabled = false;        // "Pick the disc image..."
  bool extract_enabled = false;     // "Extract it"
  const char* sdk_label = "";       // "Build the SDK" or "Rebuild the SDK", translated
  bool sdk_enabled = false;
  const char* game_label = "";      // "Build the game", "Rebuild (update)" or "Rebuild", translated
  bool game_enabled = false;
  bool update_enabled = false;      // "Update to {0}"
  bool check_updates_enabled = false;
};
SetupPageView SetupPageViewFor(const SetupStatus& status, bool checking, bool job_running, bool game_running,
                               bool has_disc);

// Where the page's file dialog leaves its answer: process-wide, so that an answer that comes
// after its setup is gone lands here and is dropped, never in freed memory. Each request has
// a number; the setup takes only the answer to its own last request.
struct DiscPickSlot {
  std::mutex mutex;
  unsigned request = 0;  // the last request handed out
  unsigned answered = 0;  // the request the path answers; 0: none waiting
  std::filesystem::path path;
};
DiscPickSlot& DiscPicks();
// A new request number for a dialog about to open.
unsigned NewDiscPickRequest(DiscPickSlot& slot);
// The dialog's callback: user_data carries the request number; with a chosen file, the first
// one is kept for that request.
void OnDiscImagePicked(void* user_data, const char* const* file_list, int filter);
void StoreDiscPick(DiscPickSlot& slot, unsigned request, const char* const* file_list);
// Takes the answer to request, if it came; true when path was set.
bool TakeDiscPick(DiscPickSlot& slot, unsigned request, std::filesystem::path& path);

}  // namespace setup
