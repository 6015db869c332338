#include "install.h"

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <string_view>

#include "child_process.h"
#include "environment.h"
#include "file_tree.h"
#include "folder_claim.h"
#include "translation.h"

namespace fs = std::filesystem;

namespace {

const wchar_t kLauncherName[] = L"Tolvarin.exe";
const wchar_t kTempCopyPrefix[] = L"Tolvarin-uninstall-";
const wchar_t kCMakePackagesKey[] = L"Software\\Kitware\\CMake\\Packages\\vantrel";

const wchar_t kMarkerName[] = L"install.txt";
// The record of the top-level files that updates placed: a plain text file beside the marker.
const wchar_t kPlacedRecord[] = L"release-files.txt";

// The install's entries, removed in this order before the files updates placed, the launcher
// and the marker; "user" joins them when it is not kept.
const wchar_t* const kEntries[] = {L"source",         L"program",     L"game",        L"cache",
                                   L".update",       L".install",    L"program.new", L"program.old",
                                   L"READ ME FIRST.txt", L"Tolvarin.exe.old", L"game.unchecked",
                                   L"install.txt.new"};

// The entries that belong to the install itself and that no release file may replace.
const wchar_t* const kOwnEntries[] = {L"source",      L"program",     L"game",           L"cache",
                                      L"user",        L".update",     L".install",       L"program.new",
                                      L"program.old", kMarkerName,    kPlacedRecord,     L"Tolvarin.exe.old",
                                      L"game.unchecked", L"install.txt.new"};

// A name that stands for an entry directly inside a folder, and for nothing else.
bool PlainName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L".." || name.back() == L'.' || name.back() == L' ') return false;
  for (const wchar_t c : name)
    if (c < 32 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos) return false;
  return true;
}

std::string PathText(const fs::path& path) { return WideToUtf8(fs::path(path).make_preferred().native()); }

// An extended-length path as the user knows it.
std::wstring PlainPath(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

std::wstring TempFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  return length > 0 && length <= MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

std::wstring SystemFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  UINT length = GetSystemDirectoryW(buffer, MAX_PATH + 1);
  return length > 0 && length <= MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

// Starts a program detached from the launcher, with the launcher's environment or the given
// Unicode environment block; its handles are closed at once.
bool Start(const std::wstring& program, std::wstring command_line, DWORD flags, const std::wstring& folder,
           const std::wstring* environment = nullptr) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  void* block = nullptr;
  if (environment) {
    block = const_cast<wchar_t*>(environment->c_str());
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, block,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

using Variable = std::pair<std::wstring, std::wstring>;

// The launcher's own environment with the given variables set, replacing those of the same name
// in any letter case.
std::wstring EnvironmentBlockWith(const std::vector<Variable>& variables) {
  EnvMap environment = EnvironmentMap();
  for (const auto& [name, value] : variables) {
    std::erase_if(environment,
                  [&name](const auto& entry) { return LowerCase(Utf8ToWide(entry.first)) == LowerCase(name); });
    environment[WideToUtf8(name)] = WideToUtf8(value);
  }
  return MakeEnvironmentBlock(environment);
}

// Whether every command interpreter reads a variable holding this path as the path itself.
// Windows' cmd expands a line's %NAME% once, before it parses the line, and never looks into
// what a variable held; with delayed expansion off a "!" is plain text, and between double
// quotes "&", "^", "|", "<", ">" and the brackets are too. Wine's cmd, though, expands %NAME%
// again inside a variable's value, and !NAME! too with delayed expansion on, in FOR variables
// and batch files alike: there a path holding "%" stands for another one, whatever the form. A
// double quote or a control character (no Windows name holds one) would end the quotes.
bool CmdTakesAsItStands(const std::wstring& path) {
  return !path.empty() && std::none_of(path.begin(), path.end(), [](wchar_t c) {
    return c < 32 || c == L'%' || c == L'"';
  });
}

bool FileIdentity(const fs::path& path, BY_HANDLE_FILE_INFORMATION& info) {
  HANDLE handle = CreateFileW(LongPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool read = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  return read;
}

std::string NotAnInstall(const fs::path& folder) {
  return Format(Translate("{0} doesn't look like a Tolvarin install: nothing removed."), {PathText(folder)});
}

// A built install that lost its marker gets it back before anything goes: once the game is
// removed, the marker is all that shows the folder is the launcher's, so that a removal cut
// short can be run again. Why it couldn't be marked, when it couldn't; "" when it is.
std::string MarkBeforeRemoving(const fs::path& folder) {
  switch (EnsureInstallMarker(folder)) {
    case MarkerState::Own:
      return {};
    case MarkerState::Foreign:
      return Format(Translate("{0} isn't the install marker that Tolvarin writes, so the folder couldn't be marked as "
                              "Tolvarin's while it is removed: move that file elsewhere and uninstall again. Nothing "
                              "was removed."),
                    {PathText(folder / kMarkerName)});
    case MarkerState::Unwritten:
      break;
  }
  return Format(Translate("The install marker couldn't be written into {0}, so the folder couldn't be marked as "
                          "Tolvarin's while it is removed. Nothing was removed."),
                {PathText(folder)});
}

}  // namespace

// ---- Install folder ----

bool IsInstallEntryName(const std::wstring& name) {
  const std::wstring lower = LowerCase(name);
  for (const wchar_t* entry : kOwnEntries)
    if (lower == LowerCase(entry)) return true;
  return false;
}

std::vector<std::wstring> PlacedFiles(const fs::path& folder) {
  std::vector<std::wstring> names;
  // A record that is a link or a folder is no record of the launcher's: nothing is read through it.
  if (!file_tree::IsRealFile(folder / kPlacedRecord)) return names;
  std::ifstream record(fs::path(LongPath(folder / kPlacedRecord)), std::ios::binary);
  for (std::string line; std::getline(record, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::wstring name = Utf8ToWide(line);
    if (PlainName(name) && !IsInstallEntryName(name) &&
        std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(std::move(name));
  }
  return names;
}

bool RecordPlacedFile(const fs::path& folder, const std::wstring& name) {
  const std::vector<std::wstring> known = PlacedFiles(folder);
  if (std::find(known.begin(), known.end(), name) != known.end()) return true;
  if (MakePlacedRecord(folder) != 0) return false;
  std::ofstream record(fs::path(LongPath(folder / kPlacedRecord)), std::ios::binary | std::ios::app);
  record << WideToUtf8(name) << '\n';
  return record.flush().good();
}

unsigned long MakePlacedRecord(const fs::path& folder) {
  const std::wstring record = LongPath(folder / kPlacedRecord);
  // Only a plain file is the record: never written or read through a link, nor a folder.
  if (GetFileAttributesW(record.c_str()) != INVALID_FILE_ATTRIBUTES)
    return file_tree::IsRealFile(record) ? 0 : ERROR_CANNOT_MAKE;
  HANDLE file = CreateFileW(record.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS ? 0 : error;  // made by someone else in between
  }
  CloseHandle(file);
  return 0;
}

// ---- Uninstall ----

bool SameFileObject(const fs::path& a, const fs::path& b) {
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  if (a.empty() || b.empty() || !FileIdentity(a, first) || !FileIdentity(b, second)) return false;
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

bool RemoveTree(const std::wstring& path, std::uint64_t& count, const RemoveProgress& progress,
                std::wstring& first_failure) {
  file_tree::RemoveOptions options;
  options.attempts = 5;
  options.first_failure = &first_failure;
  options.file_removed = [&count, &progress] {
    ++count;
    if (progress && count % 500 == 0) progress(count);
  };
  std::error_code ignored;
  return file_tree::RemoveAll(path, ignored, options);
}

bool RemoveInstall(const fs::path& folder, bool keep_user, const RemoveProgress& progress, std::string& error) {
  return RemoveInstall(folder, keep_user, progress, error, OwnExePath());
}

bool RemoveInstall(const fs::path& folder, bool keep_user, const RemoveProgress& progress, std::string& error,
                   const fs::path& running_launcher) {
  if (!ExamineInstallFolder(folder).ours) {
    error = NotAnInstall(folder);
    return false;
  }
  if (std::string refusal = MarkBeforeRemoving(folder); !refusal.empty()) {
    error = std::move(refusal);
    return false;
  }
  const std::wstring base = LongPath(folder);
  std::vector<std::wstring> entries(std::begin(kEntries), std::end(kEntries));
  if (!keep_user) entries.push_back(L"user");

  std::uint64_t count = 0;
  std::wstring failure;
  bool ok = true;
  for (const auto& entry : entries) ok = RemoveTree(base + L"\\" + entry, count, progress, failure) && ok;

  // The top-level files that updates placed, and the older copies the updates kept of them;
  // never a folder of that name, which isn't what was placed, nor the running launcher.
  const std::wstring launcher = base + L"\\" + kLauncherName;
  for (const std::wstring& name : PlacedFiles(folder)) {
    for (const std::wstring& file : {base + L"\\" + name, base + L"\\" + name + L".old"}) {
      if (file_tree::IsRealFolder(file) || LowerCase(file) == LowerCase(launcher) ||
          SameFileObject(file, running_launcher))
        continue;
      ok = RemoveTree(file, count, progress, failure) && ok;
    }
  }
  // The record, the launcher and then the marker go only once everything else is gone: until
  // then the folder still counts as an install, and the uninstall can be run again.
  if (ok) ok = RemoveTree(base + L"\\" + kPlacedRecord, count, progress, failure);
  const bool launcher_running = SameFileObject(launcher, running_launcher);
  if (ok && !launcher_running) ok = RemoveTree(launcher, count, progress, failure);
  // Another file of the marker's name is the user's, and stays.
  if (ok && HoldsOwnInstallMarker(folder)) ok = RemoveTree(base + L"\\" + kMarkerName, count, progress, failure);

  if (ok && launcher_running) {
    // The running launcher can't delete its own file: it goes, and the folder with it when
    // nothing else is left, right after the launcher has ended.
    ScheduleDeletion(PlainPath(launcher), PlainPath(base));
  } else {
    RemoveDirectoryW(base.c_str());  // only when empty; a kept "user" folder or unknown files keep it
  }
  if (progress) progress(count);
  if (!ok) {
    error = Format(Translate("Some files couldn't be removed (is the game still running?), e.g. {0}"),
                   {PathText(PlainPath(failure))});
  }
  return ok;
}

void CleanCMakePackageRegistry(const fs::path& folder) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kCMakePackagesKey, 0, KEY_READ | KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  std::vector<std::wstring> inside;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256] = {};
    DWORD name_length = 256;
    BYTE data[8192] = {};
    DWORD data_size = sizeof data;
    DWORD type = 0;
    LONG result = RegEnumValueW(key, index, name, &name_length, nullptr, &type, data, &data_size);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    // The text up to its first NUL or the end of the data, whichever comes first.
    const wchar_t* text = reinterpret_cast<const wchar_t*>(data);
    std::wstring value(text, data_size / sizeof(wchar_t));
    value = value.substr(0, value.find(L'\0'));
    if (!value.empty() && IsInside(fs::path(value), folder)) inside.emplace_back(name, name_length);
  }
  for (const auto& name : inside) RegDeleteValueW(key, name.c_str());
  DWORD values = 0;
  LONG queried = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                  nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (queried == ERROR_SUCCESS && values == 0) RegDeleteKeyW(HKEY_CURRENT_USER, kCMakePackagesKey);
}

bool Uninstall(const fs::path& folder, bool keep_user, const RemoveProgress& progress, std::string& error,
               const ShortcutFolderLookup& shortcut_folders) {
  // Shortcuts and registry values are matched by the folder: a folder that isn't the
  // launcher's (a parent folder, a drive root) could match another install's.
  if (!ExamineInstallFolder(folder).ours) {
    error = NotAnInstall(folder);
    return false;
  }
  // Nothing goes while another launcher works in the folder (a build, an update).
  FolderClaim claim(folder);
  if (!claim.Taken()) {
    error = FolderBusyMessage(folder);
    return false;
  }
  // Marked before the shortcuts and registry values go, so that a folder that can't be marked
  // loses nothing.
  if (std::string refusal = MarkBeforeRemoving(folder); !refusal.empty()) {
    error = std::move(refusal);
    return false;
  }
  RemoveShortcuts(folder, shortcut_folders);
  // The entry is compared while the folder still exists, and deleted only once the files are
  // gone, so that a partial uninstall can still be run again from the Apps list.
  const bool registered_here = SameFileObject(ReadInstallLocation(), folder);
  CleanCMakePackageRegistry(folder);
  if (!RemoveInstall(folder, keep_user, progress, error)) return false;
  if (registered_here) DeleteUninstallEntry();
  return true;
}

// ---- Temporary uninstaller copy ----

fs::path TempCopyPath() {
  return fs::path(TempFolder()) / (kTempCopyPrefix + std::to_wstring(GetCurrentProcessId()) + L".exe");
}

bool RelaunchFromTempCopy(const std::vector<std::string>& args) { return StartTempCopy(OwnExePath(), args); }

bool StartTempCopy(const fs::path& launcher, const std::vector<std::string>& args) {
  const std::wstring temp = TempFolder();
  if (temp.empty()) return false;
  const fs::path copy = TempCopyPath();
  if (!CopyFileW(launcher.c_str(), copy.c_str(), FALSE)) return false;
  std::wstring command_line = L"\"" + copy.native() + L"\"";
  for (const auto& arg : args) QuoteArg(command_line, ToWide(arg));
  // The copy works in the temporary folder, holding nothing of the install open.
  if (Start(copy.native(), command_line, 0, temp)) return true;
  DeleteFileW(copy.c_str());
  return false;
}

bool RunningAsTempCopy() { return IsTempCopy(OwnExePath()); }

bool IsTempCopy(const fs::path& exe) {
  const std::wstring temp = TempFolder();
  if (temp.empty() || !IsInside(exe, temp)) return false;
  const std::wstring& text = exe.native();
  const size_t slash = text.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? text : text.substr(slash + 1);
  return name.rfind(kTempCopyPrefix, 0) == 0;
}

void ScheduleSelfDelete() { ScheduleDeletion(OwnExePath()); }

void ScheduleDeletion(const fs::path& file, const fs::path& folder) {
  // The interpreter and ping by their full paths in the system folder, never found through
  // the current or the temporary folder; the system folder is also the working folder, so
  // that the interpreter holds nothing open that it is to delete.
  const std::wstring system = SystemFolder();
  if (system.empty()) return;
  const std::wstring cmd = system + L"\\cmd.exe";
  // The paths reach the interpreter as variables of its own environment, never in its command
  // text, where it would expand %NAME% in them; it reads them as "%NAME%" between double quotes
  // with delayed expansion off (see CmdTakesAsItStands).
  std::wstring working = system;
  std::vector<Variable> variables = {{L"TOLVARIN_DELETE_FILE", file.native()}};
  if (!CmdTakesAsItStands(file.native())) {
    // A path that some interpreter would read as another one is named to none: the interpreter
    // works in the file's folder, which it is given only as its working folder, and is told the
    // file's name alone. Only on a drive: cmd works in the Windows folder instead of a network
    // one, where the name would stand for another file.
    working = file.parent_path().native();
    variables[0].second = file.filename().native();
    const bool on_drive = working.size() >= 3 && working[1] == L':' && (working[2] == L'\\' || working[2] == L'/');
    if (!on_drive || !CmdTakesAsItStands(variables[0].second)) return;
  }
  std::wstring script =
      L"\"" + system + L"\\ping.exe\" 127.0.0.1 -n 4 >nul & del /f /q \"%TOLVARIN_DELETE_FILE%\"";
  // The folder only when it can be named; otherwise it stays behind, empty.
  if (!folder.empty() && CmdTakesAsItStands(folder.native())) {
    variables.emplace_back(L"TOLVARIN_DELETE_FOLDER", folder.native());
    script += L" & rmdir \"%TOLVARIN_DELETE_FOLDER%\" 2>nul";
  }
  const std::wstring environment = EnvironmentBlockWith(variables);
  // With /s the interpreter takes the text between the outer quotes as it stands.
  // Out of the launcher's job when that is allowed, so that a job closed with the launcher
  // doesn't end the deletion too.
  const std::wstring line = L"\"" + cmd + L"\" /d /v:off /s /c \"" + script + L"\"";
  const DWORD flags = CREATE_NO_WINDOW | DETACHED_PROCESS;
  if (!Start(cmd, line, flags | CREATE_BREAKAWAY_FROM_JOB, working, &environment))
    Start(cmd, line, flags, working, &environment);
}
