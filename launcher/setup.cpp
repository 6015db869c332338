// The setup engine's object: its lifetime, the survey thread and the release checker.
#include "setup.h"

#include <chrono>

#include "translation.h"

namespace fs = std::filesystem;

namespace setup {

std::string StateWord(StepState state) {
  switch (state) {
    case StepState::Checking: return Translate("checking...");
    case StepState::Done: return Translate("done");
    case StepState::OutOfDate: return Translate("out of date");
    case StepState::NotDone: return Translate("to do");
    case StepState::NeedsAttention: return Translate("needs attention");
  }
  return {};
}

Setup::Setup(folders::Folders folders_in, std::string feed_url, fs::path launcher_exe_in, bool continue_setup_in,
             SurveySeams seams_in)
    : folders(std::move(folders_in)), launcher_exe(std::move(launcher_exe_in)), seams(std::move(seams_in)) {
  continue_setup.store(continue_setup_in);
  if (folders.installed) {
    updater = std::make_unique<update::Updater>(folders, std::move(feed_url));
    updater->Check();
  }
  Refresh();
}

Setup::~Setup() {
  // From here on a job's completion starts no survey, and a running survey starts no further
  // child program.
  closing.store(true);
  stop_survey.store(true);
  runner.Cancel();
  // The runner publishes a job's end only after its completion callback has returned.
  while (runner.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (survey_thread.joinable()) survey_thread.join();
}

void Setup::Refresh() {
  if (closing.load()) return;
  if (checking.exchange(true)) return;
  // That survey has cleared checking as its last step.
  if (survey_thread.joinable()) survey_thread.join();
  // Stored under the lock that the new survey needs before it can clear checking, so the next
  // starter always finds this thread in survey_thread.
  std::lock_guard<std::mutex> lock(mutex);
  try {
    survey_thread = std::thread(&Setup::SurveyWorker, this);
  } catch (const std::system_error&) {
    checking.store(false);
  }
}

void Setup::SurveyWorker() {
  SetupStatus result;
  try {
    result = seams.survey ? seams.survey(stop_survey) : Survey();
  } catch (const std::exception&) {
    // A survey never fails as a whole; an exception (memory) leaves the last status in place.
    std::lock_guard<std::mutex> lock(mutex);
    ++survey_revision;
    checking.store(false);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex);
  status = std::move(result);
  ++survey_revision;
  checking.store(false);
}

bool Setup::UpdateAvailable(std::string& version) {
  if (!updater || restart_needed.load()) return false;
  update::Release release;
  bool newer = false;
  std::string error;
  if (!updater->Result(release, newer, error) || !newer) return false;
  version = release.version;
  return true;
}

}  // namespace setup
