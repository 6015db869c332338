/*
 * Builds timestamped log paths for install and build-tool jobs from the local clock.
 */
#include "job_logs.h"

#include <windows.h>

#include <ctime>

#include "probes.h"

namespace fs = std::filesystem;

std::string LocalTimeStamp() {
  const std::tm now = LocalTimeNow(std::time(nullptr));
  char text[32];
  // The format is 17 characters long; any other strftime count gives the all-zero stamp.
  if (std::strftime(text, sizeof text, "%Y-%m-%d_%H%M%S", &now) != 17) return "0000-00-00_000000";
  return text;
}

fs::path InstallLogPath(const fs::path& root) {
  return root / L"user" / L"logs" / (L"install-" + fs::path(LocalTimeStamp()).native() + L".log");
}

fs::path ToolsLogPath() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  // A failed or overlong GetTempPathW leaves the name relative.
  const fs::path temp = length == 0 || length > MAX_PATH ? fs::path() : fs::path(std::wstring(buffer, length));
  return temp / (L"Tolvarin-tools-" + fs::path(LocalTimeStamp()).native() + L".log");
}
