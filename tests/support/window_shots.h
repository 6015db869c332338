// The launcher's window in tests: starting Tolvarin.exe for a screenshot and judging the
// picture against a small reference kept in tests/window.
//
// The references are the screenshots shrunk by four. After a deliberate change of the look,
// regenerate them with
//   TOLVARIN_UPDATE_REFERENCES=1 ./scripts/test -R WindowScreenshot
// and look at the new pictures before committing them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "launcher_runs.h"

namespace testing_support {

// The tests' environment with some variables replaced (names compared without case), and
// SDL's software renderer, which draws the same picture on every machine.
EnvMap LauncherEnvironment(const EnvMap& changes);

// An RGB picture.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// A PNG file's picture; empty when it can't be read.
Picture LoadPicture(const std::filesystem::path& file);
bool SavePicture(const Picture& picture, const std::filesystem::path& file);

// Pixels of a rectangle (x0, y0 inclusive; x1, y1 exclusive) close to a colour.
int PixelsNear(const Picture& picture, int x0, int y0, int x1, int y1, int r, int g, int b);

// Screenshot of the launcher's first frames with the given interface fonts (Debian's DejaVu
// fonts under the three Windows names, or none: the built-in font) and extra arguments, saved
// as build/tests/screenshots/NAME.png and checked: the launcher ended with 0, the picture is
// 860 x 620, and it matches tests/window/NAME.png within a small tolerance.
void CheckScreenshot(const std::string& name, bool fonts, const std::vector<std::string>& extra_arguments = {});

// The same for another page: started as exe (none: the launcher), without the wizard's orange
// main button in the lower half.
void CheckPageScreenshot(const std::string& name, bool fonts, const std::vector<std::string>& extra_arguments,
                         const std::filesystem::path& exe = {});

// Checks a picture (saved as file) against the reference tests/window/NAME.png, or writes
// that reference with TOLVARIN_UPDATE_REFERENCES set.
void CheckAgainstReference(const std::string& name, const Picture& picture, const std::filesystem::path& file);

// Starts the launcher (exe) in the tests' environment outside a job that would end what it
// leaves running (a temporary copy's deletion), optionally closes its window once it shows,
// and waits for its end; false when the start failed or it hangs (still running after
// kHangMs: it is then killed and the test fails).
bool RunOnItsOwn(const std::filesystem::path& exe, const std::vector<std::string>& args, bool close_window,
                 ExitResult& result, const EnvMap& changes = {});

// Clicks with the left mouse button at a point of the client area of the visible window of
// process pid (moving there first, then pressing and releasing, each given a few frames); false
// when the process has no visible window.
bool ClickInWindow(unsigned long pid, int x, int y);

// Asks the visible window of process pid to close; false when it has none.
bool CloseWindowOf(unsigned long pid);

// The id of a running process whose executable file has this name; 0 when there is none.
unsigned long FindProcessByName(const std::wstring& exe_name);

// A stand-in program NAME.exe in folder that sleeps for half a minute, ended at destruction.
class SleepingProgram {
 public:
  SleepingProgram(const std::filesystem::path& folder, const std::string& name);
  ~SleepingProgram();
  SleepingProgram(const SleepingProgram&) = delete;
  SleepingProgram& operator=(const SleepingProgram&) = delete;
  bool Running() const;
  void End();

 private:
  void* process_ = nullptr;
};

// A fixture install at root: the launcher, the marker, a source release of version and saves.
void MakeFixtureInstall(const std::filesystem::path& root, const std::string& version);

// The same install with a game that the survey finds built: the SDK's tree and libraries, its
// built programs, the extracted disc, the game's build and its copy in "program", written in
// that order.
void MakeBuiltFixtureInstall(const std::filesystem::path& root, const std::string& version);

// A copy of the launcher as the temporary uninstaller copy (its name and folder make it one);
// it deletes itself when it ends. tag keeps copies of one test process apart.
std::filesystem::path TempUninstallerCopy(const std::string& tag);

}  // namespace testing_support
