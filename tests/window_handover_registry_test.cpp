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

// Ends, at the end of the test, a process that is still running (a failed click leaves one).
// The process is opened while it is known to run: an id looked up again at the end may
// already name another test's process, since Windows hands ended processes' ids out again.
class EndAtExit {
 public:
  explicit EndAtExit(unsigned long pid)
      : process_(pid == 0 ? nullptr : OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {}
  EndAtExit(const EndAtExit&) = delete;
  EndAtExit& operator=(const EndAtExit&) = delete;
  ~EndAtExit() {
    if (process_ == nullptr) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
    WaitForSingleObject(process_, testing_support::kHangMs);
    CloseHandle(process_);
  }

 private:
  HANDLE process_;
};

// Clicks at a point every two seconds until done (a busy machine may draw the first frames
// late); false when it is still not done after kHangMs.
bool ClickUntil(unsigned long pid, int x, int y, const std::function<bool()>& done) {
  return WaitFor(
      [&] {
        testing_support::ClickInWindow(pid, x, y);
        return WaitFor(done, 2000);
      },
      testing_support::kHangMs);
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
  EndAtExit end_manager(manager.pid);
  ASSERT_TRUE(testing_support::WaitForVisibleWindow(manager.pid));

  // "Uninstall..." in the bottom row (860 x 620 at scale 1): the manager ends at once.
  const std::wstring copy_name = L"Tolvarin-uninstall-" + std::to_wstring(manager.pid) + L".exe";
  EXPECT_TRUE(ClickUntil(manager.pid, 338, 580,
                         [&] { return WaitForSingleObject(manager.process, 0) == WAIT_OBJECT_0; }))
      << "the manager didn't end";
  unsigned long copy = 0;
  ASSERT_TRUE(WaitFor([&] { return (copy = testing_support::FindProcessByName(copy_name)) != 0; }, testing_support::kHangMs))
      << "no uninstaller copy";
  EndAtExit end_copy(copy);
  ASSERT_TRUE(testing_support::WaitForVisibleWindow(copy));
  EXPECT_TRUE(fs::exists(root / L"Tolvarin.exe"));

  // "Uninstall" in the action row at the foot of the copy's page; the saves are kept.
  EXPECT_TRUE(ClickUntil(copy, 70, 580, [&] { return !fs::exists(root / L"Tolvarin.exe"); })) << "nothing removed";
  EXPECT_FALSE(fs::exists(root / L"program"));
  EXPECT_TRUE(fs::exists(root / L"user" / L"saves" / L"slot1.sav"));

  // Closing the copy's window ends it; its file goes a few seconds later.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, copy);
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(testing_support::CloseWindowOf(copy));
  EXPECT_EQ(WaitForSingleObject(process, testing_support::kHangMs), WAIT_OBJECT_0);
  CloseHandle(process);
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(fs::path(temp) / copy_name); }, testing_support::kHangMs)) << "the copy is still there";
}

}  // namespace
