// The installer window's state, its lifetime and its pages.
#include "installer.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "environment.h"
#include "installer_report.h"
#include "installer_uninstall.h"
#include "install.h"
#include "probes.h"
#include "setup.h"
#include "task_runner.h"
#include "translation.h"
#include "update.h"

namespace fs = std::filesystem;

namespace {

// Row context of the path rows: worked out once per frame by the page.
struct PathRowContext {
  float browse_width = 0;
  std::string* error = nullptr;  // cleared when the user edits a row
  SDL_Window* parent = nullptr;  // the dialogs' parent window
};

PathRowContext MakePathRowContext(std::string& error) {
  PathRowContext row;
  row.browse_width = ImGui::CalcTextSize(Translate("Browse...")).x + ImGui::GetStyle().FramePadding.x * 2;
  row.error = &error;
  row.parent = SDL_GetMouseFocus();
  return row;
}

// One labelled path field with a "Browse..." button whose dialog answers through the window's
// dialog slot.
void DrawPathRow(const PathRowContext& row, const char* label, std::string& value, DialogKind kind, bool folder) {
  static const SDL_DialogFileFilter kDiscFilter[] = {{"Xbox 360 disc image (*.iso)", "iso"}};
  ImGui::TextUnformatted(label);
  ImGui::SetNextItemWidth(-(row.browse_width + ImGui::GetStyle().ItemSpacing.x));
  char buffer[1024];
  const size_t length = std::min(value.size(), sizeof(buffer) - 1);
  value.copy(buffer, length);
  buffer[length] = '\0';
  ImGui::PushID(kind);
  if (ImGui::InputText("##path", buffer, sizeof(buffer))) {
    value = buffer;
    row.error->clear();
  }
  ImGui::SameLine();
  if (ImGui::Button(Translate("Browse..."))) {
    void* user_data = reinterpret_cast<void*>(static_cast<intptr_t>(kind));
    if (folder) {
      SDL_ShowOpenFolderDialog(OnFileDialogResult, user_data, row.parent, value.empty() ? nullptr : value.c_str(),
                               false);
    } else {
      SDL_ShowOpenFileDialog(OnFileDialogResult, user_data, row.parent, kDiscFilter, 1, nullptr, false);
    }
  }
  ImGui::PopID();
}

// The installer window's state. Fields in declaration order; destruction runs in reverse.
class App {
 public:
  App() = default;
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void Update();
  void Draw();
  // Registers the install in folders with Windows on the registration thread (the install's
  // last phase, and the manager after a build).
  [[maybe_unused]] void StartRegistration();

  WindowMode mode = WindowMode::Wizard;
  InterfaceFonts fonts;
  std::string update_feed;
  bool show_details = false;
  int wizard_step = 0;
  std::string iso_path;
  std::string folder_text = folders::DisplayPath(DefaultInstallRoot());
  bool desktop_shortcut = true;
  bool copy_older = false;
  std::string older_folder;
  std::string error;
  bool winget_missing = false;
  fs::path game_folder;
  bool existing_game = false;
  fs::path existing_game_folder;
  std::string seen_folder_text;
  bool registry_looked_up = false;
  fs::path registered_folder;
  std::string registered_version;
  bool quit = false;
  bool keep_awake = false;
  std::mutex tools_mutex;
  setup::SetupStatus tools_status;
  std::atomic<bool> tools_checking{false};
  std::thread tools_thread;
  task_runner::Runner tools_runner;
  task_runner::Status tools_job;
  int install_phase = 0;
  std::unique_ptr<update::Updater> updater;  // the release check of a fresh install
  task_runner::Runner files_runner;
  task_runner::Status files_job;
  std::string install_error;
  RegistrationThread registration;  // registering, the thread and its message
  folders::Folders folders;
  std::unique_ptr<setup::Setup> setup;  // the setup engine of folders
  bool build_started = false;
  std::string manager_message;
  bool keep_user = true;
  std::atomic<int> uninstall_state{0};
  std::atomic<uint64_t> removed_files{0};
  std::string uninstall_problems;
  std::thread uninstall_thread;

 private:
  void DrawHeader();
  void DrawWizardStart();
  // The uninstall page (mode 2) and its thread's start.
  void DrawUninstall();
  void StartUninstall();

  UninstallBlocker uninstall_blocker;  // the game or a program of the install still runs
};

// Ends the frame loop as closing the window does.
void PushQuit() {
  SDL_Event event{};
  event.type = SDL_EVENT_QUIT;
  SDL_PushEvent(&event);
}

App::~App() {
  // The threads end on their own; each is waited for, none is cancelled.
  if (tools_thread.joinable()) tools_thread.join();
  registration.Join();
  if (uninstall_thread.joinable()) uninstall_thread.join();
}

void App::Update() {
  TakeDialogAnswer(DialogAnswers(), DialogTargets{iso_path, folder_text, older_folder, error});
}

void App::StartRegistration() {
  install_phase = 3;
  const InstallRegistration record = RegistrationFor(folders, update::InstalledVersion(folders));
  const bool desktop = desktop_shortcut;
  registration.Start([record, desktop] { return RegisterInstall(record, desktop); });
}

void App::DrawHeader() {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  ImGui::PushFont(fonts.bold, style.FontSizeBase * 1.9f);
  ImGui::TextUnformatted("Tolvarin");
  ImGui::PopFont();

  const float scale = style.FontScaleDpi;
  ImGui::SameLine(right - 190 * scale);
  ImGui::SetNextItemWidth(190 * scale);
  const std::string& language = Language();
  const char* preview = language == "pt_BR" ? "Português (Brasil)" : "English";
  if (ImGui::BeginCombo("##language", preview)) {
    if (ImGui::Selectable("English", language.empty())) SetLanguage("");
    if (ImGui::Selectable("Português (Brasil)", language == "pt_BR")) SetLanguage("pt_BR");
    ImGui::EndCombo();
  }

  // Wrapped, so that a wide fallback font or a long translation never runs off the window.
  ImGui::PushStyleColor(ImGuiCol_Text, style.Colors[ImGuiCol_TextDisabled]);
  ImGui::TextWrapped("%s  -  %s", Translate("An unofficial PC port of Quorrin, built from your own disc"),
                     Format(Translate("version {0}"), {kLauncherVersion}).c_str());
  ImGui::PopStyleColor();
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
}

void App::DrawWizardStart() {
  ImGui::PushFont(fonts.bold, 0);
  ImGui::TextUnformatted(Translate("1. Your disc and where the game goes"));
  ImGui::PopFont();
  DimText(Translate("The game is built on this PC from your own copy of the disc: no game files come with this "
                    "program. The first build takes a while (often 20-60 minutes) and needs about 15 GB of free "
                    "space."));
  ImGui::Spacing();

  const PathRowContext row = MakePathRowContext(error);
  DrawPathRow(row, Translate("Disc image (.iso) of Quorrin, Xbox 360"), iso_path, kDialogDiscImage, false);
  ImGui::Spacing();
  DrawPathRow(row, Translate("Install into this folder"), folder_text, kDialogInstallFolder, true);

  if (folder_text != seen_folder_text) {
    seen_folder_text = folder_text;
    existing_game_folder = FindGameFolder(fs::path(Utf8ToWide(folder_text)));
  }
  existing_game = !existing_game_folder.empty();
  game_folder = existing_game ? existing_game_folder : fs::path(Utf8ToWide(folder_text)) / "Quorrin";
  const std::string game_text = folders::DisplayPath(game_folder);
  if (existing_game) {
    ImGui::PushStyleColor(ImGuiCol_Text, kSuccessGreen);
    ImGui::TextWrapped(Translate("A game that was set up before is in %s: it is used as it is, nothing is built "
                                 "again."),
                       game_text.c_str());
    ImGui::PopStyleColor();
  } else {
    ImGui::TextDisabled(Translate("The game goes into %s"), game_text.c_str());
  }

  ImGui::Spacing();
  ImGui::Checkbox(Translate("A shortcut on the desktop"), &desktop_shortcut);
  ImGui::Checkbox(Translate("Copy saves and settings from an older version"), &copy_older);
  if (copy_older) {
    ImGui::Indent();
    DimText(Translate("Pick the older version's folder (the one with \"Tolvarin\" and the user folder in it). Its "
                      "files are copied, never moved."));
    DrawPathRow(row, Translate("Older version"), older_folder, kDialogOlderFolder, true);
    ImGui::Unindent();
  }

  ImGui::Spacing();
  if (!error.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, kErrorRed);
    ImGui::TextWrapped("%s", error.c_str());
    ImGui::PopStyleColor();
  }
  AccentButton(Translate("Next"), ImVec2(160 * ImGui::GetStyle().FontScaleDpi, 0));
}

void App::Draw() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::Begin("installer", nullptr, flags);
  DrawHeader();
  if (mode == WindowMode::Wizard && wizard_step == 0) DrawWizardStart();
  if (mode == WindowMode::Uninstall) DrawUninstall();
  ImGui::End();
}

// ---- Uninstall page ----

void App::StartUninstall() {
  uninstall_state.exchange(kUninstallRemoving);
  if (uninstall_thread.joinable()) uninstall_thread.join();
  uninstall_thread = std::thread([this] {
    RunUninstall(folders.root, keep_user, removed_files, uninstall_problems, uninstall_state);
  });
}

void App::DrawUninstall() {
  ImGui::PushFont(fonts.bold, 0);
  ImGui::TextUnformatted(Translate("Uninstall Quorrin"));
  ImGui::PopFont();
  ImGui::TextDisabled("%s", folders::DisplayPath(folders.root).c_str());
  ImGui::Spacing();
  const std::string user = folders::DisplayPath(folders.root / "user");
  switch (UninstallViewFor(uninstall_state.load())) {
    case UninstallView::Ask: {
      DimText(Translate("This removes the game, its build, the disc's extracted files and the shortcuts. Your disc "
                        "image (.iso) and the build tools (Visual Studio, LLVM and the rest) stay."));
      ImGui::Spacing();
      ImGui::Checkbox(Translate("Keep my saves, settings and logs"), &keep_user);
      ImGui::TextDisabled(keep_user ? Translate("They stay in %s") : Translate("%s goes too"), user.c_str());
      ImGui::Spacing();
      // The launcher that handed the uninstall over ends a moment later; until it has, its
      // files are in use and the removal would stop half-way.
      const UninstallBlock block = uninstall_blocker.Check(folders.root);
      if (block != UninstallBlock::None) {
        ImGui::PushStyleColor(ImGuiCol_Text, kWarningAmber);
        ImGui::TextWrapped("%s", block == UninstallBlock::GameRunning
                                     ? Translate("The game is running: close it first.")
                                     : Translate("Waiting for the programs running from the install to close..."));
        ImGui::PopStyleColor();
      }
      ImGui::BeginDisabled(block != UninstallBlock::None);
      if (AccentButton(Translate("Uninstall"))) StartUninstall();
      ImGui::EndDisabled();
      ImGui::SameLine();
      if (ImGui::Button(Translate("Cancel"))) PushQuit();
      break;
    }
    case UninstallView::Removing:
      ImGui::Text(Translate("Removing... %llu files"), static_cast<unsigned long long>(removed_files.load()));
      break;
    case UninstallView::Finished: {
      if (uninstall_thread.joinable()) uninstall_thread.join();
      const bool clean = uninstall_state.load() == kUninstallDone;
      ImGui::PushStyleColor(ImGuiCol_Text, clean ? kSuccessGreen : kWarningAmber);
      ImGui::TextUnformatted(clean ? Translate("Uninstalled.") : Translate("Uninstalled, with problems:"));
      ImGui::PopStyleColor();
      if (!uninstall_problems.empty()) ImGui::TextWrapped("%s", uninstall_problems.c_str());
      if (keep_user) {
        const std::string where = Format(Translate("Your saves, settings and logs are still in {0}. Installing into "
                                                   "the same place again picks them up."),
                                         {user});
        DimText(where.c_str());
      }
      ImGui::Spacing();
      if (ImGui::Button(Translate("Close"))) PushQuit();
      break;
    }
  }
}

}  // namespace

struct Installer::State {
  App app;
};

Installer::Installer() : state_(std::make_unique<State>()) {}
Installer::~Installer() = default;

void Installer::Begin(const InstallerStart& start) {
  App& app = state_->app;
  app.fonts = start.fonts;
  app.update_feed = start.update_feed;
  if (!start.iso.empty()) app.iso_path = start.iso;
  app.mode = start.mode;
  if (start.mode != WindowMode::Wizard) app.folders = start.folders;
  if (start.mode == WindowMode::Manager) {
    app.setup = std::make_unique<setup::Setup>(start.folders, start.update_feed, start.folders.root / "Tolvarin.exe",
                                               start.after_update);
    app.build_started = start.after_update;
    app.desktop_shortcut = false;
  }
}

void Installer::Update() { state_->app.Update(); }
void Installer::Draw() { state_->app.Draw(); }
bool Installer::QuitRequested() const { return state_->app.quit; }
WindowMode Installer::Mode() const { return state_->app.mode; }
