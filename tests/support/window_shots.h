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

namespace testing_support {

// The launcher built beside the tests.
std::filesystem::path LauncherExe();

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

}  // namespace testing_support
