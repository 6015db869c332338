// Views that several of the window's pages draw: a job's progress and log, and the table of
// build tools.
#pragma once

#include "installer_style.h"
#include "setup.h"
#include "task_runner.h"

// A job's label (its title while it has none), progress bar, error, "Show details" tick with
// the kept output lines, and its log file's path.
void DrawJobView(const task_runner::Status& job, const InterfaceFonts& fonts, bool& show_details);

// The build tools as a table: found or not, name, and the detail.
void DrawToolTable(const setup::SetupStatus& status);
