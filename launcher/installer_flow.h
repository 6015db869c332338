// The wizard's work apart from its drawing: the build-tools check on a thread of its own, and
// the install that "Next: install" starts (the release check, the files job, the setup engine's
// "Set up everything", the registration) with its phases and "Try again". All of it is driven
// from the window's thread, once per loop turn; nothing here waits for work.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "folder_claim.h"
#include "folders.h"
#include "installer_rules.h"
#include "setup.h"
#include "setup_tools.h"
#include "task_runner.h"
#include "update.h"

// The build-tools check: one thread at a time, started from the window's thread or from the
// tools install's completion on a job's worker.
class ToolsCheck {
 public:
  using CheckFunction = std::function<setup::SetupStatus()>;
  // check: what runs on the thread (the real one: setup::CheckToolsNow).
  explicit ToolsCheck(CheckFunction check = {});
  ~ToolsCheck();  // Close()
  ToolsCheck(const ToolsCheck&) = delete;
  ToolsCheck& operator=(const ToolsCheck&) = delete;

  // Starts a check unless one runs or the check was closed.
  void Start();
  // From now on no check starts; waits for a running one.
  void Close();
  // A copy of the last result (not valid before the first check has ended).
  setup::SetupStatus Result();
  // A check runs.
  bool Checking() const { return checking.load(); }
  // Rises with every stored result.
  uint64_t Revision() const { return revision.load(); }
  // Takes a result as if a check had found it (the tests' pictures of the tools page).
  void Store(setup::SetupStatus result);

 private:
  void Run();

  const CheckFunction check;
  std::mutex mutex;           // guards status, thread and closing
  setup::SetupStatus status;  // the last result
  std::atomic<bool> checking{false};
  std::atomic<uint64_t> revision{0};
  std::thread thread;
  bool closing = false;
};

// What the install reaches outside itself. The window's are the defaults; tests replace some.
struct InstallHooks {
  std::function<void(bool on)> keep_awake;                // KeepAwake
  std::function<std::filesystem::path()> local_source;    // LocalSourceFolder
  std::filesystem::path launcher;                         // the running launcher (empty: its own)
  setup::SurveySeams survey;                              // for the setup it makes
  // The registration of the install's folders: started, still running, waited for.
  std::function<void(const folders::Folders&)> start_registration;
  std::function<bool()> registering;
  std::function<void()> join_registration;
};

// The install from "Next: install" to done or failed. Fields in the order the window's state
// keeps them: the setup is destroyed first, the release check last.
class InstallFlow {
 public:
  InstallFlow() = default;
  InstallFlow(std::string update_feed, InstallHooks hooks);
  InstallFlow(const InstallFlow&) = delete;
  InstallFlow& operator=(const InstallFlow&) = delete;

  // "Next: install": makes the game folder, takes its claim (held until the install is done or
  // has failed; "Try again" takes it again), writes the install marker and makes the logs
  // folder, then starts the files job at once when nothing needs downloading, else the release
  // check. Another launcher at work in the folder, or a marker that can't be written, fails it
  // before anything else is put there.
  void Start(const InstallChoices& choices);
  // Builds and starts the files job; release: the one to download, or none.
  void StartFiles(const update::Release* release);
  // One turn of the phases: 0, 1, 2, 3 in order, a phase changed in the turn carried on in it.
  void Update();
  // "Try again": with a setup, a new survey and "Set up everything" again; else a new start.
  void TryAgain();

  std::string update_feed;  // the release feed (empty: the built-in one), for the checker and the setup
  InstallHooks hooks;

  int install_phase = kPhaseRelease;
  // The game folder's claim: every job of the install (the files job, the setup's jobs, the
  // registration) runs under it. Destroyed last, once nothing works in the folder.
  std::shared_ptr<FolderClaim> claim;
  std::unique_ptr<update::Updater> updater;  // the release check of a fresh download
  task_runner::Runner files_runner;
  task_runner::Status files_job;
  std::string install_error;
  folders::Folders folders;  // the game folder's layout, from the files job's end on
  std::unique_ptr<setup::Setup> setup;
  bool build_started = false;  // "Set up everything" was started and has not been judged
  bool fix_on_tools_page = false;  // the failure's way out is the build tools page, not "Try again"
  bool keep_awake = false;

 private:
  void Fail(std::string error);
  // Takes the game folder's claim unless it is held already; fails the install when another
  // launcher has it.
  bool TakeClaim();
  void Awake(bool on);
  void SetupPhase();

  InstallChoices choices;
};
