// Views that several of the window's pages draw: a job's progress and log, and the table of
// build tools.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "installer_style.h"
#include "setup_status.h"
#include "task_runner.h"

// A job's label (its title while it has none), progress bar, error, "Show details" tick with
// the kept output lines, and its log file's path.
void DrawJobView(const task_runner::Status& job, const InterfaceFonts& fonts, bool& show_details);

// The lines of a log in the current window, one text line each; only those in view are drawn,
// the others only keep their room. Returns how many were drawn.
size_t DrawLogLines(const std::deque<std::string>& lines);

// The width of a job's widest log line in the current font, which the log's region takes as
// its content width. Each line is measured once: what was measured is kept with the job in the
// current window's storage (a line dropped at the front still counts).
float LogContentWidth(const task_runner::Status& job);

// The build tools as a table: found or not, name, and the detail.
void DrawToolTable(const setup::SetupStatus& status);
