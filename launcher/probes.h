// Small questions to Windows and two process-wide power settings. Every probe answers with
// a plain value and a fixed value on failure; none reports an error text.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

// Available physical memory in decimal GB (bytes / 1e9); 0 when it cannot be read.
double FreeRamGB();

// Active logical processors of all processor groups; never 0.
unsigned CpuCount();

// Bytes the calling user may still write on the folder's drive, in decimal GB; -1 when the
// folder does not exist or the call fails.
double FreeDiskGB(const std::filesystem::path& folder);

// Whether a library of the system folder can be mapped (as data: none of its code runs).
bool DllLoadable(const std::string& name);

// Whether a process runs whose executable file name is name + ".exe", in any mix of cases.
bool ProcessRunning(const std::string& name);
// The same for several names at the cost of one: whether any of them runs, from one snapshot.
bool AnyProcessRunning(const std::vector<std::string>& names);

// The local calendar time of t (a zeroed record when it cannot be converted).
std::tm LocalTimeNow(std::time_t t);

// The interface fonts; a path is empty when its file is not there.
struct FontFiles {
  std::filesystem::path regular;  // segoeui.ttf
  std::filesystem::path bold;     // segoeuib.ttf
  std::filesystem::path mono;     // consola.ttf
};

// The interface fonts of the Windows fonts folder (%WINDIR%\Fonts).
FontFiles FindFontFiles();
// The same lookup in a given fonts folder.
FontFiles FindFontFilesIn(const std::filesystem::path& fonts_folder);

// Asks Windows never to slow the launcher's own process down (best effort).
void DisablePowerThrottling();
// The same for another process, given by a handle with the right to set its information.
void PowerThrottlingOff(void* process);

// On: the system does not go to sleep while the launcher runs; off: that request ends.
void KeepAwake(bool on);
