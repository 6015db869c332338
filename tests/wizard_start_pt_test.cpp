// The wizard's first page in Brazilian Portuguese (the test runs in the pt_BR.UTF-8 locale) with
// a disc image given on the command line.
#include <gtest/gtest.h>

#include "window_shots.h"

TEST(WizardStartScreenshot, WithADiscImageInPortuguese) {
  testing_support::CheckScreenshot("wizard_iso_pt", true, {"--iso=D:\\Discos\\Quorrin (USA).iso"});
}
