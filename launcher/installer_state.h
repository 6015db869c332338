// What the installer window decides, kept apart from its drawing so that it can be checked
// without a window: the window's size, the screenshot moment, the default language, the
// hand-off of the native file dialogs' answers, the registration thread and its message, and
// the problem report's addresses; and when the frame loop draws.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "folders.h"
#include "install.h"

// ---- Window ----

// The window's sizes in pixels for a display's content scale.
struct WindowSize {
  float scale = 1;  // the content scale, raised to 1
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};
WindowSize WindowSizeFor(float content_scale);

// Whether the frame just drawn is the one to save: at least three frames were drawn before
// it and the threshold has passed since the loop started.
bool ScreenshotDue(int64_t frames_drawn, int64_t elapsed_ns, int64_t threshold_ns);

// What a page shows, as a list of numbers (revision counters, states, flags, digests of texts):
// two that compare equal show the same.
class ViewMarks {
 public:
  ViewMarks& Add(uint64_t value) {
    values_.push_back(value);
    return *this;
  }
  ViewMarks& Add(std::string_view text);
  bool operator==(const ViewMarks&) const = default;

 private:
  std::vector<uint64_t> values_;
};

// Whether the frame loop draws on a turn. A turn draws when it took an event, when what the
// page shows differs from what the last frame showed, and on every turn while something on the
// page moves on its own; after each of these the next kSettleFrames turns draw as well,
// because the interface settles over a few frames (a new window, popup or table shows from its
// second frame on). Every other turn keeps the last picture and costs no drawing.
class FrameGate {
 public:
  static constexpr int kSettleFrames = 2;
  // events: the turn took at least one event; marks: what the page shows now; moving:
  // something on it moves, or is retried, on its own.
  bool NeedsFrame(bool events, const ViewMarks& marks, bool moving);
  // After the frame was drawn, with what the page shows then: a frame that changed it (a
  // button pressed, a result taken while it was built) is followed by more frames.
  void Drawn(const ViewMarks& marks);

 private:
  ViewMarks shown_;    // after the last drawn frame
  ViewMarks drawing_;  // when the frame being drawn began
  int pending_ = 1 + kSettleFrames;  // the first frames
};

// The interface language when none is set: "pt_BR" for a Portuguese Windows interface
// language (any region), else "" (English).
std::string DefaultLanguageFor(uint16_t ui_language);

// The installer window's three modes.
enum class WindowMode : int { Wizard = 0, Manager = 1, Uninstall = 2 };
// The first that applies: the uninstall page for a known install with "--uninstall", the
// manager for an installed layout, else the wizard.
WindowMode ChooseWindowMode(const folders::Folders& managed, bool uninstall);

// ---- File dialogs ----

// What a native file dialog asks for.
enum DialogKind : int { kDialogNone = 0, kDialogDiscImage = 1, kDialogInstallFolder = 2, kDialogOlderFolder = 3 };

// Where a dialog leaves its answer until the window takes it. The last answer wins.
struct FileDialogResult {
  std::mutex mutex;
  std::string path;  // UTF-8, as the dialog gives it
  int kind = kDialogNone;
};
// The process's one slot; it lives until the process ends.
FileDialogResult& DialogAnswers();

// The dialog callback (SDL's file-dialog callback): user_data carries the DialogKind; a list
// that is absent (an error) or empty (a cancel) changes nothing; else the first path is kept.
void OnFileDialogResult(void* user_data, const char* const* file_list, int filter);
// The same into a given slot.
void StoreDialogAnswer(FileDialogResult& slot, int kind, const char* const* file_list);

// The window's fields a dialog answer goes to.
struct DialogTargets {
  std::string& iso_path;
  std::string& folder_text;
  std::string& older_folder;
  std::string& error;
};
// Takes a waiting answer into its field and clears error; true when there was one.
bool TakeDialogAnswer(FileDialogResult& slot, const DialogTargets& targets);

// ---- Registration ----

// The record the Apps-list entry and the shortcuts are written from.
InstallRegistration RegistrationFor(const folders::Folders& folders, const std::string& version);
// What the done page shows: the Apps-list entry's problem, else the shortcuts' (maybe none).
std::string RegistrationMessage(const std::string& entry_message, const std::string& shortcuts_message);
// Writes the Apps-list entry and then the shortcuts, both always; the message as above.
std::string RegisterInstall(const InstallRegistration& registration, bool desktop);

// The registration's thread: registering is set while it runs; message holds its result once
// registering is clear and the thread was joined.
struct RegistrationThread {
  std::atomic<bool> registering{false};
  std::thread thread;
  std::string message;

  // Waits for an earlier run, then sets registering and runs work on a new thread.
  void Start(std::function<std::string()> work);
  // Waits for a run that is still going.
  void Join();
  ~RegistrationThread() { Join(); }
};

// ---- Problem report ----

// Percent-encoding of every byte but the unreserved ASCII letters, digits and "-._~".
std::string UrlEncode(const std::string& text);
// The longest start of text of at most max_bytes that ends at a whole UTF-8 character.
std::string CutUtf8(const std::string& text, size_t max_bytes);
// The new-issue form's address for a failure: title, text, version ("installer" when empty)
// and system, each encoded.
std::string ReportUrl(const std::string& form_url, const std::string& failure, const std::string& version);
// The "file:///" address of a folder, with the characters a file address can't hold as they
// are (controls, space, "%", "#", "?") percent-encoded.
std::string FolderUrl(const std::filesystem::path& folder);
