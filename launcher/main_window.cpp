// The window start, the frame loop and the shutdown.
#include "main_window.h"

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <imgui_impl_sdlrenderer3.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>

#include <windows.h>

#include "environment.h"
#include "file_tree.h"
#include "install.h"
#include "installer.h"
#include "installer_state.h"
#include "installer_style.h"
#include "translation.h"

namespace {

constexpr int kEventWaitMs = 250;

// The picked language stays; without one, the Windows interface language decides.
void ChooseDefaultLanguage() {
  if (!Language().empty()) return;
  SetLanguage(DefaultLanguageFor(GetUserDefaultUILanguage()));
}

// Saves the render target, before it is presented, as a PNG file; failures pass silently.
void SaveScreenshot(SDL_Renderer* renderer, const std::string& path) {
  SDL_Surface* surface = SDL_RenderReadPixels(renderer, nullptr);
  if (surface == nullptr) return;
  SDL_SavePNG(surface, path.c_str());
  SDL_DestroySurface(surface);
}

// What a turn's events were.
struct Pumped {
  bool keep = true;     // none asked the program to quit
  bool events = false;  // there was at least one
};

// Hands every waiting event (after waiting up to the turn's limit for the first) to the
// interface.
Pumped PumpEvents() {
  Pumped pumped;
  SDL_Event event;
  bool got = SDL_WaitEventTimeout(&event, kEventWaitMs);
  while (got) {
    pumped.events = true;
    ImGui_ImplSDL3_ProcessEvent(&event);
    if (event.type == SDL_EVENT_QUIT) pumped.keep = false;
    got = SDL_PollEvent(&event);
  }
  return pumped;
}

// The user holds a key or a mouse button down, or types into a field (whose cursor blinks): the
// interface's own timers run, so frames keep coming as they did before input stopped.
bool InputHeld() {
  const ImGuiIO& io = ImGui::GetIO();
  if (io.WantTextInput || ImGui::IsAnyMouseDown()) return true;
  for (int key = ImGuiKey_NamedKey_BEGIN; key < ImGuiKey_NamedKey_END; ++key)
    if (ImGui::IsKeyDown(static_cast<ImGuiKey>(key))) return true;
  return false;
}

// A temporary uninstaller copy leaves nothing behind, whichever way the window ends: after
// the loop, and also when SDL, the window or the renderer could not start.
struct SelfDeletionOnExit {
  SelfDeletionOnExit() = default;
  SelfDeletionOnExit(const SelfDeletionOnExit&) = delete;
  SelfDeletionOnExit& operator=(const SelfDeletionOnExit&) = delete;
  ~SelfDeletionOnExit() {
    if (RunningAsTempCopy()) ScheduleSelfDelete();
  }
};

}  // namespace

int RunWindow(const LaunchOptions& options, const std::filesystem::path& own_exe, const folders::Folders& managed) {
  return RunWindow(options, own_exe, managed, {});
}

int RunWindow(const LaunchOptions& options, const std::filesystem::path& own_exe, const folders::Folders& managed,
              const std::function<void(Installer&)>& prepare,
              const std::function<void(const FrameLoopTurn&)>& watch) {
  const SelfDeletionOnExit self_deletion;
  SDL_SetAppMetadata("Tolvarin", "1", "tolvarin");
  if (!SDL_Init(SDL_INIT_VIDEO)) {
    std::fprintf(stderr, "installer: SDL_Init failed: %s\n", SDL_GetError());
    return 1;
  }
  const WindowSize size = WindowSizeFor(SDL_GetDisplayContentScale(SDL_GetPrimaryDisplay()));
  SDL_Window* window = SDL_CreateWindow("Tolvarin", size.width, size.height,
                                        SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY);
  if (window == nullptr) {
    std::fprintf(stderr, "installer: no window: %s\n", SDL_GetError());
    return 1;
  }
  SDL_SetWindowMinimumSize(window, size.min_width, size.min_height);
  SDL_Renderer* renderer = SDL_CreateRenderer(window, nullptr);
  if (renderer == nullptr) {
    std::fprintf(stderr, "installer: no renderer: %s\n", SDL_GetError());
    return 1;
  }
  SDL_SetRenderVSync(renderer, 1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ApplyStyle(size.scale);
  ChooseDefaultLanguage();

  auto installer = std::make_unique<Installer>();
  InstallerStart start;
  start.fonts = LoadFonts();
  start.update_feed = options.update_feed;
  start.iso = options.iso;
  start.mode = ChooseWindowMode(managed, options.uninstall);
  start.folders = managed;
  start.after_update = options.after_update;
  // The launcher a self-update moved aside goes, but only from an install the launcher can show
  // it made: elsewhere a file of that name is somebody else's.
  if (ExamineInstallFolder(own_exe.parent_path()).ours)
    DeleteFileW(file_tree::ExtendedLengthPath(own_exe.native() + L".old").c_str());
  installer->Begin(start);
  if (prepare) prepare(*installer);

  ImGui_ImplSDL3_InitForSDLRenderer(window, renderer);
  ImGui_ImplSDLRenderer3_Init(renderer);

  const auto loop_start = std::chrono::steady_clock::now();
  const int64_t screenshot_ns = ScreenshotThresholdNs(options.screenshot_after);
  int64_t frames_drawn = 0;
  // A frame is drawn only when something is to be seen: an event, a change of what the page
  // shows, something that moves. The screenshot needs frames, so it keeps them coming.
  FrameGate gate;
  bool keep = true;
  while (keep) {
    const Pumped pumped = PumpEvents();
    keep = pumped.keep;
    installer->Update();
    FrameLoopTurn turn;
    turn.events = pumped.events;
    if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED)) {
      const bool moving = installer->Moving() || !options.screenshot.empty() || InputHeld();
      turn.drawn = gate.NeedsFrame(pumped.events, installer->Marks(), moving);
    }
    if (!turn.drawn) {
      if (watch) watch(turn);
      continue;
    }

    ImGui_ImplSDLRenderer3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    installer->Draw();
    ImGui::Render();
    SDL_SetRenderScale(renderer, io.DisplayFramebufferScale.x, io.DisplayFramebufferScale.y);
    SDL_SetRenderDrawColor(renderer, 23, 23, 28, 255);
    SDL_RenderClear(renderer);
    ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), renderer);
    if (!options.screenshot.empty()) {
      const int64_t elapsed_ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - loop_start).count();
      if (ScreenshotDue(frames_drawn, elapsed_ns, screenshot_ns)) {
        SaveScreenshot(renderer, options.screenshot);
        keep = false;
      }
      ++frames_drawn;
    }
    SDL_RenderPresent(renderer);
    gate.Drawn(installer->Marks());
    keep = keep && !installer->QuitRequested();
    if (watch) watch(turn);
  }

  // The user sees the window go at once; the threads (a release check can take half a minute)
  // are waited for behind it.
  SDL_HideWindow(window);
  installer.reset();  // joins the window's threads, stops its jobs
  ImGui_ImplSDLRenderer3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
