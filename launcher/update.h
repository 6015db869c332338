// Release updates: the release feed checked on a background thread, the version order, the
// release notes, and the job commands that download, check and unpack a release and put it
// in place in a game folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "folders.h"
#include "task_runner.h"

namespace update {

// The newest release as the feed describes it; an empty text means absent.
struct Release {
  std::string version;  // the feed's version, e.g. "0.2.2-alpha.4"
  std::string archive;  // the feed's windows_archive: a file name beside the feed, or an address
  std::string sha256;   // the archive's expected digest, as the feed gives it
  std::string date;     // as the feed gives it; not read
  std::string url;      // where the archive is downloaded from
  std::string notes;    // the "What's new" section of this version's notes, simplified
};

// The failures of a check: fixed English, not translated.
extern const char kErrorOffline[];     // the feed couldn't be fetched
extern const char kErrorUnreadable[];  // no version, or a value that can't be used as it is
extern const char kErrorNoDownload[];  // no archive for Windows

// --- Versions and notes -------------------------------------------------------------------

struct Version {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t patch = 0;
  std::string suffix;  // everything after the first "-"
};

// "1.2.3-suffix": the numbers as "%d.%d.%d" reads them (missing ones 0), then the suffix.
Version ParseVersion(const std::string& text);

// Whether a is strictly newer than b: the numbers, then the suffix's pre-release level
// (none 100, "rc" 3, "beta" 2, "alpha" 1, other 0), then the suffixes as bytes.
bool IsNewer(const std::string& a, const std::string& b);

// The section "### What's new in VERSION" of Markdown release notes, as plain lines
// (links reduced to their text, backticks and emphasis dropped, wrapped lines joined).
std::string ExtractWhatsNew(const std::string& notes, const std::string& version);

// The notes of the installed version, from the source tree's tools/release/RELEASE_NOTES.md.
std::string InstalledNotes(const folders::Folders& folders);

// --- Files and addresses -------------------------------------------------------------------

// The whole file as bytes; "" when it can't be opened.
std::string ReadFileText(const std::filesystem::path& path);

// The double-quoted value of the first line "KEY = "VALUE"" in a text; "" when none.
std::string ReadTomlString(const std::string& text, const std::string& key);

// The version of a layout's source tree: RELEASE.toml's version, else VERSION.txt without
// white space; "" without a source tree.
std::string InstalledVersion(const folders::Folders& folders);

// The release page of a version.
std::string TagPageUrl(const std::string& version);
// The feed of the newest release, used when an updater is given no feed address.
std::string DefaultFeedUrl();
// Where a version's release notes are when the feed names none.
std::string DefaultNotesUrl(const std::string& version);

// The scheme of an address ("https" of "https://..."), lower case; "" when it has none.
std::string AddressScheme(const std::string& address);

// Whether Windows takes a file name, in any folder, for one of its devices: CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, COM0-COM9 and LPT0-LPT9 (and COM or LPT with the superscript digits 1, 2 and 3), in any
// case, with any extension, and with trailing dots or spaces. A file of that name would be
// the device, so no name from a feed or a release that is one ever becomes a file.
bool IsDeviceName(std::wstring name);

// The name under which an archive is saved: the text after its last "/". Empty when that is
// not a plain file name (a folder part, a drive, "." or "..", a character Windows forbids, a
// device's name).
std::string ArchiveFileName(const std::string& archive);

// What a fetched feed gives, before the notes are fetched: the release (without notes) and
// the address of its notes. Returns "" when the release can be used, else one of the check's
// errors. Addresses from the feed must have the feed address's own scheme, and the archive
// must be saved under a plain file name; anything else makes the feed unreadable.
std::string ReadFeed(const std::string& feed_text, const std::string& feed_url, Release& release,
                     std::string& notes_url);

// --- The check -----------------------------------------------------------------------------

// Checks the feed for the newest release on a thread of its own; the owner polls checking
// and then takes the outcome with Result. Owners use it from one thread.
class Updater {
 public:
  // An empty feed address means the default one. No check starts yet.
  Updater(folders::Folders folders, std::string feed_url);
  ~Updater();  // waits for a running check
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Starts a check unless one runs; returns at once.
  void Check();
  // The last finished check: always copies its error ("" after a success); when it
  // succeeded, also the release and whether it is newer than the installed version.
  bool Result(Release& release, bool& newer, std::string& error);

  // The update job of this game folder: the download into root\.update, then "Swapping in the
  // new version". launcher is the launcher's executable (may be empty); the release's launcher
  // replaces it when it lies in the root, the old one staying beside it with ".old" appended.
  std::vector<task_runner::Command> Job(const Release& release, const std::filesystem::path& launcher) const;

  const folders::Folders folders;  // the game folder served; downloads go under its root
  const std::string feed_url;
  const std::string installed_version;  // read once, when the updater is made
  std::atomic<bool> checking{false};    // true from Check until the outcome is published
  std::atomic<uint64_t> outcomes{0};    // rises with every published outcome, before checking clears

 private:
  void CheckThread();

  std::thread thread_;
  std::mutex mutex_;  // guards ready_, release_ and error_
  bool ready_ = false;
  Release release_;
  std::string error_;
};

// --- Jobs ----------------------------------------------------------------------------------

// Appends the four commands that bring a release into staging\new: "Preparing" (a fresh
// staging folder), "Downloading VERSION" (curl), "Checking the download" (SHA-256 against the
// release) and "Unpacking" (tar). curl and tar run in work_folder.
void AddDownload(const Release& release, const std::filesystem::path& work_folder, const std::filesystem::path& staging,
                 std::vector<task_runner::Command>& commands);

// The steps of those commands, run on the job's worker.
bool PrepareStaging(const std::filesystem::path& staging, std::string* message);
bool CheckDownload(const std::filesystem::path& archive, const std::string& expected, std::string* message);

// The unpacked release in staging\new: its first real folder holding source\RELEASE.toml
// whose source is a real folder too. Links are never taken. Empty when there is none.
std::filesystem::path FindReleaseRoot(const std::filesystem::path& staging);

// The commands of a fresh install into root: the download into root\.install, then
// "Putting the port's files in place".
std::vector<task_runner::Command> FreshInstallJob(const Release& release, const std::filesystem::path& root);

// Moves the unpacked release's source to root\source. An existing source is parked in the
// staging folder and deleted once the new one is in place, or put back when that fails.
bool PlaceSource(const std::filesystem::path& root, const std::filesystem::path& staging, std::string* message);

// Puts the release unpacked in staging\new in place of root\source: the old source's build
// folders move into the new one, files whose content didn't change keep their old times, and
// the release's top-level files replace root's (the launcher's at launcher when that lies in
// root; an old file stays beside it with ".old" appended). A failure before the new source
// is in place puts back what was moved. A launcher that couldn't be replaced is restored and
// fails the step; the new one, and any other file that couldn't be placed, stays in staging
// for the launcher's next start in root (RestoreParkedSource) to place.
bool SwapIn(const std::filesystem::path& root, const std::filesystem::path& staging,
            const std::filesystem::path& launcher, std::string* message);

// Puts back what a swap that was cut short left in staging: the parked old source when root
// has none, and the build folders carried into the new source. False, with message set, when
// something couldn't be put back; then staging must be kept.
bool RestoreSwap(const std::filesystem::path& root, const std::filesystem::path& staging, std::string* message);

// The same at the launcher's start in a folder of its own (one it can show it made): when root
// has no source and a swap whose renames both failed left the old one parked in root\.update,
// it goes back, and the build folders with it. When a swap was cut short after its new source
// was in place (root has a source, the old one is parked in root\.update, and the one folder
// of root\.update\new without a source is the release's), the release's top-level files left
// there are placed (the running launcher's file moved aside when it is the install's) and
// staging goes; nothing is placed through a link on the way to that folder, and staging stays
// while the launcher can't be placed. True when there was nothing to do or all is done; false,
// with message set, otherwise.
bool RestoreParkedSource(const std::filesystem::path& root, std::string* message);

}  // namespace update
