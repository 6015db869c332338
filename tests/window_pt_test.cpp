// The launcher's window on a Brazilian Portuguese Windows (the test runs in the pt_BR.UTF-8
// locale, from which Wine takes the interface language): the first page in Portuguese.
#include <gtest/gtest.h>

#include "window_shots.h"

TEST(WindowScreenshotTest, FirstPageInPortugueseWithTheInterfaceFonts) {
  testing_support::CheckScreenshot("wizard_pt_fonts", true);
}

TEST(WindowScreenshotTest, FirstPageInPortugueseWithTheBuiltInFont) {
  testing_support::CheckScreenshot("wizard_pt_builtin", false);
}
