// Repairs of a source tree that git has fetched, made as in-process job steps, and the git
// options of the commands that fetch source trees.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "task_runner.h"

namespace setup {

// Put right after "git" in the commands that fetch source trees: no line-end conversion,
// long paths allowed, none of the user's hooks run.
extern const std::vector<std::string> git_options;

// Appends "Replacing link files with copies (Git for Windows)" for folder in the game folder root.
void AddLinkFix(const std::filesystem::path& folder, const std::filesystem::path& root,
                std::vector<task_runner::Command>& commands);

// "Checking file dates" for folder.
task_runner::Command NoFutureDates(const std::filesystem::path& folder);

// Replaces the plain files that git wrote in place of links ("placeholders" holding the
// link's target path), in folder's repository and in those of its parts at their commit (as
// git_parts::CollectParts finds them in the game folder root), by copies of the files they
// name. A target is used only when it is a real file inside folder reached without passing a
// link; a placeholder naming another placeholder is followed to the real file. Never fails; the
// message counts the copies.
bool ReplaceLinkFiles(const std::filesystem::path& folder, const std::filesystem::path& root, std::string* message);

// Sets every file under folder that is dated later than now to now. Links are neither
// followed nor changed; a folder that can't be opened is skipped with its contents. Never
// fails; the message counts the files.
bool FixFutureDates(const std::filesystem::path& folder, std::string* message);

}  // namespace setup
