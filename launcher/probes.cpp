/*
 * Answers small questions through Win32 calls (memory, processors, disk space, whether a system
 * library is present, running processes, local time, font files) and sets two process-wide power
 * requests. Each probe turns a failed call into a fixed fallback value instead of an error.
 */
#include "probes.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <system_error>

#include "environment.h"

namespace fs = std::filesystem;

double FreeRamGB() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) return 0.0;
  // Decimal units: 8,000,000,000 available bytes give 8.0.
  return static_cast<double>(status.ullAvailPhys) / 1e9;
}

unsigned CpuCount() {
  DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  // A count of 0 means the call failed, so 1 is reported instead.
  return count == 0 ? 1u : static_cast<unsigned>(count);
}

double FreeDiskGB(const fs::path& folder) {
  ULARGE_INTEGER available{};
  // -1 keeps a failed call apart from a full drive, which gives 0.
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return -1.0;
  return static_cast<double>(available.QuadPart) / 1e9;
}

bool DllLoadable(const std::string& name) {
  const std::wstring wide = Utf8ToWide(name);
  // An empty name, or one with a separator or a colon, could point outside the system folder, so
  // it is refused.
  if (wide.empty() || wide.find_first_of(L"\\/:") != std::wstring::npos) return false;
  // The system folder is named in full as well as by the search flag: Wine's loader would
  // otherwise also find a data file beside the launcher.
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  // A length of MAX_PATH or more means the buffer was too small and holds no usable path.
  if (length == 0 || length >= MAX_PATH) return false;
  const fs::path file = fs::path(std::wstring(system, length)) / wide;
  HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return false;
  // The mapping is only a presence test, so it is released at once.
  FreeLibrary(module);
  return true;
}

bool ProcessRunning(const std::string& name) { return AnyProcessRunning({name}); }

bool AnyProcessRunning(const std::vector<std::string>& names) {
  std::vector<std::wstring> targets;
  // Each name gets ".exe" and is lowercased once, so the loop compares only lowercased names.
  for (const std::string& name : names) targets.push_back(LowerCase(Utf8ToWide(name + ".exe")));
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  bool found = false;
  // The walk stops at the first match.
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry))
    found = std::find(targets.begin(), targets.end(), LowerCase(entry.szExeFile)) != targets.end();
  CloseHandle(snapshot);
  return found;
}

std::tm LocalTimeNow(std::time_t t) {
  std::tm local{};
  // A failed conversion leaves an all-zero record rather than partly filled fields.
  if (localtime_s(&local, &t) != 0) local = std::tm{};
  return local;
}

FontFiles FindFontFilesIn(const fs::path& fonts_folder) {
  auto existing = [&](const wchar_t* name) -> fs::path {
    const fs::path file = fonts_folder / name;
    std::error_code ec;
    // The error_code overload keeps a failing status call from throwing; it then counts as a
    // missing file.
    return fs::is_regular_file(fs::status(file, ec)) ? file : fs::path();
  };
  FontFiles fonts;
  fonts.regular = existing(L"segoeui.ttf");
  fonts.bold = existing(L"segoeuib.ttf");
  fonts.mono = existing(L"consola.ttf");
  return fonts;
}

FontFiles FindFontFiles() { return FindFontFilesIn(fs::path(GetEnvW(L"WINDIR")) / L"Fonts"); }

void PowerThrottlingOff(void* process) {
  PROCESS_POWER_THROTTLING_STATE state{};
  state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
  state.ControlMask = PROCESS_POWER_THROTTLING_EXECUTION_SPEED | PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
  // ControlMask picks both throttling kinds and a StateMask of 0 turns them off; the call's result
  // is ignored.
  state.StateMask = 0;
  // Wine answers ERROR_INVALID_FUNCTION; Windows 10 1709 and later take it.
  SetProcessInformation(process, ProcessPowerThrottling, &state, sizeof(state));
}

void DisablePowerThrottling() { PowerThrottlingOff(GetCurrentProcess()); }

// ES_CONTINUOUS alone replaces the earlier request and so ends it.
void KeepAwake(bool on) { SetThreadExecutionState(on ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS); }
