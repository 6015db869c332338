// The update job and its swap step.
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include "environment.h"
#include "file_tree.h"
#include "install.h"
#include "translation.h"
#include "update.h"
#include "update_files.h"

namespace fs = std::filesystem;

namespace update {

namespace {

const wchar_t kLauncherName[] = L"Tolvarin.exe";
const wchar_t kReadMe[] = L"READ ME FIRST.txt";
const wchar_t kParked[] = L"old-source";
// The staging folder's record of the build folders being carried into the new source, so that
// a swap cut short can be put back.
const wchar_t kCarriedRecord[] = L"carried.txt";

// The build folders that move from the old source into the new one, in this order.
const wchar_t* const kCarried[] = {L"out", L"generated\\default", L"thirdparty\\vantrel-sdk",
                                   L"thirdparty\\vantrel-install"};

// Whether two folders are the same path, letter case aside.
bool SameFolder(const fs::path& a, const fs::path& b) {
  auto normal = [](const fs::path& path) { return LowerCase(file_tree::ExtendedLengthPath(path)); };
  return normal(a) == normal(b);
}

bool WriteTime(const fs::path& path, FILETIME& time) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(file_tree::ExtendedLengthPath(path).c_str(), GetFileExInfoStandard, &data)) return false;
  time = data.ftLastWriteTime;
  return true;
}

void SetWriteTime(const fs::path& path, const FILETIME& time) {
  HANDLE file = CreateFileW(file_tree::ExtendedLengthPath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  SetFileTime(file, nullptr, nullptr, &time);
  CloseHandle(file);
}

// Whether the old file is a regular file of the same size and content as the new one.
bool Unchanged(const fs::path& new_file, std::uint64_t new_size, const fs::path& old_file) {
  std::error_code ec;
  if (!fs::is_regular_file(old_file, ec)) return false;
  const std::uintmax_t old_size = fs::file_size(old_file, ec);
  if (ec || old_size != new_size) return false;
  return ReadFileText(new_file) == ReadFileText(old_file);
}

// Gives every unchanged file of the new source its old time and every other file the time of
// the swap; returns the counts of changed or new and of unchanged files.
std::pair<std::uint64_t, std::uint64_t> SetFileTimes(const fs::path& new_source, const fs::path& old_source) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  std::uint64_t changed = 0, unchanged = 0;
  std::error_code ec;
  // Links are neither entered nor touched: what they point to may lie outside the release.
  file_tree::Walk(
      new_source,
      [&](const file_tree::Entry& entry) {
        if (entry.folder || entry.link) return true;
        const fs::path old_file = old_source / entry.path.lexically_relative(new_source);
        FILETIME old_time;
        if (Unchanged(entry.path, entry.size, old_file)) {
          if (WriteTime(old_file, old_time)) SetWriteTime(entry.path, old_time);
          ++unchanged;
        } else {
          SetWriteTime(entry.path, now);
          ++changed;
        }
        return true;
      },
      ec);
  return {changed, unchanged};
}

std::vector<fs::path> CarriedRecord(const fs::path& staging) {
  std::vector<fs::path> folders;
  std::ifstream record(staging / kCarriedRecord, std::ios::binary);
  for (std::string line; std::getline(record, line);)
    if (!line.empty()) folders.emplace_back(Utf8ToWide(line));
  return folders;
}

bool RecordCarried(const fs::path& staging, const fs::path& relative) {
  std::ofstream record(staging / kCarriedRecord, std::ios::binary | std::ios::app);
  record << WideToUtf8(relative.native()) << '\n';
  return record.flush().good();
}

// Moves carried build folders from the new source back into the old one, where the old one
// has none; appends what couldn't be moved to message.
bool MoveCarriedBack(const fs::path& new_source, const fs::path& old_source, const std::vector<fs::path>& carried,
                     std::string& message) {
  bool ok = true;
  for (const auto& relative : carried) {
    const fs::path from = new_source / relative, to = old_source / relative;
    if (!Exists(from) || Exists(to)) continue;
    MakeFolders(to.parent_path());
    if (const DWORD error = Rename(from, to)) {
      message += "couldn't move " + PathText(from) + " back: " + file_tree::SystemErrorText(error) + "\n";
      ok = false;
    }
  }
  return ok;
}

// Where the swap puts a top-level file of the release: the running launcher's place for the
// release's launcher when that lies in root and isn't one of the install's own entries, else
// root / its name.
fs::path TopLevelTarget(const fs::path& root, const fs::path& name, const fs::path& launcher) {
  // Never one of the install's own entries, such as the launcher moved aside as ".old".
  if (name == kLauncherName && !launcher.empty() && SameFolder(launcher.parent_path(), root) &&
      !IsInstallEntryName(launcher.filename().native()))
    return launcher;
  return root / name;
}

// The name of an existing entry as the file system holds it (so "USER" or a short name give
// "user"); empty when nothing is there.
std::wstring NameOnDisk(const fs::path& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(file_tree::ExtendedLengthPath(path).c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return {};
  FindClose(find);
  return data.cFileName;
}

// Why the release can't be swapped in; "" when it can. Checked before anything changes but
// the uninstall's record, which is made (empty) first when the install has none yet:
// - a link in the new source on the way to a build folder that the swap removes and puts
//   there could lead the removal, or the moved folder, out of the release;
// - a top-level file may replace only a file: never a folder, nor one of the install's own
//   entries, under its name or its short name (moved aside as NAME.old, the saves, the source
//   or the record would be out of sight); the record exists before this check so that its
//   short name, which the first update would otherwise give it only later, counts too;
// - a top-level file never has a device's name, which Windows reads as the device.
std::string Refusal(const fs::path& root, const fs::path& release, const fs::path& launcher) {
  const fs::path new_source = release / L"source";
  for (const wchar_t* name : kCarried) {
    fs::path path = new_source;
    for (const fs::path& part : fs::path(name)) {
      path /= part;
      if (file_tree::IsLink(path))
        return "The release holds a link at " + PathText(path) + ", where the build folders go: nothing was changed.";
    }
  }
  if (const DWORD error = MakePlacedRecord(root)) {
    std::string reason = file_tree::SystemErrorText(error);
    while (!reason.empty() && reason.back() == '.') reason.pop_back();
    return "The uninstall's record of the release's files couldn't be made in " + PathText(root) + " (" + reason +
           "): nothing was changed.";
  }
  std::error_code ec;
  for (fs::directory_iterator it(release, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    // What it is comes from its extended-length path, where the name is the entry's own: through
    // a plain path Windows would answer for the device.
    if (IsDeviceName(name.native())) {
      const DWORD attributes =
          GetFileAttributesW((file_tree::ExtendedLengthPath(release) + L"\\" + name.native()).c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return "The release's file \"" + WideToUtf8(name.native()) +
               "\" has a name that Windows keeps for a device: nothing was changed.";
    }
    std::error_code status_error;
    if (!it->is_regular_file(status_error)) continue;
    const fs::path target = TopLevelTarget(root, name, launcher);
    const std::wstring there = NameOnDisk(target);
    if (IsInstallEntryName(name.native()) || (!there.empty() && IsInstallEntryName(there)))
      return "The release's file \"" + WideToUtf8(name.native()) + "\" has the name of the install's own \"" +
             WideToUtf8(there.empty() ? name.native() : there) + "\": nothing was changed.";
    const DWORD attributes = GetFileAttributesW(file_tree::ExtendedLengthPath(target).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return "The release's file \"" + WideToUtf8(name.native()) + "\" would take the place of the folder " +
             PathText(target) + ": nothing was changed.";
  }
  return {};
}

// Why the build folders can't be moved between the sources: "" when they can. A link on the
// way from root to one of entries (the build folders in the sources they move between, and
// what else is moved with them) would take the move out of the install, into the folder the
// link points to, or bring that folder in. A build folder that is a link itself moves as one.
std::string LinkOnTheWay(const fs::path& root, const std::vector<fs::path>& entries) {
  for (const fs::path& entry : entries)
    if (const fs::path link = file_tree::FirstLinkBetween(root, entry); !link.empty())
      return "The install holds a link at " + PathText(link) +
             ", on the way to the build folders: nothing was changed.";
  return {};
}

// Each build folder in each of the sources.
std::vector<fs::path> BuildFolders(std::initializer_list<fs::path> sources, const std::vector<fs::path>& carried) {
  std::vector<fs::path> folders;
  for (const fs::path& source : sources)
    for (const fs::path& relative : carried) folders.push_back(source / relative);
  return folders;
}

// Puts the release's top-level files into root: the launcher in the running launcher's place
// when that lies in root. Appends a line for each file left out or not replaced; false when the
// launcher couldn't be replaced.
bool PlaceTopLevelFiles(const fs::path& root, const fs::path& release, const fs::path& launcher, std::string& text) {
  // The release's top-level files; an old file of the same name stays as NAME.old. Only a file
  // that an earlier update placed (it is in the record), the launcher and the read-me are
  // replaced: another file of that name is somebody else's, and the release's is left out.
  const std::vector<std::wstring> placed_before = PlacedFiles(root);
  const auto placed_earlier = [&placed_before](const std::wstring& name) {
    return std::any_of(placed_before.begin(), placed_before.end(),
                       [&name](const std::wstring& placed) { return LowerCase(placed) == LowerCase(name); });
  };
  bool launcher_ok = true;
  std::error_code ec;
  for (fs::directory_iterator it(release, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code status_error;
    if (!it->is_regular_file(status_error)) continue;
    const fs::path file = it->path(), name = file.filename();
    const bool is_launcher = name == kLauncherName, is_read_me = name == kReadMe;
    const fs::path target = TopLevelTarget(root, name, launcher);
    if (!is_launcher && !is_read_me && !placed_earlier(target.filename().native()) && Exists(target)) {
      text += "left out " + PathText(target) + ": a file of that name that Tolvarin didn't put there is in the way\n";
      continue;
    }
    // The uninstall removes only the files in the record (and the launcher, always): a file is
    // noted there before it is placed, so that no cut in between leaves one it doesn't know.
    if (!RecordPlacedFile(root, target.filename().native()) && !is_launcher) {
      text += "couldn't note " + PathText(target) + " for the uninstall, so it was left out\n";
      continue;
    }
    fs::path backup = target;
    backup += L".old";
    if (!is_read_me && Exists(target)) {
      DeleteFileW(file_tree::ExtendedLengthPath(backup).c_str());
      Rename(target, backup);
    }
    if (const DWORD error = Rename(file, target)) {
      text += "couldn't replace " + PathText(target) + ": " + file_tree::SystemErrorText(error) + "\n";
      // Never leave the old file moved aside with nothing in its place.
      if (!is_read_me && !Exists(target)) Rename(backup, target);
      if (is_launcher) launcher_ok = false;
    }
  }
  return launcher_ok;
}

// The new source, when the release is still in staging.
fs::path StagedSource(const fs::path& staging) {
  const fs::path release = FindReleaseRoot(staging);
  return release.empty() ? fs::path() : release / L"source";
}

}  // namespace

bool RestoreSwap(const fs::path& root, const fs::path& staging, std::string* message) {
  const fs::path source = root / L"source", parked = staging / kParked;
  std::string text;
  const bool unpark = Exists(parked) && !Exists(source);
  const fs::path staged = StagedSource(staging);
  const std::vector<fs::path> carried = staged.empty() ? std::vector<fs::path>() : CarriedRecord(staging);
  // The old source comes back from where it is parked, and the build folders into it.
  std::vector<fs::path> moved = BuildFolders({unpark ? parked : source, staged}, carried);
  if (unpark) moved.push_back(parked);
  if (std::string refusal = LinkOnTheWay(root, moved); !refusal.empty()) {
    *message = std::move(refusal);
    return false;
  }
  if (unpark) {
    if (const DWORD error = Rename(parked, source)) {
      *message = "couldn't put the old source/ back from " + PathText(parked) + ": " +
                 file_tree::SystemErrorText(error);
      return false;
    }
  }
  if (!staged.empty() && !MoveCarriedBack(staged, source, carried, text)) {
    *message = text + "The build folders stay in " + PathText(staging) + ".";
    return false;
  }
  return true;
}

namespace {

// What a swap cut short after its new source went in place, and before the release's top-level
// files all did, leaves: the new source in root, the old one parked in staging, and staging's
// "new" holding one folder without a source, the release's, with what is still to be placed.
// No record is needed for it, so a cut anywhere between those steps leaves a state that is
// known. (A placing.txt that earlier versions wrote into staging is not read; it goes with it.)
struct StillToPlace {
  bool found = false;   // the install shows such a swap
  fs::path release;     // the release folder to place from; empty when refusal is set
  std::string refusal;  // why nothing may be placed from it
};

StillToPlace ReleaseStillToPlace(const fs::path& root, const fs::path& staging) {
  StillToPlace left;
  const fs::path news = staging / L"new";
  if (!file_tree::IsRealFolder(root / L"source") || !file_tree::IsRealFolder(staging / kParked)) return left;
  // Only looked at here; nothing is changed before the way to the release is known to hold no link.
  std::vector<fs::path> releases;
  std::error_code ec;
  for (fs::directory_iterator it(news, ec), end; !ec && it != end; it.increment(ec)) {
    const DWORD attributes = GetFileAttributesW(file_tree::ExtendedLengthPath(it->path()).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !Exists(it->path() / L"source"))
      releases.push_back(it->path());
  }
  // Anything but one such folder is no release that this install can tell as the swap's.
  if (ec || releases.size() != 1) return left;
  left.found = true;
  const fs::path& release = releases.front();
  // Through a link (staging, its "new" or the release folder), the files placed would come from
  // a folder outside the install, and the staging folder's removal could reach into it.
  fs::path link = file_tree::FirstLinkBetween(root, release);
  if (link.empty() && !file_tree::IsRealFolder(release)) link = release;
  if (link.empty()) {
    left.release = release;
    return left;
  }
  left.refusal = "An update that was cut short left the new launcher and the release's other top-level files to "
                 "be put in place from " +
                 PathText(release) + ", but " + PathText(link) +
                 " is a link, and Tolvarin places nothing through a link: nothing was changed.";
  const std::string version = ReadTomlString(ReadFileText(root / L"source" / L"RELEASE.toml"), "version");
  if (!version.empty())
    left.refusal += " The new Tolvarin.exe can be downloaded from " + TagPageUrl(version) + ".";
  return left;
}

// What the message of a launcher that couldn't be placed adds: where the new one waits.
std::string LauncherWaits(const fs::path& release) {
  return "The launcher was not updated: the new one waits in " + PathText(release) + ".";
}

}  // namespace

bool RestoreParkedSource(const fs::path& root, std::string* message) {
  const fs::path staging = root / L".update";
  const bool in_place = Exists(root / L"source");
  // Cut short after the new source was in place and before the release's top-level files were:
  // they are placed now, and the staging folder goes, as at the swap's end. A launcher that still
  // can't be placed keeps the staging folder, and the next start tries again.
  if (const StillToPlace left = ReleaseStillToPlace(root, staging); left.found) {
    if (!ExamineInstallFolder(root).ours) return true;
    if (!left.refusal.empty()) {
      *message = left.refusal;
      return false;
    }
    std::string text;
    if (!PlaceTopLevelFiles(root, left.release, OwnExePath(), text)) {
      *message = text + LauncherWaits(left.release) + " Tolvarin tries again to put it in place when it next starts.";
      return false;
    }
    std::error_code ignored;
    file_tree::RemoveAll(staging, ignored);
    return true;
  }
  // Cut short after the old source was parked, or while the build folders were carried into
  // the new source (they are in staging, the old source still in place).
  const bool parked = !in_place && file_tree::IsRealFolder(staging / kParked);
  const bool carried = in_place && !CarriedRecord(staging).empty() && !StagedSource(staging).empty();
  if (!(parked || carried) || !ExamineInstallFolder(root).ours) return true;
  return RestoreSwap(root, staging, message);
}

bool SwapIn(const fs::path& root, const fs::path& staging, const fs::path& launcher, std::string* message) {
  std::string& text = *message;
  const fs::path release = FindReleaseRoot(staging);
  if (release.empty()) {
    text = kNotARelease;
    return false;
  }
  const fs::path new_source = release / L"source", old_source = root / L"source", parked = staging / kParked;
  if (std::string refusal = Refusal(root, release, launcher); !refusal.empty()) {
    text = std::move(refusal);
    return false;
  }
  const std::vector<fs::path> all_carried(std::begin(kCarried), std::end(kCarried));
  if (std::string refusal = LinkOnTheWay(root, BuildFolders({old_source, new_source}, all_carried));
      !refusal.empty()) {
    text = std::move(refusal);
    return false;
  }

  const auto [changed, unchanged] = SetFileTimes(new_source, old_source);
  text = std::to_string(changed) + " files changed or new, " + std::to_string(unchanged) + " unchanged.\n";

  // Until the new source is in place, any failure puts the old one back as it was.
  std::vector<fs::path> carried;
  auto undo = [&] {
    if (!MoveCarriedBack(new_source, old_source, carried, text)) text += "The build folders stay in " + PathText(staging) + ".";
    return false;
  };
  bool carried_ok = true;
  for (const wchar_t* name : kCarried) {
    const fs::path relative = name, from = old_source / relative, to = new_source / relative;
    if (!Exists(from)) continue;
    std::error_code ignored;
    file_tree::RemoveAll(to, ignored);  // the release's own folder of that name gives way
    MakeFolders(to.parent_path());
    DWORD error = RecordCarried(staging, relative) ? Rename(from, to) : ERROR_WRITE_FAULT;
    if (error) {
      text += "couldn't move " + PathText(from) + ": " + file_tree::SystemErrorText(error) + "\n";
      carried_ok = false;
      continue;
    }
    carried.push_back(relative);
  }
  if (!carried_ok) return undo();

  if (const DWORD error = Rename(old_source, parked)) {
    text += "couldn't move the old source/ away: " + file_tree::SystemErrorText(error);
    return undo();
  }
  if (Rename(new_source, old_source)) {
    text += "couldn't put the new source/ in place";
    if (const DWORD error = Rename(parked, old_source)) {
      text += "\ncouldn't put the old source/ back from " + PathText(parked) + ": " +
              file_tree::SystemErrorText(error) + "\nIt goes back when Tolvarin next starts in " + PathText(root) +
              " or updates it with --update.";
      return false;
    }
    text += "\n";
    return undo();
  }

  // From here on, should the launcher end before the top-level files are placed, the staging
  // folder shows what is left (ReleaseStillToPlace), and the next start places it.
  if (!PlaceTopLevelFiles(root, release, launcher, text)) {
    // What couldn't be placed stays in staging, the new launcher among it, for the next start.
    text += LauncherWaits(release) + " Close Tolvarin and start it again from " + PathText(root) +
            " to put it in place.";
    return false;
  }
  std::error_code ignored;
  file_tree::RemoveAll(staging, ignored);
  text += "Done: the new version is in place.";
  return true;
}

std::vector<task_runner::Command> Updater::Job(const Release& release, const fs::path& launcher) const {
  std::vector<task_runner::Command> commands;
  const fs::path root = folders.root, staging = root / L".update";
  AddDownload(release, root, staging, commands);
  // A swap cut short left the old source or its build folders in staging: they go back
  // before the staging folder is emptied, or it isn't emptied at all.
  commands.front().step = [root, staging, prepare = commands.front().step](std::string* message) {
    // The update moves the source and empties the staging folder: only in a folder the
    // launcher can show it made. A built install that lost its marker gets it back first, so
    // that it is still known as the launcher's while its source is away; an install.txt of
    // somebody else's stands in its way.
    if (!ExamineInstallFolder(root).ours) {
      *message = PathText(root) + " doesn't look like an install of Tolvarin: nothing was changed.";
      return false;
    }
    switch (EnsureInstallMarker(root)) {
      case MarkerState::Own:
        break;
      case MarkerState::Foreign:
        *message = PathText(root / L"install.txt") +
                   " isn't the install marker that Tolvarin writes, so the folder couldn't be marked as Tolvarin's "
                   "while its source is swapped: move that file elsewhere and update again. Nothing was changed.";
        return false;
      case MarkerState::Unwritten:
        *message = "The install marker couldn't be written into " + PathText(root) +
                   ", so the folder couldn't be marked as Tolvarin's while its source is swapped. Nothing was changed.";
        return false;
    }
    return RestoreSwap(root, staging, message) && prepare(message);
  };
  task_runner::Command swap;
  swap.label = Translate("Swapping in the new version");
  swap.step = [root, staging, launcher](std::string* message) { return SwapIn(root, staging, launcher, message); };
  commands.push_back(std::move(swap));
  return commands;
}

}  // namespace update
