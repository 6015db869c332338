// The commands that download, check and unpack a release, and the fresh install.
#include <windows.h>

#include <system_error>

#include "environment.h"
#include "file_tree.h"
#include "sha256.h"
#include "translation.h"
#include "update.h"
#include "update_files.h"

namespace fs = std::filesystem;

namespace update {

const char kNotARelease[] = "The download isn't a release of this port (no source/RELEASE.toml).";

std::string PathText(fs::path path) { return WideToUtf8(path.make_preferred().native()); }

bool Exists(const fs::path& path) {
  return GetFileAttributesW(file_tree::ExtendedLengthPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

unsigned long MakeFolders(const fs::path& folder) {
  if (file_tree::IsRealFolder(folder)) return 0;
  std::error_code ec;
  const fs::path full = fs::absolute(folder, ec);
  const fs::path parent = full.parent_path();
  if (!parent.empty() && parent != full && !Exists(parent)) {
    if (const DWORD error = MakeFolders(parent)) return error;
  }
  if (CreateDirectoryW(file_tree::ExtendedLengthPath(full).c_str(), nullptr)) return 0;
  const DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS && file_tree::IsRealFolder(full) ? 0 : error;
}

unsigned long Rename(const fs::path& from, const fs::path& to) {
  if (MoveFileExW(file_tree::ExtendedLengthPath(from).c_str(), file_tree::ExtendedLengthPath(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
    return 0;
  return GetLastError();
}

bool PrepareStaging(const fs::path& staging, std::string* message) {
  std::error_code ignored;
  file_tree::RemoveAll(staging, ignored);  // what stays shows at the next step that needs it
  if (const DWORD error = MakeFolders(staging / L"new")) {
    *message = "couldn't make " + PathText(staging) + ": " + file_tree::SystemErrorText(error);
    return false;
  }
  return true;
}

bool CheckDownload(const fs::path& archive, const std::string& expected, std::string* message) {
  const std::string digest = Sha256File(archive);
  if (!digest.empty() && !expected.empty() && digest == expected) {
    *message = "SHA-256 matches.";
    return true;
  }
  *message = "The download is damaged (SHA-256 " + digest + ", expected " + expected + ").";
  return false;
}

void AddDownload(const Release& release, const fs::path& work_folder, const fs::path& staging,
                 std::vector<task_runner::Command>& commands) {
  const std::string name = ArchiveFileName(release.archive);
  const fs::path archive = staging / Utf8ToWide(name);
  // A record that did not come through the feed check could name a folder or an option:
  // then the job stops at its first command, before curl sees anything of it.
  const bool usable = !name.empty() && !AddressScheme(release.url).empty();

  task_runner::Command prepare;
  prepare.label = Translate("Preparing");
  prepare.step = [staging, usable](std::string* message) {
    if (!usable) {
      *message = kErrorUnreadable;
      return false;
    }
    return PrepareStaging(staging, message);
  };
  commands.push_back(std::move(prepare));

  task_runner::Command download;
  download.label = "Downloading " + release.version;
  // --globoff: the address is the feed's, and curl's patterns ({a,b}, [1-9]) in it would
  // otherwise fetch other addresses and put their text into the file name through #1.
  download.argv = {"curl", "--globoff", "-fL", "--retry", "2", "-o", PathText(archive), release.url};
  download.cwd = work_folder;
  commands.push_back(std::move(download));

  task_runner::Command check;
  check.label = Translate("Checking the download");
  check.step = [archive, expected = release.sha256](std::string* message) {
    return CheckDownload(archive, expected, message);
  };
  commands.push_back(std::move(check));

  task_runner::Command unpack;
  unpack.label = "Unpacking";
  unpack.argv = {"tar", "-xf", PathText(archive), "-C", PathText(staging / L"new")};
  unpack.cwd = work_folder;
  commands.push_back(std::move(unpack));
}

fs::path FindReleaseRoot(const fs::path& staging) {
  std::error_code ec;
  for (fs::directory_iterator it(staging / L"new", ec), end; !ec && it != end; it.increment(ec)) {
    // A link could lead to a folder outside the staging area, such as another install's source.
    const fs::path& folder = it->path();
    if (file_tree::IsRealFolder(folder) && file_tree::IsRealFolder(folder / L"source") &&
        Exists(folder / L"source" / L"RELEASE.toml"))
      return folder;
  }
  return {};
}

bool PlaceSource(const fs::path& root, const fs::path& staging, std::string* message) {
  const fs::path release = FindReleaseRoot(staging);
  if (release.empty()) {
    *message = kNotARelease;
    return false;
  }
  const fs::path target = root / L"source";
  const fs::path parked = staging / L"old-source";
  // A source left by an earlier attempt is parked until the new one is in place.
  const bool had_old = Exists(target);
  if (had_old) {
    if (const DWORD error = Rename(target, parked)) {
      *message = "couldn't move the old source/ away: " + file_tree::SystemErrorText(error);
      return false;
    }
  }
  if (const DWORD error = Rename(release / L"source", target)) {
    if (had_old) Rename(parked, target);
    *message = "couldn't move source/ into " + PathText(root) + ": " + file_tree::SystemErrorText(error);
    return false;
  }
  std::error_code ignored;
  file_tree::RemoveAll(staging, ignored);  // the archive, the rest of the release and an old source
  *message = "source/ in place.";
  return true;
}

std::vector<task_runner::Command> FreshInstallJob(const Release& release, const fs::path& root) {
  std::vector<task_runner::Command> commands;
  const fs::path staging = root / L".install";
  AddDownload(release, root, staging, commands);
  task_runner::Command place;
  place.label = Translate("Putting the port's files in place");
  place.step = [root, staging](std::string* message) { return PlaceSource(root, staging, message); };
  commands.push_back(std::move(place));
  return commands;
}

}  // namespace update
