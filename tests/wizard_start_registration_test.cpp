// The wizard's first page through the launcher's own screenshot: with a disc image given on the
// command line, and with the notice of a copy already installed on this PC (an Apps-list entry
// that points at an install in the test's prefix).
#include <gtest/gtest.h>

#include "install.h"
#include "test_support.h"
#include "window_shots.h"

namespace fs = std::filesystem;

namespace {

TEST(WizardStartScreenshot, WithADiscImageGiven) {
  testing_support::CheckScreenshot("wizard_iso", true, {"--iso=D:\\Discs\\Quorrin (USA).iso"});
}

// An install elsewhere, at a fixed place so that the picture stays the same.
class InstalledElsewhere : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root / L"source");
    testing_support::WriteFileBytes(root / L"Tolvarin.exe", "MZ");
    WriteInstallMarker(root);
    testing_support::WriteFileBytes(root / L"source/quorrin_manifest.toml", "");
    testing_support::WriteFileBytes(root / L"source/RELEASE.toml", "version = \"0.2.1\"\n");
    std::string message;
    ASSERT_TRUE(RegisterUninstallEntry({root, root / L"Tolvarin.exe", root / L"program/Quorrin.exe", "0.2.1"}, message))
        << message;
  }
  void TearDown() override {
    DeleteUninstallEntry();
    std::error_code ec;
    fs::remove_all(root.parent_path(), ec);
  }
  const fs::path root = L"C:\\Installed elsewhere\\Quorrin";
};

// The notice with its own main button comes first; the page's "Next" is below the picture.
TEST_F(InstalledElsewhere, TheNoticeComesFirst) {
  testing_support::CheckPageScreenshot("wizard_installed", true, {});
}

}  // namespace
