// Short child programs run to their end on the calling thread, and the relaunch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"

// Runs a program to its end within timeout_ms, killing its whole job at the deadline.
// Returns stdout and stderr as read (carriage returns kept); ok is true only for a normal
// end with exit code 0. A program that cannot be started gives an empty text.
std::string RunCapture(const std::vector<std::string>& argv, bool& ok, const std::filesystem::path& cwd = {},
                       int32_t timeout_ms = 10000, const EnvMap* env = nullptr);

// Starts exe with args in its own folder and ends the launcher at once with exit code 0.
// Returns only when the start failed.
void Relaunch(const std::filesystem::path& exe, const std::vector<std::string>& args);
