// Program entry: reads the command line, finds the install to manage, sets up the translations,
// then runs the first command-line mode that applies, or the window.
#include <SDL3/SDL.h>
#include <SDL3/SDL_main.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "environment.h"
#include "folder_claim.h"
#include "folders.h"
#include "install.h"
#include "main_headless.h"
#include "main_options.h"
#include "main_window.h"
#include "probes.h"
#include "translation.h"
#include "update.h"

extern const char kCataloguePtBr[];

namespace {

// A path given on the command line, read from the folder the launcher was started in (its jobs
// run in other folders); empty stays empty.
std::filesystem::path CommandLinePath(const std::string& text) {
  if (text.empty()) return {};
  const std::filesystem::path path(Utf8ToWide(text));
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  const LaunchOptions options = ParseLaunchOptions(arguments);

  DisablePowerThrottling();
  ForgetGitRepositoryVariables();
  const std::filesystem::path own_exe = OwnExePath();

  // The install to manage: the named folder, else the launcher's own folder when it is one.
  std::filesystem::path managed_folder = options.game_folder;
  if (managed_folder.empty() && LooksLikeInstall(own_exe.parent_path())) managed_folder = own_exe.parent_path();
  // An update that could neither put the new source in place nor the old one back left the
  // old one parked: it goes back before the folder is read, or the folder isn't seen as an install.
  // Not while another launcher works in the folder: what it left half-done may be its swap at work.
  if (!managed_folder.empty()) {
    const FolderClaim claim(managed_folder);
    if (std::string message; claim.Taken() && !update::RestoreParkedSource(managed_folder, &message)) {
      std::printf("%s\n", message.c_str());
      std::fflush(stdout);
    }
  }
  folders::Folders managed;
  if (!managed_folder.empty()) managed = folders::Find(managed_folder);
  // An install that stopped before its port's files were in has no layout yet; it is still the
  // install to manage, so that it can be uninstalled.
  if (managed.root.empty() && !managed_folder.empty() && ExamineInstallFolder(managed_folder).Unfinished()) {
    managed.root = std::filesystem::absolute(managed_folder);
    managed.game = managed.root / L"game";
    managed.user = managed.root / L"user";
  }
  const bool install_known = !managed.root.empty();

  InitTranslations(managed.user, managed.program.empty() ? std::filesystem::path() : managed.program.parent_path(),
                   managed.source);
  AddEmbeddedCatalogue("pt_BR", kCataloguePtBr);

  switch (ChooseMode(options, install_known, RunningAsTempCopy())) {
    case StartMode::EmbedIcon:
      std::exit(EmbedIconMode(options.embed_icon, options.ico));
    case StartMode::Tools:
      std::exit(ToolsMode(options.install_tools));
    case StartMode::CheckFolder:
      std::exit(CheckFolderMode(CommandLinePath(options.check_install_to), options.update_feed));
    case StartMode::Install:
      std::exit(InstallHeadless(CommandLinePath(options.install_to), CommandLinePath(options.iso), options.update_feed,
                                options.desktop));
    case StartMode::Update:
      std::exit(UpdateMode(managed, options.update_feed));
    case StartMode::QuietUninstall:
      std::exit(QuietUninstallMode(managed.root, options.remove_user));
    case StartMode::UninstallCopy:
      if (RelaunchFromTempCopy({"--uninstall", "--game_folder=" + WideToUtf8(managed.root.wstring())})) std::exit(0);
      break;  // the uninstall page opens here instead
    case StartMode::Window:
      break;
  }
  return RunWindow(options, own_exe, managed);
}
