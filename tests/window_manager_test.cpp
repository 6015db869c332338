// The manager page of an install, under Wine and Xvfb (where no build tool is found): an
// install whose game still needs building, and one whose game is built.
#include <gtest/gtest.h>

#include <windows.h>

#include "child_process.h"
#include "environment.h"
#include "test_support.h"
#include "window_shots.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> ManagerArgs(const fs::path& root) {
  // A feed that can't be reached, so that the update box settles on its error at once.
  return {"--game_folder=" + WideToUtf8(root.native()), "--update_feed=http://127.0.0.1:9/release.toml",
          "--screenshot_after=5"};
}

TEST(WindowScreenshotTest, ManagerOfAnInstallThatNeedsBuilding) {
  testing_support::TempDir dir;
  testing_support::MakeFixtureInstall(dir / L"Quorrin", "0.2.1");
  testing_support::CheckPageScreenshot("manager_unbuilt_en_fonts", true, ManagerArgs(dir / L"Quorrin"));
}

TEST(WindowScreenshotTest, ManagerOfABuiltInstall) {
  testing_support::TempDir dir;
  testing_support::MakeBuiltFixtureInstall(dir / L"Quorrin", "0.2.1");
  testing_support::CheckPageScreenshot("manager_built_en_fonts", true, ManagerArgs(dir / L"Quorrin"));
}

BOOL CALLBACK FindVisible(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<std::pair<DWORD, bool>*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->first && IsWindowVisible(window)) search->second = true;
  return !search->second;
}

// Whether the process shows a window.
bool HasVisibleWindow(DWORD pid) {
  std::pair<DWORD, bool> search{pid, false};
  EnumWindows(FindVisible, reinterpret_cast<LPARAM>(&search));
  return search.second;
}

// Closing the window while the release check waits for curl (a stand-in that sleeps, as a
// slow server keeps curl waiting): the window is gone while the check still runs, and the
// process ends with 0 once the check's thread has ended.
TEST(WindowTest, ClosingDuringAReleaseCheckHidesTheWindowFirst) {
  testing_support::TempDir dir;
  const fs::path root = dir / L"Quorrin";
  testing_support::MakeFixtureInstall(root, "0.2.1");
  const fs::path bin = dir / L"bin";
  fs::create_directories(bin);
  const fs::path pid_file = dir / L"curl.pid";
  testing_support::MakeStandIn(bin, "curl", "* => pid-to " + WideToUtf8(pid_file.native()) + " sleep 60000");
  const EnvMap env = testing_support::LauncherEnvironment(
      {{"PATH", WideToUtf8(bin.native()) + ";" + GetEnvUtf8("PATH")}});

  ChildProcess launcher;
  std::string error;
  const std::vector<std::string> argv{WideToUtf8(testing_support::LauncherExe().native()),
                                      "--game_folder=" + WideToUtf8(root.native()),
                                      "--update_feed=http://127.0.0.1:9/release.toml"};
  ASSERT_TRUE(StartProcess(launcher, StartRequest{argv, {}, false, &env}, error)) << error;
  ASSERT_TRUE(testing_support::WaitForVisibleWindow(launcher.pid, 120000)) << "no window within 2 minutes";
  const std::string pid_text = testing_support::WaitForFile(pid_file, 120000);
  ASSERT_FALSE(pid_text.empty()) << "the release check never started curl (2 minutes)";
  const unsigned long curl = std::stoul(pid_text);

  ASSERT_TRUE(testing_support::CloseWindowOf(launcher.pid));
  bool hidden = false;
  for (int waited = 0; waited < 120000 && !hidden; waited += 20) {
    hidden = !HasVisibleWindow(launcher.pid);
    if (!hidden) Sleep(20);
  }
  // Read at once: the order of the events is the verdict, not their timing.
  const bool curl_running = testing_support::ProcessAlive(curl);
  const bool launcher_running = WaitForSingleObject(launcher.process, 0) == WAIT_TIMEOUT;
  ASSERT_TRUE(hidden) << "the window still shows 2 minutes after the close";
  EXPECT_TRUE(curl_running) << "the window stayed until the release check had ended";
  EXPECT_TRUE(launcher_running);

  const bool ended = WaitForSingleObject(launcher.process, 120000) == WAIT_OBJECT_0;
  if (!ended) KillProcess(launcher);
  const ExitResult result = WaitProcess(launcher);
  ASSERT_TRUE(ended) << "the launcher did not end within 2 minutes of the close";
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(testing_support::ProcessAlive(curl)) << "the launcher ended before the check's curl";
}

}  // namespace
