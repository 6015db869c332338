// An interface context without a display or renderer, for tests that draw a page and look at
// what it submitted: the built-in font, no settings file, a window-sized display.
#pragma once

#include <imgui.h>

namespace testing_support {

class BareInterface {
 public:
  explicit BareInterface(ImVec2 display = ImVec2(860, 620));
  ~BareInterface();
  BareInterface(const BareInterface&) = delete;
  BareInterface& operator=(const BareInterface&) = delete;
};

}  // namespace testing_support
