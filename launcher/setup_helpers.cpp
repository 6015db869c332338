/*
 * Small stateless helpers that test a path, cut a line or a quoted value out of text, and read a
 * file whole.
 */
#include "setup_helpers.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

bool Exists(const fs::path& path) {
  std::error_code ec;
  // The error_code overload turns a failed check, such as a denied access, into false instead of
  // an exception.
  return fs::exists(path, ec);
}

// With no CR or LF, find gives npos and substr keeps the whole text; "v1\r\nx" gives "v1".
std::string FirstLine(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

std::string QuotedValue(const std::string& line) {
  const size_t first = line.find('"');
  if (first == std::string::npos) return {};
  const size_t second = line.find('"', first + 1);
  if (second == std::string::npos) return {};
  return line.substr(first + 1, second - first - 1);
}

std::string ReadWholeFile(const fs::path& path, bool& opened) {
  std::ifstream in(path, std::ios::binary);
  opened = in.is_open();
  if (!opened) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
