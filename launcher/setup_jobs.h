// The build jobs' in-process steps and the values they are built from: fetching the SDK,
// checking the disc's title, noting the SDK's patch set, installing the built game into
// "program" and putting its icon on it. Every step owns copies of what it was made with, so
// it runs later on a job's worker thread; each fills its message and returns success.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "folders.h"
#include "setup_status.h"
#include "task_runner.h"

namespace setup {

// ---- The job builders (setup_jobs.cpp) ----
// The setup engine's SourceJob, DiscJob, SdkJob, GameJob and IconJob build their lists
// with these, from the engine's folders (and, for the SDK, a copy of its last status). They
// run on the planning thread; the commands they return keep no reference to the engine.

// Fetches the SDK and its libraries (installed layout) or the submodules (developer copy). In
// the installed layout, an SDK folder whose repository keeps its git folder where git must not
// work (git_parts::GitFolderOutside) gets a single failing step, before git is asked anything.
std::vector<task_runner::Command> SourceCommands(const folders::Folders& folders);

// Appends the disc's extraction and title check, or refuses with a translated reason (error
// set, commands untouched). free_gb: the free space of the game folder's drive (-1: unknown).
bool DiscCommands(const folders::Folders& folders, const std::filesystem::path& disc, double free_gb,
                  std::vector<task_runner::Command>& commands, std::string& error);

// Appends the SDK's patching, build and stamp as the survey in status asks, or refuses with
// the survey's note when the SDK needs attention, or with a translated reason when a link
// stands on the way from the game folder to the SDK's files (the SDK folder itself included),
// or the SDK's repository keeps its git folder where git must not work
// (git_parts::GitFolderOutside): git would patch, undo and clean up in what they lead to.
bool SdkCommands(const folders::Folders& folders, const SetupStatus& status,
                 std::vector<task_runner::Command>& commands, std::string& error);

// Configures, generates and compiles the game; an installed layout also copies default.xex
// in first and installs the build into program with its icon at the end.
std::vector<task_runner::Command> GameCommands(const folders::Folders& folders);

// Makes the game's icon from the disc and puts it on the installed game.
std::vector<task_runner::Command> IconCommands(const folders::Folders& folders);

// The folder inside which every repository that an install's jobs run git in must keep its git
// folder: the game folder of an install; none (empty) for a developer's checkout, which is all
// the developer's own repository.
std::filesystem::path OwnRepositoriesRoot(const folders::Folders& folders);

// The SDK's libraries in the game folder root: the finishing step's summary line, and the
// commands that fetch what is missing (after a stopped download, and after a fresh clone).
bool SummarizeSdkParts(const std::filesystem::path& sdk, const std::filesystem::path& root, std::string* message);
std::vector<task_runner::Command> ResumeSdkParts(const std::filesystem::path& sdk, const std::filesystem::path& root);
std::vector<task_runner::Command> ClonedSdkParts(const std::filesystem::path& sdk, const std::filesystem::path& root);

// ---- The jobs' in-process steps and their rules (setup_job_steps.cpp) ----

// The CMake options of the SDK's configure, fixed for the program's whole run.
extern const std::vector<std::string> sdk_cmake_options;

// The parallel compile jobs of the SDK's build (one per whole GB of free memory) and of the
// game's build (one per 2.5 GB): never more than the processors, never fewer than 1.
int32_t SdkBuildJobs(double free_ram_gb, unsigned cpus);
int32_t GameBuildJobs(double free_ram_gb, unsigned cpus);

// ---- Links ----

// The first link or junction on the way from the game folder root down to folder, folder itself
// included and root not; empty when there is none (or folder is root). Nothing is followed.
std::filesystem::path LinkFromRoot(const std::filesystem::path& root, const std::filesystem::path& folder);

// ---- Disc ----

// The free space the disc's extracted files need, in decimal GB.
inline constexpr double kDiscSpaceGB = 7.0;
// The game's title id, as the executable reader prints it.
inline constexpr char kTitleId[] = "4E2A91C3";

// What the extractor's listing of a disc image says.
enum class DiscListing {
  Readable,      // a game disc: files holds its file count
  Unreadable,    // the listing failed, has no file count, or a count that doesn't fit
  NoDefaultXex,  // readable, but without the game's default.xex
};
DiscListing ReadDiscListing(const std::string& output, bool ok, int32_t& files);

// The refusal for a drive with too little room for the disc (translated), or "" when free is
// enough or unknown (negative).
std::string FreeSpaceRefusal(double free_gb);

// Runs the port's executable reader (python, source\tools\xex_info.py, xex) and succeeds when
// its own report holds the title id: the output is searched with the executable's path, its
// folder and the source folder taken out, so a folder named after the id never counts.
bool CheckTitleId(const std::string& python, const std::filesystem::path& xex, const std::filesystem::path& source,
                  std::string* message);

// ---- SDK ----

// What git said of the SDK folder's HEAD when the job was planned.
struct SdkHead {
  bool answered = false;   // git ran and ended with exit code 0
  std::string commit;      // its output up to the first line feed, untrimmed
  bool no_commit = false;  // git answered that the folder's own repository has no commit at all
  // git answered, but the folder's own ".git" folder lacks "index" and no program holds its
  // "index.lock": the clone's checkout never ended (git writes HEAD before it and the index
  // last). An "index.lock" beside an index is no clone's: a later git (the user's, an editor's,
  // an undo of the old patches) was stopped there, and only that lock is stale.
  bool checkout_cut_off = false;
  // A program holds the folder's own ".git\index.lock" open (a git at work there): the SDK is
  // in use, and nothing of it may be removed or changed.
  bool lock_held = false;
};
// Asks git for the SDK folder's HEAD (10 seconds at most); when that fails and the folder has
// ".git", asks whether that repository has any commit (10 seconds more at most). Looks at the
// entries of the folder's own ".git" folder without following links.
SdkHead QuerySdkHead(const std::filesystem::path& sdk);

// Removes the SDK folder before a fresh download, links inside removed, never followed. Only
// a folder without ".git", one that git reported at another commit than expected, or one
// whose clone was cut off (git reported its repository without any commit, or its checkout
// never ended: HEAD written, no index) is removed; when git could not tell, or a program holds
// the repository's index.lock now, nothing is removed and the step fails. A link on the way
// from the game folder root down to the SDK folder fails the step before anything is removed;
// an SDK folder that is a link itself is removed as a link.
bool RemoveOldSdk(const std::filesystem::path& root, const std::filesystem::path& sdk, const std::string& expected,
                  const SdkHead& head, std::string* message);

// Removes the index.lock that a stopped git left in the own ".git" folder of an SDK at its
// commit, before its libraries are finished: only a plain file that no program holds (opened
// for deletion with no sharing, never followed; see git_parts::RemoveStaleLock), and nothing
// else of the SDK. Succeeds with an empty message when there is no lock (or ".git" is no real
// folder), and with a note when the lock went. Fails when a program holds it (the repository
// is in use), or when it is a folder, a link or a file that can't be deleted: the message
// then names the lock and the repository and says what to do (translated).
bool RemoveStaleSdkLock(const std::filesystem::path& sdk, std::string* message);

// Succeeds when the SDK folder's HEAD is commit; tag names it in the message.
bool CheckSdkCommit(const std::filesystem::path& sdk, const std::string& tag, const std::string& commit,
                    std::string* message);

// Writes the patch-set stamp: the fingerprint and a line end, in text mode, replacing the file.
bool NotePatchSet(const std::filesystem::path& stamp, const std::string& fingerprint, std::string* message);

// ---- Game ----

// Puts the disc's default.xex into link_folder (the source tree's "game" folder) for the
// build: a link there is replaced by a real folder, a copy of the same size is kept (only its
// date is set), another size is copied again.
bool CopyDefaultXex(const std::filesystem::path& link_folder, const std::filesystem::path& disc_xex,
                    std::string* message);

// Fills program.new beside program with what the game needs from the build folder (the
// executable as exe_name, libraries, debug files, "assets", "languages"), then swaps it in:
// program is renamed aside, program.new takes its place and the old folder is deleted. A
// failure before the swap leaves program as it was.
bool InstallIntoProgram(const std::filesystem::path& build, const std::filesystem::path& program,
                        const std::string& exe_name, std::string* message);

// Writes program\quorrin.ico into the game executable when the icon script made one. Never
// fails: the message says whether the game got the icon.
bool PutIconOnGame(const std::filesystem::path& exe, const std::filesystem::path& program_folder,
                   std::string* message);

}  // namespace setup
