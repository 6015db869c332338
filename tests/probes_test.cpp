#include "probes.h"

#include <windows.h>

#include <thread>

#include <gtest/gtest.h>

#include "environment.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// A copy of the helper under the given file name, running until the end of the scope. Under
// another name the helper plays the program its scenario file describes: here one that sleeps.
class RunningCopy {
 public:
  RunningCopy(const fs::path& exe) {
    fs::copy_file(HelperExe(), exe);
    WriteFileBytes(fs::path(exe).replace_extension(L".scenario"), "* => sleep 60000\n");
    std::wstring line = L"\"" + exe.native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    started_ = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                              &startup, &info_);
  }
  ~RunningCopy() {
    if (!started_) return;
    TerminateProcess(info_.hProcess, 0);
    WaitForSingleObject(info_.hProcess, kHangMs);
    CloseHandle(info_.hProcess);
    CloseHandle(info_.hThread);
  }
  bool started() const { return started_; }

 private:
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

std::string Unique(const char* stem) { return stem + std::to_string(GetCurrentProcessId()); }

}  // namespace

TEST(Probes, MemoryAndProcessorsArePlausible) {
  const double free_gb = FreeRamGB();
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  EXPECT_GT(free_gb, 0.01);
  EXPECT_LE(free_gb, static_cast<double>(status.ullTotalPhys) / 1e9);
  // Decimal gigabytes: dividing by 2^30 instead would be 7% off, far outside what the
  // memory of other programs moves meanwhile.
  EXPECT_NEAR(free_gb, static_cast<double>(status.ullAvailPhys) / 1e9, free_gb * 0.02);

  const unsigned cpus = CpuCount();
  EXPECT_GE(cpus, 1u);
  EXPECT_GE(cpus, std::thread::hardware_concurrency());
  EXPECT_LE(cpus, 4096u);
}

TEST(Probes, FreeDiskOfFolderAndItsDrive) {
  TempDir dir;
  const double folder_gb = FreeDiskGB(dir.path());
  const double drive_gb = FreeDiskGB(dir.path().root_path());
  EXPECT_GT(folder_gb, 0.0);
  EXPECT_NEAR(folder_gb, drive_gb, 1.0);  // the same drive, give or take what others write meanwhile
  ULARGE_INTEGER available{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(dir.path().c_str(), &available, nullptr, nullptr));
  EXPECT_NEAR(folder_gb, static_cast<double>(available.QuadPart) / 1e9, folder_gb * 0.02);  // decimal GB
  EXPECT_EQ(FreeDiskGB(dir / L"missing"), -1.0);
  EXPECT_EQ(FreeDiskGB(L"Q:\\no such drive\\"), -1.0);
}

TEST(Probes, DllLoadableLooksOnlyInTheSystemFolder) {
  EXPECT_TRUE(DllLoadable("kernel32.dll"));
  EXPECT_TRUE(DllLoadable("USER32.DLL"));
  EXPECT_FALSE(DllLoadable("tolvarin-no-such-library.dll"));
  EXPECT_FALSE(DllLoadable(""));
  EXPECT_FALSE(DllLoadable("..\\system32\\kernel32.dll"));  // a name, not a path

  // A real library beside the program and on PATH, but not in the system folder.
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const std::string name = Unique("tolvarin-probe-") + ".dll";
  const fs::path beside = OwnExePath().parent_path() / Utf8ToWide(name);
  TempDir on_path;
  fs::copy_file(fs::path(system) / L"version.dll", beside);
  EXPECT_FALSE(DllLoadable(name));
  fs::copy_file(fs::path(system) / L"version.dll", on_path / Utf8ToWide(name));
  {
    ScopedEnv path("PATH", WideToUtf8(on_path.path().native()) + ";" + GetEnvUtf8("PATH"));
    HMODULE direct = LoadLibraryExW(beside.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_NE(direct, nullptr);  // the file itself is loadable
    if (direct) FreeLibrary(direct);
    EXPECT_FALSE(DllLoadable(name));
  }
  fs::remove(beside);
}

TEST(Probes, ProcessRunningMatchesTheWholeFileNameInAnyCase) {
  TempDir dir;
  const std::string name = Unique("TolvarinProbe");
  std::string lower = name;
  for (auto& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  EXPECT_FALSE(ProcessRunning(name));

  {
    // Longer names and further suffixes do not count.
    RunningCopy longer(dir / Utf8ToWide(name + "x.exe"));
    RunningCopy suffixed(dir / Utf8ToWide(name + ".exe.old"));
    ASSERT_TRUE(longer.started());
    ASSERT_TRUE(suffixed.started());
    EXPECT_TRUE(ProcessRunning(name + "x"));
    EXPECT_FALSE(ProcessRunning(name));
  }
  {
    RunningCopy exact(dir / Utf8ToWide(name + ".exe"));
    ASSERT_TRUE(exact.started());
    EXPECT_TRUE(ProcessRunning(name));
    EXPECT_TRUE(ProcessRunning(lower));
    EXPECT_FALSE(ProcessRunning(name.substr(1)));
    // Several names from one snapshot: any of them counts, in any place of the list.
    EXPECT_TRUE(AnyProcessRunning({name, "TolvarinNoSuchProgram"}));
    EXPECT_TRUE(AnyProcessRunning({"TolvarinNoSuchProgram", lower}));
    EXPECT_FALSE(AnyProcessRunning({"TolvarinNoSuchProgram", name.substr(1)}));
    EXPECT_FALSE(AnyProcessRunning({}));
  }
  EXPECT_FALSE(ProcessRunning(name));
  EXPECT_FALSE(AnyProcessRunning({name, name + "x"}));
}

TEST(Probes, LocalTimeAgreesWithWindows) {
  const std::time_t t = 1700000000;  // 2023-11-14 22:13:20 UTC
  const std::tm local = LocalTimeNow(t);

  ULARGE_INTEGER ticks;
  ticks.QuadPart = (static_cast<ULONGLONG>(t) + 11644473600ULL) * 10000000ULL;
  FILETIME utc{ticks.LowPart, ticks.HighPart};
  SYSTEMTIME utc_time, local_time;
  ASSERT_TRUE(FileTimeToSystemTime(&utc, &utc_time));
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc_time, &local_time));
  EXPECT_EQ(local.tm_year + 1900, local_time.wYear);
  EXPECT_EQ(local.tm_mon + 1, local_time.wMonth);
  EXPECT_EQ(local.tm_mday, local_time.wDay);
  EXPECT_EQ(local.tm_hour, local_time.wHour);
  EXPECT_EQ(local.tm_min, local_time.wMinute);
  EXPECT_EQ(local.tm_sec, local_time.wSecond);

  char stamp[32];
  const std::tm now = LocalTimeNow(std::time(nullptr));
  ASSERT_EQ(std::strftime(stamp, sizeof(stamp), "%Y-%m-%d_%H%M%S", &now), 17u);
  EXPECT_GE(now.tm_year + 1900, 2024);
}

TEST(Probes, FontFilesOfAFolder) {
  TempDir fonts;
  WriteFileBytes(fonts / L"segoeui.ttf", "font");
  WriteFileBytes(fonts / L"segoeuib.ttf", "font");
  FontFiles found = FindFontFilesIn(fonts.path());
  EXPECT_EQ(found.regular, fonts / L"segoeui.ttf");
  EXPECT_EQ(found.bold, fonts / L"segoeuib.ttf");
  EXPECT_TRUE(found.mono.empty());

  fs::remove(fonts / L"segoeui.ttf");
  fs::create_directories(fonts / L"segoeui.ttf");  // a folder is no font
  WriteFileBytes(fonts / L"consola.ttf", "font");
  found = FindFontFilesIn(fonts.path());
  EXPECT_TRUE(found.regular.empty());
  EXPECT_EQ(found.mono, fonts / L"consola.ttf");

  found = FindFontFilesIn(fonts / L"missing");
  EXPECT_TRUE(found.regular.empty() && found.bold.empty() && found.mono.empty());
}

TEST(Probes, FontFilesFollowWindir) {
  TempDir windows;
  fs::create_directories(windows / L"Fonts");
  WriteFileBytes(windows / L"Fonts/consola.ttf", "font");
  {
    ScopedEnv windir("WINDIR", WideToUtf8(windows.path().native()));
    const FontFiles found = FindFontFiles();
    EXPECT_TRUE(found.regular.empty());
    EXPECT_EQ(found.mono, windows / L"Fonts/consola.ttf");
  }
  // Without WINDIR the folder is the relative "Fonts" of the working folder.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(windows.path());
  {
    ScopedEnv windir("WINDIR", std::nullopt);
    EXPECT_EQ(FindFontFiles().mono, fs::path(L"Fonts") / L"consola.ttf");
  }
  fs::current_path(old_cwd);
}

TEST(Probes, KeepAwakeSetsAndWithdrawsTheRequest) {
  KeepAwake(true);
  EXECUTION_STATE previous = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  EXPECT_EQ(previous & (ES_CONTINUOUS | ES_SYSTEM_REQUIRED), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
  KeepAwake(false);
  previous = SetThreadExecutionState(ES_CONTINUOUS);
  EXPECT_EQ(previous & ES_SYSTEM_REQUIRED, 0u);
}

// Wine does not implement the setting (and aborts on the query); on Windows the process then
// holds the state asked for.
TEST(Probes, DisablePowerThrottlingIsBestEffort) {
  DisablePowerThrottling();
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) return;
  PROCESS_POWER_THROTTLING_STATE state{};
  state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
  if (GetProcessInformation(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof(state))) {
    EXPECT_EQ(state.ControlMask, static_cast<ULONG>(PROCESS_POWER_THROTTLING_EXECUTION_SPEED |
                                                    PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION));
    EXPECT_EQ(state.StateMask, 0u);
  }
}
