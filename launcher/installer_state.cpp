// The installer window's decisions, without drawing.
#include "installer_state.h"

#include <algorithm>
#include <cstdio>
#include <functional>

WindowSize WindowSizeFor(float content_scale) {
  WindowSize size;
  // The scale is raised to 1 first, so a display below 1 keeps the base 860 by 620 window; at 1.5
  // the window is 1290 by 930 with a minimum of 960 by 720.
  size.scale = std::max(content_scale, 1.0f);
  size.width = static_cast<int>(860 * size.scale);
  size.height = static_cast<int>(620 * size.scale);
  size.min_width = static_cast<int>(640 * size.scale);
  size.min_height = static_cast<int>(480 * size.scale);
  return size;
}

bool ScreenshotDue(int64_t frames_drawn, int64_t elapsed_ns, int64_t threshold_ns) {
  // Both conditions must hold: a threshold that passes after only two frames still waits for the
  // third.
  return frames_drawn >= 3 && elapsed_ns >= threshold_ns;
}

ViewMarks& ViewMarks::Add(std::string_view text) {
  // The length goes in before the digest, so two texts whose hashes collide but whose lengths
  // differ still make the marks unequal.
  values_.push_back(text.size());
  return Add(std::hash<std::string_view>{}(text));
}

bool FrameGate::NeedsFrame(bool events, const ViewMarks& marks, bool moving) {
  // Any trigger restarts the count at 1 + kSettleFrames, which is 3: this turn and two settle
  // turns. drawing_ keeps the marks from the frame's start so that Drawn can tell whether the
  // frame itself changed the page.
  if (events || moving || marks != shown_) pending_ = 1 + kSettleFrames;
  drawing_ = marks;
  return pending_ > 0;
}

void FrameGate::Drawn(const ViewMarks& marks) {
  // When the frame left the page as it began, the count drops by one but not below 0, so it goes
  // 3, 2, 1, 0 and then turns stop drawing. A frame that changed the page restarts the count at 3.
  pending_ = marks == drawing_ ? std::max(pending_ - 1, 0) : 1 + kSettleFrames;
  shown_ = marks;
}

std::string DefaultLanguageFor(uint16_t ui_language) {
  constexpr uint16_t kPortuguese = 0x16;  // the primary language, the low 10 bits
  // Masking to the low 10 bits drops the sublanguage, so every regional Portuguese variant gives
  // "pt_BR".
  return (ui_language & 0x3FF) == kPortuguese ? "pt_BR" : "";
}

WindowMode ChooseWindowMode(const folders::Folders& managed, bool uninstall) {
  // An empty root means there is no known install, so "--uninstall" is ignored and the wizard
  // shows.
  if (managed.root.empty()) return WindowMode::Wizard;
  if (uninstall) return WindowMode::Uninstall;
  return managed.installed ? WindowMode::Manager : WindowMode::Wizard;
}

// ---- File dialogs ----

FileDialogResult& DialogAnswers() {
  // A function-local static is built on first use, and C++ makes that initialisation thread-safe;
  // the dialog callback and the window reach the same slot through it.
  static FileDialogResult slot;
  return slot;
}

void StoreDialogAnswer(FileDialogResult& slot, int kind, const char* const* file_list) {
  // A cancel or error keeps any earlier answer that is still waiting.
  if (file_list == nullptr || file_list[0] == nullptr) return;
  // The mutex keeps path and kind in step for TakeDialogAnswer, which reads both under the same
  // lock.
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.path = file_list[0];
  slot.kind = kind;
}

void OnFileDialogResult(void* user_data, const char* const* file_list, int) {
  // The kind travels as an integer cast into the pointer and comes back out through intptr_t.
  StoreDialogAnswer(DialogAnswers(), static_cast<int>(reinterpret_cast<intptr_t>(user_data)), file_list);
}

bool TakeDialogAnswer(FileDialogResult& slot, const DialogTargets& targets) {
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (slot.kind == kDialogNone) return false;
  switch (slot.kind) {
    case kDialogDiscImage: targets.iso_path = slot.path; break;
    case kDialogInstallFolder: targets.folder_text = slot.path; break;
    case kDialogOlderFolder: targets.older_folder = slot.path; break;
    // An unknown kind fills no field, but it is still consumed and still clears the error.
    default: break;
  }
  targets.error.clear();
  // The kind is reset so that one answer is taken only once.
  slot.kind = kDialogNone;
  return true;
}

// ---- Registration ----

InstallRegistration RegistrationFor(const folders::Folders& folders, const std::string& version) {
  InstallRegistration registration;
  registration.folder = folders.root;
  registration.launcher = folders.root / "Tolvarin.exe";
  registration.game_exe = folders.program;
  registration.version = version;
  return registration;
}

std::string RegistrationMessage(const std::string& entry_message, const std::string& shortcuts_message) {
  // The entry's problem wins; the shortcuts' message shows only when the entry had none.
  return entry_message.empty() ? shortcuts_message : entry_message;
}

std::string RegisterInstall(const InstallRegistration& registration, bool desktop) {
  std::string entry_message;
  std::string shortcuts_message;
  // The shortcuts are written even when the entry failed.
  RegisterUninstallEntry(registration, entry_message);
  WriteShortcuts(registration, desktop, shortcuts_message);
  return RegistrationMessage(entry_message, shortcuts_message);
}

void RegistrationThread::Start(std::function<std::string()> work) {
  // An earlier run ends first: its end clears the flag, which must then stay set for this one.
  Join();
  // The flag is set on the caller's thread before the new thread exists, so the window's next turn
  // already sees the registration running.
  registering.exchange(true);
  thread = std::thread([this, work = std::move(work)] {
    message = work();
    registering.exchange(false);
  });
}

void RegistrationThread::Join() {
  // A thread that was never started or is already joined is not joinable, so Join can be called
  // again, or by the destructor, without effect.
  if (thread.joinable()) thread.join();
}

// ---- Problem report ----

namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void AppendEscape(std::string& out, unsigned char c) {
  char escape[4];
  // "%%%02X" writes a percent sign and two uppercase hex digits, for example a space as "%20"; the
  // 4-byte buffer holds those three characters plus the terminator.
  std::snprintf(escape, sizeof(escape), "%%%02X", c);
  out += escape;
}

}  // namespace

std::string UrlEncode(const std::string& text) {
  std::string out;
  // The worst case is every byte escaped to three characters.
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      AppendEscape(out, c);
    }
  }
  return out;
}

std::string CutUtf8(const std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  // Back to the first byte of the character that the cut would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string ReportUrl(const std::string& form_url, const std::string& failure, const std::string& version) {
  std::string url = form_url;
  // Only the title is cut to 120 bytes; the full failure goes into "what".
  url += "?template=bug_report.yml&title=" + UrlEncode("Installer: " + CutUtf8(failure, 120));
  url += "&what=" + UrlEncode("The Windows installer stopped:\n\n" + failure);
  url += "&version=" + UrlEncode(version.empty() ? "installer" : version);
  url += "&system=" + UrlEncode("Windows");
  return url;
}

std::string FolderUrl(const std::filesystem::path& folder) {
  std::string url = "file:///";
  for (char ch : folders::DisplayPath(folder)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      url += '/';
    } else if (c <= 0x20 || c == 0x7F || c == '%' || c == '#' || c == '?') {
      AppendEscape(url, c);
    } else {
      url += ch;
    }
  }
  return url;
}
