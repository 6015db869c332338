// The tests' door into setup::Setup: its status, its runner and its survey.
#pragma once

#include "setup.h"
#include "test_support.h"

namespace setup {

struct SetupTestPeer {
  static SetupStatus Status(Setup& setup) {
    std::lock_guard<std::mutex> lock(setup.mutex);
    return setup.status;
  }
  static task_runner::Runner& Runner(Setup& setup) { return setup.runner; }
  static PlanSeams& Seams(Setup& setup) { return setup.plan_seams; }
  // Waits for the running survey to end; false when it hangs (still runs after kHangMs).
  static bool WaitForSurvey(Setup& setup) {
    return testing_support::WaitUntil([&setup] { return !setup.checking.load(); });
  }
};

}  // namespace setup
