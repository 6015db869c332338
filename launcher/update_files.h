// File operations shared by the steps that put a release in place.
#pragma once

#include <filesystem>
#include <string>

namespace update {

// The step message of a download that holds no release of the port.
extern const char kNotARelease[];

// A path as message or command-line text: UTF-8, with backslashes.
std::string PathText(std::filesystem::path path);

// Whether anything (a link included, not followed) is at path.
bool Exists(const std::filesystem::path& path);

// Creates a folder and its missing parents; 0 or the Windows error of the first failure.
unsigned long MakeFolders(const std::filesystem::path& folder);

// Renames a file or folder on one volume, replacing a file, a link as itself; 0 or the
// Windows error.
unsigned long Rename(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace update
