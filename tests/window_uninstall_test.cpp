// The uninstall page in a temporary uninstaller copy, under Wine and Xvfb: its picture, its
// wait while a program of the install still runs, and the copy's own deletion.
#include <gtest/gtest.h>
#include <windows.h>

#include "environment.h"
#include "test_support.h"
#include "window_shots.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

std::string U8(const fs::path& path) { return WideToUtf8(path.native()); }

bool WaitGone(const fs::path& path) {
  return testing_support::WaitUntil([&] { return !fs::exists(path); });
}

TEST(WindowScreenshotTest, UninstallPageInTheTemporaryCopy) {
  TempDir dir;
  const fs::path root = dir / L"Quorrin";
  testing_support::MakeFixtureInstall(root, "0.2.1");
  const fs::path copy = testing_support::TempUninstallerCopy("page");
  testing_support::CheckPageScreenshot("uninstall_en_fonts", true, {"--uninstall", "--game_folder=" + U8(root)}, copy);
  EXPECT_TRUE(WaitGone(copy)) << "the copy is still there";
  EXPECT_TRUE(fs::exists(root / L"user" / L"saves" / L"slot1.sav")) << "nothing is removed without a click";
}

TEST(WindowTest, UninstallWaitsWhileAProgramOfTheInstallRuns) {
  TempDir dir;
  const fs::path root = dir / L"Quorrin";
  testing_support::MakeFixtureInstall(root, "0.2.1");
  const fs::path shot = dir / L"shot.png";
  const fs::path copy = testing_support::TempUninstallerCopy("wait");
  const std::vector<std::string> args{"--uninstall", "--game_folder=" + U8(root), "--screenshot=" + U8(shot),
                                      "--screenshot_after=1"};

  // The launcher that handed the uninstall over, still running from the install.
  testing_support::SleepingProgram manager(root, "Tolvarin");
  ASSERT_TRUE(manager.Running());
  ExitResult result;
  ASSERT_TRUE(testing_support::RunOnItsOwn(copy, args, false, result));
  EXPECT_TRUE(manager.Running());
  manager.End();
  const testing_support::Picture waiting = testing_support::LoadPicture(shot);
  ASSERT_EQ(waiting.width, 860);
  // The amber notice, and the disabled "Uninstall" (in the action row at the window's foot)
  // without its full orange.
  EXPECT_GT(testing_support::PixelsNear(waiting, 0, 100, 860, 400, 255, 204, 89), 100);
  EXPECT_LT(testing_support::PixelsNear(waiting, 0, 100, 860, 620, 245, 140, 33), 200);

  fs::remove(shot);
  const fs::path again = testing_support::TempUninstallerCopy("free");
  ASSERT_TRUE(testing_support::RunOnItsOwn(again, args, false, result));
  const testing_support::Picture free = testing_support::LoadPicture(shot);
  ASSERT_EQ(free.width, 860);
  EXPECT_EQ(testing_support::PixelsNear(free, 0, 100, 860, 400, 255, 204, 89), 0);
  EXPECT_GT(testing_support::PixelsNear(free, 0, 100, 860, 620, 245, 140, 33), 500);
  EXPECT_TRUE(WaitGone(copy));
  EXPECT_TRUE(WaitGone(again));
}

// A copy whose window can't start (SDL finds no video driver) ends with 1 and still deletes itself.
TEST(WindowTest, TemporaryCopyWhoseWindowCantStartDeletesItself) {
  TempDir dir;
  const fs::path root = dir / L"Quorrin";
  testing_support::MakeFixtureInstall(root, "0.2.1");
  const fs::path copy = testing_support::TempUninstallerCopy("nowindow");
  ExitResult result;
  ASSERT_TRUE(testing_support::RunOnItsOwn(copy, {"--uninstall", "--game_folder=" + U8(root)}, false, result,
                                           {{"SDL_VIDEO_DRIVER", "no-such-driver"}}));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(WaitGone(copy)) << "the copy is still there";
  EXPECT_TRUE(fs::exists(root / L"user" / L"saves" / L"slot1.sav"));
  std::error_code ignored;
  fs::remove(copy, ignored);
}

}  // namespace
