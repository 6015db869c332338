// A survey result with given step states, for tests of what the pages decide from one.
#pragma once

#include "setup.h"

namespace testing_support {

inline setup::SetupStatus StatusWithStates(bool valid, setup::StepState tools, setup::StepState source,
                                           setup::StepState disc, setup::StepState sdk, setup::StepState game) {
  setup::SetupStatus s;
  s.valid = valid;
  s.tools_state = tools;
  s.source_state = source;
  s.disc_state = disc;
  s.sdk_state = sdk;
  s.game_state = game;
  return s;
}

}  // namespace testing_support
