// One launcher at a time in a game folder: whatever changes the folder's files (a setup job, an
// update, the putting back of a cut-off one, an uninstall) first takes the folder's claim, and a
// second launcher that finds it taken changes nothing there.
#pragma once

#include <filesystem>
#include <string>

// A game folder taken by this launcher: a named Windows object of the folder's identity (its
// volume and file number, so every path that leads to the folder names the same claim). Windows
// drops it with the launcher's last handle, also when the launcher ends or dies. Any thread may
// release it.
class FolderClaim {
 public:
  // Takes the folder's claim unless another holder has it (see Taken).
  explicit FolderClaim(const std::filesystem::path& folder);
  ~FolderClaim();
  FolderClaim(const FolderClaim&) = delete;
  FolderClaim& operator=(const FolderClaim&) = delete;

  // Whether this object holds the claim.
  bool Taken() const { return handle_ != nullptr; }
  // Gives the claim up; once is enough, more is harmless.
  void Release();

 private:
  void* handle_ = nullptr;
};

// "Another Tolvarin is working in FOLDER: ..." (translated), for a claim that was already taken.
std::string FolderBusyMessage(const std::filesystem::path& folder);
