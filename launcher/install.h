// Where a game may be installed and how an install is registered with Windows: the install
// folder's default, check and recognition, the install marker, the Apps-list entry and the
// Start-menu and desktop shortcuts; and how it is removed again, from a temporary copy of the
// launcher that deletes itself. Free functions without state; messages are UTF-8 and
// translated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// ---- Install folder ----

// The user's "Games" folder (USERPROFILE\Games); the relative "Games" without USERPROFILE.
std::filesystem::path DefaultInstallRoot();

// What the folder check asks of the drive that holds a folder.
struct VolumeProbe {
  // Bytes free for the caller in decimal GB, or -1 when unknown.
  std::function<double(const std::filesystem::path&)> free_gb;
  // The file system's name ("NTFS", "exFAT", ...), or nothing when it can't be read.
  std::function<std::optional<std::wstring>(const std::filesystem::path&)> file_system;
};

// The answers of Windows for the folder's drive.
VolumeProbe SystemVolumeProbe();

// The file system of the volume that holds an existing path; nothing when it can't be read.
std::optional<std::wstring> FileSystemName(const std::filesystem::path& path);

// Whether the game may be installed into folder: empty when it may, else the reason.
// needed_gb is the space the game takes; reuse says an installed game found there is kept
// as it is (the existing-folder and free-space checks are then skipped). An unfinished install
// there passes the existing-folder check: the install carries on in it. Nothing it creates
// outlasts the call.
std::string CheckInstallFolder(const std::filesystem::path& folder, double needed_gb, bool reuse);
std::string CheckInstallFolder(const std::filesystem::path& folder, double needed_gb, bool reuse,
                               const VolumeProbe& probe);

// Whether path is folder or lies inside it. Both are made absolute and normal; letters A to Z
// match in either case and "/" counts as "\". Neither needs to exist; an empty one never matches.
bool IsInside(const std::filesystem::path& path, const std::filesystem::path& folder);

// What the launcher makes of a folder: the one place that says whether a folder is an install,
// whether the launcher made it, and whether its game is built (links followed, except to the
// marker). The marker is the launcher's own only when its first line, line end aside, is the one
// WriteInstallMarker writes: any other "install.txt" is a file of somebody else's.
struct InstallFolderState {
  // What the window shows and which mode starts: "Tolvarin.exe" is a file, and the folder holds
  // the launcher's own marker or a "program" folder.
  bool install = false;
  // The proof that the launcher made the folder, which anything that removes, moves or
  // overwrites its files needs: the launcher's own marker, or an install whose game is built.
  bool ours = false;
  bool built = false;  // the installed layout with its game built (program or development build)
  std::filesystem::path root;  // the built game's root in canonical form; empty unless built
  // The launcher's folder whose game was never built: an install that failed, was stopped or
  // was cut off. The next install into it carries on where it stopped, and it is removed like
  // an install.
  bool Unfinished() const { return ours && !built; }
};
InstallFolderState ExamineInstallFolder(const std::filesystem::path& folder);

// Whether folder is an install as the window shows it: ExamineInstallFolder's install. That is
// no proof that the launcher made it (its ours is).
bool LooksLikeInstall(const std::filesystem::path& folder);

// The root (canonical) of an installed, built game at folder or at its "Quorrin" subfolder;
// empty when there is none.
std::filesystem::path FindGameFolder(const std::filesystem::path& folder);

// Whether folder's "install.txt" is the launcher's own marker: a file, not a link, whose first
// line (its line end aside) is the one WriteInstallMarker writes.
bool HoldsOwnInstallMarker(const std::filesystem::path& folder);

// Writes the install marker "install.txt" into folder, over an earlier marker of the launcher's
// but never over another file or folder of that name (ERROR_FILE_EXISTS then). The marker is
// written as "install.txt.new" first and then put in place in one step. 0 when it was written,
// else Windows' error code.
unsigned long WriteInstallMarker(const std::filesystem::path& folder);

// Whether folder holds the launcher's own marker once WriteInstallMarker was asked for it:
// Own; Foreign when a file or folder of the marker's name that the launcher didn't write is in
// the way; Unwritten when the marker couldn't be written (error, when given, then says why).
enum class MarkerState { Own, Foreign, Unwritten };
MarkerState EnsureInstallMarker(const std::filesystem::path& folder, unsigned long* error = nullptr);

// Why an install stops whose marker couldn't be written (translated): the marker's path and
// Windows' reason.
std::string MarkerUnwritten(const std::filesystem::path& folder, unsigned long error);

// Whether name, letter case aside, is one of the install's own entries directly inside its
// folder ("source", "user", the staging folders, the marker, ...) that no file of a release
// may take the place of. The launcher and the read-me, which releases replace, are not.
bool IsInstallEntryName(const std::wstring& name);

// The record, inside the install folder, of the top-level files that updates put there: the
// uninstall removes exactly those and their ".old" copies. PlacedFiles gives the plain names
// it holds (anything else in it is ignored); RecordPlacedFile adds one, false when it couldn't.
std::vector<std::wstring> PlacedFiles(const std::filesystem::path& folder);
bool RecordPlacedFile(const std::filesystem::path& folder, const std::wstring& name);
// Makes the record, empty, when nothing of its name is in folder yet, so that its name and
// the short name Windows gives it are taken before a release's names are checked against the
// folder's entries. 0, or the Windows error when it couldn't be made.
unsigned long MakePlacedRecord(const std::filesystem::path& folder);

// ---- Apps-list entry ----

// What the Apps-list entry and the shortcuts are written from.
struct InstallRegistration {
  std::filesystem::path folder;    // the install folder
  std::filesystem::path launcher;  // folder\Tolvarin.exe
  std::filesystem::path game_exe;  // the game's executable
  std::string version;             // the installed version (UTF-8); may be empty
};

// Writes the current user's Apps-list entry. False, with message set, only when the key can't
// be created or opened; values that can't be written are left out. Other values under the
// key stay.
bool RegisterUninstallEntry(const InstallRegistration& registration, std::string& message);

// Deletes the Apps-list entry with everything under it; a missing entry is no error.
void DeleteUninstallEntry();

// The entry's InstallLocation; empty without an entry or a readable string value.
std::filesystem::path ReadInstallLocation();

// Bytes of the files below folder (best given as LongPath); links are neither counted nor
// entered, and a folder that can't be listed counts 0.
std::int64_t FolderSize(const std::wstring& folder);

// The extended-length ("\\?\" or "\\?\UNC\") text of a path, made absolute and normal.
std::wstring LongPath(const std::filesystem::path& path);

// UTF-8 to UTF-16; broken sequences become U+FFFD.
std::wstring ToWide(const std::string& text);

// ---- Shortcuts ----

enum class ShortcutPlace { Programs, Desktop };

// The user's Start-menu programs folder or desktop; empty when Windows can't say.
std::filesystem::path ShortcutFolder(ShortcutPlace place);

using ShortcutFolderLookup = std::function<std::filesystem::path(ShortcutPlace)>;

// Writes "Quorrin.lnk" and "Tolvarin.lnk" in the Start menu and, with desktop, "Quorrin.lnk"
// on the desktop, and deletes this install's old "Tolvarin (continue last save).lnk". False,
// with message set, when any of the asked shortcuts could not be saved (a folder Windows can't
// name included).
bool WriteShortcuts(const InstallRegistration& registration, bool desktop, std::string& message,
                    const ShortcutFolderLookup& folders = ShortcutFolder);

// Saves one shortcut; whether it was saved.
bool WriteShortcut(const std::wstring& shortcut, const std::wstring& target, const std::wstring& working_folder,
                   const std::wstring& description, const std::wstring& icon);

// A shortcut's target as stored; empty when it can't be read.
std::wstring ReadShortcutTarget(const std::wstring& shortcut);

// Deletes the program's shortcuts whose target lies inside folder; others stay.
void RemoveShortcuts(const std::filesystem::path& folder, const ShortcutFolderLookup& folders = ShortcutFolder);

// Opens a file through the shell, in working_folder; whether the shell started it.
bool ShellOpen(const std::wstring& file, const std::wstring& working_folder);

// ---- Uninstall ----

// Told the running count of removed files.
using RemoveProgress = std::function<void(std::uint64_t)>;

// Removes the launcher's own entries of an install folder ("source", "program", "game", ...,
// "user" unless keep_user), never following a link out of it, and then the folder when it is
// empty. Refuses a folder that the launcher can't show it made (ExamineInstallFolder's ours).
// The marker and the launcher go last, once everything else is gone, so that a partial removal
// can be run again.
// progress is told the count after every 500th file and at the end. False, with error set, when
// something stayed; error is left as it was on success.
bool RemoveInstall(const std::filesystem::path& folder, bool keep_user, const RemoveProgress& progress,
                   std::string& error);
// The same, done by the launcher whose executable is running_launcher. When that is the
// install's own "Tolvarin.exe", which can't delete its running file, the file and the then-empty
// folder are deleted a few seconds after the launcher ends.
bool RemoveInstall(const std::filesystem::path& folder, bool keep_user, const RemoveProgress& progress,
                   std::string& error, const std::filesystem::path& running_launcher);

// Removes a path (extended-length form) and everything under it, links as themselves; each
// delete is tried up to five times. Adds every removed file to count, telling progress at
// every multiple of 500; the first path that stays goes into first_failure when that is empty.
bool RemoveTree(const std::wstring& path, std::uint64_t& count, const RemoveProgress& progress,
                std::wstring& first_failure);

// Deletes the current user's CMake package registry values of the SDK that point into the
// install folder, and the key when none is left. Failures are silent.
void CleanCMakePackageRegistry(const std::filesystem::path& folder);

// The whole uninstall of an install folder: its shortcuts, its CMake registry values, its
// files (RemoveInstall) and, once they are gone, the Apps-list entry when it names this very
// folder. A folder that the launcher can't show it made is refused before anything is touched.
bool Uninstall(const std::filesystem::path& folder, bool keep_user, const RemoveProgress& progress,
               std::string& error, const ShortcutFolderLookup& shortcut_folders = ShortcutFolder);

// Whether two paths name the same existing file or folder (by the file system's identity).
bool SameFileObject(const std::filesystem::path& a, const std::filesystem::path& b);

// ---- Temporary uninstaller copy ----

// The copy's path: the temporary folder's "Tolvarin-uninstall-<process id>.exe".
std::filesystem::path TempCopyPath();

// Copies the running launcher there and starts the copy with args, in the temporary folder.
// True when it started (the caller then ends); false leaves no copy behind.
bool RelaunchFromTempCopy(const std::vector<std::string>& args);
// The same for a given launcher executable.
bool StartTempCopy(const std::filesystem::path& launcher, const std::vector<std::string>& args);

// Whether the running launcher, or a given executable, is such a copy: inside the temporary
// folder, its name beginning with "Tolvarin-uninstall-".
bool RunningAsTempCopy();
bool IsTempCopy(const std::filesystem::path& exe);

// Deletes the running launcher's file a few seconds after it ends.
void ScheduleSelfDelete();
// Deletes file about three seconds from now, and then folder when it is empty (none: no
// folder), through a hidden command interpreter that gets the paths in its environment. A path
// holding "%", which some interpreters read as another path, is never named: such a file is
// deleted by its name in its own folder, and such a folder stays. A failed start is ignored.
void ScheduleDeletion(const std::filesystem::path& file, const std::filesystem::path& folder = {});
