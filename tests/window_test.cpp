// The launcher's window under Wine and Xvfb: screenshots of the first page with and without
// the interface fonts, a screenshot that can't be saved, closing the window, and the
// temporary uninstaller copy's self-deletion, and the deletion of the launcher a self-update
// moved aside.
#include <gtest/gtest.h>

#include "child_process.h"
#include "environment.h"
#include "install.h"
#include "test_support.h"
#include "window_shots.h"

namespace fs = std::filesystem;
using testing_support::LauncherEnvironment;
using testing_support::LauncherExe;
using testing_support::TempDir;

namespace {

std::string U8(const fs::path& path) { return WideToUtf8(path.native()); }

TEST(WindowScreenshotTest, FirstPageWithTheInterfaceFonts) { testing_support::CheckScreenshot("wizard_en_fonts", true); }

TEST(WindowScreenshotTest, FirstPageWithTheBuiltInFont) {
  testing_support::CheckScreenshot("wizard_en_builtin", false);
}

TEST(WindowTest, ScreenshotIntoAMissingFolderEndsQuietlyWithZero) {
  TempDir dir;
  const fs::path file = dir / L"missing" / L"shot.png";
  const EnvMap env = LauncherEnvironment({});
  const testing_support::LauncherRun run = testing_support::RunLauncher(LauncherExe(), {"--screenshot=" + U8(file)}, &env);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.lines.empty()) << testing::PrintToString(run.lines);
  EXPECT_FALSE(fs::exists(file));
}

TEST(WindowTest, ClosingTheWindowEndsWithZero) {
  ExitResult result;
  ASSERT_TRUE(testing_support::RunOnItsOwn(LauncherExe(), {}, true, result));
  EXPECT_FALSE(result.faulted) << result.fault_text;
  EXPECT_EQ(result.exit_code, 0);
}

// A temporary uninstaller copy deletes itself whatever page it ended on (here the wizard). The
// temporary folder is no install of the launcher's, so a file there named like the launcher a
// self-update moves aside is somebody else's, and stays.
TEST(WindowTest, TemporaryCopyDeletesItselfAndKeepsAFileNamedLikeTheOldLauncher) {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  const fs::path copy = fs::path(temp) / (L"Tolvarin-uninstall-" + std::to_wstring(GetCurrentProcessId()) + L"1.exe");
  const fs::path old = copy.native() + L".old";
  fs::copy_file(LauncherExe(), copy, fs::copy_options::overwrite_existing);
  testing_support::WriteFileBytes(old, "somebody's file");
  TempDir dir;
  ExitResult result;
  ASSERT_TRUE(testing_support::RunOnItsOwn(copy, {"--screenshot=" + U8(dir / L"shot.png")}, false, result));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(fs::exists(dir / L"shot.png"));
  EXPECT_EQ(testing_support::ReadFileBytes(old), "somebody's file");
  EXPECT_TRUE(testing_support::WaitUntil([&] { return !fs::exists(copy); })) << "the copy is still there";
  std::error_code ignored;
  fs::remove(copy, ignored);
  fs::remove(old, ignored);
}

// Started from an install's own launcher, the window deletes the launcher that a self-update
// moved aside.
TEST(WindowTest, AStartInAnInstallDeletesTheLauncherASelfUpdateMovedAside) {
  TempDir dir;
  const fs::path root = dir / L"Quorrin";
  fs::create_directories(root);
  fs::copy_file(LauncherExe(), root / L"Tolvarin.exe");
  WriteInstallMarker(root);
  testing_support::WriteFileBytes(root / L"Tolvarin.exe.old", "the launcher before an update");
  ExitResult result;
  ASSERT_TRUE(testing_support::RunOnItsOwn(root / L"Tolvarin.exe", {"--screenshot=" + U8(dir / L"shot.png")}, false,
                                           result));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(fs::exists(dir / L"shot.png"));
  EXPECT_FALSE(fs::exists(root / L"Tolvarin.exe.old"));
}

}  // namespace
