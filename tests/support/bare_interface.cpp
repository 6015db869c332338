/*
 * Creates an ImGui context for the object's lifetime and destroys it in the destructor, building
 * the default font atlas up front so frames can start without a renderer.
 */
#include "bare_interface.h"

namespace testing_support {

BareInterface::BareInterface(ImVec2 display) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = display;
  io.Fonts->AddFontDefault();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
}

BareInterface::~BareInterface() { ImGui::DestroyContext(); }

}  // namespace testing_support
