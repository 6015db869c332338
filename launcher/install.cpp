/*
 * Checks, marks and registers a game install folder on Windows. CheckInstallFolder runs a fixed
 * order of tests on a chosen folder and returns the first failing test's translated message.
 * ExamineInstallFolder tells the launcher's own install apart from other folders by the marker
 * file, the launcher executable and the build layout that folders::Find reports. The registry
 * helpers write and delete the per-user entry in Windows' installed-apps list. The shortcut
 * helpers create shell links through COM, and they delete a link only when its target lies inside
 * the install. EntryAt and IsInside are the shared tests that most of the rest relies on.
 */
#include "install.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <knownfolders.h>

#include <cstdio>
#include <string_view>
#include <system_error>

#include "environment.h"
#include "file_tree.h"
#include "folders.h"
#include "probes.h"
#include "settings.h"
#include "translation.h"

namespace fs = std::filesystem;

namespace {

// The key sits under HKEY_CURRENT_USER, so the apps-list entry belongs to the current user only
// and writing it needs no administrator rights.
const wchar_t kUninstallKeyPrefix[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const wchar_t kLauncherName[] = L"Tolvarin.exe";
const wchar_t kMarkerName[] = L"install.txt";
// The marker being written, before it takes the marker's place.
const wchar_t kFreshMarkerName[] = L"install.txt.new";
// The install marker's two lines. The first tells the launcher's own marker from any other file
// of that name.
const char kMarkerFirstLine[] = "# This folder is an install of Tolvarin (launcher/install.h).";
const char kMarkerSecondLine[] = "# Delete the whole folder through Windows' Installed apps, not by hand.";
const wchar_t kGameShortcut[] = L"Quorrin.lnk";
const wchar_t kLauncherShortcut[] = L"Tolvarin.lnk";
const wchar_t kContinueShortcut[] = L"Tolvarin (continue last save).lnk";

// What is at a path, links and junctions followed: a link whose target is missing, and a
// path whose status can't be read, count as missing.
enum class Entry { Missing, File, Directory };

// FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder as well as a file. Without
// FILE_FLAG_OPEN_REPARSE_POINT links are followed, so a dangling link fails to open and reads as
// Missing. Full sharing keeps a file that another program has open from reading as missing.
Entry EntryAt(const fs::path& path) {
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Entry::Missing;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  if (!read) return Entry::Missing;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Entry::Directory : Entry::File;
}

// A folder whose listing can't be opened counts as not empty. directory_iterator skips "." and
// "..", so an empty range means the folder has no entries.
bool IsEmptyDirectory(const fs::path& path) {
  std::error_code ec;
  fs::directory_iterator entries(path, ec);
  return !ec && entries == fs::directory_iterator();
}

// Letters A to Z lowered, every "/" made "\"; nothing else changes.
void FoldCaseAndSlashes(std::wstring& text) {
  // Only ASCII letters are folded, so comparisons made after this ignore case just for A to Z; for
  // example, "C:/Games" becomes "c:\games".
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    else if (c == L'/') c = L'\\';
  }
}

// Whether an environment variable names a folder that holds path.
bool InsideFolderOfVariable(const fs::path& path, const char* variable) {
  // An unset or empty variable names no folder, so the answer is then false.
  const std::string value = GetEnvUtf8(variable);
  return !value.empty() && IsInside(path, fs::path(Utf8ToWide(value)));
}

// The existing folder nearest to path: path itself, an ancestor, or its root.
fs::path NearestExisting(const fs::path& path) {
  // Climbs parent by parent until something exists, and stops at the root even when the root is
  // missing. The parent == nearest test ends the loop for paths whose parent doesn't shrink them.
  // For example, C:\Games\Quorrin gives C:\Games when only that exists. An empty path comes back
  // empty.
  fs::path nearest = path;
  while (!nearest.empty()) {
    if (EntryAt(nearest) != Entry::Missing || nearest == nearest.root_path()) break;
    fs::path parent = nearest.parent_path();
    if (parent == nearest) break;
    nearest = std::move(parent);
  }
  return nearest;
}

std::wstring UninstallKey() { return kUninstallKeyPrefix + ToWide("Tolvarin"); }

// The size counts the terminating NUL, as REG_SZ values need. The result is not checked, so a
// value that fails to write goes unreported.
void SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// The result is not checked here either.
void SetNumber(HKEY key, const wchar_t* name, DWORD value) {
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

// COM for the calling thread for as long as one shell operation takes. When the thread is
// already in another apartment the operation goes on, and nothing is undone at the end.
class ComScope {
 public:
  // S_FALSE (already initialized in this apartment) counts as SUCCEEDED and must still be balanced
  // by CoUninitialize. RPC_E_CHANGED_MODE (another apartment) fails, so nothing is undone.
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT result_;
};

// Saves a shortcut in a folder Windows named; a folder it couldn't name saves nothing.
bool SaveShortcut(const fs::path& folder, const wchar_t* name, const fs::path& target, const fs::path& working_folder,
                  const wchar_t* description, const fs::path& icon) {
  // Without this test, folder / name would be a bare relative name, resolved against the current
  // folder.
  if (folder.empty()) return false;
  return WriteShortcut((folder / name).native(), target.native(), working_folder.native(), description, icon.native());
}

// Deletes a shortcut when it exists and its target lies inside the install; failures are ignored.
void RemoveIfInside(const fs::path& shortcut, const fs::path& install) {
  // The target is read raw; a shortcut that can't be read yields an empty target, which IsInside
  // rejects, so that shortcut is kept.
  if (EntryAt(shortcut) == Entry::Missing) return;
  if (!IsInside(fs::path(ReadShortcutTarget(shortcut.native())), install)) return;
  std::error_code ec;
  fs::remove(shortcut, ec);
}

}  // namespace

// ---- Install folder ----

// Reads no more than the marker's first 4 KB; a link is never followed.
bool HoldsOwnInstallMarker(const fs::path& folder) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, and the attribute
  // test below then rejects it. A folder of that name is rejected the same way.
  HANDLE file = CreateFileW((folder / kMarkerName).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  char text[4096];
  DWORD read = 0;
  const bool ok = GetFileInformationByHandle(file, &info) &&
                  !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                  ReadFile(file, text, sizeof text, &read, nullptr);
  CloseHandle(file);
  if (!ok) return false;
  std::string_view line(text, read);
  // With no line feed, find gives npos and the whole text read counts as the first line; a
  // trailing carriage return is dropped so that CRLF and LF files both match.
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line == kMarkerFirstLine;
}

fs::path DefaultInstallRoot() {
  const std::string profile = GetEnvUtf8("USERPROFILE");
  // Without USERPROFILE the default is the relative folder "Games".
  if (profile.empty()) return fs::path(L"Games");
  return fs::path(Utf8ToWide(profile)) / L"Games";
}

std::optional<std::wstring> FileSystemName(const fs::path& path) {
  wchar_t volume[MAX_PATH + 1] = {};
  // GetVolumeInformationW wants a volume root, so the volume's mount point is found first. The
  // name comes back as given, for example "NTFS".
  if (!GetVolumePathNameW(path.c_str(), volume, MAX_PATH + 1)) return std::nullopt;
  wchar_t name[64] = {};
  if (!GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, nullptr, name, 64)) return std::nullopt;
  return std::wstring(name);
}

// The real disk queries. The probe-taking overload lets callers supply other answers for free
// space and file system.
VolumeProbe SystemVolumeProbe() { return VolumeProbe{FreeDiskGB, FileSystemName}; }

std::string CheckInstallFolder(const fs::path& folder, double needed_gb, bool reuse) {
  return CheckInstallFolder(folder, needed_gb, reuse, SystemVolumeProbe());
}

// Returns "" when the folder may be used. When FullPath fails, the path is checked as given.
std::string CheckInstallFolder(const fs::path& folder, double needed_gb, bool reuse, const VolumeProbe& probe) {
  const std::wstring full = file_tree::FullPath(folder);
  const fs::path absolute = full.empty() ? folder : fs::path(full);

  // The message ties this cap to Windows' 260-character limit: the rest of the 260 characters is
  // left for the build's nested files.
  if (absolute.native().size() > 90) {
    return Translate(
        "That path is too long: the build's files nest deep, and Windows stops at 260 characters. Pick a folder "
        "closer to the drive, like C:\\Games.");
  }

  for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)", "SystemRoot"}) {
    if (InsideFolderOfVariable(absolute, variable)) {
      return Translate(
          "The game keeps its saves and settings in its own folder, so it can't live in Program Files or Windows. "
          "Pick a folder of your own, like C:\\Games.");
    }
  }

  // With reuse, the tests of what the folder already holds and of its free space are skipped.
  if (!reuse) {
    const Entry entry = EntryAt(absolute);
    // An unfinished install is the place where that install carries on.
    const InstallFolderState found =
        entry == Entry::Missing ? InstallFolderState{} : ExamineInstallFolder(absolute);
    // An unfinished install passes, and so does a missing folder. A finished install, a file of
    // that name, or a folder with entries fails.
    if (entry != Entry::Missing && !found.Unfinished()) {
      if (found.install) {
        return Translate(
            "The game is already installed there. Start its \"Tolvarin\" from the Start menu to update or uninstall "
            "it.");
      }
      if (entry != Entry::Directory || !IsEmptyDirectory(absolute)) {
        return Format(Translate("{0} already exists and isn't empty: pick another place."),
                      {folders::DisplayPath(absolute)});
      }
    }
  }

  // Free space and the file system are asked of the nearest existing folder, because the chosen
  // folder may not exist yet.
  const fs::path nearest = NearestExisting(absolute);

  if (!reuse) {
    const double free_gb = probe.free_gb(nearest);
    // A negative answer means the free space is unknown, and the test then passes. For example,
    // with 40 GB needed and 12.3 GB free, the message reads "about 40 GB" and "12.3 GB free".
    if (free_gb >= 0 && needed_gb > free_gb) {
      char message[200];
      // A translation must keep the %.0f and %.1f specifiers in that order. snprintf cuts a
      // message longer than 199 bytes.
      std::snprintf(message, sizeof message,
                    Translate("Not enough free space there: the game needs about %.0f GB, the drive has %.1f GB free."),
                    needed_gb, free_gb);
      return message;
    }
  }

  for (const char* variable : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
    if (InsideFolderOfVariable(absolute, variable)) {
      return Translate(
          "That folder is inside OneDrive, which syncs every file the build writes. Pick a folder outside it, like "
          "C:\\Games.");
    }
  }

  // When the file system can't be read, this test is skipped. The name is case-folded before it is
  // compared, so "NTFS" matches "ntfs".
  if (std::optional<std::wstring> file_system = probe.file_system(nearest)) {
    FoldCaseAndSlashes(*file_system);
    if (*file_system != L"ntfs" && *file_system != L"refs") {
      return Translate(
          "That drive isn't formatted NTFS (it's exFAT or FAT32, like most USB sticks), and the build needs NTFS. "
          "Pick a folder on your PC's own drive.");
    }
  }

  // The test file goes away when its handle is closed.
  HANDLE test = CreateFileW((nearest / L".tolvarin_write_test").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (test == INVALID_HANDLE_VALUE)
    return Translate("Windows doesn't let us write there: pick a folder of your own, like C:\\Games.");
  // Closing the handle deletes the test file, so a successful test leaves nothing behind.
  CloseHandle(test);
  return {};
}

// Compares the two full paths as text, with case folded. For example, "C:\Games\Quorrin" lies
// inside "C:/GAMES/": the folder becomes "c:\games", it is a prefix, and the next character is
// "\". "C:\GamesOld" fails because the next character is "o". A path counts as inside itself.
bool IsInside(const fs::path& path, const fs::path& folder) {
  if (path.empty() || folder.empty()) return false;
  std::wstring inner = file_tree::FullPath(path);
  std::wstring outer = file_tree::FullPath(folder);
  if (inner.empty() || outer.empty()) return false;
  FoldCaseAndSlashes(inner);
  FoldCaseAndSlashes(outer);
  while (outer.size() > 3 && outer.back() == L'\\') outer.pop_back();
  if (inner.compare(0, outer.size(), outer) != 0) return false;
  return inner.size() == outer.size() || outer.back() == L'\\' || inner[outer.size()] == L'\\';
}

// install needs the launcher executable together with either the marker or a "program" folder.
// built needs the layout to report an installed root with a build executable or a program. root is
// set only when built is true.
InstallFolderState ExamineInstallFolder(const fs::path& folder) {
  InstallFolderState state;
  if (folder.empty() || EntryAt(folder) != Entry::Directory) return state;
  const bool marker = HoldsOwnInstallMarker(folder);
  state.install = EntryAt(folder / kLauncherName) == Entry::File &&
                  (marker || EntryAt(folder / L"program") == Entry::Directory);
  const folders::Folders layout = folders::Find(folder);
  if (!layout.root.empty() && layout.installed) {
    const fs::path build_exe = folders::BuildExe(layout);
    state.built = (!build_exe.empty() && EntryAt(build_exe) == Entry::File) || folders::HasProgram(layout);
    if (state.built) state.root = layout.root;
  }
  // A "program" folder beside the launcher is no proof: anything may be called that.
  state.ours = marker || (state.install && state.built);
  return state;
}

bool LooksLikeInstall(const fs::path& folder) { return ExamineInstallFolder(folder).install; }

fs::path FindGameFolder(const fs::path& folder) {
  if (folder.empty()) return {};
  // The folder itself is tried first, then its Quorrin subfolder; the first built one gives its
  // root.
  for (const fs::path& candidate : {folder, folder / L"Quorrin"}) {
    const InstallFolderState state = ExamineInstallFolder(candidate);
    if (state.built) return state.root;
  }
  return {};
}

// Returns 0 on success or a Windows error code.
unsigned long WriteInstallMarker(const fs::path& folder) {
  const fs::path marker = folder / kMarkerName;
  // Another file or folder of that name is not the launcher's to replace.
  if (GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES && !HoldsOwnInstallMarker(folder))
    return ERROR_FILE_EXISTS;
  // Written beside it and then put in its place in one step, so that a write cut short never
  // leaves a marker that is half there (which would no longer be the launcher's). Every line
  // ends with a carriage return and a line feed, as text mode writes it.
  const fs::path fresh = folder / kFreshMarkerName;
  const std::string text = std::string(kMarkerFirstLine) + "\r\n" + kMarkerSecondLine + "\r\n";
  HANDLE file = CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD written = 0;
  // The first error is kept. A short write becomes ERROR_WRITE_FAULT, and a close error counts
  // only when nothing failed before it.
  DWORD error = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ? 0 : GetLastError();
  if (!error && written != text.size()) error = ERROR_WRITE_FAULT;
  if (!CloseHandle(file) && !error) error = GetLastError();
  // MOVEFILE_REPLACE_EXISTING lets a marker of the launcher's own be rewritten in place.
  if (!error && !MoveFileExW(fresh.c_str(), marker.c_str(), MOVEFILE_REPLACE_EXISTING)) error = GetLastError();
  // On any failure the ".new" file is deleted. The move didn't happen, so whatever marker was
  // there before stays as it was.
  if (error) DeleteFileW(fresh.c_str());
  return error;
}

// The marker is checked again after writing rather than the write's result being trusted. Foreign
// means a file of that name exists that isn't the launcher's. Unwritten reports
// ERROR_FILE_NOT_FOUND when the write claimed success but no marker is found.
MarkerState EnsureInstallMarker(const fs::path& folder, unsigned long* error) {
  if (error) *error = 0;
  if (HoldsOwnInstallMarker(folder)) return MarkerState::Own;
  const unsigned long written = WriteInstallMarker(folder);
  if (HoldsOwnInstallMarker(folder)) return MarkerState::Own;
  if (GetFileAttributesW((folder / kMarkerName).c_str()) != INVALID_FILE_ATTRIBUTES) return MarkerState::Foreign;
  if (error) *error = written ? written : ERROR_FILE_NOT_FOUND;
  return MarkerState::Unwritten;
}

std::string MarkerUnwritten(const fs::path& folder, unsigned long error) {
  return Format(Translate("Couldn't write Tolvarin's install marker {0}: {1} The install stopped before changing "
                          "anything else in the folder. Close any program that uses that file, then try again."),
                {WideToUtf8((folder / kMarkerName).native()), file_tree::SystemErrorText(error)});
}

// ---- Apps-list entry ----

bool RegisterUninstallEntry(const InstallRegistration& registration, std::string& message) {
  HKEY key = nullptr;
  // RegCreateKeyExW opens the key when it already exists, so registering again overwrites the
  // values.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, UninstallKey().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    message = Translate("Couldn't add the game to Windows' list of apps.");
    return false;
  }
  const std::wstring page = ToWide(settings::ProjectPageUrl());
  // The launcher path is quoted so that a path with spaces stays one argument in the uninstall
  // command lines.
  const std::wstring quoted_launcher = L"\"" + registration.launcher.native() + L"\"";
  SetString(key, L"DisplayName", L"Tolvarin (Quorrin)");
  SetString(key, L"DisplayVersion", ToWide(registration.version));
  SetString(key, L"Publisher", L"Tolvarin project");
  SetString(key, L"Comments", L"Unofficial PC port of Quorrin, built from your own disc");
  SetString(key, L"URLInfoAbout", page);
  SetString(key, L"HelpLink", page + L"/issues");
  SetString(key, L"InstallLocation", registration.folder.native());
  // ",0" picks the first icon in the game executable.
  SetString(key, L"DisplayIcon", registration.game_exe.native() + L",0");
  SetString(key, L"UninstallString", quoted_launcher + L" --uninstall");
  SetString(key, L"QuietUninstallString", quoted_launcher + L" --uninstall --quiet");
  SetNumber(key, L"NoModify", 1);
  SetNumber(key, L"NoRepair", 1);
  const std::int64_t bytes = FolderSize(LongPath(registration.folder));
  // EstimatedSize is in kilobytes, kept to the low 32 bits; for example, 5,368,709,120 bytes gives
  // 5,242,880.
  SetNumber(key, L"EstimatedSize", static_cast<DWORD>(static_cast<std::uint64_t>(bytes / 1024) & 0xFFFFFFFFu));
  SYSTEMTIME today{};
  GetLocalTime(&today);
  wchar_t date[16] = {};
  // InstallDate is eight digits: four for the year, two for the month, two for the day.
  std::swprintf(date, 16, L"%04u%02u%02u", static_cast<unsigned>(today.wYear), static_cast<unsigned>(today.wMonth),
                static_cast<unsigned>(today.wDay));
  SetString(key, L"InstallDate", date);
  RegCloseKey(key);
  return true;
}

// Removes the key with all its values and subkeys; a failure is ignored.
void DeleteUninstallEntry() { RegDeleteTreeW(HKEY_CURRENT_USER, UninstallKey().c_str()); }

fs::path ReadInstallLocation() {
  // The buffer holds 8192 bytes (4096 UTF-16 units). A longer value, a missing value or a value
  // that isn't a string gives an empty path.
  wchar_t buffer[8192 / sizeof(wchar_t)] = {};
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_CURRENT_USER, UninstallKey().c_str(), L"InstallLocation", RRF_RT_REG_SZ, nullptr, buffer,
                   &size) != ERROR_SUCCESS)
    return {};
  return fs::path(std::wstring(buffer));
}

// A folder that can't be listed adds nothing and raises no error.
std::int64_t FolderSize(const std::wstring& folder) {
  std::int64_t total = 0;
  // The folders still to list, kept on the heap so that any depth works; each listing is
  // closed before the next one is opened.
  std::vector<std::wstring> pending{folder};
  while (!pending.empty()) {
    const std::wstring current = std::move(pending.back());
    pending.pop_back();
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW((current + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      // Links and junctions are neither counted nor entered: what they point to is counted where it lives.
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        pending.push_back(current + L"\\" + name);
      } else {
        // The high and low 32-bit halves make the file's 64-bit size.
        total +=
            static_cast<std::int64_t>((static_cast<std::uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow);
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  return total;
}

std::wstring LongPath(const fs::path& path) { return file_tree::ExtendedLengthPath(path); }

std::wstring ToWide(const std::string& text) { return Utf8ToWide(text); }

// ---- Shortcuts ----

fs::path ShortcutFolder(ShortcutPlace place) {
  PWSTR found = nullptr;
  // Programs is the current user's Start menu Programs folder, and Desktop is the current user's
  // desktop.
  const HRESULT result = SHGetKnownFolderPath(place == ShortcutPlace::Programs ? FOLDERID_Programs : FOLDERID_Desktop,
                                              0, nullptr, &found);
  fs::path folder;
  if (SUCCEEDED(result) && found) folder = found;
  // CoTaskMemFree is called even when the lookup fails; it accepts a null pointer.
  CoTaskMemFree(found);
  return folder;
}

// Every shortcut is attempted, even after one fails: each SaveShortcut call comes before "&&
// saved", so it is never short-circuited.
bool WriteShortcuts(const InstallRegistration& registration, bool desktop, std::string& message,
                    const ShortcutFolderLookup& folders) {
  const wchar_t* game_description = L"Quorrin (unofficial PC port, Tolvarin)";
  const fs::path programs = folders(ShortcutPlace::Programs);
  std::error_code ec;
  // A Programs folder that can't be created is not reported here; saving into it then fails, and
  // that failure counts.
  if (!programs.empty()) fs::create_directories(programs, ec);

  const fs::path game_folder = registration.game_exe.parent_path();
  bool saved = SaveShortcut(programs, kGameShortcut, registration.game_exe, game_folder, game_description,
                            registration.game_exe);

  fs::path icon = game_folder / L"quorrin.ico";
  // When the game folder has no quorrin.ico, the launcher shortcut uses the launcher's own icon.
  if (EntryAt(icon) != Entry::File) icon = registration.launcher;
  saved = SaveShortcut(programs, kLauncherShortcut, registration.launcher, registration.folder,
                       L"Tolvarin: update or uninstall Quorrin", icon) &&
          saved;

  if (desktop) {
    saved = SaveShortcut(folders(ShortcutPlace::Desktop), kGameShortcut, registration.game_exe, game_folder,
                         game_description, registration.game_exe) &&
            saved;
  }

  // A "continue last save" shortcut that points into this install is removed.
  if (!programs.empty()) RemoveIfInside(programs / kContinueShortcut, registration.folder);

  if (!saved) message = Translate("Couldn't write the shortcuts.");
  return saved;
}

bool WriteShortcut(const std::wstring& shortcut, const std::wstring& target, const std::wstring& working_folder,
                   const std::wstring& description, const std::wstring& icon) {
  ComScope com;
  IShellLinkW* link = nullptr;
  // The COM apartment from ComScope lasts until the function returns, so every interface used here
  // is released before CoUninitialize.
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return false;
  link->SetPath(target.c_str());
  link->SetWorkingDirectory(working_folder.c_str());
  link->SetDescription(description.c_str());
  link->SetIconLocation(icon.c_str(), 0);
  bool saved = false;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    saved = SUCCEEDED(file->Save(shortcut.c_str(), TRUE));
    file->Release();
  }
  link->Release();
  return saved;
}

std::wstring ReadShortcutTarget(const std::wstring& shortcut) {
  ComScope com;
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return {};
  std::wstring target;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(shortcut.c_str(), STGM_READ))) {
      wchar_t buffer[1040] = {};
      // SLGP_RAWPATH gives the stored path without expanding environment variables. Any failure
      // leaves the target empty.
      if (SUCCEEDED(link->GetPath(buffer, 1040, nullptr, SLGP_RAWPATH))) target = buffer;
    }
    file->Release();
  }
  link->Release();
  return target;
}

// Only the game shortcut is ever removed from the desktop; each one goes only when its target lies
// inside folder.
void RemoveShortcuts(const fs::path& folder, const ShortcutFolderLookup& folders) {
  const struct {
    ShortcutPlace place;
    const wchar_t* name;
  } shortcuts[] = {
      {ShortcutPlace::Programs, kGameShortcut},
      {ShortcutPlace::Programs, kLauncherShortcut},
      {ShortcutPlace::Programs, kContinueShortcut},
      {ShortcutPlace::Desktop, kGameShortcut},
  };
  for (const auto& shortcut : shortcuts) {
    // A folder Windows can't name has no shortcut of ours: a bare name would look in the current folder.
    const fs::path place = folders(shortcut.place);
    if (!place.empty()) RemoveIfInside(place / shortcut.name, folder);
  }
}

bool ShellOpen(const std::wstring& file, const std::wstring& working_folder) {
  const HINSTANCE result =
      ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, working_folder.c_str(), SW_SHOWNORMAL);
  // ShellExecuteW reports success with a value greater than 32; smaller values are error codes.
  return reinterpret_cast<INT_PTR>(result) > 32;
}
