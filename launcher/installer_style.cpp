// The window's look: style values, fonts, the accent button and the dim hint text.
#include "installer_style.h"

#include "folders.h"

namespace {

// These sizes are for scale 1; ApplyStyle's FontScaleDpi multiplies the drawn text size.
constexpr float kFontSize = 17.0f;
constexpr float kMonoFontSize = 15.0f;

// Adds a font file to the atlas; null when the path is empty or the file can't be used.
ImFont* AddFontFile(const std::filesystem::path& path, float size) {
  if (path.empty()) return nullptr;
  // The path goes through DisplayPath because the atlas takes a narrow char path.
  return ImGui::GetIO().Fonts->AddFontFromFileTTF(folders::DisplayPath(path).c_str(), size);
}

}  // namespace

void ApplyStyle(float scale) {
  ImGuiStyle& style = ImGui::GetStyle();
  // Starting from the dark theme gives every colour not set below the theme's value.
  ImGui::StyleColorsDark(&style);

  // This base size matches the size the fonts are loaded at in LoadFonts.
  style.FontSizeBase = kFontSize;
  style.WindowPadding = ImVec2(28, 24);
  style.WindowBorderSize = 0;
  style.ChildRounding = 8;
  style.ChildBorderSize = 1;
  style.PopupRounding = 8;
  style.FramePadding = ImVec2(12, 7);
  style.FrameRounding = 6;
  style.ItemSpacing = ImVec2(10, 9);
  style.CellPadding = ImVec2(10, 2);
  style.GrabRounding = 6;

  ImVec4* colours = style.Colors;
  colours[ImGuiCol_WindowBg] = ImVec4(0.09f, 0.09f, 0.11f, 1.0f);
  colours[ImGuiCol_ChildBg] = ImVec4(0.12f, 0.12f, 0.15f, 1.0f);
  colours[ImGuiCol_PopupBg] = ImVec4(0.13f, 0.13f, 0.16f, 1.0f);
  colours[ImGuiCol_Border] = ImVec4(0.22f, 0.22f, 0.27f, 1.0f);
  colours[ImGuiCol_FrameBg] = ImVec4(0.17f, 0.17f, 0.21f, 1.0f);
  colours[ImGuiCol_FrameBgHovered] = ImVec4(0.22f, 0.22f, 0.27f, 1.0f);
  colours[ImGuiCol_FrameBgActive] = ImVec4(0.25f, 0.25f, 0.31f, 1.0f);
  colours[ImGuiCol_Button] = ImVec4(0.20f, 0.20f, 0.25f, 1.0f);
  colours[ImGuiCol_ButtonHovered] = ImVec4(0.27f, 0.27f, 0.33f, 1.0f);
  colours[ImGuiCol_ButtonActive] = ImVec4(0.32f, 0.32f, 0.39f, 1.0f);
  // The header colours are the accent orange at rising opacity for rest, hover and press, so rows
  // tint lightly instead of turning solid orange.
  colours[ImGuiCol_Header] = ImVec4(0.96f, 0.55f, 0.13f, 0.22f);
  colours[ImGuiCol_HeaderHovered] = ImVec4(0.96f, 0.55f, 0.13f, 0.32f);
  colours[ImGuiCol_HeaderActive] = ImVec4(0.96f, 0.55f, 0.13f, 0.45f);
  colours[ImGuiCol_TableHeaderBg] = ImVec4(0.15f, 0.15f, 0.19f, 1.0f);
  colours[ImGuiCol_TableRowBgAlt] = ImVec4(1.0f, 1.0f, 1.0f, 0.025f);
  colours[ImGuiCol_CheckMark] = kAccentOrange;
  colours[ImGuiCol_NavCursor] = kAccentOrange;
  colours[ImGuiCol_TextSelectedBg] = ImVec4(0.96f, 0.55f, 0.13f, 0.35f);
  // A ticked box's background: derived from the frame colours as the dark theme derives it
  // from its own, so that it stays grey-blue rather than the theme's blue.
  const ImVec4& frame = colours[ImGuiCol_FrameBg];
  const ImVec4& hovered = colours[ImGuiCol_FrameBgHovered];
  // Each channel lies 65% of the way from frame to hovered: red 0.17 + (0.22 - 0.17) * 0.65 =
  // 0.2025. Alpha stays 1 because both colours are opaque.
  colours[ImGuiCol_CheckboxSelectedBg] =
      ImVec4(frame.x + (hovered.x - frame.x) * 0.65f, frame.y + (hovered.y - frame.y) * 0.65f,
             frame.z + (hovered.z - frame.z) * 0.65f, frame.w + (hovered.w - frame.w) * 0.65f);

  // This comes after every size is set, so each size, set here or left at its default, is
  // multiplied once; at 1.5, WindowPadding 28,24 becomes 42,36.
  style.ScaleAllSizes(scale);
  style.FontScaleDpi = scale;
}

InterfaceFonts LoadFonts() { return LoadFonts(FindFontFiles()); }

InterfaceFonts LoadFonts(const FontFiles& files) {
  InterfaceFonts fonts;
  fonts.regular = AddFontFile(files.regular, kFontSize);
  // The regular font is resolved before the others because bold and mono fall back to it.
  if (fonts.regular == nullptr) fonts.regular = ImGui::GetIO().Fonts->AddFontDefault();
  fonts.bold = AddFontFile(files.bold, kFontSize);
  if (fonts.bold == nullptr) fonts.bold = fonts.regular;
  fonts.mono = AddFontFile(files.mono, kMonoFontSize);
  if (fonts.mono == nullptr) fonts.mono = fonts.regular;
  return fonts;
}

bool AccentButton(const char* label, const ImVec2& size) {
  // Four colours are pushed here, and the PopStyleColor(4) below must match that count.
  ImGui::PushStyleColor(ImGuiCol_Button, kAccentOrange);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1.0f, 0.65f, 0.25f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.85f, 0.45f, 0.08f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.08f, 0.06f, 0.04f, 1.0f));
  const bool clicked = ImGui::Button(label, size);
  ImGui::PopStyleColor(4);
  return clicked;
}

void DimText(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, kQuietGrey);
  // Passing the text through "%s" shows percent signs in it as they are, rather than reading them
  // as a format.
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

void ColouredText(const ImVec4& colour, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  // As in DimText, "%s" keeps the text from being read as a format.
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}
