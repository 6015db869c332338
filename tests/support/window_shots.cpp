// The launcher's window in tests: screenshots and their references.
#include "window_shots.h"

#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>

#include "environment.h"
#include "run_capture.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace testing_support {

namespace {

constexpr int kShrink = 4;

std::string U8(const fs::path& path) { return WideToUtf8(path.native()); }

}  // namespace

fs::path LauncherExe() { return HelperExe().parent_path().parent_path() / L"bin" / L"Tolvarin.exe"; }

EnvMap LauncherEnvironment(const EnvMap& changes) {
  EnvMap env = EnvironmentMap();
  for (const auto& [name, value] : changes) {
    std::erase_if(env, [&](const auto& entry) { return LowerCase(Utf8ToWide(entry.first)) == LowerCase(Utf8ToWide(name)); });
    env[name] = value;
  }
  // The software renderer draws the same picture on every machine.
  env["SDL_RENDER_DRIVER"] = "software";
  return env;
}

Picture LoadPicture(const fs::path& file) {
  Picture picture;
  SDL_Surface* loaded = SDL_LoadPNG(U8(file).c_str());
  if (loaded == nullptr) return picture;
  SDL_Surface* surface = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGB24);
  SDL_DestroySurface(loaded);
  if (surface == nullptr) return picture;
  picture.width = surface->w;
  picture.height = surface->h;
  picture.rgb.resize(static_cast<size_t>(surface->w) * surface->h * 3);
  for (int y = 0; y < surface->h; ++y) {
    const auto* row = static_cast<const uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch;
    std::copy(row, row + surface->w * 3, picture.rgb.begin() + static_cast<size_t>(y) * surface->w * 3);
  }
  SDL_DestroySurface(surface);
  return picture;
}

bool SavePicture(const Picture& picture, const fs::path& file) {
  SDL_Surface* surface = SDL_CreateSurfaceFrom(picture.width, picture.height, SDL_PIXELFORMAT_RGB24,
                                               const_cast<uint8_t*>(picture.rgb.data()), picture.width * 3);
  const bool saved = surface != nullptr && SDL_SavePNG(surface, U8(file).c_str());
  SDL_DestroySurface(surface);
  return saved;
}

namespace {

// Each block of factor x factor pixels becomes its average.
Picture Shrink(const Picture& picture, int factor) {
  Picture small;
  small.width = picture.width / factor;
  small.height = picture.height / factor;
  small.rgb.resize(static_cast<size_t>(small.width) * small.height * 3);
  for (int y = 0; y < small.height; ++y) {
    for (int x = 0; x < small.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = 0; dy < factor; ++dy)
          for (int dx = 0; dx < factor; ++dx) sum += picture.At(x * factor + dx, y * factor + dy)[c];
        small.rgb[(static_cast<size_t>(y) * small.width + x) * 3 + c] = static_cast<uint8_t>(sum / (factor * factor));
      }
    }
  }
  return small;
}

// Pixels whose colour differs by more than a small amount in any channel.
int DifferentPixels(const Picture& a, const Picture& b) {
  int count = 0;
  for (size_t i = 0; i < a.rgb.size(); i += 3) {
    for (size_t c = 0; c < 3; ++c) {
      if (std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])) > 24) {
        ++count;
        break;
      }
    }
  }
  return count;
}

}  // namespace

int PixelsNear(const Picture& picture, int x0, int y0, int x1, int y1, int r, int g, int b) {
  int count = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = picture.At(x, y);
      if (std::abs(p[0] - r) <= 12 && std::abs(p[1] - g) <= 12 && std::abs(p[2] - b) <= 12) ++count;
    }
  }
  return count;
}

void CheckScreenshot(const std::string& name, bool fonts, const std::vector<std::string>& extra_arguments) {
  TempDir windows;  // a Windows folder whose Fonts hold Debian's DejaVu fonts, or nothing
  fs::create_directories(windows / L"Fonts");
  if (fonts) {
    const fs::path dejavu = L"Z:\\usr\\share\\fonts\\truetype\\dejavu";
    fs::copy_file(dejavu / L"DejaVuSans.ttf", windows / L"Fonts" / L"segoeui.ttf");
    fs::copy_file(dejavu / L"DejaVuSans-Bold.ttf", windows / L"Fonts" / L"segoeuib.ttf");
    fs::copy_file(dejavu / L"DejaVuSansMono.ttf", windows / L"Fonts" / L"consola.ttf");
  }
  const EnvMap env = LauncherEnvironment({{"WINDIR", U8(windows.path())}});
  const fs::path shots = fs::current_path() / L"screenshots";
  fs::create_directories(shots);
  const fs::path file = shots / Utf8ToWide(name + ".png");
  fs::remove(file);

  std::vector<std::string> argv{U8(LauncherExe()), "--screenshot=" + U8(file)};
  argv.insert(argv.end(), extra_arguments.begin(), extra_arguments.end());
  bool ok = false;
  const std::string output = RunCapture(argv, ok, {}, 60000, &env);
  ASSERT_TRUE(ok) << output;
  const Picture picture = LoadPicture(file);
  ASSERT_EQ(picture.width, 860) << "at scale 1";
  ASSERT_EQ(picture.height, 620);

  // The window's background, the title's white text at the top left, an orange main button
  // in the lower half.
  EXPECT_EQ(PixelsNear(picture, 800, 560, 860, 620, 23, 23, 28), 60 * 60);
  EXPECT_GT(PixelsNear(picture, 28, 20, 200, 60, 255, 255, 255), 50);
  EXPECT_GT(PixelsNear(picture, 0, 310, 400, 620, 245, 140, 33), 2000);

  const fs::path reference = fs::path(TOLVARIN_TESTS_WINDOW_DIR) / Utf8ToWide(name + ".png");
  const Picture small = Shrink(picture, kShrink);
  if (!GetEnvUtf8("TOLVARIN_UPDATE_REFERENCES").empty()) {
    ASSERT_TRUE(SavePicture(small, reference));
    GTEST_SKIP() << "reference written: " << U8(reference);
  }
  const Picture expected = LoadPicture(reference);
  ASSERT_EQ(expected.width, small.width) << "no reference " << U8(reference);
  ASSERT_EQ(expected.height, small.height);
  const int differing = DifferentPixels(small, expected);
  EXPECT_LE(differing, small.width * small.height / 100)
      << differing << " of " << small.width * small.height << " blocks differ from " << U8(reference)
      << "; the screenshot is " << U8(file);
}

}  // namespace testing_support
