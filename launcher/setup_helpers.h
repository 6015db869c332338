// Small helpers of the setup engine: files and command output as text.
#pragma once

#include <filesystem>
#include <string>

// Whether something is at path; links are followed, so a broken link is nothing.
bool Exists(const std::filesystem::path& path);
// The text up to its first line end (CR or LF).
std::string FirstLine(const std::string& text);
// The text between the line's first two double quotes; empty when it has fewer.
std::string QuotedValue(const std::string& line);
// The whole file as bytes; opened says whether it could be opened.
std::string ReadWholeFile(const std::filesystem::path& path, bool& opened);
