#include "folders.h"

#include <system_error>

#include "environment.h"

namespace fs = std::filesystem;

namespace folders {

namespace {

const wchar_t kManifest[] = L"quorrin_manifest.toml";

// The status of the path, links followed, names a regular file; an unreadable status does not.
bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(path, ec));
}

fs::path DevelopmentBuildExe(const fs::path& source) {
  return source / L"out" / L"build" / L"win-amd64-relwithdebinfo" / Utf8ToWide(ExeName("quorrin"));
}

}  // namespace

bool Detect(const fs::path& root, Folders& out) {
  Folders found;
  const fs::path program_folder = root / L"program";
  const fs::path title_exe = program_folder / Utf8ToWide(GameExeName());
  if (IsRegularFile(root / L"source" / kManifest)) {
    found.source = root / L"source";
    found.program = title_exe;
    found.has_source = true;
    found.installed = true;
  } else if (IsRegularFile(root / kManifest)) {
    found.source = root;
    found.program = DevelopmentBuildExe(root);
    found.has_source = true;
  } else if (IsRegularFile(title_exe)) {
    found.program = title_exe;
  } else if (const fs::path built_exe = program_folder / Utf8ToWide(ExeName("quorrin")); IsRegularFile(built_exe)) {
    found.program = built_exe;
  } else {
    return false;
  }
  found.root = root;
  found.game = root / L"game";
  found.user = root / L"user";
  out = std::move(found);
  return true;
}

Folders FindUpwards(fs::path folder) {
  Folders found;
  while (!folder.empty()) {
    if (Detect(folder, found)) break;
    fs::path parent = folder.parent_path();
    // A drive root is its own parent; so is anything that cannot go further up.
    if (folder == folder.root_path() || parent == folder) break;
    folder = std::move(parent);
  }
  return found;
}

Folders Find(const fs::path& start) {
  Folders found;
  if (!start.empty()) {
    std::error_code ec;
    fs::path folder = fs::absolute(start, ec);
    if (!ec) folder = fs::weakly_canonical(folder, ec);
    if (ec || folder.empty()) folder = start;
    Detect(folder, found);
    return found;
  }
  fs::path folder = OwnExePath().parent_path();
  if (folder.empty()) {
    std::error_code ec;
    folder = fs::current_path(ec);
  }
  return FindUpwards(std::move(folder));
}

std::string GameExeName() { return "Quorrin.exe"; }

fs::path BuildExe(const Folders& folders) {
  if (folders.source.empty()) return {};
  return DevelopmentBuildExe(folders.source);
}

bool HasProgram(const Folders& folders) { return !folders.program.empty() && IsRegularFile(folders.program); }

bool HasDisc(const Folders& folders) {
  return !folders.game.empty() && IsRegularFile(folders.game / L"default.xex");
}

std::string DisplayPath(const fs::path& path) { return WideToUtf8(path.native()); }

}  // namespace folders
