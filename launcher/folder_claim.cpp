#include "folder_claim.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

#include "environment.h"
#include "file_tree.h"
#include "sha256.h"
#include "translation.h"

namespace fs = std::filesystem;

namespace {

// The claim's name: the folder's volume and file number when Windows can tell them, else a
// digest of its full path in lower case.
std::wstring ClaimName(const fs::path& folder) {
  const std::wstring path = file_tree::ExtendedLengthPath(folder);
  HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  if (known) {
    wchar_t name[64];
    std::swprintf(name, 64, L"Local\\Tolvarin-folder-%08lx-%08lx%08lx", info.dwVolumeSerialNumber,
                  info.nFileIndexHigh, info.nFileIndexLow);
    return name;
  }
  return L"Local\\Tolvarin-folder-" + Utf8ToWide(Sha256Bytes(WideToUtf8(LowerCase(path))));
}

}  // namespace

FolderClaim::FolderClaim(const fs::path& folder) {
  // The first launcher to create the object holds the claim; one that finds it made already
  // (another launcher holds it) lets go of its handle at once.
  HANDLE handle = CreateMutexW(nullptr, FALSE, ClaimName(folder).c_str());
  const DWORD error = GetLastError();
  if (handle == nullptr) return;
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(handle);
    return;
  }
  handle_ = handle;
}

FolderClaim::~FolderClaim() { Release(); }

void FolderClaim::Release() {
  HANDLE handle = std::atomic_ref<void*>(handle_).exchange(nullptr);
  if (handle) CloseHandle(handle);
}

std::string FolderBusyMessage(const fs::path& folder) {
  return Format(Translate("Another Tolvarin is working in {0}: wait until it has finished (or close it), then try "
                          "again. Nothing was changed."),
                {WideToUtf8(folder.native())});
}
