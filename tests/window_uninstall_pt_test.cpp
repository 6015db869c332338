// The uninstall page in Portuguese (the test runs in the pt_BR.UTF-8 locale).
#include <gtest/gtest.h>

#include "environment.h"
#include "test_support.h"
#include "window_shots.h"

TEST(WindowScreenshotTest, UninstallPageInPortuguese) {
  testing_support::TempDir dir;
  const std::filesystem::path root = dir / L"Quorrin";
  testing_support::MakeFixtureInstall(root, "0.2.1");
  testing_support::CheckPageScreenshot("uninstall_pt_fonts", true,
                                       {"--uninstall", "--game_folder=" + WideToUtf8(root.native())},
                                       testing_support::TempUninstallerCopy("pt"));
}
