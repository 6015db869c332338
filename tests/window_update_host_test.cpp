// The manager's update end to end, under Wine and Xvfb with the host's curl and tar and the
// local HTTP server, driven by a click: once the new version is in place, the manager starts
// the install's new launcher to build it and ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>

#include "child_process.h"
#include "environment.h"
#include "host_programs.h"
#include "installer_page.h"
#include "page_host.h"
#include "test_support.h"
#include "window_shots.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

std::string U8(const fs::path& path) { return WideToUtf8(path.native()); }

// Clicks at a point every two seconds until done (a busy machine may draw the first frames
// late); false when it is still not done after kHangMs.
bool ClickUntil(unsigned long pid, int x, int y, const std::function<bool()>& done) {
  return WaitUntil([&] {
    ClickInWindow(pid, x, y);
    return WaitUntil(done, 2000);
  });
}

// Where the manager of the install at root, with the release feed at feed, draws "Update to"
// (in the host's window of the launcher's size and fonts) once the survey and the release check
// are in; false when it never shows.
bool UpdateButtonCentre(const fs::path& root, const std::string& feed, ImVec2& centre) {
  InstallerStart start;
  start.mode = WindowMode::Manager;
  start.folders = folders::Find(root);
  start.update_feed = feed;
  PageHost host(start);
  if (!host.Ready()) return false;
  if (!WaitUntil([&] { return host.Text().find("Checking") == std::string::npos; })) return false;
  host.Frames(3, true);  // the action row's height is taken from the frame before
  const std::vector<DrawnAction>& drawn = DrawnActions();
  const auto button = std::find_if(drawn.begin(), drawn.end(), [](const DrawnAction& a) { return a.label == "Update to"; });
  if (button == drawn.end()) return false;
  centre = ImVec2((button->min.x + button->max.x) / 2, (button->min.y + button->max.y) / 2);
  return true;
}

TEST(ManagerUpdate, TheNewLauncherStartsToBuildAndTheManagerEnds) {
  if (!HostSideRunning()) GTEST_SKIP() << "needs the host side of scripts/test";
  TempDir dir;
  const fs::path root = dir / L"Quorrin";
  MakeBuiltFixtureInstall(root, "1.0.0");
  // The new release's launcher is a stand-in that notes how it was started.
  const fs::path cwd_file = dir / L"cwd.txt";
  WriteFileBytes(root / L"Tolvarin.scenario", "* => cwd-to \"" + U8(cwd_file) + "\"\n");
  ServedDir served;
  {
    TempDir pack;
    PutFile(pack / L"Tolvarin-new" / L"source" / L"quorrin_manifest.toml", "");
    PutFile(pack / L"Tolvarin-new" / L"source" / L"RELEASE.toml", "version = \"2.0.0\"\n");
    fs::copy_file(HelperExe(), pack / L"Tolvarin-new" / L"Tolvarin.exe");
    ServeRelease(served, pack.path(), "2.0.0", "new.tar.gz");
  }
  const std::string feed = served.Url("release.toml");
  const std::string path = U8(BridgeBin()) + ";" + GetEnvUtf8("PATH");

  ImVec2 button;
  {
    ScopedEnv bridge("PATH", path);
    ASSERT_TRUE(UpdateButtonCentre(root, feed, button)) << "no \"Update to\" after " << kHangMs / 1000 << " s";
  }

  // The install's own launcher opens as its manager, with the fonts the host drew with.
  TempDir windows;
  const fs::path dejavu = L"Z:\\usr\\share\\fonts\\truetype\\dejavu";
  fs::create_directories(windows / L"Fonts");
  fs::copy_file(dejavu / L"DejaVuSans.ttf", windows / L"Fonts" / L"segoeui.ttf");
  fs::copy_file(dejavu / L"DejaVuSans-Bold.ttf", windows / L"Fonts" / L"segoeuib.ttf");
  fs::copy_file(dejavu / L"DejaVuSansMono.ttf", windows / L"Fonts" / L"consola.ttf");
  const EnvMap env = LauncherEnvironment({{"PATH", path}, {"WINDIR", U8(windows.path())}});
  ChildProcess manager;
  std::string error;
  ASSERT_TRUE(StartProcess(
      manager, StartRequest{{U8(root / L"Tolvarin.exe"), "--update_feed=" + feed}, {}, false, &env}, error))
      << error;
  ASSERT_TRUE(WaitForVisibleWindow(manager.pid));

  const fs::path calls = root / L"Tolvarin.calls";
  const bool restarted = ClickUntil(manager.pid, static_cast<int>(button.x), static_cast<int>(button.y),
                                    [&] { return fs::exists(calls); });
  const bool ended = WaitForSingleObject(manager.process, kHangMs) == WAIT_OBJECT_0;
  if (!ended) KillProcess(manager);
  const ExitResult result = WaitProcess(manager);
  ASSERT_TRUE(restarted) << "the new launcher didn't start within " << kHangMs / 1000 << " s";
  EXPECT_TRUE(ended) << "the manager still ran " << kHangMs / 1000 << " s after the new launcher had started";
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(Utf8ToWide(WaitForFile(cwd_file)), root.native()) << "it starts in the install's folder";
  EXPECT_EQ(ReadFileBytes(calls), "--after_update\n");
  EXPECT_EQ(ReadFileBytes(root / L"source" / L"RELEASE.toml"), "version = \"2.0.0\"\n");
}

}  // namespace
