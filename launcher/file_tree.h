// File-tree helpers that never follow links: symbolic links and junctions are handled as
// entries of their own, so a walk or a removal never leaves the tree it was given. A walk or a
// removal takes a tree of any depth Windows allows: the folders it is in are kept on the heap,
// not on the stack, so it runs on a thread with a small stack too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace file_tree {

// Whether the entry itself is a reparse point (symbolic link, junction, ...); false when it
// does not exist. The entry is never followed.
bool IsLink(const std::filesystem::path& path);

// The first link (a reparse point of any kind) among the folders on the way from folder down
// to entry: below folder and above entry, neither of the two itself; empty when there is none
// or the way ends at a missing folder. entry is folder joined with the names below it. Links
// are not followed. A step that moves or removes entry, or works inside it, checks this first:
// through such a link it would reach what the link points to.
std::filesystem::path FirstLinkBetween(const std::filesystem::path& folder, const std::filesystem::path& entry);

// Whether the entry is a folder that is not a link.
bool IsRealFolder(const std::filesystem::path& path);

// Whether the entry is a regular file that is not a link.
bool IsRealFile(const std::filesystem::path& path);

// Windows' own absolute form of a path (GetFullPathNameW: "." and ".." removed, "/" made "\",
// share and "\\?\" paths understood, a trailing separator kept); empty when it can't be made.
// The standard library's absolute form mangles share and device paths here.
std::wstring FullPath(const std::filesystem::path& path);

// The extended-length form of a path ("\\?\C:\x", "\\?\UNC\server\share\x"), absolute,
// normalised and without trailing separators except a drive root's. A path already in that
// form comes back as it is.
std::wstring ExtendedLengthPath(const std::filesystem::path& path);

// How hard a removal tries, and what it tells on the way.
struct RemoveOptions {
  // Tries per delete call. With more than one, a failed try k waits k * 100 ms before the next
  // one (and after the last); an entry found gone counts as deleted.
  int attempts = 1;
  // Called after each file (not link or folder) that was deleted or found gone while deleting.
  std::function<void()> file_removed;
  // Receives the path (extended-length form) of the first entry that could not be removed,
  // the deepest one, when it is still empty.
  std::wstring* first_failure = nullptr;
};

// Removes the entry and everything under it. A link is removed itself, never its target;
// read-only entries are removed too; deep paths work. A missing entry counts as removed.
// Returns false, with ec holding the first error, when something could not be removed;
// whatever could be removed is gone. A folder is left alone once something under it stayed.
bool RemoveAll(const std::filesystem::path& path, std::error_code& ec, const RemoveOptions& options = {});

struct Entry {
  std::filesystem::path path;  // the entry's path as root joined with the names below it
  bool folder = false;         // a real folder (entered by the walk)
  bool link = false;           // a link of any kind (not entered)
  uint64_t size = 0;           // a file's size in bytes
};

// What a walk does when a folder below its root can't be opened (no permission, held open by
// a program that shares nothing): end there, or skip that folder with its contents.
enum class Unopenable { End, Skip };

// Calls visit for every entry under root, depth first, a folder before its contents, links
// reported but not entered. visit returns false to stop the walk. Returns false when the walk
// was stopped, root could not be listed, or a folder below it could not be opened (unless
// skipped) or listed to its end (ec then holds the error).
bool Walk(const std::filesystem::path& root, const std::function<bool(const Entry&)>& visit,
          std::error_code& ec, Unopenable unopenable = Unopenable::End);

// The operating system's text for an error code, in US English where Windows has it, without
// trailing blanks or line breaks; "unknown error" when Windows has none.
std::string SystemErrorText(unsigned long code);
// The reason of a failed file operation: Windows' text for its codes, the library's for its own.
std::string ErrorText(const std::error_code& ec);

}  // namespace file_tree
