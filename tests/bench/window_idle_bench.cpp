// The CPU an idle launcher window costs, run by hand under Wine on an X display:
//   xvfb-run -a -s "-screen 0 1280x1024x24" scripts/wine-run <build> <build>/tests/window_idle_bench.exe [seconds]
// Opens the window twice in this process with nothing happening, once for one second and once
// for one second plus the given idle time (5 by default), each ended by a screenshot, and
// prints the difference in CPU time (user and kernel) over the idle time: what a window that
// waits for events costs. Set SDL_RENDER_DRIVER=software to measure the software renderer.
// The X server's and wineserver's own work is not counted.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "environment.h"
#include "main_window.h"
#include "test_support.h"

namespace {

double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto seconds = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

// CPU seconds of one window that stays open for the given seconds.
double WindowCpu(double seconds, const std::filesystem::path& shot) {
  LaunchOptions options;
  options.screenshot = WideToUtf8(shot.native());
  options.screenshot_after = seconds;
  const double before = ProcessCpuSeconds();
  RunWindow(options, OwnExePath(), folders::Folders{});
  return ProcessCpuSeconds() - before;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const double idle = argc > 1 ? std::wcstod(argv[1], nullptr) : 5.0;
  testing_support::TempDir dir;
  const double base = WindowCpu(1.0, dir / L"base.png");
  const double longer = WindowCpu(1.0 + idle, dir / L"idle.png");
  std::printf("window open 1 s: %.3f s CPU; open %.1f s: %.3f s CPU\n", base, 1.0 + idle, longer);
  std::printf("idle window: %.3f s CPU over %.1f s idle = %.2f %% of one core\n", longer - base, idle,
              100.0 * (longer - base) / idle);
  return 0;
}
