/*
 * Runs the installer's pages without a window. ImGui draws through its SDL renderer backend into a
 * software renderer over an RGBA surface of kWidth by kHeight, so a frame can be logged as text or
 * saved as a PNG. The constructor sets up the surface, renderer, context, style, fonts, backend
 * and installer in that order, and the destructor undoes them in reverse. Frame is the single step
 * that Frames, Text and Press all run.
 */
#include "page_host.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_sdlrenderer3.h>
#include <imgui_internal.h>

#include <algorithm>

#include "environment.h"
#include "installer_page.h"

namespace fs = std::filesystem;

namespace testing_support {

PageHost::PageHost(InstallerStart start, bool builtin_font) {
  surface_ = SDL_CreateSurface(kWidth, kHeight, SDL_PIXELFORMAT_RGBA32);
  // An early return leaves the later members null, which the destructor checks before tearing each
  // one down.
  if (surface_ == nullptr) {
    ADD_FAILURE() << SDL_GetError();
    return;
  }
  renderer_ = SDL_CreateSoftwareRenderer(surface_);
  if (renderer_ == nullptr) {
    ADD_FAILURE() << SDL_GetError();
    return;
  }
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(kWidth, kHeight);
  ApplyStyle(1);
  // This is the host's DejaVu font folder, seen through the Z: drive.
  const fs::path dejavu = L"Z:\\usr\\share\\fonts\\truetype\\dejavu";
  fonts_ = builtin_font ? LoadFonts(FontFiles{})
                        : LoadFonts(FontFiles{dejavu / L"DejaVuSans.ttf", dejavu / L"DejaVuSans-Bold.ttf",
                                              dejavu / L"DejaVuSansMono.ttf"});
  ImGui_ImplSDLRenderer3_Init(renderer_);
  installer_ = std::make_unique<Installer>();
  start.fonts = fonts_;
  installer_->Begin(start);
}

PageHost::~PageHost() {
  // The installer goes first, while the context and renderer it may use still exist.
  installer_.reset();
  if (renderer_) ImGui_ImplSDLRenderer3_Shutdown();
  if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (surface_) SDL_DestroySurface(surface_);
}

void PageHost::Frames(int count, bool update) {
  for (int frame = 0; frame < count; ++frame) Frame(update, nullptr);
}

std::string PageHost::Text() {
  std::string text;
  Frame(true, &text);
  return text;
}

void PageHost::Frame(bool update, std::string* text) {
  if (update) installer_->Update();
  // A fixed 1/60 s step makes every frame advance time-based state by the same amount.
  ImGui::GetIO().DeltaTime = 1.0f / 60;
  ImGui_ImplSDLRenderer3_NewFrame();
  ImGui::NewFrame();
  if (text) ImGui::LogToBuffer();
  installer_->Draw();
  if (text) {
    *text = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
  }
  ImGui::Render();
  SDL_SetRenderDrawColor(renderer_, 23, 23, 28, 255);
  SDL_RenderClear(renderer_);
  ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), renderer_);
  SDL_RenderPresent(renderer_);
}

bool PageHost::Press(const std::string& label) {
  ImGuiIO& io = ImGui::GetIO();
  // Step 0 only moves the mouse to the action's centre, step 1 presses and step 2 releases, one
  // frame each, since an ImGui button fires on release while hovered. The action is looked up
  // again at every step, and the result is false once the label is no longer drawn.
  for (int step = 0; step < 3; ++step) {
    const std::vector<DrawnAction>& drawn = DrawnActions();
    const auto action = std::find_if(drawn.begin(), drawn.end(), [&](const DrawnAction& a) { return a.label == label; });
    if (action == drawn.end()) return false;
    io.AddMousePosEvent((action->min.x + action->max.x) / 2, (action->min.y + action->max.y) / 2);
    if (step > 0) io.AddMouseButtonEvent(ImGuiMouseButton_Left, step == 1);
    Frames(1, true);
  }
  return true;
}

fs::path PageHost::Save(const std::string& name) {
  const fs::path shots = fs::current_path() / L"screenshots";
  fs::create_directories(shots);
  const fs::path file = shots / Utf8ToWide(name + ".png");
  // A failed save adds a failure, and the path is returned all the same.
  EXPECT_TRUE(SDL_SavePNG(surface_, WideToUtf8(file.native()).c_str())) << SDL_GetError();
  return file;
}

}  // namespace testing_support
