// The window's look, checked on an interface context without a window.
#include <gtest/gtest.h>

#include <imgui.h>

#include "installer_style.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// A Dear ImGui context of its own for one test.
class StyleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checks that the Dear ImGui headers match the library before creating a context of the test's
    // own, so ImGui::GetStyle and GetIO act on it.
    IMGUI_CHECKVERSION();
    context_ = ImGui::CreateContext();
  }
  // Destroys the context so no style or font atlas carries over into the next test.
  void TearDown() override { ImGui::DestroyContext(context_); }

 private:
  ImGuiContext* context_ = nullptr;
};

// Debian's DejaVu fonts as seen from Wine, copied under the given names into folder.
FontFiles CopyDejaVu(const fs::path& folder, bool regular, bool bold, bool mono) {
  // The system's DejaVu font folder on Linux, reached through the Z: drive Wine maps to the root.
  const fs::path dejavu = L"Z:\\usr\\share\\fonts\\truetype\\dejavu";
  FontFiles files;
  // Only wanted fonts are copied and get a path; the others keep an empty path, which is how a
  // missing font is shown to LoadFonts.
  auto copy = [&](bool wanted, const wchar_t* from, const wchar_t* to, fs::path& field) {
    if (!wanted) return;
    field = folder / to;
    fs::copy_file(dejavu / from, field);
  };
  copy(regular, L"DejaVuSans.ttf", L"segoeui.ttf", files.regular);
  copy(bold, L"DejaVuSans-Bold.ttf", L"segoeuib.ttf", files.bold);
  copy(mono, L"DejaVuSansMono.ttf", L"consola.ttf", files.mono);
  return files;
}

}  // namespace

TEST_F(StyleTest, SizesAndColoursAtScaleOne) {
  // Sizes at scale 1 are the base values; at scale 2 the next test gives twice these.
  ApplyStyle(1.0f);
  const ImGuiStyle& style = ImGui::GetStyle();
  EXPECT_FLOAT_EQ(style.FontSizeBase, 17);
  EXPECT_FLOAT_EQ(style.FontScaleDpi, 1);
  EXPECT_FLOAT_EQ(style.WindowPadding.x, 28);
  EXPECT_FLOAT_EQ(style.WindowPadding.y, 24);
  EXPECT_FLOAT_EQ(style.FramePadding.x, 12);
  EXPECT_FLOAT_EQ(style.ItemSpacing.y, 9);
  EXPECT_FLOAT_EQ(style.CellPadding.y, 2);
  EXPECT_FLOAT_EQ(style.WindowBorderSize, 0);
  EXPECT_FLOAT_EQ(style.FrameRounding, 6);
  const ImVec4 background = style.Colors[ImGuiCol_WindowBg];
  // The colour the window is cleared to, in bytes.
  EXPECT_EQ(static_cast<int>(background.x * 255 + 0.5f), 23);
  EXPECT_EQ(static_cast<int>(background.y * 255 + 0.5f), 23);
  EXPECT_EQ(static_cast<int>(background.z * 255 + 0.5f), 28);
  EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_CheckMark].x, 0.96f);
  EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_Header].w, 0.22f);
  // Untouched colours stay the dark theme's.
  ImGuiStyle dark;
  // A fresh style given the dark colours, as the reference for colours ApplyStyle leaves alone.
  ImGui::StyleColorsDark(&dark);
  EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_Text].x, dark.Colors[ImGuiCol_Text].x);
  EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_SliderGrab].z, dark.Colors[ImGuiCol_SliderGrab].z);
}

TEST_F(StyleTest, ScaleTwoDoublesSizesAndText) {
  ApplyStyle(2.0f);
  const ImGuiStyle& style = ImGui::GetStyle();
  EXPECT_FLOAT_EQ(style.FontScaleDpi, 2);
  // FontSizeBase stays 17, and the scale goes into FontScaleDpi, so the text comes out at 17 × 2 =
  // 34.
  EXPECT_FLOAT_EQ(style.FontSizeBase * style.FontScaleDpi, 34);
  EXPECT_FLOAT_EQ(style.WindowPadding.x, 56);
  EXPECT_FLOAT_EQ(style.FramePadding.y, 14);
  EXPECT_FLOAT_EQ(style.ItemSpacing.x, 20);
  EXPECT_FLOAT_EQ(style.ChildRounding, 16);
  EXPECT_FLOAT_EQ(style.GrabRounding, 12);
}

TEST_F(StyleTest, ApplyingAgainStartsFromTheDarkTheme) {
  ApplyStyle(2.0f);
  ApplyStyle(1.0f);
  // Padding is back to 28 rather than 56 × 1, so each call starts from the dark theme and does not
  // stack on the last scale.
  EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowPadding.x, 28);
}

TEST_F(StyleTest, FontsFallBack) {
  struct Case {
    bool regular, bold, mono;
  };
  // No fonts, regular only, all three, and bold and mono without regular.
  const Case cases[] = {{false, false, false}, {true, false, false}, {true, true, true}, {false, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.regular << c.bold << c.mono);
    testing_support::TempDir dir;
    // Empties the font atlas between cases, so Fonts[0] belongs to this case.
    ImGui::GetIO().Fonts->Clear();
    const InterfaceFonts fonts = LoadFonts(CopyDejaVu(dir.path(), c.regular, c.bold, c.mono));
    ASSERT_NE(fonts.regular, nullptr);
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], fonts.regular) << "the regular font is the default";
    // A missing bold or mono font is the same pointer as the regular one instead of null.
    EXPECT_EQ(fonts.bold == fonts.regular, !c.bold);
    EXPECT_EQ(fonts.mono == fonts.regular, !c.mono);
    // Without segoeui.ttf the regular font is the library's own.
    const std::string name = fonts.regular->Sources.Size > 0 ? fonts.regular->Sources[0]->Name : "";
    // The name shows whether segoeui.ttf was loaded or the library's own default font was used.
    EXPECT_EQ(name.find("segoeui") != std::string::npos, c.regular) << name;
  }
}

TEST_F(StyleTest, UnreadableFontFileFallsBack) {
  testing_support::TempDir dir;
  FontFiles files;
  files.regular = dir / L"segoeui.ttf";
  // A file with the right name but contents that are not a font.
  testing_support::WriteFileBytes(files.regular, "not a font");
  files.mono = dir / L"missing.ttf";
  const InterfaceFonts fonts = LoadFonts(files);
  ASSERT_NE(fonts.regular, nullptr);
  // A font that can't be read, and one whose file is missing, both fall back to the regular font.
  EXPECT_EQ(fonts.mono, fonts.regular);
  EXPECT_EQ(fonts.bold, fonts.regular);
}
