// The setup engine's own page: its rules, the dialog's answer slot, and the drawing.
#include "setup_page.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "environment.h"
#include "folders.h"
#include "installer_rules.h"
#include "probes.h"
#include "run_capture.h"
#include "translation.h"
#include "update.h"

namespace fs = std::filesystem;

namespace setup {
namespace {

// The longest start of text of at most max_bytes that ends at a whole UTF-8 character.
std::string CutUtf8(const std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // end starts at the first byte left out; walking it back past UTF-8 continuation bytes
  // (10xxxxxx) makes the cut fall just before a character's lead byte. Example: "aé" is 61 C3 A9;
  // with max_bytes 2, text[2] is A9, so end drops to 1, text[1] is the lead byte C3, and the
  // result is "a".
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  // When every byte down to the start is a continuation byte, end reaches 0 and the result is
  // empty.
  return text.substr(0, end);
}

}  // namespace

// Every StepState has its own case that returns, and OutOfDate shares Warning with NotDone.
PageColour StateColour(StepState state) {
  switch (state) {
    case StepState::Checking: return PageColour::Dim;
    case StepState::Done: return PageColour::Success;
    case StepState::OutOfDate:
    case StepState::NotDone: return PageColour::Warning;
    case StepState::NeedsAttention: return PageColour::Failure;
  }
  // Reached only for a value outside the listed states.
  return PageColour::Normal;
}

// The failure words are matched anywhere in lines longer than 5 bytes and win over the prefix
// test, so "== build FAILED" is drawn as a failure, not an accent. Lines of 5 bytes or fewer are
// never failures.
PageColour OutputLineColour(std::string_view line) {
  if (line.size() > 5 && (line.find("error:") != std::string_view::npos || line.find("FAILED") != std::string_view::npos ||
                          line.find("fatal:") != std::string_view::npos))
    return PageColour::Failure;
  if (line.starts_with("== ") || line.starts_with("$ ")) return PageColour::Accent;
  return PageColour::Normal;
}

// One compile job per whole 2.5 GB of free memory, capped by the processor count, never fewer than
// 1. Example: 8 cpus and 11 GB give floor(4.4) = 4 jobs; 0.5 GB, a negative value or 0 cpus all
// end at 1.
int CompileJobs(unsigned cpus, double free_ram_gb) {
  const double by_memory = std::floor(std::max(0.0, free_ram_gb) / 2.5);
  const int jobs = static_cast<int>(std::min<double>(cpus, by_memory));
  return std::max(1, jobs);
}

// The detail is cut to at most 159 bytes at a whole UTF-8 character, so a long output line can't
// stretch the progress bar's text.
std::string ProgressText(const std::string& label, const std::string& detail) {
  if (detail.empty()) return label;
  return label + "  -  " + CutUtf8(detail, 159);
}

// Turns the survey and the live flags into what the page shows and enables, with no side effects,
// so the drawing code only reads the result.
SetupPageView SetupPageViewFor(const SetupStatus& s, bool checking, bool job_running, bool game_running,
                               bool has_disc) {
  SetupPageView v;
  // An invalid survey counts as waiting just as a running check does; while waiting, no step body
  // is set here and the "Set up everything" button is hidden.
  v.waiting = !s.valid || checking;
  const bool tools = s.tools_state == StepState::Done;
  const bool source = s.source_state == StepState::Done;
  const bool disc = s.disc_state == StepState::Done;
  const bool sdk = s.sdk_state == StepState::Done;
  const bool game = s.game_state == StepState::Done;
  v.all_done = tools && source && disc && sdk && game;
  v.check_again_enabled = !job_running && !v.waiting;
  v.set_up_shown = !v.all_done && !v.waiting;
  // The game step's disc need is met either by extracted files or by an image ready to extract,
  // since "Set up everything" extracts it first; an SDK needing attention blocks it, as
  // SdkCommands would refuse.
  v.set_up_enabled = !game_running && !job_running && tools && (disc || has_disc) &&
                     s.sdk_state != StepState::NeedsAttention;
  v.set_up_tools_hint = !tools;
  // Build tools and the game keep their bodies open whatever their state; source, disc and SDK
  // only while not done.
  if (!v.waiting) {
    v.body[0] = true;
    v.body[1] = !source;
    v.body[2] = !disc;
    // An SDK that needs attention hides its button too: its note tells what to do, and SdkCommands
    // would refuse anyway.
    v.body[3] = !sdk && s.sdk_state != StepState::NeedsAttention;
    v.body[4] = true;
  }
  v.source_enabled = tools && !job_running;
  v.pick_enabled = !job_running;
  // A job that runs would refuse a second one: the button waits for it too.
  v.extract_enabled = tools && has_disc && !job_running;
  v.sdk_label = s.sdk_state == StepState::OutOfDate ? Translate("Rebuild the SDK") : Translate("Build the SDK");
  v.sdk_enabled = !job_running && !game_running && tools && source;
  // OutOfDate gives "Rebuild (update)", NotDone "Build the game", and every other state, Done
  // included, "Rebuild".
  v.game_label = s.game_state == StepState::OutOfDate ? Translate("Rebuild (update)")
                 : s.game_state == StepState::NotDone ? Translate("Build the game")
                                                      : Translate("Rebuild");
  v.game_enabled = !job_running && !game_running && sdk && disc;
  const bool busy = job_running || game_running;
  // Updating also waits for the survey check; asking for updates only waits for jobs and the game.
  v.update_enabled = !busy && !checking;
  v.check_updates_enabled = !busy;
  return v;
}

// ---- The dialog's answer ----

DiscPickSlot& DiscPicks() {
  // Never destroyed: a dialog thread may still answer while the program ends.
  static DiscPickSlot* slot = new DiscPickSlot;
  // The static pointer is set once, so every call and every dialog thread reaches the same slot.
  return *slot;
}

// Each dialog gets a fresh number under the lock; an answer stamped with an older number no longer
// matches the page's request and is never taken.
unsigned NewDiscPickRequest(DiscPickSlot& slot) {
  std::lock_guard<std::mutex> lock(slot.mutex);
  return ++slot.request;
}

void StoreDiscPick(DiscPickSlot& slot, unsigned request, const char* const* file_list) {
  // SDL passes null on an error and an empty list on a cancel: the slot then keeps whatever it
  // held.
  if (file_list == nullptr || file_list[0] == nullptr) return;  // an error, or a cancel
  // Only the first file counts; a newer answer overwrites one not yet taken.
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.answered = request;
  slot.path = fs::path(Utf8ToWide(file_list[0]));
}

// The request number travels in the dialog's user_data pointer through uintptr_t, the reverse of
// the cast in DrawSetupPage; the filter index is ignored.
void OnDiscImagePicked(void* user_data, const char* const* file_list, int) {
  StoreDiscPick(DiscPicks(), static_cast<unsigned>(reinterpret_cast<uintptr_t>(user_data)), file_list);
}

bool TakeDiscPick(DiscPickSlot& slot, unsigned request, fs::path& path) {
  std::lock_guard<std::mutex> lock(slot.mutex);
  // Request 0 never matches, and only the answer to this very request is taken.
  if (request == 0 || slot.answered != request) return false;
  // The path is moved out and the answer cleared, so one pick is handed over exactly once.
  path = std::move(slot.path);
  slot.path.clear();
  slot.answered = 0;
  return true;
}

// ---- The page ----

namespace {

ImVec4 Colour(const std::array<float, 4>& c) { return ImVec4(c[0], c[1], c[2], c[3]); }

// Normal falls back to the current style's text colour rather than a colour of the page look.
ImVec4 ColourOf(const PageLook& look, PageColour colour) {
  switch (colour) {
    case PageColour::Dim: return Colour(look.dim);
    case PageColour::Success: return Colour(look.success);
    case PageColour::Warning: return Colour(look.warning);
    case PageColour::Failure: return Colour(look.failure);
    case PageColour::Accent: return Colour(look.accent);
    case PageColour::Normal: break;
  }
  return ImGui::GetStyleColorVec4(ImGuiCol_Text);
}

// The colour push is undone right after, so it touches only this text; TextUnformatted prints a
// '%' in the text as is.
void ColouredText(const ImVec4& colour, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
}

// The text goes in as a "%s" argument, so a '%' in a path or message is printed, not read as a
// format.
void WrappedText(const ImVec4& colour, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

// Translate of a printf-style format filled with one text.
std::string Printf(const char* format, const std::string& value) {
  // The first snprintf only measures; the buffer gets one byte more for the terminator, which the
  // resize then drops. Example: "Version %s" with "1.2" measures 11, fills 12 bytes and returns
  // the 11 characters "Version 1.2".
  const char* translated = Translate(format);
  const int size = std::snprintf(nullptr, 0, translated, value.c_str());
  // A format error (negative size) or an empty result gives back the translated format unfilled.
  if (size <= 0) return translated;
  std::string out(static_cast<size_t>(size) + 1, '\0');
  std::snprintf(out.data(), out.size(), translated, value.c_str());
  out.resize(static_cast<size_t>(size));
  return out;
}

// A button that can be disabled; true when pressed.
bool Button(const char* label, bool enabled, bool small = false) {
  // While disabled, ImGui greys the button and it can't report a press, so callers need no second
  // check.
  ImGui::BeginDisabled(!enabled);
  const bool pressed = small ? ImGui::SmallButton(label) : ImGui::Button(label);
  ImGui::EndDisabled();
  return pressed;
}

}  // namespace

bool Setup::GameNeedsBuilding() {
  // Read under the page's mutex, as the survey thread writes status and folders.
  std::lock_guard<std::mutex> lock(mutex);
  // True only for a source checkout with a valid survey, an existing program folder and a game
  // step not yet done.
  return folders.has_source && status.valid && folders::HasProgram(folders) && status.game_state != StepState::Done;
}

void Setup::DrawStepHeader(int number, const char* title, StepState state, const std::string& note) {
  const float font_size = ImGui::GetFontSize();
  // A gap of 0.3 font heights above each step separates the headers.
  ImGui::Dummy(ImVec2(0, font_size * 0.3f));
  const ImVec4 colour = ColourOf(*look, StateColour(state));
  // A filled circle in the state's colour, centred on the text line.
  const float diameter = font_size * 0.7f;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float line = ImGui::GetTextLineHeight();
  // The circle is centred half a diameter in from the cursor and half a text line down, so it sits
  // on the title's line.
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + diameter / 2, at.y + line / 2), diameter / 2,
                                              ImGui::ColorConvertFloat4ToU32(colour));
  // The dummy reserves the circle's room in the layout, so SameLine places the title after it.
  ImGui::Dummy(ImVec2(diameter, line));
  ImGui::SameLine();
  ImGui::PushFont(look->heading, 0);
  ImGui::Text("%d. %s", number, title);
  ImGui::PopFont();
  ImGui::SameLine();
  ColouredText(colour, StateWord(state));
  if (!note.empty()) {
    // The note is indented by the same 1.4 font heights as the step bodies drawn in DrawSetupPage.
    ImGui::Indent(font_size * 1.4f);
    WrappedText(Colour(look->dim), note);
    ImGui::Unindent(font_size * 1.4f);
  }
}

void Setup::DrawUpdates(bool busy) {
  const std::string version = update::InstalledVersion(folders);
  ColouredText(Colour(look->dim), Printf("Version %s", version.empty() ? "?" : version));
  // Without an updater the copy counts as a developer's: only the version line is drawn.
  if (!updater) {
    ImGui::SameLine(0, 0);
    ColouredText(Colour(look->dim), Translate(" -  a developer copy: update it with git pull"));
    ImGui::Separator();
    return;
  }
  update::Release release;
  bool newer = false;
  std::string error;
  const bool ready = updater->Result(release, newer, error);
  const bool check_running = updater->checking.load();
  // The cases are exclusive and in order: a finished update awaiting a restart, a running check, a
  // newer release, the newest version, then a failed check.
  if (restart_needed.load()) {
    ImGui::SameLine(0, 0);
    ColouredText(Colour(look->success),
                 Printf(" -  updated to %s: restart the launcher to finish", update_release.version));
    ImGui::SameLine();
    if (ImGui::Button(Translate("Restart the launcher"))) {
      Relaunch(launcher_exe, {"--after_update"});
      // Set right after Relaunch without a condition; it is seen only if this process goes on
      // drawing frames.
      planning_error = Translate("Couldn't restart: start the launcher again by hand.");
    }
  } else if (check_running) {
    ImGui::SameLine(0, 0);
    ColouredText(Colour(look->dim), Translate(" -  checking for updates..."));
  } else if (ready && newer) {
    ImGui::SameLine(0, 0);
    const std::string date = release.date.empty() ? std::string() : " (" + release.date + ")";
    const char* format = Translate(" -  %s is available%s%s");
    // The third %s is filled with an empty string; a failed measure leaves an empty line.
    const int size = std::snprintf(nullptr, 0, format, release.version.c_str(), date.c_str(), "");
    std::string line(size > 0 ? static_cast<size_t>(size) + 1 : 1, '\0');
    std::snprintf(line.data(), line.size(), format, release.version.c_str(), date.c_str(), "");
    line.resize(size > 0 ? static_cast<size_t>(size) : 0);
    ColouredText(Colour(look->accent), line);
    ImGui::SameLine();
    // The update also waits for a survey check, not only for jobs and the game.
    const bool enabled = !busy && !checking.load();
    if (Button(Format(Translate("Update to {0}"), {release.version}).c_str(), enabled)) {
      // Through the one gate of every setup job; a refusal shows where the page's other ones do.
      std::string refusal;
      if (StartUpdate(release, refusal)) {
        // Follow is switched on so the job panel shows the update's newest output.
        follow = true;
      } else {
        planning_error = std::move(refusal);
      }
    }
    // AllowWhenDisabled keeps the tooltip showing while the button is greyed out.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", Translate("Downloads the new version and swaps it in: your saves, settings and the "
                                        "game's files stay. Then the launcher restarts and rebuilds what changed."));
    ImGui::SameLine();
    if (ImGui::SmallButton(Translate("Release page"))) SDL_OpenURL(update::TagPageUrl(release.version).c_str());
  } else if (ready) {
    ImGui::SameLine(0, 0);
    ColouredText(Colour(look->success), Translate(" -  the newest version"));
  } else if (!error.empty()) {
    ImGui::SameLine(0, 0);
    ColouredText(Colour(look->dim), " -  " + UpdateErrorText(error));
  }
  // The check button is hidden while a check runs, so a second check can't start on top of it.
  if (!check_running) {
    ImGui::SameLine();
    if (Button(Translate("Check for updates"), !busy, true)) updater->Check();
  }
  // The notes are shown only for a newer release and not once the update waits for a restart.
  if (!restart_needed.load() && ready && newer && !release.notes.empty()) {
    ImGui::PushFont(look->heading, 0);
    ImGui::TextUnformatted(Printf("What's new in %s", release.version).c_str());
    ImGui::PopFont();
    ImGui::TextWrapped("%s", release.notes.c_str());
    ImGui::Separator();
  }
}

void Setup::DrawJobPanel() {
  ImGui::BeginChild("job", ImVec2(0, 0), ImGuiChildFlags_Borders);
  // Polled again here so the panel draws the runner's newest state in this frame.
  runner.Poll(job_view);
  const bool running = job_view.state == task_runner::State::Running;
  ImGui::PushFont(look->heading, 0);
  if (running) {
    ColouredText(Colour(look->accent), job_view.title);
  } else if (job_view.state == task_runner::State::Done) {
    ColouredText(Colour(look->success), Printf("%s: done", job_view.title));
  } else if (job_view.state == task_runner::State::Cancelled) {
    ColouredText(Colour(look->warning), Printf("%s: cancelled", job_view.title));
  } else {
    ColouredText(Colour(look->failure), Printf("%s: failed", job_view.title));
  }
  ImGui::PopFont();
  if (job_view.state == task_runner::State::Failed && !job_view.error.empty())
    WrappedText(Colour(look->failure), job_view.error);

  ImGui::ProgressBar(job_view.progress, ImVec2(-1, 0), ProgressText(job_view.label, job_view.detail).c_str());
  // A finished job waits for OK before its panel goes; a running one offers Cancel only when its
  // current step can be stopped.
  if (!running) {
    if (ImGui::Button(Translate("OK"))) runner.Dismiss();
  } else if (job_view.stoppable) {
    if (ImGui::Button(Translate("Cancel"))) runner.Cancel();
  } else {
    ColouredText(Colour(look->dim), Translate("This step can't be stopped: a few seconds."));
  }
  ImGui::SameLine();
  ColouredText(Colour(look->dim), Printf("Log: %s", folders::DisplayPath(job_view.log)));
  ImGui::SameLine();
  ImGui::Checkbox(Translate("Follow"), &follow);

  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.07f, 0.07f, 0.09f, 1.0f));
  ImGui::BeginChild("output", ImVec2(0, 0), ImGuiChildFlags_Borders, ImGuiWindowFlags_HorizontalScrollbar);
  ImGui::PushFont(look->output, ImGui::GetStyle().FontSizeBase * 0.85f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2));
  const float wheel = ImGui::GetIO().MouseWheel;
  // A wheel turn over the output decides following: only a downward turn while already within 1
  // pixel of the bottom keeps or turns it on; an upward turn, or one higher up, turns it off.
  if (wheel != 0 && ImGui::IsWindowHovered()) follow = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1 && wheel < 0;
  // The clipper draws only the visible lines, so a long log costs only the rows on screen.
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(job_view.lines.size()));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const std::string& line = job_view.lines[static_cast<size_t>(i)];
      const PageColour colour = OutputLineColour(line);
      if (colour == PageColour::Normal) {
        ImGui::TextUnformatted(line.c_str());
      } else {
        ColouredText(ColourOf(*look, colour), line);
      }
    }
  }
  // Placing the scroll at the last drawn item keeps the newest line in view while following.
  if (follow) ImGui::SetScrollHereY(1.0f);
  // The pushes are undone in reverse order and both children closed, so the style stack is
  // balanced for the rest of the window.
  ImGui::PopStyleVar();
  ImGui::PopFont();
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::EndChild();
}

void Setup::DrawSetupPage(const PageLook& page_look, bool game_running) {
  look = &page_look;
  // An installed copy without a source folder gets only this explanation, no steps.
  if (!folders.has_source) {
    ImGui::PushStyleColor(ImGuiCol_Text, Colour(look->dim));
    ImGui::TextWrapped("%s", Translate("Setup builds the game from its source code, so it works from the project's "
                                       "folder (a git clone). This copy is an installed one."));
    ImGui::PopStyleColor();
    return;
  }
  SetupStatus copy;
  fs::path disc;
  {
    fs::path answer;
    // The dialog's answer is taken under the slot's own lock before the page's mutex, so the two
    // locks are never held together.
    const bool answered = TakeDiscPick(DiscPicks(), disc_request, answer);
    std::lock_guard<std::mutex> lock(mutex);
    if (answered) picked_disc = std::move(answer);
    // The survey and the picked disc are copied under the mutex; the rest of the frame draws from
    // these copies.
    copy = status;
    disc = picked_disc;
  }
  runner.Poll(job_view);
  const bool job_running = job_view.state == task_runner::State::Running;
  // Without a pick, the first image the survey found is used for this frame only; it isn't stored
  // as picked_disc.
  if (disc.empty() && !copy.disc_images.empty()) disc = copy.disc_images.front();
  const SetupPageView view = SetupPageViewFor(copy, checking.load(), job_running, game_running, !disc.empty());

  DrawUpdates(job_running || game_running);

  if (view.waiting) {
    ColouredText(Colour(look->dim), Translate("Checking what's there..."));
  } else if (view.all_done) {
    ColouredText(Colour(look->success), Translate("Everything is set up: the game is ready to play."));
  } else {
    ColouredText(Colour(look->warning), Translate("Some steps are left."));
  }
  ImGui::SameLine();
  if (Button(Translate("Check again"), view.check_again_enabled, true)) Refresh();
  if (view.set_up_shown) {
    ImGui::SameLine();
    if (Button(Translate("Set up everything"), view.set_up_enabled)) {
      // As from the manager: an old refusal and a finished job are cleared first.
      std::string ignored;
      // The refusal text is ignored here: a refusal reaches the page through planning_error.
      StartAll(disc, ignored);
    }
    if (view.set_up_tools_hint && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", Translate("Install the missing build tools first (step 1)."));
  }
  if (game_running) ColouredText(Colour(look->warning), Translate("The game is running: building waits until it's closed."));
  if (!planning_error.empty()) WrappedText(Colour(look->warning), planning_error);

  const bool job_exists = job_view.state != task_runner::State::Idle;
  // With a job shown, the steps take 45% of the width and the job panel the rest; 0 means the full
  // width.
  const float width = job_exists ? ImGui::GetContentRegionAvail().x * 0.45f : 0.0f;
  ImGui::BeginChild("steps", ImVec2(width, 0));
  const float indent = ImGui::GetFontSize() * 1.4f;
  // While waiting, every step shows Checking and no note, whatever the old survey said.
  auto state_of = [&](StepState state) { return view.waiting ? StepState::Checking : state; };
  auto note_of = [&](const std::string& note) { return view.waiting ? std::string() : note; };

  // 1. Build tools
  DrawStepHeader(1, Translate("Build tools"), state_of(copy.tools_state),
                 view.waiting ? std::string()
                 : copy.tools_state == StepState::Done ? Translate("everything needed to build is installed")
                                                       : std::string());
  if (view.body[0]) {
    ImGui::Indent(indent);
    if (ImGui::BeginTable("tools", 3)) {
      for (const Tool& tool : copy.tools) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ColouredText(Colour(tool.found ? look->success : look->failure), tool.found ? Translate("found") : Translate("missing"));
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(Translate(tool.name.c_str()));
        ImGui::TableNextColumn();
        std::string detail = tool.detail;
        // The package name is added only for a missing tool that names one.
        if (!tool.found && !tool.package.empty()) detail += Translate("  -  package: ") + std::string(Translate(tool.package.c_str()));
        ColouredText(Colour(look->dim), detail);
      }
      ImGui::EndTable();
    }
    if (copy.tools_state != StepState::Done)
      WrappedText(Colour(look->dim), Printf("Install the missing ones with your package manager (the package names "
                                            "above are %s's), then press Check again.",
                                            copy.system));
    ImGui::Unindent(indent);
  }

  // 2. Source parts
  DrawStepHeader(2, Translate("Source parts"), state_of(copy.source_state), note_of(copy.source_note));
  if (view.body[1]) {
    ImGui::Indent(indent);
    if (Button(Translate("Download them"), view.source_enabled)) StartJob(Translate("Source parts"), ListedBy([this] { return SourceJob(); }));
    ImGui::Unindent(indent);
  }

  // 3. Your disc
  DrawStepHeader(3, Translate("Your disc"), state_of(copy.disc_state), note_of(copy.disc_note));
  if (view.body[2]) {
    ImGui::Indent(indent);
    if (!disc.empty()) ColouredText(Colour(look->dim), Printf("Disc image: %s", folders::DisplayPath(disc)));
    if (Button(Translate("Pick the disc image..."), view.pick_enabled)) {
      // The filter and the default folder live as long as the program: the dialog reads them
      // on its own thread, possibly after this page is gone.
      static const std::string filter_name = Translate("Xbox 360 disc image");
      static const SDL_DialogFileFilter filter = {filter_name.c_str(), "iso"};
      static std::string default_folder;
      default_folder = folders::DisplayPath(folders.root);
      // A new request number is taken before the dialog opens, so only this dialog's answer is
      // picked up later.
      disc_request = NewDiscPickRequest(DiscPicks());
      SDL_ShowOpenFileDialog(OnDiscImagePicked, reinterpret_cast<void*>(static_cast<uintptr_t>(disc_request)),
                             SDL_GetMouseFocus(), &filter, 1, default_folder.c_str(), false);
    }
    ImGui::SameLine();
    if (Button(Translate("Extract it"), view.extract_enabled)) {
      StartJob(Translate("Disc"), [this, &disc](std::vector<task_runner::Command>& commands, std::string& message) {
        return DiscJob(disc, commands, message);
      });
    }
    WrappedText(Colour(look->dim), Translate("Your own dump of the disc (a full one is 7.8 GB); the game's files (6 "
                                             "GB) go into game/."));
    ImGui::Unindent(indent);
  }

  // 4. Vantrel SDK
  DrawStepHeader(4, Translate("Vantrel SDK"), state_of(copy.sdk_state), note_of(copy.sdk_note));
  if (view.body[3]) {
    ImGui::Indent(indent);
    if (Button(Translate(view.sdk_label), view.sdk_enabled)) {
      StartJob(Translate("Vantrel SDK"), [this](std::vector<task_runner::Command>& commands, std::string& message) {
        return SdkJob(commands, message);
      });
    }
    WrappedText(Colour(look->dim), Translate("A few minutes."));
    ImGui::Unindent(indent);
  }

  // 5. The game
  DrawStepHeader(5, Translate("The game"), state_of(copy.game_state), note_of(copy.game_note));
  if (view.body[4]) {
    ImGui::Indent(indent);
    if (Button(Translate(view.game_label), view.game_enabled)) StartJob(Translate("The game"), ListedBy([this] { return GameJob(); }));
    // The text shows the page's own job estimate from free memory now, the same per-2.5 GB rule
    // the header states for the game build.
    const int jobs = CompileJobs(CpuCount(), FreeRamGB());
    const char* format = Translate("%d compile jobs at a time (from the RAM free now: close big programs first for "
                                   "a faster build). The first build takes a while; later ones only redo what "
                                   "changed.");
    char text[1024];
    // snprintf cuts a translation longer than 1023 bytes to fit the fixed buffer.
    std::snprintf(text, sizeof(text), format, jobs);
    WrappedText(Colour(look->dim), text);
    ImGui::Unindent(indent);
  }
  ImGui::EndChild();

  // The job panel is drawn beside the steps column, on the same line.
  if (job_exists) {
    ImGui::SameLine();
    DrawJobPanel();
  }
}

}  // namespace setup
