// The installer window's state, its lifetime and threads, and what its pages' buttons start;
// the pages are drawn in files of their own (installer_*_page*.cpp).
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
#include "installer_files.h"
#include "installer_flow.h"
#include "installer_manager.h"
#include "installer_manager_page.h"
#include "installer_page.h"
#include "installer_report.h"
#include "installer_uninstall.h"
#include "installer_uninstall_page.h"
#include "installer_rules.h"
#include "installer_wizard_pages.h"
#include "install.h"
#include "job_logs.h"
#include "probes.h"
#include "run_capture.h"
#include "settings.h"
#include "setup.h"
#include "setup_tools.h"
#include "task_runner.h"
#include "translation.h"
#include "update.h"

namespace fs = std::filesystem;

namespace {

// The open-file dialog for the disc image; its answer lands in the window's dialog slot.
void OpenDiscImageDialog(SDL_Window* parent) {
  static const SDL_DialogFileFilter kDiscFilter[] = {{"Xbox 360 disc image (*.iso)", "iso"}};
  SDL_ShowOpenFileDialog(OnFileDialogResult, reinterpret_cast<void*>(static_cast<intptr_t>(kDialogDiscImage)), parent,
                         kDiscFilter, 1, nullptr, false);
}

// The installer window's state. Fields in declaration order; destruction runs in reverse.
class App {
 public:
  // check: what the build-tools check runs (empty: the real check).
  explicit App(ToolsCheck::CheckFunction check = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void Update();
  void Draw();
  // What the page shows as it stands (see FrameGate); reads only what Update or Draw last took.
  ViewMarks Marks() const;
  // Something on the page is retried on every frame: the restart after an update.
  bool Moving() const;
  // Registers the install in folders with Windows on the registration thread (the install's
  // last phase, and the manager after a build).
  void StartRegistration();
  // "Next: install" and "Try again" without a setup.
  void StartInstall();
  // The build-tools check (page 2's table).
  void StartToolsCheck() { tools.Start(); }
  // Runs the tools install's commands; its end asks for a new check.
  void StartToolsInstall(std::vector<task_runner::Command> commands, const fs::path& log);
  // The wizard's choices as they stand.
  InstallChoices Choices() const;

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
  bool unfinished_install = false;  // the game folder holds an install that stopped before its end
  fs::path existing_game_folder;
  std::string seen_folder_text;
  bool registry_looked_up = false;
  fs::path registered_folder;
  std::string registered_version;
  bool quit = false;
  // The build-tools check: its lock, result, flag and thread. Closed before the runner below
  // ends its job, whose completion asks for a new check.
  ToolsCheck tools;
  task_runner::Runner tools_runner;
  task_runner::Status tools_job;
  RegistrationThread registration;  // registering, the thread and its message
  // The install's phase, release check, files job and error, the game folder's layout
  // (folders) with its setup engine (setup), build_started and keep_awake.
  InstallFlow install;
  std::string manager_message;
  // The refusal of "Set up everything" going on by itself (after an update, or between its
  // jobs) that the manager's message last took, so that each refusal is shown once.
  std::string refusal_shown;
  bool keep_user = true;
  std::atomic<int> uninstall_state{0};
  std::atomic<uint64_t> removed_files{0};
  std::string uninstall_problems;
  std::thread uninstall_thread;
  // The game runs (manager and uninstall page): asked at most once a second, in Update, and
  // the same answer for the whole turn.
  GameRunningCheck game_check;
  bool game_running = false;
  UninstallBlock uninstall_block = UninstallBlock::None;  // the uninstall page's, from Update
  ReadOnChange installed_version;  // the version the page shows, read when the install may have changed

 private:
  void DrawHeader();
  // The wizard's pages: each fills its page's record, draws it and does what its buttons ask.
  // Page 1 looks the other install up once, and examines the folder the rows name between its
  // two parts.
  void DrawWizardStart();
  void LookUpOtherInstall();
  void ExamineChosenFolder();
  // Opens the file dialog of a row's "Browse..." (other actions: nothing).
  void Browse(WizardAction action);
  void DrawToolsPage();
  void InstallMissingTools(const setup::SetupStatus& copy);
  // The installing page and its failure.
  void DrawInstalling();
  void DrawDone();
  // The manager page (mode 1): the page's record, the registration after a build, the restart
  // after an update, then the update box and the body, each part's button done before the next.
  void DrawManager();
  // The installed version of the managed install, read again once a survey has ended.
  const std::string& InstalledVersionShown();
  // A build that ended with every part done registers the install again; a registration that
  // ended says "Ready to play.".
  void RegisterAfterBuild(const ManagerPage& page);
  // What a manager button asks for; release: the update box's (the update and its page).
  void DoManagerAction(ManagerAction action, const update::Release& release);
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

App::App(ToolsCheck::CheckFunction check) : tools(std::move(check)) {
  install.hooks.start_registration = [this](const folders::Folders&) { StartRegistration(); };
  install.hooks.registering = [this] { return registration.registering.load(); };
  install.hooks.join_registration = [this] { registration.Join(); };
}

App::~App() {
  // No check starts any more: the tools install that may still run ends with the runner's
  // destruction, after this.
  tools.Close();
  // The threads end on their own; each is waited for, none is cancelled.
  registration.Join();
  if (uninstall_thread.joinable()) uninstall_thread.join();
}

void App::Update() {
  TakeDialogAnswer(DialogAnswers(), DialogTargets{iso_path, folder_text, older_folder, error});
  if (mode != WindowMode::Wizard) game_running = game_check.Answer();
  if (mode == WindowMode::Wizard && wizard_step == 1) tools_runner.Poll(tools_job);
  if (mode == WindowMode::Wizard && wizard_step == 2) {
    install.Update();
    if (install.install_phase == kPhaseDone) wizard_step = 3;
  }
  if (mode == WindowMode::Manager && install.setup) {
    install.setup->ContinueSetup(game_running);
    // A build that goes on by itself and is refused (another Tolvarin at work in the folder, a
    // link on the way) says why, as a build the user asked for does.
    if (install.setup->planning_error != refusal_shown) {
      refusal_shown = install.setup->planning_error;
      if (!refusal_shown.empty()) manager_message = refusal_shown;
    }
    install.setup->JobView();  // the job's progress, taken on every turn
  }
  if (mode == WindowMode::Uninstall && uninstall_state.load() == kUninstallNotStarted) {
    // The launcher that handed the uninstall over ends a moment later; until it has, its
    // files are in use and the removal would stop half-way.
    uninstall_block = uninstall_blocker.Check(install.folders.root, game_running);
  }
}

ViewMarks App::Marks() const {
  ViewMarks marks;
  marks.Add(static_cast<uint64_t>(mode)).Add(wizard_step).Add(install.install_phase).Add(Language());
  marks.Add(error).Add(iso_path).Add(folder_text).Add(older_folder).Add(manager_message).Add(install.install_error);
  marks.Add(registration.registering.load()).Add(game_running).Add(static_cast<uint64_t>(uninstall_block));
  marks.Add(uninstall_state.load()).Add(removed_files.load());
  marks.Add(tools.Checking()).Add(tools.Revision());
  for (const task_runner::Status* job : {&tools_job, &install.files_job}) marks.Add(job->job).Add(job->revision);
  if (install.updater) marks.Add(install.updater->checking.load()).Add(install.updater->outcomes.load());
  if (const setup::Setup* setup = install.setup.get()) {
    marks.Add(setup->checking.load()).Add(setup->survey_revision.load()).Add(setup->continue_setup.load());
    marks.Add(setup->restart_needed.load()).Add(setup->LastJobView().job).Add(setup->LastJobView().revision);
    if (setup->updater) marks.Add(setup->updater->checking.load()).Add(setup->updater->outcomes.load());
  }
  // The first page tells whether the chosen game folder already holds the disc's files.
  if (mode == WindowMode::Wizard && wizard_step == 0) marks.Add(DiscFilesThere(game_folder, existing_game));
  return marks;
}

bool App::Moving() const { return mode == WindowMode::Manager && install.setup && install.setup->restart_needed.load(); }

void App::StartInstall() {
  wizard_step = 2;
  show_details = false;
  install.Start(Choices());
}

InstallChoices App::Choices() const {
  InstallChoices choices;
  choices.game_folder = game_folder;
  choices.existing_game = existing_game;
  choices.iso_path = iso_path;
  choices.copy_older = copy_older;
  choices.older_folder = older_folder;
  return choices;
}

void App::StartRegistration() {
  install.install_phase = kPhaseRegistering;
  const folders::Folders& folders = install.folders;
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

  // 190 pixels at scale 1, wider when the font needs it (the built-in one does), so that the
  // longest name is never cut.
  const float scale = style.FontScaleDpi;
  const float width = std::max(190 * scale, ImGui::CalcTextSize("Português (Brasil)").x + style.FramePadding.x * 2 +
                                                ImGui::GetFrameHeight());
  ImGui::SameLine(right - width);
  ImGui::SetNextItemWidth(width);
  const std::string& language = Language();
  const char* preview = language == "pt_BR" ? "Português (Brasil)" : "English";
  const bool open = ImGui::BeginCombo("##language", preview);
  NoteAction("language");
  if (open) {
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

void App::LookUpOtherInstall() {
  if (registry_looked_up) return;
  registry_looked_up = true;
  registered_folder = OtherInstall(ReadInstallLocation(), OwnExePath().parent_path());
  if (!registered_folder.empty()) registered_version = update::InstalledVersion(folders::Find(registered_folder));
}

void App::ExamineChosenFolder() {
  if (folder_text != seen_folder_text) {
    seen_folder_text = folder_text;
    existing_game_folder = FindGameFolder(fs::path(Utf8ToWide(folder_text)));
    unfinished_install = existing_game_folder.empty() &&
                         ExamineInstallFolder(ChosenGameFolder(folder_text, existing_game_folder)).Unfinished();
  }
  existing_game = !existing_game_folder.empty();
  game_folder = ChosenGameFolder(folder_text, existing_game_folder);
}

void App::Browse(WizardAction action) {
  if (action == WizardAction::BrowseDisc) {
    OpenDiscImageDialog(SDL_GetMouseFocus());
  } else if (action == WizardAction::BrowseFolder || action == WizardAction::BrowseOlder) {
    const bool install_folder = action == WizardAction::BrowseFolder;
    const DialogKind kind = install_folder ? kDialogInstallFolder : kDialogOlderFolder;
    const std::string& value = install_folder ? folder_text : older_folder;
    SDL_ShowOpenFolderDialog(OnFileDialogResult, reinterpret_cast<void*>(static_cast<intptr_t>(kind)),
                             SDL_GetMouseFocus(), value.empty() ? nullptr : value.c_str(), false);
  }
}

void App::DrawWizardStart() {
  LookUpOtherInstall();
  const WizardStartFields fields{iso_path, folder_text, desktop_shortcut, copy_older, older_folder, error};
  WizardStartPage page;
  page.bold = fonts.bold;
  page.registered_folder = registered_folder;
  page.registered_version = registered_version;
  const WizardAction top = DrawStartRows(page, fields);
  if (top == WizardAction::OpenInstalled) {
    if (ShellOpen((registered_folder / L"Tolvarin.exe").wstring(), registered_folder.wstring()))
      quit = true;
    else
      error = Translate("Couldn't open it: start Tolvarin from the Start menu.");
  }
  Browse(top);

  // What the rows read now, edits of this frame included.
  ExamineChosenFolder();
  page.game_folder = game_folder;
  page.existing_game = existing_game;
  page.unfinished_install = unfinished_install;
  page.disc_files_there = DiscFilesThere(game_folder, existing_game);
  const WizardAction bottom = DrawStartOptions(page, fields);
  Browse(bottom);
  if (bottom == WizardAction::Next) {
    const std::string problem = NextProblem(Choices(), page.disc_files_there, SystemFolderCheck());
    if (!problem.empty()) {
      error = problem;
    } else {
      wizard_step = 1;
      StartToolsCheck();
    }
  }
}

void App::DrawToolsPage() {
  tools_runner.Poll(tools_job);
  const setup::SetupStatus copy = tools.Result();
  ToolsPage page;
  page.fonts = fonts;
  page.tools = &copy;
  page.checking = tools.Checking();
  page.job = &tools_job;
  page.error = error;
  page.winget_missing = winget_missing;
  switch (DrawBuildToolsPage(page, show_details)) {
    case WizardAction::AppInstaller: SDL_OpenURL(settings::AppInstallerUrl()); break;
    case WizardAction::Back: wizard_step = 0; break;
    case WizardAction::NextInstall: StartInstall(); break;
    case WizardAction::InstallTools: InstallMissingTools(copy); break;
    case WizardAction::CheckAgain: StartToolsCheck(); break;
    default: break;
  }
}

void App::InstallMissingTools(const setup::SetupStatus& copy) {
  std::vector<task_runner::Command> commands = setup::WingetCommands(copy);
  const std::string problem = ToolsInstallProblem(!FindProgram("winget").empty(), commands.empty(), winget_missing);
  if (!problem.empty()) {
    error = problem;
    return;
  }
  error.clear();
  show_details = true;
  tools_runner.Dismiss();
  StartToolsInstall(std::move(commands), ToolsLogPath());
}

void App::StartToolsInstall(std::vector<task_runner::Command> commands, const fs::path& log) {
  // Once the install ends the table is checked again (no check starts once the window closes).
  tools_runner.Start(Translate("Installing the build tools"), std::move(commands), log,
                     [this](bool) { StartToolsCheck(); });
}

void App::DrawInstalling() {
  InstallingPage page;
  page.fonts = fonts;
  page.game_folder = game_folder;
  page.phase = install.install_phase;
  if (page.phase == kPhaseFailed) {
    // Read before "Try again" changes anything: this frame shows the failed attempt whole.
    const task_runner::Status* setup_job = install.setup ? &install.setup->JobView() : nullptr;
    page.log = FailureLog(setup_job, install.files_job);
    const FailureView view = ChooseFailureView(setup_job, install.files_job);
    if (view != FailureView::None) page.job = view == FailureView::Setup ? setup_job : &install.files_job;
    page.failure = install.install_error;
    const uint64_t survey = install.setup ? install.setup->survey_revision.load() : 0;
    page.version =
        installed_version.Get(ViewMarks().Add(folders::DisplayPath(game_folder)).Add(survey).Add(install.files_job.job),
                              [this] { return update::InstalledVersion(folders::Find(game_folder)); });
    page.to_tools = install.fix_on_tools_page;
  } else if (page.phase == kPhaseFiles) {
    page.job = &install.files_job;
  } else if (page.phase == kPhaseSetup && install.setup) {
    page.job = &install.setup->JobView();
  }
  switch (DrawInstallingPage(page, show_details)) {
    case WizardAction::Stop:
      install.setup->Cancel();
      break;
    case WizardAction::TryAgain:
      if (page.to_tools) {
        wizard_step = 1;
        StartToolsCheck();
      } else if (install.setup) {
        install.TryAgain();
      } else {
        StartInstall();
      }
      break;
    case WizardAction::OpenGameFolder:
      OpenFolder(game_folder);
      break;
    default:
      break;
  }
}

void App::DrawDone() {
  DonePage page;
  page.bold = fonts.bold;
  page.registration_message = registration.message;
  const folders::Folders& game = install.folders;
  switch (DrawDonePage(page)) {
    case WizardAction::Play: ShellOpen(game.program.wstring(), game.program.parent_path().wstring()); break;
    case WizardAction::OpenGameFolder: OpenFolder(game.root); break;
    default: break;
  }
}

void App::Draw() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::Begin("installer", nullptr, flags);
  ForgetActions();
  DrawHeader();
  if (mode == WindowMode::Wizard) {
    switch (wizard_step) {
      case 0: DrawWizardStart(); break;
      case 1: DrawToolsPage(); break;
      case 2: DrawInstalling(); break;
      case 3: DrawDone(); break;
      default: break;
    }
  }
  if (mode == WindowMode::Manager) DrawManager();
  if (mode == WindowMode::Uninstall) DrawUninstall();
  ImGui::End();
}

// ---- Manager page ----

const std::string& App::InstalledVersionShown() {
  return installed_version.Get(ViewMarks().Add(install.setup ? install.setup->survey_revision.load() : 0),
                               [this] { return update::InstalledVersion(install.folders); });
}

void App::RegisterAfterBuild(const ManagerPage& page) {
  // Every job or "Set up everything" that ends with the game built registers the install again.
  if (ReregistrationDue(install.build_started, page.busy, page.checking, page.status)) StartRegistration();
  if (install.install_phase == kPhaseRegistering && !registration.registering.load()) {
    registration.Join();
    install.install_phase = kPhaseDone;
    manager_message = Translate("Ready to play.");
  }
}

void App::DrawManager() {
  if (!install.setup) return;
  ManagerPage page;
  page.fonts = fonts;
  page.status = install.setup->CurrentStatus();
  page.job = &install.setup->JobView();
  page.busy = ManagerBusy(page.job->state, install.setup->continue_setup.load());
  page.checking = install.setup->checking.load();
  page.version = InstalledVersionShown();
  page.root = install.folders.root;
  page.game_running = game_running;
  page.message = &manager_message;
  page.iso_path = iso_path;

  // On each drawn frame, before the parts that show its outcome.
  RegisterAfterBuild(page);
  const bool restarting = install.setup->restart_needed.load();
  DrawManagerTop(page, restarting);
  if (restarting) {
    Relaunch(install.setup->launcher_exe, {"--after_update"});  // returns only when the start failed
    return;
  }
  // Each part's button takes effect before the next part is drawn, as the next shows its outcome.
  if (install.setup->updater) {
    ManagerUpdateBox box;
    box.bold = fonts.bold;
    bool newer = false;
    const bool ready = install.setup->updater->Result(box.release, newer, box.error);
    box.check_running = install.setup->updater->checking.load();
    box.line = UpdateLineFor(box.check_running, ready, newer, box.error);
    box.busy = page.busy;
    box.game_running = game_running;
    DoManagerAction(DrawUpdateBox(box), box.release);
  }
  DoManagerAction(DrawManagerBody(page, show_details), {});
}

void App::DoManagerAction(ManagerAction action, const update::Release& release) {
  std::string message;
  switch (action) {
    case ManagerAction::None:
      break;
    case ManagerAction::UpdateTo:
      if (!install.setup->StartUpdate(release, message)) manager_message = message;
      show_details = false;
      break;
    case ManagerAction::ReleasePage:
      SDL_OpenURL(update::TagPageUrl(release.version).c_str());
      break;
    case ManagerAction::CheckForUpdates:
      install.setup->updater->Check();
      break;
    case ManagerAction::Stop:
      install.setup->Cancel();
      break;
    case ManagerAction::Build:
      if (!install.setup->StartAll(fs::path(Utf8ToWide(iso_path)), message)) manager_message = message;
      install.build_started = true;
      break;
    case ManagerAction::PickDisc:
      OpenDiscImageDialog(SDL_GetMouseFocus());
      break;
    case ManagerAction::InstallTools:
      if (!install.setup->StartToolsInstall(message)) manager_message = message;
      show_details = true;
      break;
    case ManagerAction::Play:
      if (folders::HasProgram(install.folders))
        ShellOpen(install.folders.program.wstring(), install.folders.program.parent_path().wstring());
      break;
    case ManagerAction::OpenFolder:
      OpenFolder(install.folders.root);
      break;
    case ManagerAction::Uninstall:
      if (RelaunchFromTempCopy({"--uninstall", "--game_folder=" + folders::DisplayPath(install.folders.root)})) {
        // The copy waits for this launcher to end: end now, not after the survey and the release check.
        registration.Join();
        EndLauncherNow();
      }
      manager_message = Translate("Couldn't start the uninstaller.");
      break;
  }
}

// ---- Uninstall page ----

void App::StartUninstall() {
  uninstall_state.exchange(kUninstallRemoving);
  if (uninstall_thread.joinable()) uninstall_thread.join();
  uninstall_thread = std::thread([this] {
    RunUninstall(install.folders.root, keep_user, removed_files, uninstall_problems, uninstall_state);
  });
}

void App::DrawUninstall() {
  // The thread has written its result once the state says it finished.
  const int state = uninstall_state.load();
  if (UninstallViewFor(state) == UninstallView::Finished && uninstall_thread.joinable()) uninstall_thread.join();
  UninstallPage page;
  page.bold = fonts.bold;
  page.root = install.folders.root;
  page.state = state;
  page.removed_files = removed_files.load();
  page.problems = &uninstall_problems;
  page.block = uninstall_block;
  switch (DrawUninstallPage(page, keep_user)) {
    case UninstallPageAction::Uninstall: StartUninstall(); break;
    case UninstallPageAction::Quit: PushQuit(); break;
    case UninstallPageAction::None: break;
  }
}

}  // namespace

struct Installer::State {
  explicit State(ToolsCheck::CheckFunction check) : app(std::move(check)) {}
  App app;
};

Installer::Installer(std::function<setup::SetupStatus()> tools_check)
    : state_(std::make_unique<State>(std::move(tools_check))) {}
Installer::~Installer() = default;

void Installer::Begin(const InstallerStart& start) {
  App& app = state_->app;
  app.fonts = start.fonts;
  app.update_feed = start.update_feed;
  app.install.update_feed = start.update_feed;
  if (!start.iso.empty()) app.iso_path = start.iso;
  app.mode = start.mode;
  if (start.mode != WindowMode::Wizard) app.install.folders = start.folders;
  if (start.mode == WindowMode::Manager) {
    app.install.setup = std::make_unique<setup::Setup>(start.folders, start.update_feed, start.folders.root / "Tolvarin.exe",
                                               start.after_update);
    app.install.build_started = start.after_update;
    app.desktop_shortcut = false;
  }
}

void Installer::Update() { state_->app.Update(); }
ViewMarks Installer::Marks() const { return state_->app.Marks(); }
bool Installer::Moving() const { return state_->app.Moving(); }
void Installer::Draw() { state_->app.Draw(); }
bool Installer::QuitRequested() const { return state_->app.quit; }
WindowMode Installer::Mode() const { return state_->app.mode; }

void Installer::ShowScene(const WizardScene& scene) {
  App& app = state_->app;
  app.wizard_step = scene.wizard_step;
  app.game_folder = scene.game_folder;
  app.error = scene.error;
  app.winget_missing = scene.winget_missing;
  app.show_details = scene.show_details;
  app.tools.Store(scene.tools);
  app.install.install_phase = scene.install_phase;
  app.install.install_error = scene.install_error;
  if (scene.wizard_step == 1) app.tools_job = scene.job;
  if (scene.wizard_step == 2) app.install.files_job = scene.job;
  app.registration.message = scene.registration_message;
  app.registry_looked_up = true;
  app.registered_folder = scene.registered_folder;
  app.registered_version = scene.registered_version;
  app.copy_older = scene.copy_older;
  if (app.mode == WindowMode::Uninstall) {
    app.uninstall_state = scene.uninstall_state;
    app.uninstall_problems = scene.uninstall_problems;
  } else {
    app.install.folders = folders::Find(scene.game_folder);
  }
}

void Installer::StartToolsInstall(std::vector<task_runner::Command> commands, const fs::path& log) {
  state_->app.StartToolsInstall(std::move(commands), log);
}

void Installer::StartInstall(const InstallChoices& choices, const setup::SurveySeams& seams) {
  App& app = state_->app;
  app.game_folder = choices.game_folder;
  app.existing_game = choices.existing_game;
  app.iso_path = choices.iso_path;
  app.copy_older = choices.copy_older;
  app.older_folder = choices.older_folder;
  app.install.hooks.survey = seams;
  app.StartInstall();
}

setup::Setup* Installer::SetupEngine() { return state_->app.install.setup.get(); }

Installer::Progress Installer::WizardProgress() const {
  const App& app = state_->app;
  Progress progress;
  progress.wizard_step = app.wizard_step;
  progress.install_phase = app.install.install_phase;
  progress.install_error = app.install.install_error;
  if (!app.registration.registering.load()) progress.registration_message = app.registration.message;
  return progress;
}
