// The build tools as the detection finds them on a PC, made in a test's own folder: "Program
// Files", "Program Files (x86)", the user's local application data, a Windows folder and a
// folder for PATH, with the test helper standing in for the programs.
#pragma once

#include <filesystem>
#include <string>

#include "child_process.h"
#include "setup_tools.h"

namespace testing_support {

struct ToolTree {
  explicit ToolTree(const std::filesystem::path& root);

  std::filesystem::path program_files, program_files_x86, local, windows, bin;  // bin: the PATH folder
  bool loader = true;  // whether the Vulkan loader counts as loadable (Places only)

  // The places of setup::DetectTools for this tree; its loader test reads `loader` when asked.
  setup::ToolPlaces Places() const;
  // base with ProgramFiles, ProgramFiles(x86), LOCALAPPDATA and SystemRoot naming this tree and
  // PATH bin, the tree's System32 and path_tail: the environment of a launcher that finds
  // these tools.
  EnvMap ChildEnvironment(EnvMap base, const std::string& path_tail) const;

  // A stand-in NAME.exe in folder (made when missing) with its scenario.
  static std::filesystem::path StandIn(const std::filesystem::path& folder, const std::string& name,
                                       const std::string& scenario);
  // A scenario answering "--version" with text.
  static std::string VersionAnswer(const std::string& text);

  std::filesystem::path Installer() const;  // Visual Studio's installer folder
  // vswhere answering with the folder that has the C++ tools (empty: none) and the latest one.
  void Vswhere(const std::filesystem::path& with_tools, const std::filesystem::path& latest);
  // A Visual Studio folder with vcvars64.bat; vswhere names it for both questions.
  std::filesystem::path VisualStudio(const std::filesystem::path& folder);
  static std::filesystem::path VsCMakeFolder(const std::filesystem::path& vs);
  void WindowsSdk(const std::string& version, bool with_header = true);
  void Runtime();  // msvcp140.dll and vcruntime140_1.dll in the Windows folder

  // Every tool present: the six programs on PATH, Visual Studio with the SDK, the runtime.
  // With host_programs, git, Python and CMake are the host's own through the bridge, ninja.exe
  // is the host's ninja (see MakeHostCopy) and System32 holds Windows' curl and tar as the
  // host's, so that a download and a build really run.
  std::filesystem::path Everything(bool host_programs = false);
};

}  // namespace testing_support
