// The uninstall hand-over end to end, under Wine and Xvfb, driven by clicks: the manager of an
// install starts the temporary uninstaller copy and ends at once; the copy removes the install
// once the manager is gone, and deletes itself after its window closes.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

#include "child_process.h"
#include "environment.h"
#include "test_support.h"
#include "window_shots.h"

namespace fs = std::filesystem;

namespace {

bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 100) {
    if (done()) return true;
    Sleep(100);
  }
  return done();
}

TEST(UninstallHandOver, ManagerStartsTheCopyWhichRemovesTheInstallAndItself) {
  testing_support::TempDir dir;
  const fs::path root = dir / L"Quorrin";
  testing_support::MakeBuiltFixtureInstall(root, "0.2.1");

  // The install's own launcher opens as its manager.
  const EnvMap env = testing_support::LauncherEnvironment({});
  ChildProcess manager;
  std::string error;
  ASSERT_TRUE(StartProcess(manager,
                           StartRequest{{WideToUtf8((root / L"Tolvarin.exe").native()),
                                         "--update_feed=http://127.0.0.1:9/release.toml"},
                                        {},
                                        false,
                                        &env},
                           error))
      << error;
  ASSERT_TRUE(testing_support::WaitForVisibleWindow(manager.pid, 20000));
  Sleep(3000);  // the first survey is in: the bottom row is enabled

  // "Uninstall..." in the bottom row (860 x 620 at scale 1).
  const std::wstring copy_name = L"Tolvarin-uninstall-" + std::to_wstring(manager.pid) + L".exe";
  ASSERT_TRUE(testing_support::ClickInWindow(manager.pid, 338, 572));
  EXPECT_EQ(WaitForSingleObject(manager.process, 10000), WAIT_OBJECT_0) << "the manager didn't end";
  unsigned long copy = 0;
  ASSERT_TRUE(WaitFor([&] { return (copy = testing_support::FindProcessByName(copy_name)) != 0; }, 10000))
      << "no uninstaller copy";
  ASSERT_TRUE(testing_support::WaitForVisibleWindow(copy, 20000));
  EXPECT_TRUE(fs::exists(root / L"Tolvarin.exe"));

  // "Uninstall" on the copy's page; the saves are kept.
  Sleep(1000);
  ASSERT_TRUE(testing_support::ClickInWindow(copy, 70, 322));
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(root / L"Tolvarin.exe"); }, 20000)) << "nothing removed";
  EXPECT_FALSE(fs::exists(root / L"program"));
  EXPECT_TRUE(fs::exists(root / L"user" / L"saves" / L"slot1.sav"));

  // Closing the copy's window ends it; its file goes a few seconds later.
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, copy);
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(testing_support::CloseWindowOf(copy));
  const bool ended = WaitForSingleObject(process, 30000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process, 1);
  CloseHandle(process);
  EXPECT_TRUE(ended);
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(fs::path(temp) / copy_name); }, 30000)) << "the copy is still there";
}

}  // namespace
