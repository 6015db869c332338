// The tests' door into setup::Setup: its status, its runner and its survey.
#pragma once

#include <chrono>
#include <thread>

#include "setup.h"

namespace setup {

struct SetupTestPeer {
  static SetupStatus Status(Setup& setup) {
    std::lock_guard<std::mutex> lock(setup.mutex);
    return setup.status;
  }
  static task_runner::Runner& Runner(Setup& setup) { return setup.runner; }
  static PlanSeams& Seams(Setup& setup) { return setup.plan_seams; }
  // Waits up to timeout_ms for the running survey to end; false when it didn't.
  static bool WaitForSurvey(Setup& setup, int timeout_ms = 60000) {
    for (int waited = 0; setup.checking.load(); waited += 5) {
      if (waited >= timeout_ms) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

}  // namespace setup
