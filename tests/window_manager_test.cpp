// The manager page of an install, under Wine and Xvfb (where no build tool is found): an
// install whose game still needs building, and one whose game is built.
#include <gtest/gtest.h>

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

}  // namespace
