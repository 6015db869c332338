// What a survey of a game folder finds: the state of each setup step with its note, the build
// tools' rows and the build environment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace setup {

// The state of one setup step.
enum class StepState : int32_t {
  Checking = 0,
  Done = 1,
  OutOfDate = 2,
  NotDone = 3,  // shown as "to do"
  NeedsAttention = 4,
};

// One build-tool row: a plain value.
struct Tool {
  std::string name;     // display name, untranslated ("clang 20 or newer")
  bool found = false;   // present and new enough
  std::string detail;   // version and/or path; for a missing tool the translated reason
  std::string package;  // label of the package that provides it
  std::string winget_id;        // empty: winget can't install it
  std::string winget_override;  // installer arguments for winget's --override; empty for none
  std::vector<std::string> elevated_command;  // whole argument list run instead of winget; empty for none
};

// A build environment: variable name to value, shared read-only by every command of a job.
using BuildEnvironment = std::shared_ptr<const std::map<std::string, std::string>>;

// The result of a survey or of the tools-only check. Copies share the one env map.
struct SetupStatus {
  bool valid = false;  // holds a finished survey or check
  std::vector<Tool> tools;
  std::string system;  // whose package ids the rows give: "Windows"
  StepState tools_state = StepState::Checking;
  StepState source_state = StepState::Checking;
  StepState disc_state = StepState::Checking;
  StepState sdk_state = StepState::Checking;
  StepState game_state = StepState::Checking;
  std::string source_note;
  std::string disc_note;
  std::string sdk_note;
  std::string game_note;
  std::vector<std::filesystem::path> disc_images;  // the ".iso" files directly in the game folder
  int32_t patch_count = 0;
  int32_t patches_applied = 0;  // patch_count when the SDK holds every patch, else 0
  bool reset_patches = false;
  BuildEnvironment env;  // captured from Visual Studio's vcvars64.bat; none: the launcher's own
};

}  // namespace setup
