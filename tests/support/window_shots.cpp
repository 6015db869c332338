// The launcher's window in tests: screenshots and their references.
#include "window_shots.h"

#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>

#include "environment.h"
#include "install.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace testing_support {

namespace {

// References are kept at a quarter of the size each way: 860 x 620 becomes 215 x 155.
constexpr int kShrink = 4;

std::string U8(const fs::path& path) { return WideToUtf8(path.native()); }

}  // namespace

EnvMap LauncherEnvironment(const EnvMap& changes) {
  // Starts from this test process's environment with changes applied on top.
  EnvMap env = WithVariables(EnvironmentMap(), changes);
  // The software renderer draws the same picture on every machine.
  env["SDL_RENDER_DRIVER"] = "software";
  return env;
}

Picture LoadPicture(const fs::path& file) {
  Picture picture;
  SDL_Surface* loaded = SDL_LoadPNG(U8(file).c_str());
  if (loaded == nullptr) return picture;
  // Converting to RGB24 gives 3 bytes per pixel whatever the PNG held; a missing or unreadable
  // file returns a 0 x 0 picture, which the size checks later report.
  SDL_Surface* surface = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGB24);
  SDL_DestroySurface(loaded);
  if (surface == nullptr) return picture;
  picture.width = surface->w;
  picture.height = surface->h;
  picture.rgb.resize(static_cast<size_t>(surface->w) * surface->h * 3);
  for (int y = 0; y < surface->h; ++y) {
    // pitch may be larger than width * 3, so rows are copied one by one into the packed buffer.
    const auto* row = static_cast<const uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch;
    std::copy(row, row + surface->w * 3, picture.rgb.begin() + static_cast<size_t>(y) * surface->w * 3);
  }
  SDL_DestroySurface(surface);
  return picture;
}

bool SavePicture(const Picture& picture, const fs::path& file) {
  // The surface wraps picture's packed pixels, pitch width * 3, without a copy of its own;
  // const_cast only because SDL takes a non-const pointer.
  SDL_Surface* surface = SDL_CreateSurfaceFrom(picture.width, picture.height, SDL_PIXELFORMAT_RGB24,
                                               const_cast<uint8_t*>(picture.rgb.data()), picture.width * 3);
  const bool saved = surface != nullptr && SDL_SavePNG(surface, U8(file).c_str());
  SDL_DestroySurface(surface);
  return saved;
}

namespace {

// Each block of factor x factor pixels becomes its average.
Picture Shrink(const Picture& picture, int factor) {
  Picture small;
  // Integer division drops leftover edge pixels: a width of 861 at factor 4 still gives 215
  // columns.
  small.width = picture.width / factor;
  small.height = picture.height / factor;
  small.rgb.resize(static_cast<size_t>(small.width) * small.height * 3);
  for (int y = 0; y < small.height; ++y) {
    for (int x = 0; x < small.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = 0; dy < factor; ++dy)
          for (int dx = 0; dx < factor; ++dx) sum += picture.At(x * factor + dx, y * factor + dy)[c];
        // The average is truncated: sixteen values summing to 4079 give 254.
        small.rgb[(static_cast<size_t>(y) * small.width + x) * 3 + c] = static_cast<uint8_t>(sum / (factor * factor));
      }
    }
  }
  return small;
}

// Pixels whose colour differs by more than a small amount in any channel.
int DifferentPixels(const Picture& a, const Picture& b) {
  int count = 0;
  for (size_t i = 0; i < a.rgb.size(); i += 3) {
    for (size_t c = 0; c < 3; ++c) {
      // A pixel counts once, at its first channel differing by more than 24; the break skips its
      // other channels.
      if (std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])) > 24) {
        ++count;
        break;
      }
    }
  }
  return count;
}

}  // namespace

// The region is half-open, x0 <= x < x1 and y0 <= y < y1, and a pixel matches when each channel is
// within 12.
int PixelsNear(const Picture& picture, int x0, int y0, int x1, int y1, int r, int g, int b) {
  int count = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = picture.At(x, y);
      if (std::abs(p[0] - r) <= 12 && std::abs(p[1] - g) <= 12 && std::abs(p[2] - b) <= 12) ++count;
    }
  }
  return count;
}

namespace {

void Screenshot(const std::string& name, bool fonts, const std::vector<std::string>& extra_arguments,
                const fs::path& exe, bool wizard) {
  TempDir windows;  // a Windows folder whose Fonts hold Debian's DejaVu fonts, or nothing
  fs::create_directories(windows / L"Fonts");
  if (fonts) {
    const fs::path dejavu = L"Z:\\usr\\share\\fonts\\truetype\\dejavu";
    // The DejaVu files are copied under the names segoeui.ttf, segoeuib.ttf and consola.ttf;
    // without fonts the Fonts folder stays empty.
    fs::copy_file(dejavu / L"DejaVuSans.ttf", windows / L"Fonts" / L"segoeui.ttf");
    fs::copy_file(dejavu / L"DejaVuSans-Bold.ttf", windows / L"Fonts" / L"segoeuib.ttf");
    fs::copy_file(dejavu / L"DejaVuSansMono.ttf", windows / L"Fonts" / L"consola.ttf");
  }
  const EnvMap env = LauncherEnvironment({{"WINDIR", U8(windows.path())}});
  const fs::path shots = fs::current_path() / L"screenshots";
  fs::create_directories(shots);
  const fs::path file = shots / Utf8ToWide(name + ".png");
  // Removed first so a screenshot left from an earlier run can't pass the checks when the new run
  // writes none.
  fs::remove(file);

  std::vector<std::string> argv{U8(exe.empty() ? LauncherExe() : exe), "--screenshot=" + U8(file)};
  argv.insert(argv.end(), extra_arguments.begin(), extra_arguments.end());
  // No exe means the launcher built with the tests, run through RunLauncher; a given exe runs on
  // its own with WINDIR set.
  if (exe.empty()) {
    const LauncherRun run = RunLauncher(LauncherExe(), std::vector<std::string>(argv.begin() + 1, argv.end()), &env);
    // An ASSERT here returns from Screenshot only, skipping the picture checks.
    ASSERT_EQ(run.exit_code, 0) << testing::PrintToString(run.lines);
  } else {
    // A temporary uninstaller copy deletes itself after its end: no job may stop that.
    ExitResult result;
    const std::vector<std::string> args(argv.begin() + 1, argv.end());
    ASSERT_TRUE(RunOnItsOwn(exe, args, false, result, {{"WINDIR", U8(windows.path())}}));
    ASSERT_EQ(result.exit_code, 0);
  }
  const Picture picture = LoadPicture(file);
  ASSERT_EQ(picture.width, 860) << "at scale 1";
  ASSERT_EQ(picture.height, 620);

  // The window's background, the title's white text at the top left, an orange main button
  // in the lower half.
  EXPECT_EQ(PixelsNear(picture, 800, 560, 860, 620, 23, 23, 28), 60 * 60);
  EXPECT_GT(PixelsNear(picture, 28, 20, 200, 60, 255, 255, 255), 50);
  // Only CheckScreenshot asks for this check; CheckPageScreenshot passes wizard false.
  if (wizard) EXPECT_GT(PixelsNear(picture, 0, 310, 400, 620, 245, 140, 33), 2000);
  CheckAgainstReference(name, picture, file);
}

}  // namespace

void CheckAgainstReference(const std::string& name, const Picture& picture, const fs::path& file) {
  const fs::path reference = fs::path(TOLVARIN_TESTS_WINDOW_DIR) / Utf8ToWide(name + ".png");
  const Picture small = Shrink(picture, kShrink);
  // With TOLVARIN_UPDATE_REFERENCES set non-empty, the shrunk picture becomes the reference and
  // the test is skipped rather than compared.
  if (!GetEnvUtf8("TOLVARIN_UPDATE_REFERENCES").empty()) {
    ASSERT_TRUE(SavePicture(small, reference));
    GTEST_SKIP() << "reference written: " << U8(reference);
  }
  const Picture expected = LoadPicture(reference);
  // A missing reference loads as 0 x 0 and fails here.
  ASSERT_EQ(expected.width, small.width) << "no reference " << U8(reference);
  ASSERT_EQ(expected.height, small.height);
  const int differing = DifferentPixels(small, expected);
  // At most 1% of blocks may differ: of 215 x 155 = 33325 blocks, 333.
  EXPECT_LE(differing, small.width * small.height / 100)
      << differing << " of " << small.width * small.height << " blocks differ from " << U8(reference)
      << "; the screenshot is " << U8(file);
}

void CheckScreenshot(const std::string& name, bool fonts, const std::vector<std::string>& extra_arguments) {
  Screenshot(name, fonts, extra_arguments, {}, true);
}

void CheckPageScreenshot(const std::string& name, bool fonts, const std::vector<std::string>& extra_arguments,
                         const fs::path& exe) {
  Screenshot(name, fonts, extra_arguments, exe, false);
}

// Returns whether the program ended within kHangMs; result is filled either way, after a kill when
// it hung.
bool RunOnItsOwn(const fs::path& exe, const std::vector<std::string>& args, bool close_window, ExitResult& result,
                 const EnvMap& changes) {
  const EnvMap env = LauncherEnvironment(changes);
  std::vector<std::string> argv{U8(exe)};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child;
  std::string error;
  if (!StartProcess(child, StartRequest{argv, {}, false, &env}, error)) {
    ADD_FAILURE() << error;
    return false;
  }
  if (close_window) {
    // With close_window, waits for a visible window first and only then asks the process to close.
    EXPECT_TRUE(WaitForVisibleWindow(child.pid)) << "no window showed within " << kHangMs / 1000 << " s";
    CloseProcess(child);
  }
  const bool ended = WaitForSingleObject(child.process, kHangMs) == WAIT_OBJECT_0;
  if (!ended) {
    KillProcess(child);
    ADD_FAILURE() << "the launcher still ran after " << kHangMs / 1000 << " s: it hangs";
  }
  result = WaitProcess(child);
  return ended;
}

namespace {

struct WindowSearch {
  DWORD pid = 0;
  HWND found = nullptr;
};

BOOL CALLBACK FindWindowOf(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<WindowSearch*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->pid && IsWindowVisible(window)) {
    search->found = window;
    // FALSE stops the enumeration at the first visible top-level window of the process.
    return FALSE;
  }
  return TRUE;
}

HWND VisibleWindowOf(unsigned long pid) {
  WindowSearch search{pid, nullptr};
  EnumWindows(FindWindowOf, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

bool CloseWindowOf(unsigned long pid) {
  HWND window = VisibleWindowOf(pid);
  // PostMessageW doesn't wait for WM_CLOSE to be handled; true means only that the message was
  // posted.
  return window != nullptr && PostMessageW(window, WM_CLOSE, 0, 0);
}

bool ClickInWindow(unsigned long pid, int x, int y) {
  HWND window = VisibleWindowOf(pid);
  if (window == nullptr) return false;
  // x and y are client coordinates packed as mouse messages expect; the 400 ms pauses give the
  // program time with each message before the next.
  const LPARAM at = MAKELPARAM(x, y);
  PostMessageW(window, WM_MOUSEMOVE, 0, at);
  Sleep(400);
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
  Sleep(400);
  PostMessageW(window, WM_LBUTTONUP, 0, at);
  Sleep(400);
  return true;
}

unsigned long FindProcessByName(const std::wstring& exe_name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  unsigned long pid = 0;
  // The first process whose name matches case-insensitively wins and ends the loop; 0 when none
  // matches or the snapshot fails.
  for (BOOL more = Process32FirstW(snapshot, &entry); more && pid == 0; more = Process32NextW(snapshot, &entry)) {
    if (_wcsicmp(entry.szExeFile, exe_name.c_str()) == 0) pid = entry.th32ProcessID;
  }
  CloseHandle(snapshot);
  return pid;
}

SleepingProgram::SleepingProgram(const fs::path& folder, const std::string& name) {
  // Every call the copy gets answers by sleeping as the scenario says, so it keeps running unless
  // End ends it.
  const fs::path exe = MakeStandIn(folder, name, "* => sleep 30000");
  std::wstring line = L"\"" + exe.native() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // On failure process_ stays null: Running answers false and End does nothing.
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    ADD_FAILURE() << "couldn't start " << U8(exe);
    return;
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
}

SleepingProgram::~SleepingProgram() {
  End();
}

bool SleepingProgram::Running() const {
  return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

void SleepingProgram::End() {
  if (process_ == nullptr) return;
  TerminateProcess(process_, 0);
  // The handle is closed even when the wait fails.
  EXPECT_EQ(WaitForSingleObject(process_, kHangMs), WAIT_OBJECT_0) << "the program did not end";
  CloseHandle(process_);
  process_ = nullptr;
}

void MakeFixtureInstall(const fs::path& root, const std::string& version) {
  fs::create_directories(root / L"source");
  fs::create_directories(root / L"user" / L"saves");
  fs::copy_file(LauncherExe(), root / L"Tolvarin.exe", fs::copy_options::overwrite_existing);
  WriteInstallMarker(root);
  WriteFileBytes(root / L"source" / L"quorrin_manifest.toml", "");
  // For version "1.2.0" this writes version = "1.2.0" and a newline.
  WriteFileBytes(root / L"source" / L"RELEASE.toml", "version = \"" + version + "\"\n");
  // A save file with known content under user\saves.
  WriteFileBytes(root / L"user" / L"saves" / L"slot1.sav", "save");
}

void MakeBuiltFixtureInstall(const fs::path& root, const std::string& version) {
  MakeFixtureInstall(root, version);
  const fs::path thirdparty = root / L"source" / L"thirdparty";
  // Each of these three folders gets an empty CMakeLists.txt.
  for (const fs::path& tree : {thirdparty / L"vantrel-sdk", thirdparty / L"vantrel-sdk" / L"thirdparty" / L"fmt",
                               thirdparty / L"vantrel-sdk" / L"thirdparty" / L"sdl3"}) {
    fs::create_directories(tree);
    WriteFileBytes(tree / L"CMakeLists.txt", "");
  }
  fs::create_directories(thirdparty / L"vantrel-install" / L"bin");
  WriteFileBytes(thirdparty / L"vantrel-install" / L"bin" / L"vantrel.exe", "");
  WriteFileBytes(thirdparty / L"vantrel-install" / L"bin" / L"vtlruntimerd.dll", "");
  fs::create_directories(root / L"game");
  WriteFileBytes(root / L"game" / L"default.xex", "");
  const fs::path build = root / L"source" / L"out" / L"build" / L"win-amd64-relwithdebinfo";
  fs::create_directories(build);
  // The pauses give quorrin.exe a later write time than the files before it, and Quorrin.exe a
  // later one still.
  Sleep(20);
  WriteFileBytes(build / L"quorrin.exe", "");
  Sleep(20);
  fs::create_directories(root / L"program");
  WriteFileBytes(root / L"program" / L"Quorrin.exe", "");
}

fs::path TempUninstallerCopy(const std::string& tag) {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  const fs::path copy =
      fs::path(temp) / (L"Tolvarin-uninstall-" + std::to_wstring(GetCurrentProcessId()) + Utf8ToWide(tag) + L".exe");
  fs::copy_file(LauncherExe(), copy, fs::copy_options::overwrite_existing);
  return copy;
}

}  // namespace testing_support
