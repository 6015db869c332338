// The uninstall page's decisions and its thread's work on fixture installs, with the test
// prefix's own Apps-list entry and shortcuts in temporary folders.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "installer_uninstall.h"
#include "shortcut_folders.h"
#include "test_support.h"
#include "window_shots.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ShortcutFolders;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

// A built install with saves and files_in_source files in its source tree.
InstallRegistration MakeInstall(const fs::path& root, int files_in_source = 0) {
  // Lays out a fixture install: the launcher, the install marker and the game at or under the
  // root, one save under user/saves, and files_in_source numbered files under source/out.
  fs::create_directories(root / L"program");
  fs::create_directories(root / L"source" / L"out");
  fs::create_directories(root / L"user" / L"saves");
  WriteFileBytes(root / L"Tolvarin.exe", "launcher");
  WriteInstallMarker(root);
  WriteFileBytes(root / L"program" / L"Quorrin.exe", "game");
  WriteFileBytes(root / L"user" / L"saves" / L"slot1.sav", "save");
  for (int i = 0; i < files_in_source; ++i) WriteFileBytes(root / L"source" / L"out" / std::to_wstring(i), "x");
  // The folder comes first; RegisterUninstallEntry records it as the location that
  // ReadInstallLocation later reads back.
  return {root, root / L"Tolvarin.exe", root / L"program" / L"Quorrin.exe", "1.0.0"};
}

// What the page's thread leaves behind.
struct Outcome {
  std::atomic<std::uint64_t> removed{0};
  // Starts as a non-empty text, so a later check for "" shows that RunUninstall wrote it.
  std::string problems = "not set";
  // Starts at kUninstallRemoving, so the polling loop in RunOnThread keeps sampling until
  // RunUninstall sets a finished state.
  std::atomic<int> state{kUninstallRemoving};
  std::set<std::uint64_t> seen;  // every count the page could have shown
};

// Starts RunUninstall on a thread that reads folder, keep_user and out by reference, and samples
// out.removed on this thread until the state leaves kUninstallRemoving, so seen holds every count
// the page could have shown while removal ran.
void RunOnThread(const fs::path& folder, bool keep_user, const ShortcutFolders& shortcuts, Outcome& out) {
  std::thread thread(
      [&] { RunUninstall(folder, keep_user, out.removed, out.problems, out.state, shortcuts.lookup()); });
  while (out.state.load() == kUninstallRemoving) out.seen.insert(out.removed.load());
  // problems is a plain string, so it is read only after the join.
  thread.join();
  // A last sample after the join records the final count even if the loop never saw it.
  out.seen.insert(out.removed.load());
}

TEST(UninstallPage, ViewAndBlockRules) {
  // Every state other than not-started and removing shows the finished view, as the unknown value
  // 9 does.
  EXPECT_EQ(UninstallViewFor(kUninstallNotStarted), UninstallView::Ask);
  EXPECT_EQ(UninstallViewFor(kUninstallRemoving), UninstallView::Removing);
  EXPECT_EQ(UninstallViewFor(kUninstallDone), UninstallView::Finished);
  EXPECT_EQ(UninstallViewFor(kUninstallProblems), UninstallView::Finished);
  EXPECT_EQ(UninstallViewFor(9), UninstallView::Finished);

  // A running game outranks a program running from the install: true, true gives GameRunning.
  EXPECT_EQ(UninstallBlockFor(false, false), UninstallBlock::None);
  EXPECT_EQ(UninstallBlockFor(true, false), UninstallBlock::GameRunning);
  EXPECT_EQ(UninstallBlockFor(true, true), UninstallBlock::GameRunning);
  EXPECT_EQ(UninstallBlockFor(false, true), UninstallBlock::ProgramRunning);
}

TEST(UninstallPage, WaitsWhileAProgramRunsFromTheInstall) {
  TempDir dir;
  const InstallRegistration install = MakeInstall(dir / L"Quorrin");
  // The launcher that handed the uninstall over, still running from the install.
  testing_support::SleepingProgram launcher(install.folder, "Tolvarin");
  ASSERT_TRUE(launcher.Running());
  EXPECT_TRUE(ProgramRunningFrom(install.folder));
  EXPECT_FALSE(ProgramRunningFrom(dir / L"elsewhere"));
  UninstallBlocker blocker;
  const auto start = std::chrono::steady_clock::now();
  // The first check looks at the processes; half a second later the answer still comes from that
  // look.
  EXPECT_EQ(blocker.Check(install.folder, false, start), UninstallBlock::ProgramRunning);
  EXPECT_EQ(blocker.Check(install.folder, false, start + 500ms), UninstallBlock::ProgramRunning);

  launcher.End();
  EXPECT_FALSE(ProgramRunningFrom(install.folder));
  // The processes are looked at once a second.
  EXPECT_EQ(blocker.Check(install.folder, false, start + 999ms), UninstallBlock::ProgramRunning)
      << "looked at again too soon";
  // One second after the first look the processes are looked at again and the ended launcher is no
  // longer found.
  EXPECT_EQ(blocker.Check(install.folder, false, start + 1s), UninstallBlock::None);
  // The running game, answered by the turn's own look, comes first; once it has ended the
  // processes are looked at again at once.
  EXPECT_EQ(blocker.Check(install.folder, true, start + 1100ms), UninstallBlock::GameRunning);
  {
    // A launcher started again is found at 1200ms, only 100ms after the game's turn, because the
    // ended game makes the next check look at once.
    testing_support::SleepingProgram again(install.folder, "Tolvarin");
    ASSERT_TRUE(again.Running());
    EXPECT_EQ(blocker.Check(install.folder, false, start + 1200ms), UninstallBlock::ProgramRunning);
  }
}

TEST(UninstallPage, RemovesAFixtureInstallCountingInStepsOf500) {
  // Each pass builds its own folder, entry and shortcuts, so the two passes don't share state.
  for (const bool keep_user : {true, false}) {
    TempDir dir;
    ShortcutFolders shortcuts;
    const InstallRegistration install = MakeInstall(dir / L"Quorrin", 1234);
    std::string message;
    ASSERT_TRUE(RegisterUninstallEntry(install, message)) << message;
    ASSERT_TRUE(WriteShortcuts(install, true, message, shortcuts.lookup())) << message;

    Outcome out;
    RunOnThread(install.folder, keep_user, shortcuts, out);
    EXPECT_EQ(out.state.load(), kUninstallDone) << keep_user;
    EXPECT_EQ(out.problems, "") << keep_user;
    // launcher, marker, game and the source files; the save only when it goes too
    const std::uint64_t total = 3 + 1234 + (keep_user ? 0 : 1);
    // With keep_user false: 3 + 1234 + 1 = 1238 files.
    EXPECT_EQ(out.removed.load(), total) << keep_user;
    // Only multiples of 500 or the total may be seen: 0, 500 and 1000, then 1237 or 1238.
    for (std::uint64_t count : out.seen) EXPECT_TRUE(count % 500 == 0 || count == total) << count;
    EXPECT_EQ(fs::exists(install.folder / L"user" / L"saves" / L"slot1.sav"), keep_user);
    // A kept save keeps its folders, and so the install folder; otherwise the whole folder goes.
    EXPECT_EQ(fs::exists(install.folder), keep_user);
    EXPECT_FALSE(fs::exists(install.folder / L"source"));
    // The Apps-list entry is deleted, so no location is read back.
    EXPECT_EQ(ReadInstallLocation(), fs::path()) << keep_user;
    EXPECT_TRUE(fs::is_empty(shortcuts.programs.path()));
    EXPECT_TRUE(fs::is_empty(shortcuts.desktop.path()));
  }
}

TEST(UninstallPage, ANonInstallFolderEndsWithProblemsAndAnotherInstallsEntryStays) {
  TempDir dir;
  ShortcutFolders shortcuts;
  const InstallRegistration a = MakeInstall(dir / L"A" / L"Quorrin");
  const InstallRegistration b = MakeInstall(dir / L"B" / L"Quorrin");
  std::string message;
  ASSERT_TRUE(RegisterUninstallEntry(b, message)) << message;

  Outcome parent;
  // dir/B is the folder above b's install and holds no marker, so nothing is removed there.
  RunOnThread(dir / L"B", true, shortcuts, parent);
  EXPECT_EQ(parent.state.load(), kUninstallProblems);
  EXPECT_EQ(parent.problems, (dir / L"B").string() + " doesn't look like a Tolvarin install: nothing removed.");
  EXPECT_EQ(parent.removed.load(), 0u);
  // b's own install is left as it was.
  EXPECT_TRUE(LooksLikeInstall(b.folder));

  Outcome other;
  RunOnThread(a.folder, true, shortcuts, other);
  EXPECT_EQ(other.state.load(), kUninstallDone) << other.problems;
  EXPECT_FALSE(LooksLikeInstall(a.folder));
  // Removing a leaves the entry alone, because the entry names b's folder.
  EXPECT_TRUE(SameFileObject(ReadInstallLocation(), b.folder));
  // Deletes the entry registered for b, so later tests start without it.
  DeleteUninstallEntry();
}

}  // namespace
