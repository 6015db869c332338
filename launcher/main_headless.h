// The command-line modes: each prints its lines on standard output and ends with an exit code.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "folders.h"
#include "setup_status.h"
#include "task_runner.h"

// One line per build tool: "  OK  name  detail  [package]".
void PrintToolTable(const std::vector<setup::Tool>& tools, std::FILE* out = stdout);

// Runs one job, printing each of its lines once and in order as they come; true when it ended
// Done. A job that failed or was cancelled prints "FAILED: " and its error.
bool RunCommandsToStdout(const std::string& title, std::vector<task_runner::Command> commands,
                         const std::filesystem::path& log, std::FILE* out = stdout);

// "--embed_icon=" with "--ico=": prints "icon written" or why not; the exit code.
int EmbedIconMode(const std::filesystem::path& exe, const std::filesystem::path& ico, std::FILE* out = stdout);

// "--check_tools" and "--install_tools": the tool table, and with install the winget job for
// what is missing and a second table; the exit code.
int ToolsMode(bool install, std::FILE* out = stdout);

// "--uninstall --quiet" of a known install (root empty: none); the exit code. The install's own
// running launcher is deleted right after the process ends.
// "--check_install_to=": where an install into named would go and whether it may; for a game
// set up before there, also its state. Exit code 1 when the folder is refused.
int CheckFolderMode(const std::filesystem::path& named, const std::string& feed);

// "--install_to=": installs into named (or uses the game set up before there), builds
// everything and registers the game; the exit code.
int InstallHeadless(const std::filesystem::path& named, const std::filesystem::path& disc, const std::string& feed,
                    bool desktop);

// Writes the Apps-list entry and, when that worked, the shortcuts of an install; the exit code.
int RegisterHeadless(const folders::Folders& found, bool desktop);

// "--update": updates the managed install, builds it and registers it again; the exit code.
int UpdateMode(const folders::Folders& managed, const std::string& feed);

int QuietUninstallMode(const std::filesystem::path& root, bool remove_user, std::FILE* out = stdout);
