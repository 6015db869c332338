// The uninstall page's decisions and its thread's work.
#include "installer_uninstall.h"

#include <windows.h>
#include <tlhelp32.h>

#include "installer_manager.h"

namespace fs = std::filesystem;

UninstallView UninstallViewFor(int state) {
  // Every other value, known or not, shows the finished view.
  if (state == kUninstallNotStarted) return UninstallView::Ask;
  if (state == kUninstallRemoving) return UninstallView::Removing;
  return UninstallView::Finished;
}

bool ProgramRunningFrom(const fs::path& folder) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  // When the snapshot fails, nothing counts as running, so this check does not block the
  // uninstall.
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  const DWORD self = GetCurrentProcessId();
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
    // Process id 0 and this process are skipped, so the uninstall page never blocks itself.
    if (entry.th32ProcessID == 0 || entry.th32ProcessID == self) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    // Processes that can't be opened for a query are passed over.
    if (!process) continue;
    // 32768 wide characters is the longest extended-length Windows path.
    wchar_t image[32768];
    DWORD size = static_cast<DWORD>(std::size(image));
    // On success, size holds the number of characters written, so the path excludes the
    // terminator; the loop ends at the first match.
    if (QueryFullProcessImageNameW(process, 0, image, &size)) found = IsInside(fs::path(std::wstring(image, size)), folder);
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return found;
}

void EndLauncherNow() {
  TerminateProcess(GetCurrentProcess(), 0);
  ExitProcess(0);  // not reached
}

UninstallBlock UninstallBlockFor(bool game_running, bool program_running) {
  if (game_running) return UninstallBlock::GameRunning;
  return program_running ? UninstallBlock::ProgramRunning : UninstallBlock::None;
}

UninstallBlock UninstallBlocker::Check(const fs::path& folder, bool game_running,
                                       std::chrono::steady_clock::time_point now) {
  // The game first: it may run from anywhere, and it is what the user has to close.
  if (game_running) return block_ = UninstallBlock::GameRunning;
  // The check runs again at once while the game was last seen running, so closing it lifts the
  // block without a second's delay; otherwise it runs once a second. The default next_ makes the
  // first call scan.
  if (block_ == UninstallBlock::GameRunning || now >= next_) {
    block_ = UninstallBlockFor(false, ProgramRunningFrom(folder));
    next_ = now + std::chrono::seconds(1);
  }
  return block_;
}

void RunUninstall(const fs::path& folder, bool keep_user, std::atomic<std::uint64_t>& removed_files,
                  std::string& problems, std::atomic<int>& state, const ShortcutFolderLookup& shortcut_folders) {
  const fs::path root = folder;
  std::string message;
  const bool ok = Uninstall(
      root, keep_user, [&removed_files](std::uint64_t count) { removed_files.store(count); }, message,
      shortcut_folders);
  problems = message;
  // state is written after problems, so the page sees the message as soon as it sees a finished
  // state.
  state.exchange(ok ? kUninstallDone : kUninstallProblems);
}
