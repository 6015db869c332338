// The problem report: a box on failure pages that opens the project's new-issue form, filled
// in, and the failed job's log folder; and opening a folder in the file manager.
#pragma once

#include <filesystem>
#include <string>

// Draws the report box at the current place. log may be empty (no log line, no folder
// button); an empty version is sent as "installer".
void DrawReportBox(const std::string& failure, const std::filesystem::path& log, const std::string& version);

// Opens a folder in the system's file manager; nothing is reported when that fails.
void OpenFolder(const std::filesystem::path& folder);
