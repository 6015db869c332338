// The build jobs: the command lists that fetch the SDK, extract the disc, patch and build the
// SDK, build the game, install it into "program" and put its icon on it.
#include <fstream>

#include "environment.h"
#include "file_tree.h"
#include "git_parts.h"
#include "probes.h"
#include "run_capture.h"
#include "setup_jobs.h"
#include "setup_patches.h"
#include "setup_tools.h"
#include "setup_tree.h"
#include "translation.h"

namespace fs = std::filesystem;
using task_runner::Command;
using task_runner::Progress;

namespace setup {

namespace {

constexpr int32_t kListingMs = 60000;

using git_parts::LinkRefusal;
using git_parts::PathText;

Command Step(std::string label, std::function<bool(std::string*)> step) {
  Command command;
  command.label = std::move(label);
  command.step = std::move(step);
  return command;
}

Command Child(std::string label, std::vector<std::string> argv, const fs::path& cwd,
              Progress progress = Progress::None) {
  Command command;
  command.label = std::move(label);
  command.argv = std::move(argv);
  command.cwd = cwd;
  command.progress = progress;
  return command;
}

// "git" with the fetch options, then the arguments.
std::vector<std::string> Git(std::initializer_list<std::string> arguments) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), git_options.begin(), git_options.end());
  argv.insert(argv.end(), arguments);
  return argv;
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& items) {
  to.insert(to.end(), items.begin(), items.end());
}

// The step that stands for a job that must not run: it fails with the reason.
Command Refused(std::string label, std::string reason) {
  return Step(std::move(label), [reason = std::move(reason)](std::string* message) {
    *message = reason;
    return false;
  });
}

}  // namespace

// ---- Source ----

fs::path OwnRepositoriesRoot(const folders::Folders& folders) { return folders.installed ? folders.root : fs::path(); }

bool SummarizeSdkParts(const fs::path& sdk, const fs::path& root, std::string* message) {
  git_parts::DownloadCommands(sdk, root, git_options, message);
  return true;
}

std::vector<Command> ResumeSdkParts(const fs::path& sdk, const fs::path& root) {
  return git_parts::DownloadCommands(sdk, root, git_options);
}

std::vector<Command> ClonedSdkParts(const fs::path& sdk, const fs::path& root) { return ResumeSdkParts(sdk, root); }

std::vector<Command> SourceCommands(const folders::Folders& folders) {
  const fs::path sdk = SdkFolder(folders.source);
  std::vector<Command> commands;
  // Everything below works in the SDK's repository and those of its libraries: none of it
  // through a link on the way from the game folder, the SDK folder itself included.
  const fs::path link = LinkFromRoot(folders.root, sdk);
  if (!folders.installed) {
    const std::string label = Translate("Downloading the source parts (git submodules)");
    if (!link.empty()) {
      commands.push_back(Refused(label, LinkRefusal(link, sdk)));
      return commands;
    }
    commands.push_back(Child(label, Git({"submodule", "update", "--init", "--recursive", "--progress"}), folders.source));
    AddLinkFix(sdk, OwnRepositoriesRoot(folders), commands);
    return commands;
  }

  const ReleaseInfo release = ReadReleaseInfo(folders.source);
  const std::string download = Format(Translate("Downloading the Vantrel SDK {0} (and its libraries)"), {release.sdk_tag});
  if (release.sdk_url.empty() || release.sdk_tag.empty() || release.sdk_commit.empty()) {
    // Without all three nothing shows which SDK belongs here: the one on disk stays.
    const std::string release_file = PathText(folders.source / L"RELEASE.toml");
    commands.push_back(Refused(download, release_file + " doesn't say which SDK to download (it needs sdk_url, "
                                                        "sdk_tag and sdk_commit); nothing was changed"));
    return commands;
  }

  if (!link.empty()) {
    commands.push_back(Refused(download, LinkRefusal(link, sdk)));
    return commands;
  }
  // Nor in a repository whose git folder lies elsewhere (a worktree of the user's own clone):
  // git would change that one.
  if (const fs::path git = git_parts::GitFolderOutside(sdk, folders.root); !git.empty()) {
    commands.push_back(Refused(download, git_parts::ForeignGitFolder(sdk, git)));
    return commands;
  }
  const SdkHead head = QuerySdkHead(sdk);
  if (head.lock_held) {
    // Another program's git is at work in the SDK: nothing of it is judged or touched now.
    commands.push_back(Refused(download, git_parts::RepositoryInUse(sdk, sdk / L".git" / L"index.lock")));
    return commands;
  }
  if (head.answered && head.commit == release.sdk_commit && !head.checkout_cut_off) {
    // A download that stopped while the libraries were fetched: finish it. One stopped in the
    // clone's checkout (no index) is downloaded afresh below. An index.lock beside the index
    // was left by a later git (the user's, an editor's) that was stopped: that lock goes first,
    // and nothing else of the SDK, which may hold the user's branches and changes.
    Command finish = Step(Translate("Finishing the SDK's libraries (a download was stopped)"),
                          [sdk, root = folders.root](std::string* message) {
                            std::string lock;
                            if (!RemoveStaleSdkLock(sdk, &lock)) {
                              *message = std::move(lock);
                              return false;
                            }
                            SummarizeSdkParts(sdk, root, message);
                            if (!lock.empty()) *message = lock + " " + *message;
                            return true;
                          });
    finish.follow_up = [sdk, root = folders.root] { return ResumeSdkParts(sdk, root); };
    commands.push_back(std::move(finish));
    AddLinkFix(sdk, folders.root, commands);
    return commands;
  }

  commands.push_back(Step(Translate("Removing the old SDK download"),
                          [root = folders.root, sdk, commit = release.sdk_commit, head](std::string* message) {
                            return RemoveOldSdk(root, sdk, commit, head, message);
                          }));
  commands.push_back(Child(download,
                           Git({"clone", "--depth", "1", "--branch", release.sdk_tag, "--", release.sdk_url,
                                PathText(sdk)}),
                           folders.source));
  // The clone is checked before anything reads its ".gitmodules" or copies its files.
  Command check = Step(Translate("Checking the SDK's version"),
                       [sdk, tag = release.sdk_tag, commit = release.sdk_commit](std::string* message) {
                         return CheckSdkCommit(sdk, tag, commit, message);
                       });
  check.follow_up = [sdk, root = folders.root] { return ClonedSdkParts(sdk, root); };
  commands.push_back(std::move(check));
  AddLinkFix(sdk, folders.root, commands);
  return commands;
}

// ---- Disc ----

bool DiscCommands(const folders::Folders& folders, const fs::path& disc, double free_gb,
                  std::vector<Command>& commands, std::string& error) {
  if (disc.empty()) {
    error = Translate("Pick your disc image (.iso) first.");
    return false;
  }
  if (std::string refusal = FreeSpaceRefusal(free_gb); !refusal.empty()) {
    error = std::move(refusal);
    return false;
  }
  // The extraction writes into game: never into whatever a link on its way points to.
  if (const fs::path link = LinkFromRoot(folders.root, folders.game); !link.empty()) {
    error = LinkRefusal(link, folders.game);
    return false;
  }
  const std::string extractor = PathText(folders.source / L"tools" / L"xiso_extract.py");
  bool ok = false;
  const std::string listing = RunCapture({PythonCommand(), extractor, "--list", PathText(disc)}, ok, folders.root,
                                         kListingMs);
  int32_t files = 0;
  switch (ReadDiscListing(listing, ok, files)) {
    case DiscListing::Unreadable:
      error = Translate("That file isn't an Xbox 360 disc image the extractor can read.");
      return false;
    case DiscListing::NoDefaultXex:
      error = Translate("That disc image has no default.xex: not a game disc?");
      return false;
    case DiscListing::Readable:
      break;
  }

  // Until the title check passes, what lies in game/ (a cut-off extraction, the wrong disc)
  // doesn't count as the disc's files.
  const fs::path unchecked = folders::UncheckedDiscMark(folders.root);
  { std::ofstream mark(unchecked, std::ios::out | std::ios::trunc); }

  Command extract = Child(Translate("Extracting the disc into game/"),
                          {PythonCommand(), "-u", extractor, PathText(disc), PathText(folders.game)}, folders.root,
                          Progress::PrefixCount);
  extract.line_prefix = "  ";
  extract.expected_lines = files;
  commands.push_back(std::move(extract));
  commands.push_back(Step(Translate("Checking the game's executable"),
                          [xex = folders.game / L"default.xex", source = folders.source,
                           unchecked](std::string* message) {
                            if (!CheckTitleId(PythonCommand(), xex, source, message)) return false;
                            std::error_code ignored;
                            fs::remove(unchecked, ignored);
                            return true;
                          }));
  return true;
}

// ---- SDK ----

bool SdkCommands(const folders::Folders& folders, const SetupStatus& status, std::vector<Command>& commands,
                 std::string& error) {
  if (status.sdk_state == StepState::NeedsAttention) {
    error = status.sdk_note;
    return false;
  }
  const fs::path sdk = SdkFolder(folders.source);
  const fs::path install = SdkInstallFolder(folders.source);
  // git patches, undoes and cleans up in the SDK folder, and CMake builds and installs there:
  // never through a link on the way from the game folder, the folders themselves included.
  for (const fs::path& folder : {sdk, install}) {
    if (const fs::path link = LinkFromRoot(folders.root, folder); !link.empty()) {
      error = status.reset_patches
                  ? Format(Translate("The game folder holds a link at {0}, on the way to the SDK's files: its old "
                                     "patches were not undone, nothing was changed."),
                           {PathText(link)})
                  : LinkRefusal(link, folder);
      return false;
    }
  }
  // Nor in a repository whose git folder lies elsewhere: git would patch and clean up there.
  if (const fs::path git = folders.installed ? git_parts::GitFolderOutside(sdk, folders.root) : fs::path();
      !git.empty()) {
    error = git_parts::ForeignGitFolder(sdk, git);
    return false;
  }
  // Undoing the old patches writes the SDK's index: a lock that an undo cut off (its git killed
  // with the job) left there would fail every undo after it. A lock that a program holds belongs
  // to a git at work there: then nothing is undone.
  if (status.reset_patches && file_tree::IsRealFolder(sdk / L".git")) {
    const fs::path lock = sdk / L".git" / L"index.lock";
    if (git_parts::RemoveStaleLock(lock) == git_parts::GitLock::Held) {
      error = git_parts::RepositoryInUse(sdk, lock);
      return false;
    }
  }
  const std::vector<fs::path> patches = ListPatches(folders.source);

  commands.push_back(NoFutureDates(sdk));
  bool rewritten = false;  // files of the tree were written back by git
  // git writes these files with the clone's fixed line ends, whatever the user's git settings
  // say: the survey compares them byte for byte with copies made the same way.
  if (status.reset_patches) {
    commands.push_back(Child(Translate("Undoing the old patches"), Git({"checkout", "--", "."}), sdk));
    commands.push_back(Child(Translate("Removing files the old patches added"), Git({"clean", "-fd"}), sdk));
    rewritten = true;
  }
  if (status.patch_count > 0 && !patches.empty() && (status.patches_applied == 0 || status.reset_patches)) {
    std::vector<std::string> apply = Git({"apply"});
    for (const fs::path& patch : patches) apply.push_back(PathText(patch));
    commands.push_back(Child(Translate("Applying our fixes to the SDK (patches/vantrel-sdk)"), std::move(apply), sdk));
    rewritten = true;
  }
  // git writes link placeholders back: replace them again before the build reads them.
  if (rewritten) AddLinkFix(sdk, OwnRepositoriesRoot(folders), commands);

  std::vector<std::string> configure{"cmake", "--preset", "win-amd64", "-DCMAKE_INSTALL_PREFIX=" + PathText(install)};
  Append(configure, sdk_cmake_options);
  Append(configure, ToolPathDefines());
  commands.push_back(Child(Translate("Configuring the SDK"), std::move(configure), sdk));
  const auto build = [&](const char* label, const char* config) {
    commands.push_back(Child(Translate(label),
                             {"cmake", "--build", "out/build/win-amd64", "-j",
                              std::to_string(SdkBuildJobs(FreeRamGB(), CpuCount())), "--config", config, "--target",
                              "install"},
                             sdk, Progress::Brackets));
  };
  build(MarkForTranslation("Building the SDK (Release: the recompiler)"), "Release");
  build(MarkForTranslation("Building the SDK (RelWithDebInfo: the runtime the game uses)"), "RelWithDebInfo");
  commands.push_back(Step(Translate("Noting which patches the SDK was built with"),
                          [stamp = install / kPatchStampName, fingerprint = PatchFingerprint(patches)](
                              std::string* message) { return NotePatchSet(stamp, fingerprint, message); }));
  return true;
}

// ---- Icon and game ----

std::vector<Command> IconCommands(const folders::Folders& folders) {
  const fs::path program = folders.root / L"program";
  Command make = Child(Translate("Making the game's icon from your disc"),
                       {PythonCommand(), PathText(folders.source / L"tools" / L"make_icon.py"),
                        PathText(folders.game / L"default.rcf"), PathText(program)},
                       folders.source);
  make.ok_exit_codes = {1};
  std::vector<Command> commands{std::move(make)};
  if (ExeName("x") != "x") {
    commands.push_back(Step(Translate("Putting the icon on the game"),
                            [exe = program / Utf8ToWide(folders::GameExeName()), program](std::string* message) {
                              return PutIconOnGame(exe, program, message);
                            }));
  }
  return commands;
}

std::vector<Command> GameCommands(const folders::Folders& folders) {
  const fs::path& source = folders.source;
  std::vector<Command> commands;
  if (folders.installed) {
    commands.push_back(Step(Translate("Copying default.xex for the build"),
                            [link = source / L"game", xex = folders.game / L"default.xex"](std::string* message) {
                              return CopyDefaultXex(link, xex, message);
                            }));
  }
  commands.push_back(NoFutureDates(source));

  std::vector<std::string> configure_argv{
      "cmake", "--preset", "win-amd64-relwithdebinfo",
      "-Dvantrel_DIR=" + PathText(SdkInstallFolder(source) / L"lib" / L"cmake" / L"vantrel"),
      "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"};
  Append(configure_argv, ToolPathDefines());
  const Command configure = Child(Translate("Configuring the game's build"), std::move(configure_argv), source);
  commands.push_back(configure);

  std::error_code ec;
  const fs::file_status generated = fs::status(source / L"generated" / L"default" / L"sources.cmake", ec);
  if (ec || !fs::exists(generated)) {
    commands.push_back(Child(Translate("Recompiling the game's code (default.xex -> C++)"),
                             {"cmake", "--build", "--preset", "win-amd64-relwithdebinfo", "--target", "quorrin_codegen"},
                             source, Progress::Brackets));
    commands.push_back(configure);
  }

  const std::string jobs = std::to_string(GameBuildJobs(FreeRamGB(), CpuCount()));
  commands.push_back(Child(Format(Translate("Compiling the game ({0} at a time; the first build takes a while)"), {jobs}),
                           {"cmake", "--build", "--preset", "win-amd64-relwithdebinfo", "-j", jobs}, source,
                           Progress::Brackets));

  if (folders.installed) {
    commands.push_back(Step(Translate("Copying the game into program/"),
                            [build = folders::BuildExe(folders).parent_path(), program = folders.root / L"program",
                             name = folders::GameExeName()](std::string* message) {
                              return InstallIntoProgram(build, program, name, message);
                            }));
    for (Command& command : IconCommands(folders)) commands.push_back(std::move(command));
  }
  return commands;
}

}  // namespace setup
