#include "installer_files.h"

#include <windows.h>

#include <cwchar>
#include <system_error>
#include <utility>

#include "environment.h"
#include "file_tree.h"
#include "install.h"
#include "setup_jobs.h"
#include "translation.h"

namespace fs = std::filesystem;

namespace {

std::string Text(const fs::path& path) { return WideToUtf8(path.native()); }

std::string CopyFailure(const fs::path& from, DWORD error) {
  return "couldn't copy " + Text(from) + ": " + file_tree::SystemErrorText(error);
}

struct TreeCopy {
  bool follow_links = false;  // enter folder links and copy what file links point to
  bool replace = false;       // replace files that are there already
};

struct TreeItem {
  std::wstring relative;  // below the tree's root, "\"-separated
  bool folder = false;
};

// Lists one folder (extended-length form) into here: name and whether it is a folder. Without
// follow_links, links are counted in links and left out. 0, or the error.
DWORD ListFolder(const std::wstring& folder, const TreeCopy& how, std::vector<std::pair<std::wstring, bool>>& here,
                 size_t& links) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return GetLastError();
  do {
    if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && !how.follow_links) {
      ++links;
      continue;
    }
    here.emplace_back(data.cFileName, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  } while (FindNextFileW(find, &data));
  const DWORD error = GetLastError();
  FindClose(find);
  return error == ERROR_NO_MORE_FILES ? 0 : error;
}

// Lists the tree below root (extended-length form) before anything is copied, so files
// written into a destination below the source are never listed themselves: depth first, a
// folder before its contents. Without follow_links, links are counted in links and left out.
// 0, or the first error.
DWORD ListTree(const std::wstring& root, const TreeCopy& how, std::vector<TreeItem>& items, size_t& links) {
  // The folders being listed, from root down, kept on the heap so that any depth works: each
  // with its entries, the next one to take and its own item (none for root).
  struct Level {
    std::vector<std::pair<std::wstring, bool>> here;
    size_t next = 0;
    size_t item = 0;
  };
  constexpr size_t kRoot = static_cast<size_t>(-1);
  std::vector<Level> levels(1);
  levels.back().item = kRoot;
  if (const DWORD error = ListFolder(root, how, levels.back().here, links)) return error;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.here.size()) {
      levels.pop_back();
      continue;
    }
    const auto& [name, is_folder] = level.here[level.next++];
    std::wstring below = level.item == kRoot ? name : items[level.item].relative + L"\\" + name;
    items.push_back({std::move(below), is_folder});
    if (!is_folder) continue;
    Level inside;
    inside.item = items.size() - 1;
    if (const DWORD error = ListFolder(root + L"\\" + items.back().relative, how, inside.here, links)) return error;
    levels.push_back(std::move(inside));
  }
  return 0;
}

bool MakeFolder(const std::wstring& folder, DWORD& error) {
  if (CreateDirectoryW(folder.c_str(), nullptr)) return true;
  error = GetLastError();
  return error == ERROR_ALREADY_EXISTS && file_tree::IsRealFolder(folder);
}

// Copies the tree below from into to; 0, or the first error. links: links left out.
DWORD CopyTree(const fs::path& from, const fs::path& to, const TreeCopy& how, size_t& links) {
  const std::wstring source = file_tree::ExtendedLengthPath(from);
  const std::wstring target = file_tree::ExtendedLengthPath(to);
  std::vector<TreeItem> items;
  if (const DWORD error = ListTree(source, how, items, links)) return error;
  std::error_code ec;
  fs::create_directories(target, ec);
  DWORD error = 0;
  if (!MakeFolder(target, error)) return error;
  for (const TreeItem& item : items) {
    const std::wstring in = source + L"\\" + item.relative;
    const std::wstring out = target + L"\\" + item.relative;
    if (item.folder) {
      if (!MakeFolder(out, error)) return error;
    } else if (!CopyFileW(in.c_str(), out.c_str(), how.replace ? FALSE : TRUE)) {
      error = GetLastError();
      if (!how.replace && error == ERROR_FILE_EXISTS) continue;  // the new folder's file stays
      return error;
    }
  }
  return 0;
}

task_runner::Command Step(const char* label, std::function<bool(std::string*)> step) {
  task_runner::Command command;
  command.label = Translate(label);
  command.step = std::move(step);
  return command;
}

}  // namespace

unsigned long CopyPortFiles(const fs::path& from, const fs::path& to) {
  size_t links = 0;
  return CopyTree(from, to, TreeCopy{true, true}, links);
}

task_runner::Command CopyPortFilesStep(const fs::path& from, const fs::path& to) {
  return Step(MarkForTranslation("Copying the port's files"), [from, to](std::string* message) {
    if (const DWORD error = CopyPortFiles(from, to)) {
      *message = CopyFailure(from, error);
      return false;
    }
    *message = "source\\ copied.";
    return true;
  });
}

task_runner::Command CopyLauncherStep(const fs::path& launcher, const fs::path& to) {
  return Step(MarkForTranslation("Copying Tolvarin into the game's folder"), [launcher, to](std::string* message) {
    message->clear();
    if (SameFileObject(launcher, to)) return true;  // it runs from the game folder already
    if (CopyFileW(file_tree::ExtendedLengthPath(launcher).c_str(), file_tree::ExtendedLengthPath(to).c_str(), FALSE))
      return true;
    *message = CopyFailure(launcher, GetLastError());
    return false;
  });
}

task_runner::Command CopyOlderUserStep(const fs::path& from, const fs::path& to) {
  return Step(MarkForTranslation("Copying the older version's saves and settings"), [from, to](std::string* message) {
    const bool same = SameFileObject(from, to) || (IsInside(from, to) && IsInside(to, from));
    if (!same && IsInside(to, from)) {
      *message = "couldn't copy " + Text(from) + ": the new user folder " + Text(to) + " lies inside it";
      return false;
    }
    size_t links = 0;
    if (!same) {
      if (const DWORD error = CopyTree(from, to, TreeCopy{false, false}, links)) {
        *message = CopyFailure(from, error);
        return false;
      }
    }
    *message = "copied from " + Text(from);
    if (links > 0) *message += " (" + std::to_string(links) + " links left out)";
    return true;
  });
}

bool RenameGameExe(const fs::path& game_folder) {
  const fs::path program = game_folder / L"program";
  const fs::path old_name = program / Utf8ToWide(ExeName("quorrin"));
  const fs::path new_name = program / Utf8ToWide(folders::GameExeName());
  if (old_name == new_name || !file_tree::IsRealFile(old_name)) return false;
  // Windows finds "Quorrin.exe" as "quorrin.exe" itself, whose name differs only in case: only
  // an entry whose stored name is the title name exactly is another file in the way.
  const std::wstring folder = file_tree::ExtendedLengthPath(program);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool taken = false;
  do {
    taken = taken || data.cFileName == new_name.filename().native();
  } while (FindNextFileW(find, &data));
  FindClose(find);
  if (taken) return false;
  // Through a name of its own: a rename that only changes case is taken as done by some file
  // systems without changing the stored name.
  const std::wstring from = file_tree::ExtendedLengthPath(old_name);
  const std::wstring between = from + L".renaming";
  if (!MoveFileExW(from.c_str(), between.c_str(), 0)) return false;
  if (MoveFileExW(between.c_str(), file_tree::ExtendedLengthPath(new_name).c_str(), 0)) return true;
  MoveFileExW(between.c_str(), from.c_str(), 0);
  return false;
}

fs::path SourceReleaseIn(const fs::path& folder) {
  const fs::path source = folder / L"source";
  return file_tree::IsRealFile(source / L"RELEASE.toml") ? source : fs::path();
}

fs::path LocalSourceFolder() {
  const fs::path exe = OwnExePath();
  return exe.empty() ? fs::path() : SourceReleaseIn(exe.parent_path());
}

bool NeedsDownload(const fs::path& game_folder, bool existing_game, const fs::path& local_source) {
  return !existing_game && local_source.empty() && SourceReleaseIn(game_folder).empty();
}

bool NeedsIcon(const folders::Folders& layout, const fs::path& game_folder) {
  return folders::HasProgram(layout) && folders::HasDisc(layout) && !layout.source.empty() &&
         file_tree::IsRealFile(layout.source / L"tools" / L"make_icon.py") &&
         !file_tree::IsRealFile(game_folder / L"program" / L"quorrin.ico");
}

std::vector<task_runner::Command> FilesJobCommands(const FilesJobRequest& request) {
  const fs::path& game = request.game_folder;
  std::vector<task_runner::Command> commands;
  if (request.existing_game) {
    // A game set up before is used as it is.
  } else if (request.release) {
    commands = update::FreshInstallJob(*request.release, game);
  } else if (!request.local_source.empty()) {
    commands.push_back(CopyPortFilesStep(request.local_source, game / L"source"));
  }  // else the game folder holds its source release from an earlier try
  commands.push_back(CopyLauncherStep(request.launcher, game / L"Tolvarin.exe"));
  if (request.copy_older && !request.older_folder.empty())
    commands.push_back(CopyOlderUserStep(fs::path(Utf8ToWide(request.older_folder)) / L"user", game / L"user"));
  if (request.existing_game) {
    const folders::Folders layout = folders::Find(game);
    if (NeedsIcon(layout, game)) {
      std::vector<task_runner::Command> icon = setup::IconCommands(layout);
      for (task_runner::Command& command : icon) commands.push_back(std::move(command));
    }
  }
  return commands;
}
