#include "git_parts.h"

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "environment.h"
#include "file_tree.h"
#include "run_capture.h"
#include "translation.h"

namespace fs = std::filesystem;

namespace git_parts {

namespace {

constexpr int32_t kQueryMs = 20000;
constexpr int32_t kInitMs = 30000;

// The pieces of output between separators, empty ones skipped; with drop_cr, one CR at a
// piece's end is dropped first.
std::vector<std::string_view> Cut(std::string_view output, char separator, bool drop_cr) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find(separator, start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view piece = output.substr(start, end - start);
    if (drop_cr && !piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (!piece.empty()) pieces.push_back(piece);
    start = end + 1;
  }
  return pieces;
}

std::vector<std::string> GitLine(const std::vector<std::string>& git_options, std::initializer_list<std::string> args) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), git_options.begin(), git_options.end());
  argv.insert(argv.end(), args);
  return argv;
}

wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; }

bool SameName(const fs::path& a, const fs::path& b) {
  const std::wstring& x = a.native();
  const std::wstring& y = b.native();
  return x.size() == y.size() &&
         std::equal(x.begin(), x.end(), y.begin(), [](wchar_t p, wchar_t q) { return AsciiLower(p) == AsciiLower(q); });
}

// The steps of target below folder, or nothing when target is not strictly inside it.
std::vector<fs::path> StepsBelow(const fs::path& folder, const fs::path& target) {
  if (folder.empty()) return {};
  const fs::path base = LexicallyNormal(folder);
  const fs::path full = LexicallyNormal(target);
  auto b = base.begin();
  auto t = full.begin();
  for (; b != base.end() && !b->empty(); ++b, ++t) {
    if (t == full.end() || !SameName(*b, *t)) return {};
  }
  std::vector<fs::path> steps;
  for (; t != full.end(); ++t)
    if (!t->empty()) steps.push_back(*t);
  return steps;
}

// Whether two paths name the same folder, as far as their text tells (case and a trailing
// separator aside).
bool SameFolder(const fs::path& a, const fs::path& b) {
  const auto normal = [](const fs::path& path) {
    const fs::path n = LexicallyNormal(path);
    return n.filename().empty() ? n.parent_path() : n;
  };
  return SameName(normal(a), normal(b));
}

// What Windows makes of a file name: trailing blanks and full stops are dropped.
fs::path WindowsName(const fs::path& name) {
  std::wstring text = name.native();
  while (!text.empty() && (text.back() == L' ' || text.back() == L'.')) text.pop_back();
  return text;
}

// Whether target lies strictly inside folder and is reached from it without a link (folder
// itself not counted, target counted).
bool InsideWithoutLink(const fs::path& folder, const fs::path& target) {
  return !StepsBelow(folder, target).empty() && LinkOnTheWay(folder, target).empty();
}

// An entry as it stands, links not followed: 0 when it isn't there, else its attributes
// (INVALID_FILE_ATTRIBUTES when Windows can't tell).
DWORD EntryAttributes(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(file_tree::ExtendedLengthPath(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return attributes;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : INVALID_FILE_ATTRIBUTES;
}

// The folder that a pointer file of git's names: its first line, after prefix ("gitdir: " in
// a ".git" file), with the line end and trailing blanks cut. A relative path is taken from
// base, a path with a root folder and no drive is on drive; the result is lexically normal.
// Empty when the file is no plain file, can't be read, or its line names no such folder.
fs::path PointerTarget(const fs::path& file, const std::string& prefix, const fs::path& base, const fs::path& drive) {
  if (!file_tree::IsRealFile(file)) return {};
  std::ifstream in(file, std::ios::binary);
  std::string line(4096, '\0');
  in.read(line.data(), static_cast<std::streamsize>(line.size()));
  line.resize(static_cast<size_t>(in.gcount()));
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  if (line.compare(0, prefix.size(), prefix) != 0) return {};
  line.erase(0, prefix.size());
  if (line.empty() || line.find('\0') != std::string::npos) return {};
  const std::wstring text = Utf8ToWide(line);
  if (text.empty()) return {};
  const fs::path named(text);
  // "C:x" is relative to whatever folder the drive's current one is: it names no folder here.
  if (named.has_root_name() && !named.has_root_directory()) return {};
  if (named.has_root_directory() && !named.has_root_name()) return LexicallyNormal(drive.native() + named.native());
  return LexicallyNormal(named.is_absolute() ? named : base / named);
}

}  // namespace

std::vector<std::string_view> Records(std::string_view output) { return Cut(output, '\0', false); }

fs::path LexicallyNormal(const fs::path& path) { return path.lexically_normal().make_preferred(); }

std::string PathText(const fs::path& path) { return WideToUtf8(fs::path(path).make_preferred().native()); }

fs::path LinkOnTheWay(const fs::path& folder, const fs::path& target) {
  const std::vector<fs::path> steps = StepsBelow(folder, target);
  if (steps.empty()) return target;
  fs::path at = LexicallyNormal(folder);
  for (const fs::path& step : steps) {
    at /= step;
    if (file_tree::IsLink(at)) return at;
  }
  return {};
}

std::string LinkRefusal(const fs::path& link, const fs::path& folder) {
  if (LexicallyNormal(link) == LexicallyNormal(folder))
    return Format(Translate("{0} is a link (or junction), and Tolvarin changes nothing through a link. Put the folder "
                            "it points to in its place (or remove the link), then try again. Nothing was changed."),
                  {PathText(link)});
  return Format(Translate("The game folder holds a link (or junction) at {0}, on the way to {1}, and Tolvarin changes "
                          "nothing through a link. Put the folder it points to in its place (or remove the link), "
                          "then try again. Nothing was changed."),
                {PathText(link), PathText(folder)});
}

fs::path GitFolderOutside(const fs::path& repository, const fs::path& within) {
  const fs::path git = LexicallyNormal(repository / L".git");
  const DWORD attributes = EntryAttributes(git);
  if (attributes == 0) return {};
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return git;
  fs::path folder = git;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // A worktree's, a submodule's or a separate git folder's ".git" file: git works wherever it points.
    folder = PointerTarget(git, "gitdir: ", LexicallyNormal(repository), repository.root_name());
    if (folder.empty()) return git;
    if (!InsideWithoutLink(within, folder)) return folder;
  }
  // A worktree's git folder holds only its HEAD and index: git keeps the config, the refs and
  // the objects in the common folder that "commondir" names.
  const fs::path common_file = folder / L"commondir";
  const DWORD common_attributes = EntryAttributes(common_file);
  if (common_attributes == 0) return {};
  const fs::path common = PointerTarget(common_file, "", folder, repository.root_name());
  if (common.empty()) return common_file;
  return InsideWithoutLink(within, common) ? fs::path() : common;
}

std::string ForeignGitFolder(const fs::path& repository, const fs::path& git_folder) {
  if (LexicallyNormal(git_folder) == LexicallyNormal(repository / L".git"))
    return Format(Translate("Tolvarin works in no repository but the install's own, and can't tell where the "
                            "repository in {0} keeps its git folder: its .git is a link, or a file that doesn't name "
                            "a folder. Move the folder {0} out of the game folder (keep it: it may hold work of "
                            "yours), then try again. Nothing was changed."),
                  {PathText(repository)});
  return Format(Translate("Tolvarin works in no repository but the install's own, and the repository in {0} keeps "
                          "its git folder elsewhere: its .git leads to {1}, which lies outside the game folder, is "
                          "reached through a link or can't be read, and git would change what is there (perhaps a "
                          "repository of yours). Move the folder {0} out of the game folder (keep it: it may hold "
                          "work of yours), then try again. Nothing was changed."),
                {PathText(repository), PathText(git_folder)});
}

std::string PathProblem(std::string_view path) {
  const std::string quoted = "the path \"" + std::string(path) + "\"";
  if (!path.empty() && path.front() == '-') return quoted + " begins with \"-\"";
  if (path.find(':') != std::string_view::npos || (!path.empty() && (path.front() == '/' || path.front() == '\\')))
    return quoted + " is absolute";
  const fs::path normal = LexicallyNormal(Utf8ToWide(std::string(path)));
  if (normal.empty() || normal == L"." || *normal.begin() == L"..") return quoted + " is not a folder inside the tree";
  for (const fs::path& step : normal)
    if (SameName(WindowsName(step), L".git")) return quoted + " names a \".git\" folder";
  return {};
}

std::string UrlProblem(std::string_view url) {
  if (!url.empty() && url.front() == '-') return "the address \"" + std::string(url) + "\" begins with \"-\"";
  return {};
}

std::map<std::string, std::string> GitmodulesKey(const fs::path& root, const std::string& key, bool& ok) {
  std::map<std::string, std::string> values;
  const std::string output = RunCapture({"git", "-C", PathText(root), "config", "-f", ".gitmodules", "--get-regexp",
                                         "^submodule\\..*\\." + key + "$"},
                                        ok, {}, kQueryMs);
  const std::string marker = "." + key + " ";
  const std::string prefix = "submodule.";
  for (std::string_view line : Cut(output, '\n', true)) {
    if (line.size() < 10 || line.compare(0, prefix.size(), prefix) != 0) continue;
    const size_t at = line.find(marker);
    if (at == std::string::npos || at < prefix.size()) continue;
    values[std::string(line.substr(prefix.size(), at - prefix.size()))] = std::string(line.substr(at + marker.size()));
  }
  return values;
}

std::vector<Part> ReadParts(const fs::path& root, bool& ok, std::string* problem, const fs::path& within,
                            std::string* refusal) {
  ok = true;
  const fs::path area = within.empty() ? root : within;
  const auto refuse = [&](std::string reason) {
    ok = false;
    if (refusal) *refusal = std::move(reason);
    return std::vector<Part>{};
  };
  // The tree itself, reached from the game folder as it is now: a link put on the way since the
  // job was planned would lead every step below into what it points to.
  if (!StepsBelow(area, root).empty()) {
    if (const fs::path link = LinkOnTheWay(area, root); !link.empty()) return refuse(LinkRefusal(link, root));
    if (const fs::path git = GitFolderOutside(root, area); !git.empty()) return refuse(ForeignGitFolder(root, git));
  } else if (!within.empty() && !SameFolder(within, root)) {
    return refuse(Format(Translate("{0} lies outside the game folder {1}: nothing was changed."),
                         {PathText(root), PathText(within)}));
  }
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(root / L".gitmodules", ec))) return {};

  bool verdict = false;
  const std::map<std::string, std::string> paths = GitmodulesKey(root, "path", verdict);
  if (paths.empty()) return {};
  const std::map<std::string, std::string> urls = GitmodulesKey(root, "url", verdict);
  if (!verdict) {
    ok = false;
    return {};
  }

  // The listing names paths byte for byte ("-z": no quoting of unusual names), and
  // the paths asked for are taken literally, not as patterns.
  std::vector<std::string> argv{"git", "--literal-pathspecs", "-C", PathText(root), "ls-tree", "-z", "HEAD", "--"};
  for (const auto& [name, path] : paths) argv.push_back(path);
  const std::string listing = RunCapture(argv, verdict, {}, kQueryMs);
  if (!verdict) {
    ok = false;
    return {};
  }
  static const std::string kSubmodule = "160000 commit ";
  std::map<std::string, std::string> commits;
  for (std::string_view record : Records(listing)) {
    const size_t tab = record.find('\t');
    if (record.size() < kSubmodule.size() || tab == std::string_view::npos ||
        record.compare(0, kSubmodule.size(), kSubmodule) != 0 || tab < kSubmodule.size())
      continue;
    commits[std::string(record.substr(tab + 1))] =
        std::string(record.substr(kSubmodule.size(), tab - kSubmodule.size()));
  }

  std::vector<Part> parts;
  for (const auto& [name, path] : paths) {
    const auto url = urls.find(name);
    const auto commit = commits.find(path);
    if (url == urls.end() || commit == commits.end()) continue;
    std::string why = PathProblem(path);
    if (why.empty()) why = UrlProblem(url->second);
    const fs::path dir = LexicallyNormal(root / Utf8ToWide(path));
    // A link on the way would put the part wherever the link points, outside the tree.
    if (why.empty() && !LinkOnTheWay(root, dir).empty())
      why = "the path \"" + path + "\" goes through a link or junction";
    if (!why.empty()) {
      ok = false;
      if (problem) *problem = "the library \"" + name + "\": " + why;
      return {};
    }
    parts.push_back({name, dir, url->second, commit->second, area});
  }
  // git is asked about the parts (their state, and then fetches and checks them out) only when
  // every one of them keeps its git folder where git may work. Without a game folder (a
  // developer's checkout, all of it the developer's own repository) git's pointers are theirs.
  if (!within.empty())
    for (const Part& part : parts)
      if (const fs::path git = GitFolderOutside(part.dir, area); !git.empty())
        return refuse(ForeignGitFolder(part.dir, git));
  return parts;
}

int PartState(const Part& part) {
  std::error_code ec;
  if (!fs::exists(fs::status(part.dir / L".git", ec))) return kNotFetched;
  bool ok = false;
  const std::string output = RunCapture({"git", "-C", PathText(part.dir), "rev-parse", "HEAD"}, ok, {}, kQueryMs);
  if (!ok) return kNotFetched;
  return output.substr(0, output.find_first_of("\r\n")) == part.commit ? kAtCommit : kOtherCommit;
}

std::vector<Part> CollectParts(const fs::path& root, const fs::path& within, bool& ok, bool& all_done,
                               const std::atomic<bool>* stop) {
  ok = true;
  all_done = true;
  std::vector<Part> result;
  std::vector<fs::path> queue{root};
  auto stopped = [&] {
    if (!stop || !stop->load()) return false;
    ok = false;
    all_done = false;
    return true;
  };
  for (size_t i = 0; i < queue.size(); ++i) {
    if (stopped()) return result;
    bool read = false;
    for (Part& part : ReadParts(queue[i], read, nullptr, within)) {
      if (stopped()) return result;
      if (PartState(part) != kAtCommit)
        all_done = false;
      else
        queue.push_back(part.dir);
      result.push_back(std::move(part));
    }
    if (!read) {
      ok = false;
      all_done = false;
    }
  }
  return result;
}

std::vector<task_runner::Command> DownloadCommands(const fs::path& root, const fs::path& within,
                                                   const std::vector<std::string>& git_options,
                                                   std::string* summary) {
  std::vector<task_runner::Command> commands;
  bool ok = false;
  std::string problem, refusal;
  const std::vector<Part> parts = ReadParts(root, ok, &problem, within, &refusal);
  if (!ok) {
    task_runner::Command listing;
    listing.label = Translate("Listing the SDK's libraries");
    listing.step = [folder = PathText(root), problem, refusal](std::string* message) {
      if (refusal.empty()) return GitmodulesUnreadable(folder, problem, message);
      *message = refusal;
      return false;
    };
    commands.push_back(std::move(listing));
    return commands;
  }
  int32_t missing = 0;
  for (const Part& part : parts) {
    if (PartState(part) != kAtCommit) {
      AddPartCommands(part, git_options, commands);
      ++missing;
    } else {
      for (auto& command : DownloadCommands(part.dir, within, git_options)) commands.push_back(std::move(command));
    }
  }
  if (summary)
    *summary = std::to_string(missing) + " of " + std::to_string(parts.size()) + " libraries to download in " +
               PathText(root) + ".";
  return commands;
}

void AddPartCommands(const Part& part, const std::vector<std::string>& git_options,
                     std::vector<task_runner::Command>& commands) {
  const std::string folder = PathText(part.dir);
  task_runner::Command prepare;
  prepare.label = Format(Translate("Preparing {0}"), {part.name});
  prepare.step = [part, git_options, folder](std::string* message) {
    return PreparePart(part, git_options, folder, message);
  };
  commands.push_back(std::move(prepare));

  // "--" ends the options wherever git takes one, and the commit stands before it, where git
  // reads a revision rather than a path.
  task_runner::Command fetch;
  fetch.label = Format(Translate("Downloading {0}"), {part.name});
  fetch.argv = GitLine(git_options, {"-C", folder, "fetch", "--depth", "1", "--no-tags", "--", "origin", part.commit});
  commands.push_back(std::move(fetch));

  task_runner::Command checkout;
  checkout.label = Format(Translate("Unpacking {0}"), {part.name});
  checkout.argv = GitLine(git_options, {"-C", folder, "-c", "advice.detachedHead=false", "checkout", "--force",
                                        "--quiet", part.commit, "--"});
  checkout.follow_up = [dir = part.dir, within = part.within, git_options] {
    return NestedPartCommands(dir, within, git_options);
  };
  commands.push_back(std::move(checkout));
}

bool PreparePart(const Part& part, const std::vector<std::string>& git_options, const std::string& folder,
                 std::string* message) {
  // The parts were listed steps ago: a link put on the way since, or a ".git" that names
  // another folder now, is found here, before anything is made or run in the part.
  if (const fs::path link = LinkOnTheWay(part.within, part.dir); !link.empty()) {
    *message = LinkRefusal(link, part.dir);
    return false;
  }
  if (const fs::path git = GitFolderOutside(part.dir, part.within); !git.empty()) {
    *message = ForeignGitFolder(part.dir, git);
    return false;
  }
  std::error_code ec;
  fs::create_directories(part.dir, ec);
  // A fetch or checkout that was cut off (its git killed with the job) leaves its lock files in
  // the part's repository (index.lock of a checkout, shallow.lock of a shallow fetch, ...), and
  // every later git command there that takes the same lock fails on it. A lock that a program
  // still holds belongs to a git at work: then nothing is removed and the job stops.
  const fs::path git = part.dir / L".git";
  if (file_tree::IsRealFolder(git)) {
    const wchar_t* const locks[] = {L"index.lock", L"shallow.lock", L"config.lock", L"HEAD.lock"};
    for (const wchar_t* lock : locks) {
      if (FileHeld(git / lock)) {
        *message = RepositoryInUse(part.dir, git / lock);
        return false;
      }
    }
    for (const wchar_t* lock : locks) {
      if (RemoveStaleLock(git / lock) == GitLock::Held) {
        *message = RepositoryInUse(part.dir, git / lock);
        return false;
      }
    }
  }

  bool ok = false;
  std::string output = RunCapture(GitLine(git_options, {"init", "--quiet", "--", folder}), ok, {}, kInitMs);
  if (!ok) {
    *message = "git init failed in " + folder + ": " + output;
    return false;
  }
  for (const auto& [setting, value] : {std::pair<std::string, std::string>{"core.autocrlf", "false"},
                                       std::pair<std::string, std::string>{"core.longpaths", "true"}}) {
    RunCapture(GitLine(git_options, {"-C", folder, "config", setting, value}), ok, {}, kQueryMs);
    if (!ok) {
      *message = "git config " + setting + " failed in " + folder;
      return false;
    }
  }
  RunCapture(GitLine(git_options, {"-C", folder, "remote", "add", "--", "origin", part.url}), ok, {}, kQueryMs);
  if (!ok) RunCapture(GitLine(git_options, {"-C", folder, "remote", "set-url", "--", "origin", part.url}), ok, {}, kQueryMs);
  *message = part.name + ": " + part.url + " at " + part.commit.substr(0, 12);
  return true;
}

std::vector<task_runner::Command> NestedPartCommands(const fs::path& dir, const fs::path& within,
                                                     const std::vector<std::string>& git_options) {
  return DownloadCommands(dir, within, git_options);
}

bool FileHeld(const fs::path& file) {
  HANDLE handle = CreateFileW(file_tree::ExtendedLengthPath(file).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

GitLock RemoveStaleLock(const fs::path& lock) {
  if (!file_tree::IsRealFile(lock)) return GitLock::None;
  HANDLE handle = CreateFileW(file_tree::ExtendedLengthPath(lock).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION ? GitLock::Held : GitLock::None;
  CloseHandle(handle);
  return GitLock::Removed;
}

std::string RepositoryInUse(const fs::path& repository, const fs::path& lock) {
  return Format(Translate("Another program is using the repository in {0} (it holds {1} open): close it, or wait "
                          "until it has finished, then try again. Nothing was changed there."),
                {PathText(repository), PathText(lock)});
}

bool GitmodulesUnreadable(const std::string& folder, const std::string& problem, std::string* message) {
  *message = "Couldn't read the list of libraries (.gitmodules) in " + folder;
  if (!problem.empty()) *message += ": " + problem;
  *message += ".";
  return false;
}

}  // namespace git_parts
