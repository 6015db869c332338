// The source release's info and the SDK's patches: which SDK the release wants, which patches
// it carries, whether an SDK folder holds them, and the fingerprint of a patch set.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "environment.h"
#include "file_tree.h"
#include "run_capture.h"
#include "setup_helpers.h"
#include "setup_patches.h"

namespace fs = std::filesystem;

namespace setup {
namespace {

// The lines of a text, cut at line feeds, each without its line-end characters: files written
// on Windows end their lines with CR LF.
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Splits at each line feed and then strips trailing CR and LF, so "a\r\nb\n" gives "a" and "b":
  // a text ending in a line feed adds no empty last line, and an empty text gives no lines.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack a line feed; it then runs to the text's end.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string FileText(const fs::path& path) {
  // Whether the file opened is dropped, so callers see only the returned text.
  bool opened = false;
  return ReadWholeFile(path, opened);
}

// Paths go to child programs as UTF-8 argument strings.
std::string PathArgument(const fs::path& path) { return WideToUtf8(path.native()); }

// The files a patch set names, each once, in the order first seen.
struct NamedFiles {
  std::vector<std::string> changed;  // exist in the SDK before the patches
  std::vector<std::string> added;    // created by a patch
};

NamedFiles CollectNamedFiles(const std::vector<fs::path>& patches) {
  NamedFiles files;
  // Both lists are searched, so a file named by several patches is listed once, under the kind it
  // was first seen as.
  auto seen = [&](const std::string& name) {
    return std::find(files.changed.begin(), files.changed.end(), name) != files.changed.end() ||
           std::find(files.added.begin(), files.added.end(), name) != files.added.end();
  };
  for (const fs::path& patch : patches) {
    std::string before;
    for (const std::string& line : TextLines(FileText(patch))) {
      // "+++ b/" names a patched file. It counts as added when the line before is "--- /dev/null",
      // the unified-diff form of a new file, and as changed otherwise.
      if (line.compare(0, 6, "+++ b/") == 0) {
        std::string name = line.substr(6);
        if (!seen(name)) (before == "--- /dev/null" ? files.added : files.changed).push_back(name);
      }
      before = line;
    }
  }
  return files;
}

// A file's bytes, and whether it could be opened.
struct Copy {
  bool exists = false;
  std::string bytes;
};

Copy ReadCopy(const fs::path& folder, const std::string& name) {
  Copy copy;
  // Names come from the patch text as UTF-8 and are turned into wide paths under the folder.
  copy.bytes = ReadWholeFile(folder / fs::path(Utf8ToWide(name)), copy.exists);
  return copy;
}

void RemoveScratch(const fs::path& scratch) {
  std::error_code ec;
  file_tree::RemoveAll(scratch, ec);
}

// The limit handed to every RunCapture call in PatchState, in milliseconds.
constexpr int32_t kRunLimitMs = 10000;

}  // namespace

ReleaseInfo ReadReleaseInfo(const fs::path& source) {
  ReleaseInfo info;
  struct Key {
    const char* name;
    std::string ReleaseInfo::*field;
  };
  static const Key keys[] = {{"version", &ReleaseInfo::version},
                             {"sdk_url", &ReleaseInfo::sdk_url},
                             {"sdk_tag", &ReleaseInfo::sdk_tag},
                             {"sdk_commit", &ReleaseInfo::sdk_commit}};
  for (const std::string& line : TextLines(FileText(source / "RELEASE.toml"))) {
    for (const Key& key : keys) {
      // A prefix test, so a key also matches any longer name that starts with it, such as
      // "version_x", and each matching line overwrites the field.
      if (line.rfind(key.name, 0) == 0) info.*key.field = QuotedValue(line);
    }
  }
  return info;
}

fs::path SdkFolder(const fs::path& source) { return source / "thirdparty" / "vantrel-sdk"; }
fs::path SdkInstallFolder(const fs::path& source) { return source / "thirdparty" / "vantrel-install"; }

std::vector<fs::path> ListPatches(const fs::path& source) {
  std::vector<fs::path> patches;
  std::error_code ec;
  // A missing folder sets ec and skips the loop, which gives an empty list, and an error while
  // stepping ends the loop early.
  fs::directory_iterator it(source / "patches" / "vantrel-sdk", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code file_ec;
    if (it->path().extension() == L".patch" && fs::is_regular_file(it->path(), file_ec)) patches.push_back(it->path());
  }
  // The sorted order is both the order git applies the patches in and the order PatchFingerprint
  // feeds them.
  std::sort(patches.begin(), patches.end());
  return patches;
}

int PatchState(const fs::path& sdk, const std::vector<fs::path>& patches, const fs::path& scratch,
               const std::atomic<bool>* stop) {
  const NamedFiles files = CollectNamedFiles(patches);
  const fs::path head = scratch / "head";
  const fs::path patched = scratch / "patched";
  // Clears any earlier run's leftovers so that old copies can't be mixed into the comparison.
  RemoveScratch(scratch);
  std::error_code ec;
  fs::create_directories(head, ec);
  fs::create_directories(patched, ec);

  auto run = [&](const std::vector<std::string>& argv, const fs::path& cwd) {
    // Once stop is set, every later run fails, which leaves unpacked or applied false and the
    // answer kPatchesMixed.
    if (stop && stop->load()) return false;
    bool ok = false;
    RunCapture(argv, ok, cwd, kRunLimitMs);
    return ok;
  };

  // HEAD's version of the changed files, twice. A set that only adds files needs none of HEAD:
  // its patches are applied in the empty folder.
  bool unpacked = true;
  if (!files.changed.empty()) {
    std::vector<std::string> archive = {"git", "-c", "core.autocrlf=false", "archive", "-o",
                                        PathArgument(scratch / "head.tar"), "HEAD", "--"};
    archive.insert(archive.end(), files.changed.begin(), files.changed.end());
    // With core.autocrlf off, the archive holds HEAD's exact bytes of the changed files only. It
    // is unpacked into both folders from the parent scratch folder, so "patched" starts as a
    // second copy of "head".
    unpacked = run(archive, sdk) && run({"tar", "-xf", "../head.tar"}, head) && run({"tar", "-xf", "../head.tar"}, patched);
  }
  bool applied = false;
  bool all_applied = false;
  bool none_applied = false;
  if (unpacked) {
    std::vector<std::string> apply = {"git", "-c", "core.autocrlf=false", "apply"};
    for (const fs::path& patch : patches) apply.push_back(PathArgument(patch));
    // One git apply gets every patch, so a patch that fails makes applied false.
    applied = run(apply, patched);

    all_applied = applied;
    none_applied = true;
    for (const std::string& name : files.changed) {
      const Copy mine = ReadCopy(sdk, name);
      const Copy theirs = ReadCopy(patched, name);
      const Copy original = ReadCopy(head, name);
      // All requires every named file in the SDK to equal its patched copy. None requires every
      // changed file to equal HEAD and no added file to exist. For example, with a patch that
      // changes a.c and adds b.c, an untouched a.c and no b.c give None, while a patched a.c with
      // b.c missing gives Mixed.
      if (!mine.exists || !theirs.exists || mine.bytes != theirs.bytes) all_applied = false;
      if (!original.exists || !mine.exists || original.bytes != mine.bytes) none_applied = false;
    }
    for (const std::string& name : files.added) {
      const Copy mine = ReadCopy(sdk, name);
      const Copy theirs = ReadCopy(patched, name);
      if (!mine.exists || !theirs.exists || mine.bytes != theirs.bytes) all_applied = false;
      if (mine.exists) none_applied = false;
    }
  }
  RemoveScratch(scratch);

  if (all_applied) return kPatchesAll;
  // An SDK that matches HEAD still counts as Mixed when the patches don't apply to HEAD.
  if (none_applied && applied) return kPatchesNone;
  return kPatchesMixed;
}

fs::path PatchScratchFolder() {
  std::error_code ec;
  // On error temp is empty, and the result is then a relative folder name.
  fs::path temp = fs::temp_directory_path(ec);
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  // The steady clock's nanosecond count tells the folders of separate calls apart.
  return temp / ("quorrin_patch_check_" + std::to_string(now.count()));
}

std::string PatchFingerprint(const std::vector<fs::path>& patches) {
  uint64_t hash = 0x14650fb0739d0383ull;
  auto feed = [&](const std::string& bytes) {
    for (unsigned char byte : bytes) {
      // Each byte is XORed in and then multiplied by the prime. The file name goes in before the
      // contents, so renaming a patch changes the fingerprint as well.
      hash ^= byte;
      hash *= 0x100000001b3ull;
    }
  };
  for (const fs::path& patch : patches) {
    feed(WideToUtf8(patch.filename().native()));
    feed(FileText(patch));
  }
  // Sixteen hex digits and the terminating NUL.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string ReadFirstLine(const fs::path& path) {
  std::vector<std::string> lines = TextLines(FileText(path));
  // Empty both for an unreadable file and for an empty one.
  return lines.empty() ? std::string() : lines.front();
}

// Missing either the program or the disc is enough to need setup.
bool NeedsSetup(const folders::Folders& folders) { return !folders::HasProgram(folders) || !folders::HasDisc(folders); }

}  // namespace setup
