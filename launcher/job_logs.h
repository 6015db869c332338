// The names of the job logs: a prefix, the local time the job starts at and ".log".
#pragma once

#include <filesystem>
#include <string>

// The local time now as "%Y-%m-%d_%H%M%S", 17 characters.
std::string LocalTimeStamp();

// An install's log of its files and icon jobs: root\user\logs\install-<time>.log.
std::filesystem::path InstallLogPath(const std::filesystem::path& root);

// The build-tools install's log, which may come before any install folder exists:
// Tolvarin-tools-<time>.log in the temporary folder.
std::filesystem::path ToolsLogPath();
