#include "setup_tree.h"

#include <windows.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <system_error>

#include "environment.h"
#include "file_tree.h"
#include "git_parts.h"
#include "run_capture.h"
#include "translation.h"

namespace fs = std::filesystem;

namespace setup {

// The hooks folder is one no repository has (a relative one is read from the work tree), so
// that none of the user's hooks runs in the launcher's repositories.
const std::vector<std::string> git_options{"-c", "core.autocrlf=false", "-c", "core.longpaths=true",
                                           "-c", "core.hooksPath=.git/tolvarin-no-hooks"};

namespace {

constexpr int32_t kListingMs = 60000;

// The first line of a placeholder ("" when it can't be read); a placeholder holds a path, so
// no more than a path's length is read.
std::string FirstLine(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text(32768, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// The paths of the link entries in the index of the repository at folder (none when git fails).
std::vector<fs::path> LinkEntries(const fs::path& repository) {
  bool ok = false;
  const std::string listing =
      RunCapture({"git", "-C", git_parts::PathText(repository), "ls-files", "-s", "-z"}, ok, {}, kListingMs);
  std::vector<fs::path> entries;
  for (std::string_view record : git_parts::Records(listing)) {
    const size_t tab = record.find('\t');
    if (record.size() < 7 || record.compare(0, 7, "120000 ") != 0 || tab == std::string_view::npos) continue;
    std::string path(record.substr(tab + 1));
    if (!path.empty() && path.back() == '\r') path.pop_back();
    if (!path.empty()) entries.push_back(git_parts::LexicallyNormal(repository / Utf8ToWide(path)));
  }
  return entries;
}

std::wstring Key(const fs::path& path) { return LowerCase(path.native()); }

// A file that the fix may read or write: a real file (no link) inside folder, reached from it
// without passing a link or junction.
bool UsableFile(const fs::path& folder, const fs::path& file) {
  return git_parts::LinkOnTheWay(folder, file).empty() && file_tree::IsRealFile(file);
}

// The real file that the placeholder at index leads to, following placeholders that name
// further placeholders; empty when the chain ends anywhere else.
fs::path LinkTarget(const fs::path& folder, const std::vector<fs::path>& placeholders,
                    const std::map<std::wstring, size_t>& pending, size_t index) {
  fs::path at = placeholders[index];
  for (size_t hops = 0; hops <= placeholders.size(); ++hops) {
    if (!UsableFile(folder, at)) return {};
    const std::string line = FirstLine(at);
    if (line.empty()) return {};
    const fs::path text = Utf8ToWide(line);
    if (text.has_root_name() || text.has_root_directory()) return {};
    const fs::path target = git_parts::LexicallyNormal(at.parent_path() / text);
    if (!pending.count(Key(target))) return UsableFile(folder, target) ? target : fs::path();
    at = target;
  }
  return {};  // a circle of placeholders
}

}  // namespace

bool ReplaceLinkFiles(const fs::path& folder, const fs::path& root, std::string* message) {
  std::vector<fs::path> repositories{folder};
  bool ok = false, all_done = false;
  for (const git_parts::Part& part : git_parts::CollectParts(folder, root, ok, all_done)) {
    if (git_parts::PartState(part) == git_parts::kAtCommit) repositories.push_back(part.dir);
  }

  std::vector<fs::path> placeholders;
  for (const fs::path& repository : repositories) {
    for (fs::path& entry : LinkEntries(repository)) placeholders.push_back(std::move(entry));
  }
  // Placeholders not replaced yet; one that is already a copy is followed no more.
  std::map<std::wstring, size_t> pending;
  for (size_t i = 0; i < placeholders.size(); ++i) pending.emplace(Key(placeholders[i]), i);

  uint32_t replaced = 0;
  for (size_t i = 0; i < placeholders.size(); ++i) {
    const fs::path target = LinkTarget(folder, placeholders, pending, i);
    if (target.empty()) continue;
    if (CopyFileW(file_tree::ExtendedLengthPath(target).c_str(),
                  file_tree::ExtendedLengthPath(placeholders[i]).c_str(), FALSE)) {
      ++replaced;
      pending.erase(Key(placeholders[i]));
    }
  }
  *message = std::to_string(replaced) + " link files replaced in " + std::to_string(repositories.size()) +
             " repositories.";
  return true;
}

bool FixFutureDates(const fs::path& folder, std::string* message) {
  FILETIME now_time;
  GetSystemTimeAsFileTime(&now_time);
  const uint64_t now = (uint64_t{now_time.dwHighDateTime} << 32) | now_time.dwLowDateTime;
  uint32_t changed = 0, failed = 0;

  std::error_code ec;
  file_tree::Walk(
      folder,
      [&](const file_tree::Entry& entry) {
        if (entry.folder || entry.link) return true;
        const std::wstring path = file_tree::ExtendedLengthPath(entry.path);
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return true;
        const uint64_t written = (uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
        if (written <= now) return true;
        HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        const bool set = file != INVALID_HANDLE_VALUE && SetFileTime(file, nullptr, nullptr, &now_time);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        ++(set ? changed : failed);
        return true;
      },
      ec, file_tree::Unopenable::Skip);

  if (changed == 0 && failed == 0) {
    *message = "No file dated in the future.\n";
  } else {
    *message = std::to_string(changed) + " files were dated in the future: set to now";
    if (failed != 0) *message += " (" + std::to_string(failed) + " couldn't be changed)";
    *message += ".\n";
  }
  return true;
}

void AddLinkFix(const fs::path& folder, const fs::path& root, std::vector<task_runner::Command>& commands) {
  task_runner::Command command;
  command.label = Translate("Replacing link files with copies (Git for Windows)");
  command.step = [folder, root](std::string* message) { return ReplaceLinkFiles(folder, root, message); };
  commands.push_back(std::move(command));
}

task_runner::Command NoFutureDates(const fs::path& folder) {
  task_runner::Command command;
  command.label = Translate("Checking file dates");
  command.step = [folder](std::string* message) { return FixFutureDates(folder, message); };
  return command;
}

}  // namespace setup
