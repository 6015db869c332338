// The manager page of a built install in Portuguese (the test runs in the pt_BR.UTF-8 locale).
#include <gtest/gtest.h>

#include "environment.h"
#include "test_support.h"
#include "window_shots.h"

TEST(WindowScreenshotTest, ManagerOfABuiltInstallInPortuguese) {
  testing_support::TempDir dir;
  const std::filesystem::path root = dir / L"Quorrin";
  testing_support::MakeBuiltFixtureInstall(root, "0.2.1");
  testing_support::CheckPageScreenshot("manager_built_pt_fonts", true,
                                       {"--game_folder=" + WideToUtf8(root.native()),
                                        "--update_feed=http://127.0.0.1:9/release.toml", "--screenshot_after=5"});
}
