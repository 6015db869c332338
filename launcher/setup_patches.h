// The source release's values and the SDK's patches: which patches there are, whether the SDK
// holds them and the fingerprint the SDK was built with (setup_patches.cpp).
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "folders.h"

namespace setup {

// The values of the source release's "RELEASE.toml"; each empty when missing.
struct ReleaseInfo {
  std::string version;
  std::string sdk_url;     // the git address the SDK is cloned from
  std::string sdk_tag;     // the SDK's tag, the clone's branch argument
  std::string sdk_commit;  // the SDK commit the release expects, in full
};

// Reads source/RELEASE.toml: a line that begins with a key sets it to the text between the
// line's first two double quotes; the last such line wins. Never fails.
ReleaseInfo ReadReleaseInfo(const std::filesystem::path& source);

// The SDK folders of a source tree.
std::filesystem::path SdkFolder(const std::filesystem::path& source);         // thirdparty\vantrel-sdk
std::filesystem::path SdkInstallFolder(const std::filesystem::path& source);  // thirdparty\vantrel-install
// The patch-set stamp in the SDK install folder: the fingerprint the SDK was last built with.
inline constexpr char kPatchStampName[] = "quorrin_patches.txt";

// The ".patch" files of source\patches\vantrel-sdk, sorted by path; empty when there are none.
std::vector<std::filesystem::path> ListPatches(const std::filesystem::path& source);

// What PatchState finds.
inline constexpr int kPatchesNone = 0;   // none of the patches is in the SDK
inline constexpr int kPatchesAll = 1;    // every patch is
inline constexpr int kPatchesMixed = 2;  // neither, or the comparison failed

// Compares the SDK folder with HEAD and with HEAD patched, using git and tar in a scratch
// folder that is removed again (links inside it are removed, never followed). With stop set
// it runs no further child program and answers kPatchesMixed.
int PatchState(const std::filesystem::path& sdk, const std::vector<std::filesystem::path>& patches,
               const std::filesystem::path& scratch, const std::atomic<bool>* stop = nullptr);

// A fresh scratch folder's path for PatchState, unique per call, in the temporary folder.
std::filesystem::path PatchScratchFolder();

// The fingerprint of a patch set: 16 lowercase hexadecimal digits of a hash of every patch's
// file name and contents, in list order.
std::string PatchFingerprint(const std::vector<std::filesystem::path>& patches);

// The first line of a file without its line end; empty when it can't be read.
std::string ReadFirstLine(const std::filesystem::path& path);

// Whether the game folder lacks its game program or its extracted disc.
bool NeedsSetup(const folders::Folders& folders);

}  // namespace setup
