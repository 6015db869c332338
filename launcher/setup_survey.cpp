// The status survey: what is already there in a game folder, step by step, with a note each.
#include <algorithm>
#include <system_error>

#include "environment.h"
#include "file_tree.h"
#include "git_parts.h"
#include "run_capture.h"
#include "setup.h"
#include "setup_jobs.h"
#include "setup_patches.h"
#include "setup_tools.h"
#include "setup_helpers.h"
#include "translation.h"

namespace fs = std::filesystem;

namespace setup {
namespace {

// A file's last-write time; the earliest time when it can't be read.
fs::file_time_type WriteTime(const fs::path& path) {
  std::error_code ec;
  const fs::file_time_type time = fs::last_write_time(path, ec);
  // A failed read yields the earliest possible time, so it compares older than any readable one. A
  // missing input never makes a build look stale.
  return ec ? fs::file_time_type::min() : time;
}

// The ".iso" files directly in the folder (exact, lower-case extension), in listing order.
std::vector<fs::path> DiscImages(const fs::path& root) {
  std::vector<fs::path> images;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  // The listing ends quietly at the first error, keeping the images found so far; a failed type
  // check on one entry only skips that entry.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code file_ec;
    if (it->path().extension() == L".iso" && fs::is_regular_file(it->path(), file_ec)) images.push_back(it->path());
  }
  return images;
}

// The newest time among the game's inputs: the SDK's libraries, the game's sources, the
// manifest and the top CMakeLists.txt.
fs::file_time_type NewestGameInput(const fs::path& source, const fs::path& sdk_bin) {
  fs::file_time_type newest = fs::file_time_type::min();
  auto take = [&newest](fs::file_time_type time) { newest = std::max(newest, time); };
  std::error_code ec;
  fs::directory_iterator it(sdk_bin, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // The match is a substring of the whole path, not an extension test, so a file like
    // "x.dll.manifest" also counts.
    if (it->path().native().find(L".dll") != std::wstring::npos) take(WriteTime(it->path()));
  }
  // The walk stops at the first folder it can't read, keeping what it found.
  std::error_code walk_ec;
  file_tree::Walk(
      source / "src",
      [&](const file_tree::Entry& entry) {
        // Only plain files count: folders and links are passed over, and returning true keeps the
        // walk going.
        if (!entry.folder && !entry.link) take(WriteTime(entry.path));
        return true;
      },
      walk_ec);
  // Either file missing adds nothing, because its time is the minimum.
  take(WriteTime(source / "quorrin_manifest.toml"));
  take(WriteTime(source / "CMakeLists.txt"));
  return newest;
}

}  // namespace

SetupStatus Setup::Survey() {
  // Survey builds the status step by step, and each later step reads what an earlier one decided:
  // the source step's parts flag gates the patch check and the SDK state, and the SDK's bin folder
  // feeds the game's staleness test. Before each slow part it checks stop_survey and, when that is
  // set, returns the partial status with valid still false, which StartAll and ContinueSetup then
  // refuse to plan from.
  SetupStatus s;
  auto stopped = [this] { return stop_survey.load(); };
  const bool installed = folders.installed;
  const fs::path sdk = SdkFolder(folders.source);
  const fs::path sdk_install = SdkInstallFolder(folders.source);
  const ReleaseInfo info = ReadReleaseInfo(folders.source);

  // Build tools.
  if (stopped()) return s;
  // A seam, when set, replaces the real tool detection entirely.
  if (seams.detect_tools) {
    seams.detect_tools(s);
  } else {
    ToolPlaces places = SystemToolPlaces();
    // The stop flag goes with the places, so a long detection can end early when the survey is
    // stopped.
    places.stop = &stop_survey;
    DetectTools(s, places);
  }
  // With no tool rows at all, all_of is true, so the tools step counts as done.
  const bool all_tools = std::all_of(s.tools.begin(), s.tools.end(), [](const Tool& tool) { return tool.found; });
  s.tools_state = all_tools ? StepState::Done : StepState::NotDone;

  // Source parts: the SDK's tree, and every library at its pinned commit.
  bool parts = false;
  // These three files only decide whether the git check runs at all; the parts count as there only
  // when CollectParts reports both ok and all done.
  if (Exists(sdk / "CMakeLists.txt") && Exists(sdk / "thirdparty" / "fmt" / "CMakeLists.txt") &&
      Exists(sdk / "thirdparty" / "sdl3" / "CMakeLists.txt")) {
    if (stopped()) return s;
    bool ok = false;
    bool all_done = false;
    git_parts::CollectParts(sdk, OwnRepositoriesRoot(folders), ok, all_done, &stop_survey);
    parts = ok && all_done;
  }
  if (parts) {
    s.source_state = StepState::Done;
    s.source_note = Translate("the Vantrel SDK and its libraries are there");
  } else {
    s.source_state = StepState::NotDone;
    s.source_note = installed ? Translate("the Vantrel SDK isn't downloaded yet")
                              : Translate("the Vantrel SDK submodule isn't downloaded yet");
  }

  // The SDK's commit against the release's (an installed layout follows its release).
  if (installed && parts && !info.sdk_commit.empty()) {
    if (stopped()) return s;
    bool ok = false;
    const std::string head = FirstLine(RunCapture({"git", "rev-parse", "HEAD"}, ok, sdk, 10000));
    // A failed git call counts as a mismatch, just like a different commit.
    if (!ok || head != info.sdk_commit) {
      s.source_state = StepState::OutOfDate;
      // The note names the tag when there is one, else the commit's first 12 characters.
      const std::string wanted = info.sdk_tag.empty() ? info.sdk_commit.substr(0, 12) : info.sdk_tag;
      s.source_note = Format(Translate("this version needs another Vantrel SDK ({0}): download it again"), {wanted});
      // Clearing parts makes the patch check skip and the SDK report "needs the source parts
      // first", as if the source were missing.
      parts = false;
    }
  }

  // Disc.
  s.disc_images = DiscImages(folders.root);
  // The disc state comes from the extracted folder alone; the images found beside the game only
  // choose the note's wording.
  if (folders::HasDisc(folders)) {
    s.disc_state = StepState::Done;
    s.disc_note = Format(Translate("extracted in {0}"), {folders::DisplayPath(folders.game)});
  } else {
    s.disc_state = StepState::NotDone;
    s.disc_note = s.disc_images.empty()
                      ? std::string(Translate("no disc image found yet: pick your .iso"))
                      : Format(Translate("ready to extract {0}"), {WideToUtf8(s.disc_images.front().filename().native())});
  }

  // Patches.
  const std::vector<fs::path> patches = ListPatches(folders.source);
  s.patch_count = static_cast<int32_t>(patches.size());
  int patch_state = kPatchesNone;
  // Without the source parts the patch state stays kPatchesNone, so patches_applied stays 0.
  if (!patches.empty() && parts) {
    if (stopped()) return s;
    patch_state = PatchState(sdk, patches, PatchScratchFolder(), &stop_survey);
    if (patch_state == kPatchesAll) s.patches_applied = s.patch_count;
  }

  // SDK build.
  const fs::path sdk_bin = sdk_install / "bin";
  const bool built = Exists(sdk_bin / ExeName("vantrel")) && Exists(sdk_bin / "vtlruntimerd.dll");
  const std::string stamp = ReadFirstLine(sdk_install / kPatchStampName);
  // An empty stamp (never written or unreadable) never counts as differing.
  const bool stamp_differs = !stamp.empty() && stamp != PatchFingerprint(patches);
  const std::string count = std::to_string(s.patch_count);
  if (!parts) {
    s.sdk_state = StepState::NotDone;
    s.sdk_note = Translate("needs the source parts first");
  } else if (patch_state == kPatchesMixed || (installed && stamp_differs)) {
    // An installed SDK whose stamp names another patch set may still hold a patch that the
    // update dropped: it is reset and patched afresh, whatever the comparison found.
    if (installed) {
      // In an installed layout a mixed or stale patch set is repaired by a reset; in a checkout
      // the same finding leaves the folder alone and asks for attention.
      s.sdk_state = StepState::OutOfDate;
      s.reset_patches = true;
      s.sdk_note = Translate("the patches changed (an update): it will be reset and patched again, then rebuilt");
    } else {
      s.sdk_state = StepState::NeedsAttention;
      s.sdk_note = Format(
          Translate("our {0} SDK patches are neither all applied nor all missing: the SDK folder was changed by hand "
                    "(or a patch was updated). Not touched; see docs/01-building.md, step 2 "
                    "(git -C thirdparty/vantrel-sdk status)."),
          {count});
    }
  } else if (built && s.patches_applied < s.patch_count) {
    // For example, with 3 patches and a built SDK but patches not all applied, patches_applied is
    // 0 < 3, so the SDK needs a rebuild.
    s.sdk_state = StepState::OutOfDate;
    s.sdk_note = Translate("built without our patches: rebuild it");
  } else if (built && stamp_differs) {
    s.sdk_state = StepState::OutOfDate;
    s.sdk_note = Translate("the patches changed since the SDK was built: rebuild it");
  } else if (built) {
    s.sdk_state = StepState::Done;
    s.sdk_note = Format(Translate("built and installed, {0} patches"), {count});
  } else {
    s.sdk_state = StepState::NotDone;
    s.sdk_note = s.patches_applied != 0 ? Translate("patched, not built yet") : Translate("not patched or built yet");
  }

  // Game.
  const fs::path build = folders::BuildExe(folders);
  if (!Exists(build)) {
    s.game_state = StepState::NotDone;
    s.game_note = Translate("not built yet");
  } else {
    std::error_code ec;
    const fs::file_time_type built_at = fs::last_write_time(build, ec);
    // When the build's own time can't be read, this copy check is skipped and only the source
    // comparison below decides.
    if (installed && !ec && WriteTime(folders.program) < built_at) {
      s.game_state = StepState::OutOfDate;
      s.game_note = Translate("built, not copied into program/ yet");
    } else if (WriteTime(build) < NewestGameInput(folders.source, sdk_bin)) {
      s.game_state = StepState::OutOfDate;
      s.game_note = Translate("the sources changed since the last build: rebuild it");
    } else {
      s.game_state = StepState::Done;
      s.game_note = Format(Translate("built: {0}"), {folders::DisplayPath(folders.program)});
    }
  }

  // valid is set only here, after every step; each early return above leaves it false.
  s.valid = true;
  return s;
}

}  // namespace setup
