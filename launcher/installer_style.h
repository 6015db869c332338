// The window's look: Dear ImGui's dark theme in calm grey-blue with one orange accent, the
// system's interface fonts, and the two widgets every page uses for its main action and its
// hints. Sizes are for a display scale of 1.
#pragma once

#include <imgui.h>

#include <string>

#include "probes.h"

// The interface fonts: bold and monospace fall back to the regular font, so all three are
// always usable.
struct InterfaceFonts {
  ImFont* regular = nullptr;
  ImFont* bold = nullptr;
  ImFont* mono = nullptr;
};

// Text colours of the pages.
inline constexpr ImVec4 kSuccessGreen{0.45f, 0.82f, 0.45f, 1.0f};
inline constexpr ImVec4 kErrorRed{1.0f, 0.42f, 0.38f, 1.0f};
inline constexpr ImVec4 kWarningAmber{1.0f, 0.80f, 0.35f, 1.0f};
inline constexpr ImVec4 kQuietGrey{0.62f, 0.64f, 0.70f, 1.0f};
inline constexpr ImVec4 kAccentOrange{0.96f, 0.55f, 0.13f, 1.0f};

// Sets the current context's style: the dark theme, the launcher's sizes and colours, every
// size scaled by scale and text drawn at its base size times scale.
void ApplyStyle(float scale);

// Adds the interface fonts of the Windows fonts folder to the current context's atlas.
InterfaceFonts LoadFonts();
// The same from given files; a missing or unreadable one falls back as described above, the
// regular font to the library's built-in one.
InterfaceFonts LoadFonts(const FontFiles& files);

// A button in the accent colours (size 0, 0: as large as its label needs); true when clicked.
bool AccentButton(const char* label, const ImVec2& size = ImVec2(0, 0));

// Text wrapped at the window's width in the dim hint colour, drawn as it is (no format).
void DimText(const char* text);
// Text wrapped at the window's width in a colour, drawn as it is.
void ColouredText(const ImVec4& colour, const std::string& text);
