// The build jobs' in-process steps and the small rules they are built from.
#include <windows.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <system_error>

#include "environment.h"
#include "file_tree.h"
#include "git_parts.h"
#include "icon.h"
#include "run_capture.h"
#include "setup_jobs.h"
#include "translation.h"

namespace fs = std::filesystem;

namespace setup {

const std::vector<std::string> sdk_cmake_options{"-DVANTREL_USE_VULKAN=ON", "-DVANTREL_USE_D3D12=OFF",
                                                 "-DVANTREL_ENABLE_TRACY=OFF"};

namespace {

constexpr int32_t kQueryMs = 10000;

std::string Text(const fs::path& path) { return git_parts::PathText(path); }

using file_tree::ErrorText;

// Windows' own error for a file that isn't there.
std::error_code MissingFile() { return std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()); }

// One job per `per_job` GB of free memory, at most cpus, at least 1.
int32_t BuildJobs(double free_ram_gb, double per_job, unsigned cpus) {
  const double whole = std::trunc(free_ram_gb / per_job);
  const int64_t t = whole > 0 ? static_cast<int64_t>(std::min(whole, 1e9)) : 0;
  const int64_t m = t >= 2 ? t : 1;
  return static_cast<int32_t>(static_cast<int64_t>(cpus) < t ? static_cast<int64_t>(cpus) : m);
}

// A text in the ANSI code page, as Windows programs write it into pipes; empty when it can't be converted.
std::string AnsiText(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string ansi(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), ansi.data(), size, nullptr, nullptr);
  return ansi;
}

// The output up to, not including, its first line feed. Unlike FirstLine it keeps a carriage
// return: the steps compare git's answer exactly, so an answer that isn't a bare commit never matches.
std::string FirstLineOf(const std::string& output) { return output.substr(0, output.find('\n')); }

// The entry's attributes without following it; INVALID_FILE_ATTRIBUTES when it isn't there.
DWORD Attributes(const fs::path& path) {
  return GetFileAttributesW(file_tree::ExtendedLengthPath(path).c_str());
}

// Whether the entry itself is a symbolic link or a junction.
bool IsLinkOrJunction(const fs::path& path) {
  WIN32_FIND_DATAW data{};
  HANDLE found = FindFirstFileW(file_tree::ExtendedLengthPath(path).c_str(), &data);
  if (found == INVALID_HANDLE_VALUE) return false;
  FindClose(found);
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

void EraseAll(std::string& text, const std::string& part) {
  if (part.empty()) return;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
}

// Renames with the given MoveFileExW flags; 0 on success, else Windows' error code.
DWORD Move(const fs::path& from, const fs::path& to, DWORD flags) {
  if (MoveFileExW(file_tree::ExtendedLengthPath(from).c_str(), file_tree::ExtendedLengthPath(to).c_str(), flags))
    return 0;
  return GetLastError();
}

}  // namespace

int32_t SdkBuildJobs(double free_ram_gb, unsigned cpus) { return BuildJobs(free_ram_gb, 1.0, cpus); }
int32_t GameBuildJobs(double free_ram_gb, unsigned cpus) { return BuildJobs(free_ram_gb, 2.5, cpus); }

// ---- Links ----

fs::path LinkFromRoot(const fs::path& root, const fs::path& folder) {
  if (root.empty() || folder.empty()) return {};
  const auto normal = [](const fs::path& path) {
    const fs::path n = git_parts::LexicallyNormal(path);
    return LowerCase(n.filename().empty() ? n.parent_path().native() : n.native());
  };
  if (normal(root) == normal(folder)) return {};
  // The folder itself comes back when it isn't below root: then it counts only as a link.
  const fs::path link = git_parts::LinkOnTheWay(root, folder);
  return link.empty() || file_tree::IsLink(link) ? link : fs::path();
}


// ---- Disc ----

DiscListing ReadDiscListing(const std::string& output, bool ok, int32_t& files) {
  static const std::regex pattern(R"(\[xiso\] (\d+) files)", std::regex::ECMAScript);
  std::smatch match;
  if (!ok || !std::regex_search(output, match, pattern)) return DiscListing::Unreadable;
  int32_t count = 0;
  const std::string digits = match[1].str();
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (error != std::errc() || end != digits.data() + digits.size()) return DiscListing::Unreadable;
  if (output.find(" default.xex") == std::string::npos) return DiscListing::NoDefaultXex;
  files = count;
  return DiscListing::Readable;
}

std::string FreeSpaceRefusal(double free_gb) {
  if (!(free_gb >= 0 && free_gb < kDiscSpaceGB)) return {};
  // Rounded down, so a drive just short of the need never reads as having it.
  const double shown = std::floor(free_gb * 10) / 10;
  char text[160];
  std::snprintf(text, sizeof(text), Translate("Not enough free space: the game's files need 7.0 GB, %.1f GB are free."),
                shown);
  return text;
}

bool CheckTitleId(const std::string& python, const fs::path& xex, const fs::path& source, std::string* message) {
  bool ok = false;
  std::string output =
      RunCapture({python, Text(source / L"tools" / L"xex_info.py"), Text(xex)}, ok, source, kQueryMs);
  // Paths the script may print (a traceback, an error naming the file) are not its report.
  // Python writes into a pipe in UTF-8 or, on Windows, in the ANSI code page.
  std::vector<std::string> paths;
  for (const fs::path& path : {xex, xex.parent_path(), source}) {
    const std::wstring native = fs::path(path).make_preferred().native();
    std::wstring doubled;
    for (wchar_t c : native) doubled += c == L'\\' ? std::wstring(L"\\\\") : std::wstring(1, c);
    std::wstring generic = native;
    std::replace(generic.begin(), generic.end(), L'\\', L'/');
    for (const std::wstring& form : {native, doubled, generic}) paths.insert(paths.end(), {WideToUtf8(form), AnsiText(form)});
  }
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& path : paths) EraseAll(output, path);
  if (output.find(kTitleId) != std::string::npos) {
    *message = Translate("Title id 4E2A91C3: Quorrin.");
    return true;
  }
  *message = Translate(
      "default.xex isn't Quorrin (title id 4E2A91C3 not found). The files are in game/; this port only runs that game.");
  return false;
}

// ---- SDK ----

SdkHead QuerySdkHead(const fs::path& sdk) {
  SdkHead head;
  const std::string output = RunCapture({"git", "rev-parse", "HEAD"}, head.answered, sdk, kQueryMs);
  head.commit = FirstLineOf(output);
  if (!head.answered && Attributes(sdk / L".git") != INVALID_FILE_ATTRIBUTES) {
    // A clone stopped before its fetch ended has a repository and no commit. Asked about that
    // repository by name (never one found above it), git lists no commit and succeeds.
    bool listed = false;
    const std::string commits =
        RunCapture({"git", "--git-dir=.git", "rev-list", "-n", "1", "--all"}, listed, sdk, kQueryMs);
    head.no_commit = listed && commits.find_first_not_of(" \t\r\n") == std::string::npos;
  }
  const fs::path git = sdk / L".git";
  if (file_tree::IsRealFolder(git)) {
    // An index.lock that a program holds belongs to a git at work in the SDK (another launcher's
    // checkout, an editor's status), not to one that was cut off.
    head.lock_held = git_parts::FileHeld(git / L"index.lock");
    // A clone writes HEAD before its checkout and the index at the checkout's end; killed in
    // between, it leaves HEAD at the right commit, part of the files, no index and (often)
    // index.lock. An index.lock beside an index was left by a later git: the checkout ended.
    head.checkout_cut_off = head.answered && !head.lock_held && Attributes(git / L"index") == INVALID_FILE_ATTRIBUTES;
  }
  return head;
}

bool RemoveOldSdk(const fs::path& root, const fs::path& sdk, const std::string& expected, const SdkHead& head,
                  std::string* message) {
  if (const fs::path link = file_tree::FirstLinkBetween(root, sdk); !link.empty()) {
    *message = "The game folder holds a link at " + Text(link) + ", on the way to the old SDK: nothing was changed.";
    return false;
  }
  if (Attributes(sdk) == INVALID_FILE_ATTRIBUTES) return true;
  const bool repository = Attributes(sdk / L".git") != INVALID_FILE_ATTRIBUTES;
  const bool cut_off = repository && ((!head.answered && head.no_commit) || (head.answered && head.checkout_cut_off));
  if (repository && !cut_off && !(head.answered && head.commit != expected)) {
    // The folder may hold work of the user's: it is theirs to move, never the launcher's to delete.
    *message = "couldn't tell which commit the SDK in " + Text(sdk) +
               " is at (git rev-parse HEAD failed or took too long), so it was left as it is; move that folder "
               "elsewhere (keep it: it may hold work of yours) to download the SDK again";
    return false;
  }
  // A git that started in the SDK since the job was planned is at work there: nothing goes.
  if (const fs::path lock = sdk / L".git" / L"index.lock"; repository && git_parts::FileHeld(lock)) {
    *message = git_parts::RepositoryInUse(sdk, lock);
    return false;
  }
  std::error_code ec;
  if (!file_tree::RemoveAll(sdk, ec)) {
    *message = "couldn't remove " + Text(sdk) + ": " + ErrorText(ec);
    return false;
  }
  if (cut_off)
    *message = "the SDK download in " + Text(sdk) +
               (head.answered ? " was cut off before its checkout ended" : " was cut off before its first commit") +
               ": removed, to be downloaded again";
  return true;
}

bool RemoveStaleSdkLock(const fs::path& sdk, std::string* message) {
  message->clear();
  const fs::path git = sdk / L".git";
  if (!file_tree::IsRealFolder(git)) return true;
  const fs::path lock = git / L"index.lock";
  switch (git_parts::RemoveStaleLock(lock)) {
    case git_parts::GitLock::Held:
      *message = git_parts::RepositoryInUse(sdk, lock);
      return false;
    case git_parts::GitLock::Removed:
      *message = "removed the stale lock " + Text(lock) + " (no program held it).";
      return true;
    case git_parts::GitLock::None:
      break;
  }
  // Still there: a folder or a link of that name, or a file that can't be deleted (read-only).
  // git fails on it as on any lock; what it is, or points to, is the user's to judge.
  if (Attributes(lock) == INVALID_FILE_ATTRIBUTES) return true;
  *message = Format(Translate("The repository in {0} holds a leftover lock, {1}, that Tolvarin can't remove (it is a "
                              "folder, a link or a file that can't be deleted, such as a read-only one). Once no "
                              "program uses that repository, remove {1} yourself, then try again. Nothing was "
                              "changed."),
                    {Text(sdk), Text(lock)});
  return false;
}

bool CheckSdkCommit(const fs::path& sdk, const std::string& tag, const std::string& commit, std::string* message) {
  bool ok = false;
  const std::string head = FirstLineOf(RunCapture({"git", "rev-parse", "HEAD"}, ok, sdk, kQueryMs));
  if (head == commit) {
    *message = "SDK " + tag + " = " + commit.substr(0, 12) + ", as this version expects.";
    return true;
  }
  *message = "The SDK download is " + head + ", this version needs " + commit + ".";
  return false;
}

bool NotePatchSet(const fs::path& stamp, const std::string& fingerprint, std::string* message) {
  std::ofstream out(stamp, std::ios::out | std::ios::trunc);
  out << fingerprint << '\n';
  out.close();
  *message = "patch set " + fingerprint;
  return !out.fail();
}

// ---- Game ----

bool CopyDefaultXex(const fs::path& link_folder, const fs::path& disc_xex, std::string* message) {
  const fs::path target = link_folder / L"default.xex";
  std::error_code ec;
  if (IsLinkOrJunction(link_folder)) {
    // An older layout linked the tree's "game" to the disc's folder: drop the link only.
    file_tree::RemoveAll(link_folder, ec);
  } else if (fs::exists(target, ec)) {
    const uintmax_t have = fs::file_size(target, ec);
    const uintmax_t want = fs::file_size(disc_xex, ec);
    if (have != want) fs::remove(target, ec);
  }
  fs::create_directories(link_folder, ec);

  std::error_code copy_error;
  const bool there = fs::exists(target, ec);
  if (!there) fs::copy_file(disc_xex, target, fs::copy_options::overwrite_existing, copy_error);
  ec.clear();
  if (!fs::exists(target, ec)) {
    const std::error_code reason = ec ? ec : copy_error ? copy_error : MissingFile();
    *message = "couldn't copy " + Text(disc_xex) + " to " + Text(target) + ": " + ErrorText(reason);
    return false;
  }
  const fs::file_time_type time = fs::last_write_time(disc_xex, ec);
  if (!ec) fs::last_write_time(target, time, ec);
  return true;
}

bool InstallIntoProgram(const fs::path& build, const fs::path& program, const std::string& exe_name,
                        std::string* message) {
  const fs::path fresh = fs::path(program.native() + L".new");
  const fs::path old = fs::path(program.native() + L".old");
  const std::string build_exe = ExeName("quorrin");
  const std::string copy_failed = "Couldn't copy the game: ";
  std::error_code ec;

  // A folder left by a failed run would mix its stale files into the new program folder.
  if (!file_tree::RemoveAll(fresh, ec)) {
    *message = copy_failed + "couldn't remove " + Text(fresh) + ": " + ErrorText(ec);
    return false;
  }
  fs::create_directories(fresh, ec);

  uint32_t copied = 0;
  fs::directory_iterator entries(build, ec);
  if (ec) {
    *message = copy_failed + ErrorText(ec);
    return false;
  }
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *entries;
    std::error_code type_error;
    if (!entry.is_regular_file(type_error)) continue;  // a folder named "x.so" is no library
    const std::string name = WideToUtf8(entry.path().filename().native());
    const std::string extension = WideToUtf8(entry.path().extension().native());
    fs::path to;
    if (name == build_exe) {
      to = fresh / Utf8ToWide(exe_name);
    } else if (name.find(".so") != std::string::npos || extension == ".dll" || extension == ".pdb") {
      to = fresh / entry.path().filename();
    } else {
      continue;
    }
    if (!fs::copy_file(entry.path(), to, fs::copy_options::overwrite_existing, ec)) break;
    ++copied;
  }
  if (ec) {
    *message = copy_failed + ErrorText(ec);
    return false;
  }

  const fs::copy_options tree = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
  const fs::path assets = build / L"assets";
  if (!fs::is_directory(assets, ec)) {
    *message = copy_failed + ErrorText(MissingFile());
    return false;
  }
  fs::copy(assets, fresh / L"assets", tree, ec);
  if (ec) {
    *message = copy_failed + ErrorText(ec);
    return false;
  }
  const fs::file_status languages = fs::status(build / L"languages", ec);
  if (ec && languages.type() != fs::file_type::not_found) {
    *message = copy_failed + ErrorText(ec);
    return false;
  }
  ec.clear();
  if (fs::is_directory(languages)) fs::copy(build / L"languages", fresh / L"languages", tree, ec);
  if (ec) {
    *message = copy_failed + ErrorText(ec);
    return false;
  }

  // The swap: the working program folder is only renamed aside, never emptied first, so a
  // game running from it (Windows refuses the rename then) keeps its folder whole.
  const std::string swap_failed = "Couldn't put program/ in place: ";
  if (!file_tree::RemoveAll(old, ec)) {
    *message = swap_failed + "couldn't remove " + Text(old) + ": " + ErrorText(ec);
    return false;
  }
  const bool had_program = Attributes(program) != INVALID_FILE_ATTRIBUTES;
  if (had_program) {
    if (const DWORD error = Move(program, old, 0)) {
      *message = swap_failed + file_tree::SystemErrorText(error);
      return false;
    }
  }
  if (const DWORD error = Move(fresh, program, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
    if (had_program) Move(old, program, 0);
    *message = swap_failed + file_tree::SystemErrorText(error);
    return false;
  }
  // What can't be deleted now (a file still open) goes at the next install.
  file_tree::RemoveAll(old, ec);
  *message = std::to_string(copied) + " files + assets/ in " + Text(program);
  return true;
}

bool PutIconOnGame(const fs::path& exe, const fs::path& program_folder, std::string* message) {
  const fs::path icon = program_folder / L"quorrin.ico";
  std::error_code ec;
  if (!fs::is_regular_file(icon, ec)) {
    *message = "no icon made (the game has the plain one)";
    return true;
  }
  std::string error;
  if (EmbedIcon(exe, icon, error))
    *message = "icon added to " + WideToUtf8(exe.filename().native());
  else
    *message = error + " (the game has the plain icon)";
  return true;
}

}  // namespace setup
