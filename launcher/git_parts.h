// Source parts: the git submodules ("libraries") that a work tree declares, whether each is
// checked out at the commit its tree pins, and the job commands that fetch the missing ones.
// The queries only read; the commands run later on a job's worker thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "task_runner.h"

namespace git_parts {

// One submodule of a work tree.
struct Part {
  std::string name;           // the name in ".gitmodules" (between "submodule." and the key)
  std::filesystem::path dir;  // the tree's folder joined with the submodule's path, lexically normal
  std::string url;            // the address as ".gitmodules" gives it
  std::string commit;         // the object id that the tree's HEAD pins
  // The folder that git may work in for this part (the game folder; ReadParts's within): the
  // part's git folder must lie inside it, and no link stand on the way from it to the part.
  std::filesystem::path within;
};

// PartState's answers.
constexpr int kAtCommit = 0;
constexpr int kNotFetched = 1;
constexpr int kOtherCommit = 2;

// The path in lexically normal form with backslash separators; the disk is not consulted.
std::filesystem::path LexicallyNormal(const std::filesystem::path& path);

// The records of a "-z" listing of git, cut at NUL (empty ones skipped): paths in them are
// exact bytes, never quoted.
std::vector<std::string_view> Records(std::string_view output);

// A path as command-line or message text: UTF-8 with backslash separators.
std::string PathText(const std::filesystem::path& path);

// The first entry on the way from folder down to target (target included, folder not) that is
// a link or junction; empty when there is none. target must lie lexically inside folder.
std::filesystem::path LinkOnTheWay(const std::filesystem::path& folder, const std::filesystem::path& target);

// Why nothing is done in folder while link stands on the way to it (translated); link may be
// folder itself.
std::string LinkRefusal(const std::filesystem::path& link, const std::filesystem::path& folder);

// The git folder of the repository at repository when git must not work there, or empty when
// it may. The repository's ".git" entry is read without following links: none is fine (git init
// makes a real folder); a link, or a file that isn't "gitdir: PATH", is refused (the entry
// itself comes back). The folder that a ".git" file names (relative to the repository; a path
// with a root folder and no drive is on the repository's drive), and the common folder that a
// "commondir" file in the git folder names (relative to the git folder: a worktree's), must lie
// inside within with no link on the way from it (within itself not counted); the first that
// doesn't comes back.
std::filesystem::path GitFolderOutside(const std::filesystem::path& repository, const std::filesystem::path& within);

// Why a job stops at a repository whose git folder (GitFolderOutside's answer) git must not
// work in (translated): it names the repository and where its ".git" leads, and says what to do.
std::string ForeignGitFolder(const std::filesystem::path& repository, const std::filesystem::path& git_folder);

// Why a ".gitmodules" path or url value must not be used, or "" when it may. A path must name
// a folder strictly inside the tree (not absolute, not climbing out, no ".git" step); neither
// value may begin with "-", which git would read as an option.
std::string PathProblem(std::string_view path);
std::string UrlProblem(std::string_view url);

// Submodule name to the value of key in the ".gitmodules" of the work tree at root. ok: git's
// verdict (false also when no entry matches).
std::map<std::string, std::string> GitmodulesKey(const std::filesystem::path& root, const std::string& key, bool& ok);

// The parts that the tree at root declares and its HEAD pins, in byte order of their names,
// each with within (the tree's root when none is given) as its Part::within.
// ok is false when ".gitmodules" exists but cannot be read with the pinned commits, or names
// a part with a path or url that must not be used; problem (when given) then says which.
// Given a within (the game folder of an install; none for a developer's checkout, which is
// all the developer's own repository), ok is false too, before any part's repository is asked
// anything, when git must not work in one of them (GitFolderOutside with within) or, with a
// within other than root, when root lies outside within, a link stands on the way from within
// down to root, or the tree's own git folder is refused: refusal (when given) then holds the
// translated reason, and problem is left as it was.
std::vector<Part> ReadParts(const std::filesystem::path& root, bool& ok, std::string* problem = nullptr,
                            const std::filesystem::path& within = {}, std::string* refusal = nullptr);

// kAtCommit, kNotFetched (no ".git" there, or git can't tell its HEAD) or kOtherCommit.
int PartState(const Part& part);

// The parts of root and of every nested tree that is at its commit, breadth first, each tree's
// read with within (the game folder: see ReadParts). ok is false when any tree's list was
// unreadable or refused; all_done only when every part is at its commit and every list was
// read. Once stop is set it asks git nothing more and answers with both flags false.
std::vector<Part> CollectParts(const std::filesystem::path& root, const std::filesystem::path& within, bool& ok,
                               bool& all_done, const std::atomic<bool>* stop = nullptr);

// The commands that bring every part of the tree at root, and every part nested in it, to its
// pinned commit, each tree's list read with within (the game folder: see ReadParts);
// git_options come right after "git" in each git command line. summary (when given and the
// tree's list was read) receives "n of m libraries to download in FOLDER.". A list that can't be
// read or is refused becomes one failing step, "Listing the SDK's libraries", with the reason.
std::vector<task_runner::Command> DownloadCommands(const std::filesystem::path& root,
                                                   const std::filesystem::path& within,
                                                   const std::vector<std::string>& git_options,
                                                   std::string* summary = nullptr);

// Appends the three commands of one part: prepare, fetch its commit, check it out.
void AddPartCommands(const Part& part, const std::vector<std::string>& git_options,
                     std::vector<task_runner::Command>& commands);

// The first command's step: makes the folder an empty repository whose "origin" is the part's url.
// What the listing checked is checked again first, as things stand now: no link on the way from
// the part's within down to its folder, and a git folder that git may work in (GitFolderOutside);
// otherwise the step fails with the reason before anything is made or run. The locks that a
// cut-off fetch or checkout left in the part's own ".git" folder are removed first (neither the
// folder nor a lock followed when it is a link); when a program holds one of them, nothing is
// removed and the step fails, naming the repository.
bool PreparePart(const Part& part, const std::vector<std::string>& git_options, const std::string& folder,
                 std::string* message);

// The checkout's follow-up: the commands of the part's own submodules, as the checkout left them
// (DownloadCommands of dir with the part's within).
std::vector<task_runner::Command> NestedPartCommands(const std::filesystem::path& dir,
                                                     const std::filesystem::path& within,
                                                     const std::vector<std::string>& git_options);

// What RemoveStaleLock found of a git lock file (index.lock, shallow.lock, ...).
enum class GitLock {
  None,     // nothing there, or no plain file (a folder or link of that name is left alone)
  Removed,  // a lock that no program had open: left by a git that was cut off, and gone now
  Held,     // a program has it open (a git at work, another launcher, an editor): left as it is
};

// Whether a program has the file open: it can't be opened for deletion with no sharing at all.
// A file that isn't there, or can't be opened for another reason, is not held.
bool FileHeld(const std::filesystem::path& file);

// Removes a git lock file that a cut-off git left: only a plain file (never a link) that no
// program has open, which is opened for deletion with no sharing and goes as that handle closes,
// so that no program can open it in between.
GitLock RemoveStaleLock(const std::filesystem::path& lock);

// Why a job stops at a repository whose lock a program holds (translated): it names the
// repository and the lock.
std::string RepositoryInUse(const std::filesystem::path& repository, const std::filesystem::path& lock);

// The step that stands for a tree whose list can't be read: it fails with a message that names
// the folder and, when known, the problem.
bool GitmodulesUnreadable(const std::string& folder, const std::string& problem, std::string* message);

}  // namespace git_parts
