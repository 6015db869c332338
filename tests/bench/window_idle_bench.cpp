// The CPU an idle launcher window costs, run by hand under Wine on an X display, one page per
// process (tests/bench/window_idle_bench.sh runs them in rounds and prints medians):
//   scripts/wine-run <build> <build>/tests/window_idle_bench.exe PAGE [seconds] [warm-up]
// PAGE is one of
//   peer       a minimal SDL window with a renderer that only waits for events (the yardstick)
//   wizard     the wizard's first page
//   manager    the manager of a built fixture install (no build tools found, no update server)
//   uninstall  the uninstall page of the same install
//   failure    the install's failure page with a job of 20,000 log lines shown
// The window opens, nothing happens for the warm-up (10 s by default), and then the process's
// CPU time (user and kernel, every thread) is taken over the given seconds (20 by default)
// before a quit event closes the window. Prints one line: the page, the CPU share of one core
// in per cent, and the working set and its peak in MB at the end of the measured time. Set
// SDL_RENDER_DRIVER=software to measure the software renderer. The X server's and the
// wineserver's own work is not counted.
#define PSAPI_VERSION 2
#include <windows.h>
#include <psapi.h>

#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "environment.h"
#include "folders.h"
#include "installer.h"
#include "main_window.h"
#include "test_support.h"
#include "window_shots.h"

namespace {

double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto seconds = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

struct Figures {
  double cpu_share = -1;  // of one core, 0 to 1
  double working_set_mb = 0;
  double peak_mb = 0;
};

// Waits for the warm-up, measures over the given seconds, then ends the window with a quit event.
class Measurement {
 public:
  Measurement(double seconds, double warm_up)
      : thread_([this, seconds, warm_up] {
          Sleep(static_cast<DWORD>(warm_up * 1000));
          const double cpu = ProcessCpuSeconds();
          const auto start = std::chrono::steady_clock::now();
          Sleep(static_cast<DWORD>(seconds * 1000));
          const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          figures_.cpu_share = (ProcessCpuSeconds() - cpu) / wall;
          PROCESS_MEMORY_COUNTERS memory{};
          if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory))) {
            figures_.working_set_mb = static_cast<double>(memory.WorkingSetSize) / 1e6;
            figures_.peak_mb = static_cast<double>(memory.PeakWorkingSetSize) / 1e6;
          }
          SDL_Event event{};
          event.type = SDL_EVENT_QUIT;
          SDL_PushEvent(&event);
        }) {}
  Figures Wait() {
    thread_.join();
    return figures_;
  }

 private:
  Figures figures_;
  std::thread thread_;
};

// A window with a renderer that draws once and then only waits for events.
void RunPeer() {
  if (!SDL_Init(SDL_INIT_VIDEO)) return;
  SDL_Window* window = SDL_CreateWindow("peer", 860, 620, SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, nullptr) : nullptr;
  if (renderer) {
    SDL_SetRenderVSync(renderer, 1);
    bool draw = true;
    SDL_Event event;
    while (true) {
      if (draw) {
        SDL_SetRenderDrawColor(renderer, 23, 23, 28, 255);
        SDL_RenderClear(renderer);
        SDL_RenderPresent(renderer);
      }
      if (!SDL_WaitEvent(&event) || event.type == SDL_EVENT_QUIT) break;
      draw = event.type == SDL_EVENT_WINDOW_EXPOSED;
    }
    SDL_DestroyRenderer(renderer);
  }
  if (window) SDL_DestroyWindow(window);
  SDL_Quit();
}

// The failure page of an install whose files job failed after 20,000 lines, details shown.
void ShowFailurePage(Installer& installer, const std::filesystem::path& game_folder) {
  WizardScene scene;
  scene.wizard_step = 2;
  scene.install_phase = kPhaseFailed;
  scene.game_folder = game_folder;
  scene.install_error = "The build failed (exit code 1).";
  scene.show_details = true;
  scene.job.state = task_runner::State::Failed;
  scene.job.title = "Getting the port's files";
  scene.job.label = "Building the game";
  scene.job.error = scene.install_error;
  scene.job.log = game_folder / L"user\\logs\\install-2026-12-14_101500.log";
  for (int i = 1; i <= 20000; ++i) {
    scene.job.lines.push_back("[" + std::to_string(i) + "/20000] Building CXX object src/game/CMakeFiles/quorrin.dir/part" +
                              std::to_string(i % 97) + "/unit" + std::to_string(i) + ".cpp.obj");
  }
  installer.ShowScene(scene);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::string page = argc > 1 ? WideToUtf8(argv[1]) : "";
  const double seconds = argc > 2 ? std::wcstod(argv[2], nullptr) : 20.0;
  const double warm_up = argc > 3 ? std::wcstod(argv[3], nullptr) : 10.0;
  if (page != "peer" && page != "wizard" && page != "manager" && page != "uninstall" && page != "failure") {
    std::fprintf(stderr, "usage: window_idle_bench peer|wizard|manager|uninstall|failure [seconds] [warm-up]\n");
    return 2;
  }
  testing_support::TempDir dir;
  const std::filesystem::path root = dir / L"Quorrin";
  LaunchOptions options;
  options.update_feed = "http://127.0.0.1:9/release.toml";  // no server: the update box settles at once
  folders::Folders managed;
  if (page == "manager" || page == "uninstall") {
    testing_support::MakeBuiltFixtureInstall(root, "0.2.1");
    managed = folders::Find(root);
    options.uninstall = page == "uninstall";
  }
  Measurement measurement(seconds, warm_up);
  if (page == "peer") {
    RunPeer();
  } else if (page == "failure") {
    RunWindow(options, OwnExePath(), managed, [&root](Installer& installer) { ShowFailurePage(installer, root); });
  } else {
    RunWindow(options, OwnExePath(), managed);
  }
  const Figures figures = measurement.Wait();
  std::printf("%s\t%.3f\t%.1f\t%.1f\n", page.c_str(), 100.0 * figures.cpu_share, figures.working_set_mb,
              figures.peak_mb);
  return figures.cpu_share < 0 ? 1 : 0;
}
