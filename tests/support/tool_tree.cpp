/*
 * Builds under a test's folder the tree that tool detection searches, and hands detection (Places)
 * and a launcher's child environment (ChildEnvironment) the same paths into it. The constructor
 * makes the folders; the other methods fill the tree: copies of the helper answering from
 * scenarios, a vswhere answering both of its queries, a Visual Studio folder with vcvars64.bat, a
 * Windows SDK include folder and the runtime DLL files. Everything combines them into a complete
 * set.
 */
#include "tool_tree.h"

#include <windows.h>

#include "environment.h"
#include "host_programs.h"
#include "launcher_runs.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace testing_support {

namespace {

std::string Text(const fs::path& path) { return WideToUtf8(path.native()); }

}  // namespace

ToolTree::ToolTree(const fs::path& root)
    : program_files(root / L"Program Files"),
      program_files_x86(root / L"Program Files (x86)"),
      local(root / L"Local"),
      windows(root / L"Windows"),
      bin(root / L"bin") {
  // program_files_x86 isn't made here; it appears once Installer, VisualStudio or WindowsSdk puts
  // something in it.
  for (const auto& folder : {program_files, local, windows / L"System32", bin}) fs::create_directories(folder);
}

setup::ToolPlaces ToolTree::Places() const {
  setup::ToolPlaces places;
  places.program_files = program_files.native();
  places.program_files_x86 = program_files_x86.native();
  places.local_app_data = local.native();
  places.system_root = windows.native();
  // Answers yes only for vulkan-1.dll while loader is true; the lambda captures this, so later
  // changes to loader are seen and the tree must outlive the places.
  places.dll_loadable = [this](const std::string& name) { return name == "vulkan-1.dll" && loader; };
  return places;
}

EnvMap ToolTree::ChildEnvironment(EnvMap env, const std::string& path_tail) const {
  // PATH becomes ROOT\bin;ROOT\Windows\System32;TAIL in that order; an empty tail adds no trailing
  // ';'.
  return WithVariables(std::move(env), {{"ProgramFiles", Text(program_files)},
                                        {"ProgramFiles(x86)", Text(program_files_x86)},
                                        {"LOCALAPPDATA", Text(local)},
                                        {"SystemRoot", Text(windows)},
                                        {"PATH", Text(bin) + ";" + Text(windows / L"System32") + (path_tail.empty() ? "" : ";" + path_tail)}});
}

fs::path ToolTree::StandIn(const fs::path& folder, const std::string& name, const std::string& scenario) {
  fs::create_directories(folder);
  return MakeStandIn(folder, name, scenario);
}

// One newline-ended scenario line, e.g. --version => out "cmake version 3.31.6".
std::string ToolTree::VersionAnswer(const std::string& text) { return "--version => out \"" + text + "\"\n"; }

fs::path ToolTree::Installer() const { return program_files_x86 / L"Microsoft Visual Studio" / L"Installer"; }

void ToolTree::Vswhere(const fs::path& with_tools, const fs::path& latest) {
  // The -requires line comes first; with no tools folder that query exits 0 with no output, and
  // the "*" line answers every other call with latest.
  const std::string requires_answer = with_tools.empty() ? "exit 0" : "out \"" + Text(with_tools) + "\"";
  StandIn(Installer(), "vswhere", "-requires => " + requires_answer + "\n* => out \"" + Text(latest) + "\"\n");
}

fs::path ToolTree::VisualStudio(const fs::path& folder) {
  const fs::path build = folder / L"VC" / L"Auxiliary" / L"Build";
  fs::create_directories(build);
  // The batch file only sets FROM_VCVARS=1, with a CRLF ending.
  WriteFileBytes(build / L"vcvars64.bat", "@set FROM_VCVARS=1\r\n");
  Vswhere(folder, folder);
  return folder;
}

fs::path ToolTree::VsCMakeFolder(const fs::path& vs) {
  return vs / L"Common7" / L"IDE" / L"CommonExtensions" / L"Microsoft" / L"CMake";
}

void ToolTree::WindowsSdk(const std::string& version, bool with_header) {
  const fs::path um = program_files_x86 / L"Windows Kits" / L"10" / L"Include" / Utf8ToWide(version) / L"um";
  fs::create_directories(um);
  // Without the header the um folder is left empty.
  if (with_header) WriteFileBytes(um / L"windows.h", "");
}

void ToolTree::Runtime() {
  WriteFileBytes(windows / L"System32" / L"msvcp140.dll", "");
  WriteFileBytes(windows / L"System32" / L"vcruntime140_1.dll", "");
}

fs::path ToolTree::Everything(bool host_programs) {
  StandIn(bin, "clang", VersionAnswer("clang version 20.1.8"));
  StandIn(bin, "glslc", "");
  if (host_programs) {
    for (const char* name : {"cmake", "python", "git"}) MakeBridge(bin, name);
    MakeHostCopy(bin, "ninja");
    // Windows' own curl and tar.
    for (const char* name : {"curl", "tar"}) MakeBridge(windows / L"System32", name);
  } else {
    StandIn(bin, "cmake", VersionAnswer("cmake version 3.31.6"));
    StandIn(bin, "ninja", "");
    StandIn(bin, "python", VersionAnswer("Python 3.12.4"));
    StandIn(bin, "git", "");
  }
  // VisualStudio also writes vswhere, naming the BuildTools folder for both queries.
  const fs::path vs = VisualStudio(program_files_x86 / L"Microsoft Visual Studio" / L"2022" / L"BuildTools");
  StandIn(Installer(), "setup", "");
  WindowsSdk("10.0.26100.0");
  Runtime();
  return vs;
}

}  // namespace testing_support
