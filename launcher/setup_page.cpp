// The setup engine's own page: its rules, the dialog's answer slot, and the drawing.
#include "setup_page.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "environment.h"
#include "translation.h"

namespace fs = std::filesystem;

namespace setup {
namespace {

// The longest start of text of at most max_bytes that ends at a whole UTF-8 character.
std::string CutUtf8(const std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

PageColour StateColour(StepState state) {
  switch (state) {
    case StepState::Checking: return PageColour::Dim;
    case StepState::Done: return PageColour::Success;
    case StepState::OutOfDate:
    case StepState::NotDone: return PageColour::Warning;
    case StepState::NeedsAttention: return PageColour::Failure;
  }
  return PageColour::Normal;
}

PageColour OutputLineColour(std::string_view line) {
  if (line.size() > 5 && (line.find("error:") != std::string_view::npos || line.find("FAILED") != std::string_view::npos ||
                          line.find("fatal:") != std::string_view::npos))
    return PageColour::Failure;
  if (line.starts_with("== ") || line.starts_with("$ ")) return PageColour::Accent;
  return PageColour::Normal;
}

int CompileJobs(unsigned cpus, double free_ram_gb) {
  const double by_memory = std::floor(std::max(0.0, free_ram_gb) / 2.5);
  const int jobs = static_cast<int>(std::min<double>(cpus, by_memory));
  return std::max(1, jobs);
}

std::string ProgressText(const std::string& label, const std::string& detail) {
  if (detail.empty()) return label;
  return label + "  -  " + CutUtf8(detail, 159);
}

SetupPageView SetupPageViewFor(const SetupStatus& s, bool checking, bool job_running, bool game_running,
                               bool has_disc) {
  SetupPageView v;
  v.waiting = !s.valid || checking;
  const bool tools = s.tools_state == StepState::Done;
  const bool source = s.source_state == StepState::Done;
  const bool disc = s.disc_state == StepState::Done;
  const bool sdk = s.sdk_state == StepState::Done;
  const bool game = s.game_state == StepState::Done;
  v.all_done = tools && source && disc && sdk && game;
  v.check_again_enabled = !job_running && !v.waiting;
  v.set_up_shown = !v.all_done && !v.waiting;
  v.set_up_enabled = !game_running && !job_running && tools && (disc || has_disc) &&
                     s.sdk_state != StepState::NeedsAttention;
  v.set_up_tools_hint = !tools;
  if (!v.waiting) {
    v.body[0] = true;
    v.body[1] = !source;
    v.body[2] = !disc;
    v.body[3] = !sdk && s.sdk_state != StepState::NeedsAttention;
    v.body[4] = true;
  }
  v.source_enabled = tools && !job_running;
  v.pick_enabled = !job_running;
  // A job that runs would refuse a second one: the button waits for it too.
  v.extract_enabled = tools && has_disc && !job_running;
  v.sdk_label = s.sdk_state == StepState::OutOfDate ? Translate("Rebuild the SDK") : Translate("Build the SDK");
  v.sdk_enabled = !job_running && !game_running && tools && source;
  v.game_label = s.game_state == StepState::OutOfDate ? Translate("Rebuild (update)")
                 : s.game_state == StepState::NotDone ? Translate("Build the game")
                                                      : Translate("Rebuild");
  v.game_enabled = !job_running && !game_running && sdk && disc;
  const bool busy = job_running || game_running;
  v.update_enabled = !busy && !checking;
  v.check_updates_enabled = !busy;
  return v;
}

// ---- The dialog's answer ----

DiscPickSlot& DiscPicks() {
  // Never destroyed: a dialog thread may still answer while the program ends.
  static DiscPickSlot* slot = new DiscPickSlot;
  return *slot;
}

unsigned NewDiscPickRequest(DiscPickSlot& slot) {
  std::lock_guard<std::mutex> lock(slot.mutex);
  return ++slot.request;
}

void StoreDiscPick(DiscPickSlot& slot, unsigned request, const char* const* file_list) {
  if (file_list == nullptr || file_list[0] == nullptr) return;  // an error, or a cancel
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.answered = request;
  slot.path = fs::path(Utf8ToWide(file_list[0]));
}

void OnDiscImagePicked(void* user_data, const char* const* file_list, int) {
  StoreDiscPick(DiscPicks(), static_cast<unsigned>(reinterpret_cast<uintptr_t>(user_data)), file_list);
}

bool TakeDiscPick(DiscPickSlot& slot, unsigned request, fs::path& path) {
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (request == 0 || slot.answered != request) return false;
  path = std::move(slot.path);
  slot.path.clear();
  slot.answered = 0;
  return true;
}

}  // namespace setup
