// The install's files job: everything that must be in the game folder before the setup engine
// can build the game (the port's source release, a copy of the launcher, an older version's
// saves and settings, the icon of a game set up before), as one list of commands. Shared by the
// window and the command-line install.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "folders.h"
#include "task_runner.h"
#include "update.h"

// Copies the whole tree of from into to (made as needed, merged into what is there; files there
// are replaced, an earlier try's included; files keep their times). Links inside the tree are
// followed. Stops at the first error: 0, or Windows' error code.
unsigned long CopyPortFiles(const std::filesystem::path& from, const std::filesystem::path& to);
// The same as a step of the files job.
task_runner::Command CopyPortFilesStep(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the running launcher (launcher) to to, unless both name the same file.
task_runner::Command CopyLauncherStep(const std::filesystem::path& launcher, const std::filesystem::path& to);

// Copies an older version's user folder (from) into the new one (to), keeping files that are
// there already. Links are left out, never followed, and a destination inside the source is
// refused, so the copy always ends.
task_runner::Command CopyOlderUserStep(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives the executable of a game set up before, program\quorrin.exe, its title name
// program\Quorrin.exe. True only when it renamed a file; a title-named file that is there
// already (by its exact name) keeps everything as it is.
bool RenameGameExe(const std::filesystem::path& game_folder);

// The "source" folder beside the running launcher when its RELEASE.toml is a regular file;
// else an empty path.
std::filesystem::path LocalSourceFolder();
// The same beside a given launcher folder.
std::filesystem::path SourceReleaseIn(const std::filesystem::path& folder);

// Whether the game folder needs the port's files downloaded: not for a game set up before, not
// with a source release beside the launcher (local_source), and not when the game folder holds
// a source release already (an earlier try that put it in place and failed later).
bool NeedsDownload(const std::filesystem::path& game_folder, bool existing_game,
                   const std::filesystem::path& local_source);

// What the files job is made of.
struct FilesJobRequest {
  std::filesystem::path game_folder;
  bool existing_game = false;                 // used as it is: no port's files
  const update::Release* release = nullptr;   // the release to download, or none
  std::filesystem::path local_source;         // LocalSourceFolder(), used when there is no release
  std::filesystem::path launcher;             // the running launcher
  bool copy_older = false;
  std::string older_folder;                   // UTF-8, as the user gave it
};

// The job's commands in order: the port's files (a release's download, the copy of a local
// source folder, or nothing when the game folder has them), the launcher's copy, the older
// version's user folder when asked, and, for a game set up before without its icon, the icon.
std::vector<task_runner::Command> FilesJobCommands(const FilesJobRequest& request);

// Whether a game set up before (its layout) gets the icon commands: built, its disc
// extracted, the source's tools\make_icon.py a regular file and program\quorrin.ico not.
bool NeedsIcon(const folders::Folders& layout, const std::filesystem::path& game_folder);
