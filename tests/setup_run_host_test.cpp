// "Set up everything" from a fresh installed layout to a built, installed game, with the
// host's real git, cmake, ninja and Python: a small SDK repository, a game source whose
// CMake projects only copy files, and stand-in scripts of the port's tools.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <cstdio>
#include <thread>

#include "environment.h"
#include "file_tree.h"
#include "host_programs.h"
#include "install.h"
#include "update.h"
#include "setup.h"
#include "setup_test_peer.h"
#include "test_support.h"

namespace fs = std::filesystem;
using setup::StepState;
using namespace testing_support;

namespace {

std::string U8(const fs::path& path) { return WideToUtf8(path.native()); }

// A fresh install: the launcher, the marker, a source release that names the SDK at its tag
// in a bare repository, and a disc image beside them.
fs::path MakeInstall(const fs::path& temp) {
  const fs::path root = temp / L"Games \u00fc" / "Quorrin";
  PutFile(root / "Tolvarin.exe", "launcher");
  WriteInstallMarker(root);
  PutFile(root / "disc.iso", "an image\n");
  MakeSourceRelease(temp, root / "source");
  return root;
}

// Git for Windows' default, as the user's own setting: every checkout, reset and apply converts
// line ends to CR LF unless the command says otherwise.
struct UsersGitConvertsLineEnds {
  ScopedEnv count{"GIT_CONFIG_COUNT", "1"};
  ScopedEnv key{"GIT_CONFIG_KEY_0", "core.autocrlf"};
  ScopedEnv value{"GIT_CONFIG_VALUE_0", "true"};
};

// A patch of the SDK that adds one line to its fmt library's CMakeLists.txt.
std::string FmtPatch(const std::string& added_line) {
  return "diff --git a/thirdparty/fmt/CMakeLists.txt b/thirdparty/fmt/CMakeLists.txt\n"
         "--- a/thirdparty/fmt/CMakeLists.txt\n+++ b/thirdparty/fmt/CMakeLists.txt\n"
         "@@ -1 +1,2 @@\n # fmt\n+" +
         added_line + "\n";
}

size_t SetupLogs(const fs::path& root) {
  size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(root / "user" / "logs", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    n += it->path().filename().string().rfind("setup-", 0) == 0;
  }
  return n;
}

class SetUpEverythingHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HostSideRunning()) GTEST_SKIP() << "needs the host side of scripts/test";
    root = MakeInstall(temp.path());
    ASSERT_TRUE(folders::Detect(root, layout));
    ASSERT_TRUE(layout.installed);
  }

  // The build tools count as there; everything else is surveyed for real.
  static setup::SurveySeams Seams() {
    setup::SurveySeams seams;
    seams.detect_tools = [](setup::SetupStatus& status) { status.system = "Windows"; };
    return seams;
  }

  static void ExpectBuilt(setup::Setup& s) {
    s.Refresh();
    ASSERT_TRUE(setup::SetupTestPeer::WaitForSurvey(s));
    const setup::SetupStatus status = s.CurrentStatus();
    EXPECT_EQ(status.source_state, StepState::Done) << status.source_note;
    EXPECT_EQ(status.disc_state, StepState::Done) << status.disc_note;
    EXPECT_EQ(status.sdk_state, StepState::Done) << status.sdk_note;
    EXPECT_EQ(status.game_state, StepState::Done) << status.game_note;
  }

  // Runs the headless "all" step once; text gets what it printed.
  int RunAll(setup::Setup& s, std::string& text) {
    CaptureStdout out(temp / "out.txt");
    const int result = s.RunStep("all", {});  // the disc image found beside the game is used
    text = out.Take();
    return result;
  }

  TempDir temp;
  fs::path root;
  folders::Folders layout;
  ScopedEnv path{"PATH", U8(BridgeBin())};
};

TEST_F(SetUpEverythingHost, HeadlessAllBuildsAFreshInstallInTwoJobs) {
  setup::Setup s(layout, HttpBase() + "/no-feed/release.toml", root / "Tolvarin.exe", false, Seams());
  std::string text;
  ASSERT_EQ(RunAll(s, text), 0) << text;
  EXPECT_EQ(SetupLogs(root), 2u);
  EXPECT_NE(text.find("== Extracting the disc into game/"), std::string::npos) << text;
  EXPECT_NE(text.find("== Copying the game into program/"), std::string::npos) << text;
  const std::string last = "== everything is set up\n";
  ASSERT_GE(text.size(), last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
  EXPECT_EQ(ReadFileBytes(root / "program" / "Quorrin.exe"), "the game\n");
  ExpectBuilt(s);

  // Run again: nothing to do, no job.
  CaptureStdout again(temp / "again.txt");
  EXPECT_EQ(s.RunStep("all", {}), 0);
  text = again.Take();
  EXPECT_NE(text.find("== everything is set up"), std::string::npos) << text;
  EXPECT_EQ(text.find("== Done."), std::string::npos) << text;
  EXPECT_EQ(SetupLogs(root), 2u);
}

TEST_F(SetUpEverythingHost, TheUsersLineEndSettingDoesNotUndoThePatchedSdk) {
  const UsersGitConvertsLineEnds users_setting;
  PutFile(root / "source" / "patches" / "vantrel-sdk" / "0001-fmt.patch", FmtPatch("# patched for the port"));
  setup::Setup s(layout, HttpBase() + "/no-feed/release.toml", root / "Tolvarin.exe", false, Seams());
  std::string text;
  ASSERT_EQ(RunAll(s, text), 0) << text;
  EXPECT_EQ(text.find("is still not done"), std::string::npos) << text;
  const fs::path sdk = root / "source" / "thirdparty" / "vantrel-sdk";
  EXPECT_EQ(ReadFileBytes(sdk / "thirdparty" / "fmt" / "CMakeLists.txt"), "# fmt\n# patched for the port\n");
  ExpectBuilt(s);
}

// An update changed the SDK's patches: the SDK job undoes the old ones (a file they changed, a
// folder they added) and applies the new ones, while the user's git converts line ends; the
// survey after that one job finds every new patch applied and nothing left to reset.
TEST_F(SetUpEverythingHost, ChangedPatchesAreUndoneAndAppliedAfreshUnderTheUsersLineEndSetting) {
  const UsersGitConvertsLineEnds users_setting;
  const fs::path patches = root / "source" / "patches" / "vantrel-sdk";
  const fs::path sdk = root / "source" / "thirdparty" / "vantrel-sdk";
  PutFile(patches / "0001-fmt.patch", FmtPatch("# patched for the port"));
  PutFile(patches / "0002-old.patch",
          "diff --git a/thirdparty/sdl3/CMakeLists.txt b/thirdparty/sdl3/CMakeLists.txt\n"
          "--- a/thirdparty/sdl3/CMakeLists.txt\n+++ b/thirdparty/sdl3/CMakeLists.txt\n"
          "@@ -1 +1,2 @@\n # sdl3\n+# an old fix\n"
          "diff --git a/thirdparty/extra/extra.cmake b/thirdparty/extra/extra.cmake\nnew file mode 100644\n"
          "--- /dev/null\n+++ b/thirdparty/extra/extra.cmake\n@@ -0,0 +1 @@\n+# added by an old fix\n");
  setup::Setup s(layout, HttpBase() + "/no-feed/release.toml", root / "Tolvarin.exe", false, Seams());
  std::string text;
  ASSERT_EQ(RunAll(s, text), 0) << text;
  ASSERT_EQ(ReadFileBytes(sdk / "thirdparty" / "sdl3" / "CMakeLists.txt"), "# sdl3\n# an old fix\n");
  ASSERT_TRUE(fs::exists(sdk / "thirdparty" / "extra" / "extra.cmake"));

  // The update: the fmt patch changes the file another way, the old one is gone.
  ASSERT_TRUE(setup::SetupTestPeer::WaitForSurvey(s));
  PutFile(patches / "0001-fmt.patch", FmtPatch("# patched again"));
  fs::remove(patches / "0002-old.patch");
  s.Refresh();
  ASSERT_TRUE(setup::SetupTestPeer::WaitForSurvey(s));
  setup::SetupStatus status = s.CurrentStatus();
  ASSERT_TRUE(status.reset_patches) << status.sdk_note;
  EXPECT_EQ(status.sdk_state, StepState::OutOfDate);

  CaptureStdout out(temp / "sdk.txt");
  const int result = s.RunStep("sdk", {});
  text = out.Take();
  ASSERT_EQ(result, 0) << text;
  EXPECT_NE(text.find("== Undoing the old patches"), std::string::npos) << text;
  EXPECT_NE(text.find("== Removing files the old patches added"), std::string::npos) << text;
  // HEAD's files as the clone wrote them (LF), the new patch on top, the old one's folder gone.
  EXPECT_EQ(ReadFileBytes(sdk / "thirdparty" / "sdl3" / "CMakeLists.txt"), "# sdl3\n");
  EXPECT_EQ(ReadFileBytes(sdk / "thirdparty" / "fmt" / "CMakeLists.txt"), "# fmt\n# patched again\n");
  EXPECT_FALSE(fs::exists(sdk / "thirdparty" / "extra"));

  s.Refresh();
  ASSERT_TRUE(setup::SetupTestPeer::WaitForSurvey(s));
  status = s.CurrentStatus();
  EXPECT_FALSE(status.reset_patches);
  EXPECT_EQ(status.patch_count, 1);
  EXPECT_EQ(status.patches_applied, 1);
  EXPECT_EQ(status.sdk_state, StepState::Done) << status.sdk_note;
}

// The user's own git hooks (a global core.hooksPath, or hooks git's template copies in) don't run
// in the SDK's repositories: a failing one would fail the download on every try.
TEST_F(SetUpEverythingHost, TheUsersGitHooksDoNotRunInTheSdk) {
  const fs::path hook = temp / "hooks" / "post-checkout";
  PutFile(hook, "#!/bin/sh\necho the user's hook ran >&2\nexit 1\n");
  int code = -1;
  RunHost({"python3", "-c", "import os, sys; os.chmod(sys.argv[1], 0o755)", HostPath(hook)}, &code);
  ASSERT_EQ(code, 0);
  ScopedEnv count{"GIT_CONFIG_COUNT", "1"};
  ScopedEnv key{"GIT_CONFIG_KEY_0", "core.hooksPath"};
  ScopedEnv value{"GIT_CONFIG_VALUE_0", HostPath(hook.parent_path())};
  setup::Setup s(layout, HttpBase() + "/no-feed/release.toml", root / "Tolvarin.exe", false, Seams());
  std::string text;
  ASSERT_EQ(RunAll(s, text), 0) << text;
  EXPECT_EQ(text.find("the user's hook ran"), std::string::npos) << text;
  ExpectBuilt(s);
}

TEST_F(SetUpEverythingHost, WindowReachesTheSameStateWithTheSameJobs) {
  setup::Setup s(layout, HttpBase() + "/no-feed/release.toml", root / "Tolvarin.exe", false, Seams());
  ASSERT_TRUE(setup::SetupTestPeer::WaitForSurvey(s));
  std::string message;
  ASSERT_TRUE(s.StartAll({}, message)) << message;
  int jobs = 0;
  uint64_t last_job = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
  while (std::chrono::steady_clock::now() < end) {
    s.ContinueSetup(false);
    const task_runner::Status& view = s.JobView();
    if (view.job != last_job && view.state != task_runner::State::Idle) {
      last_job = view.job;
      ++jobs;
    }
    if (!s.continue_setup.load() && !s.Busy() && !s.checking.load()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(s.continue_setup.load()) << "still going after " << kHangMs / 1000 << " s: it hangs";
  EXPECT_EQ(s.planning_error, "");
  EXPECT_NE(s.JobView().state, task_runner::State::Failed) << s.JobView().error;
  EXPECT_EQ(jobs, 2);
  EXPECT_EQ(SetupLogs(root), 2u);
  ExpectBuilt(s);
}

// ---- Folders the launcher may not work in ----

// A folder laid out like an install by hand (the port's release in source, Tolvarin.exe beside
// an empty program folder) with neither the launcher's marker nor a built game, holding the
// user's own clone of the SDK with a commit and a change of theirs. Every road to a job, from the
// window's build action to each headless step and the update, is refused with the reason before
// anything runs, and the folder stays byte for byte as it was.
TEST(SetupRoadsHost, AFolderTheLauncherDidNotMakeIsLeftAsItIs) {
  if (!HostSideRunning()) GTEST_SKIP() << "needs the host side of scripts/test";
  const TempDir temp;
  const ScopedEnv path{"PATH", U8(BridgeBin()) + ";" + GetEnvUtf8("PATH")};
  const fs::path root = temp / "Quorrin";
  MakeSourceRelease(temp.path(), root / "source");
  PutFile(root / "Tolvarin.exe", "launcher");
  fs::create_directories(root / "program");
  PutFile(root / "disc.iso", "an image\n");
  const fs::path sdk = root / "source" / "thirdparty" / "vantrel-sdk";
  int code = -1;
  RunHost({"git", "clone", "-q", U8(temp / "sdk.git"), U8(sdk)}, &code);
  ASSERT_EQ(code, 0);
  PutFile(sdk / "mine.txt", "my work\n");
  RunHost({"git", "-C", U8(sdk), "add", "mine.txt"}, &code);
  RunHost({"git", "-C", U8(sdk), "-c", "user.name=me", "-c", "user.email=me@example.invalid", "commit", "-q", "-m",
           "mine"},
          &code);
  ASSERT_EQ(code, 0);
  PutFile(sdk / "notes.txt", "not committed\n");
  folders::Folders layout;
  ASSERT_TRUE(folders::Detect(root, layout));
  ASSERT_TRUE(layout.installed);
  const auto before = TreeContents(root);
  const std::string refusal = U8(root) +
                              " wasn't set up by Tolvarin (it holds neither the install.txt that Tolvarin writes nor "
                              "a built game), so Tolvarin changes nothing in it. To play, install the game with "
                              "Tolvarin into a new folder.";

  setup::SurveySeams seams;
  seams.detect_tools = [](setup::SetupStatus& status) { status.system = "Windows"; };
  setup::Setup s(layout, HttpBase() + "/no-feed/release.toml", root / "Tolvarin.exe", false, seams);
  ASSERT_TRUE(setup::SetupTestPeer::WaitForSurvey(s));
  ASSERT_NE(s.CurrentStatus().source_state, StepState::Done);
  std::string message;
  EXPECT_FALSE(s.StartAll(root / "disc.iso", message));
  EXPECT_EQ(message, refusal);
  EXPECT_EQ(s.planning_error, refusal);
  update::Release release;
  release.version = "9.9.9";
  EXPECT_FALSE(s.StartUpdate(release, message));
  EXPECT_EQ(message, refusal);
  for (const char* step : {"all", "source", "disc", "sdk", "game"}) {
    SCOPED_TRACE(step);
    CaptureStdout out(temp / "out.txt");
    EXPECT_EQ(s.RunStep(step, root / "disc.iso"), 1);
    EXPECT_EQ(out.Take(), "refused: " + refusal + "\n");
  }
  EXPECT_EQ(TreeChanges(before, root), std::vector<std::string>{});
  EXPECT_EQ(RunHost({"git", "-C", U8(sdk), "log", "-1", "--format=%s"}, &code), "mine\n");
}

// A survey that finds the build tools and nothing else done: every road plans every step.
setup::SurveySeams ToolsOnlySurvey() {
  setup::SurveySeams seams;
  seams.survey = [](const std::atomic<bool>&) {
    setup::SetupStatus status;
    status.valid = true;
    status.tools_state = StepState::Done;
    return status;
  };
  return seams;
}

// The same roads in an install of the launcher's own whose source, source\thirdparty or SDK
// folder is a link to the user's own folder: nothing runs (the game's build, which has no link
// check of its own, included), the refusal names the link, and what the link points to stays as
// it was.
TEST(SetupRoadsHost, NoJobStartsThroughALinkOnTheWayToTheSdk) {
  if (!HostSideRunning()) GTEST_SKIP() << "needs the host side of scripts/test";
  const TempDir temp;
  const ScopedEnv path{"PATH", U8(BridgeBin()) + ";" + GetEnvUtf8("PATH")};
  const fs::path root = MakeInstall(temp.path());
  const fs::path users = temp / "dev" / "thirdparty";
  int code = -1;
  RunHost({"git", "clone", "-q", U8(temp / "sdk.git"), U8(users / "vantrel-sdk")}, &code);
  ASSERT_EQ(code, 0);
  PutFile(users / "vantrel-sdk" / ".git" / "index.lock", "");
  folders::Folders layout;
  ASSERT_TRUE(folders::Detect(root, layout));
  const fs::path source = root / "source", thirdparty = source / "thirdparty", sdk = thirdparty / "vantrel-sdk";
  // The user's copy of the port's source, for a link at source itself: the release's files moved
  // out of the install, beside the user's SDK clone.
  const fs::path users_source = temp / "dev" / "source";
  struct Case {
    fs::path link, target;
    fs::path refused;  // the folder the refusal names the link on the way to
  };
  for (const Case& c : {Case{source, users_source, source}, Case{thirdparty, users, sdk},
                        Case{sdk, users / "vantrel-sdk", sdk}}) {
    SCOPED_TRACE(U8(c.link));
    if (c.link == source) fs::rename(source, users_source);
    fs::create_directories(c.link.parent_path());
    ASSERT_TRUE(MakeHostLink(c.link, c.target));
    const auto before = TreeContents(temp / "dev");
    const std::string refusal = LinkRefusalText(c.link, c.refused);
    const setup::SurveySeams seams = ToolsOnlySurvey();
    setup::Setup s(layout, HttpBase() + "/no-feed/release.toml", root / "Tolvarin.exe", false, seams);
    ASSERT_TRUE(setup::SetupTestPeer::WaitForSurvey(s));
    std::string message;
    EXPECT_FALSE(s.StartAll(root / "disc.iso", message));
    EXPECT_EQ(message, refusal);
    for (const char* step : {"all", "source", "sdk", "game"}) {
      SCOPED_TRACE(step);
      CaptureStdout out(temp / "out.txt");
      EXPECT_EQ(s.RunStep(step, root / "disc.iso"), 1);
      EXPECT_EQ(out.Take(), "refused: " + refusal + "\n");
    }
    EXPECT_EQ(TreeChanges(before, temp / "dev"), std::vector<std::string>{});
    RemoveHostLinks(root);
    if (c.link == source) fs::rename(users_source, source);
  }

  // The disc's files kept elsewhere: the extraction doesn't write through the link.
  const fs::path game = root / "game", elsewhere = temp / "disc files";
  PutFile(elsewhere / "default.xex", "an older extraction\n");
  ASSERT_TRUE(MakeHostLink(game, elsewhere));
  {
    setup::SurveySeams seams;
    seams.detect_tools = [](setup::SetupStatus& status) { status.system = "Windows"; };
    setup::Setup s(layout, HttpBase() + "/no-feed/release.toml", root / "Tolvarin.exe", false, seams);
    ASSERT_TRUE(setup::SetupTestPeer::WaitForSurvey(s));
    CaptureStdout out(temp / "out.txt");
    EXPECT_EQ(s.RunStep("disc", root / "disc.iso"), 1);
    EXPECT_EQ(out.Take(), "refused: " + LinkRefusalText(game, game) + "\n");
  }
  EXPECT_EQ(TreeContents(elsewhere), (std::map<std::string, std::string>{{"default.xex", "an older extraction\n"}}));
  EXPECT_FALSE(fs::exists(root / "game.unchecked"));
  RemoveHostLinks(root);
}

// A game folder that is itself a link (the game kept on another drive, reached as
// <temp>\Games\Quorrin): the link rule looks only at the way below the game folder, so the
// folder's jobs run, in an install and in a developer's checkout (whose source is the game
// folder itself).
TEST(SetupRoadsHost, AGameFolderThatIsItselfALinkRunsItsJobs) {
  if (!HostSideRunning()) GTEST_SKIP() << "needs the host side of scripts/test";
  for (const bool developer : {false, true}) {
    SCOPED_TRACE(developer ? "a developer's checkout" : "an install");
    const TempDir temp;
    const fs::path real = temp / "elsewhere" / "Quorrin";
    if (developer) {
      PutFile(real / "quorrin_manifest.toml", "title = \"Quorrin\"\n");
    } else {
      PutFile(real / "Tolvarin.exe", "launcher");
      WriteInstallMarker(real);
      PutFile(real / "source" / "quorrin_manifest.toml", "title = \"Quorrin\"\n");
      PutFile(real / "source" / "RELEASE.toml", "version = \"1.0.0\"\n");
    }
    const fs::path root = temp / "Games" / "Quorrin";
    fs::create_directories(root.parent_path());
    ASSERT_TRUE(MakeHostLink(root, real));
    EXPECT_TRUE(file_tree::IsLink(root));
    folders::Folders layout;
    ASSERT_TRUE(folders::Detect(root, layout));
    EXPECT_EQ(layout.installed, !developer);
    const setup::SurveySeams seams = ToolsOnlySurvey();
    {
      setup::Setup s(layout, HttpBase() + "/no-feed/release.toml", root / "Tolvarin.exe", false, seams);
      ASSERT_TRUE(setup::SetupTestPeer::WaitForSurvey(s));
      std::atomic<int> built{0};
      setup::SetupTestPeer::Seams(s).game = [&built] {
        task_runner::Command build;
        build.label = "Building the game";
        build.step = [&built](std::string*) {
          ++built;
          return true;
        };
        return std::vector<task_runner::Command>{build};
      };
      CaptureStdout out(temp / "out.txt");
      const int result = s.RunStep("game", {});
      const std::string text = out.Take();
      EXPECT_EQ(result, 0) << text;
      EXPECT_EQ(built.load(), 1) << text;
    }
    RemoveHostLinks(temp.path());
  }
}

// ---- The self-update ----

// An install at version 1.0.0 and a feed that offers `version`, served by the local server.
class SelfUpdateHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HostSideRunning()) GTEST_SKIP() << "needs the host side of scripts/test";
    root = temp.path() / L"Jogos ü";
    PutFile(root / "Tolvarin.exe", "launcher");
    WriteInstallMarker(root);
    PutFile(root / "source" / "quorrin_manifest.toml", "title = \"Quorrin\"\n");
    PutFile(root / "source" / "RELEASE.toml", "version = \"1.0.0\"\n");
    ASSERT_TRUE(folders::Detect(root, layout));
  }

  void Serve(const std::string& version) {
    TempDir pack;
    PutFile(pack / "Tolvarin-new" / "source" / "quorrin_manifest.toml", "title = \"Quorrin\"\n");
    PutFile(pack / "Tolvarin-new" / "source" / "RELEASE.toml", "version = \"" + version + "\"\n");
    ServeRelease(served, pack.path(), version, "new.tar.gz");
  }

  // The setup of the install, its build environment one whose proxy answers nothing: curl
  // run in it could not download.
  std::unique_ptr<setup::Setup> MakeSetup() {
    setup::SurveySeams seams;
    seams.detect_tools = [](setup::SetupStatus& status) {
      status.env = std::make_shared<const std::map<std::string, std::string>>(
          std::map<std::string, std::string>{{"PATH", "C:\\nowhere"}, {"http_proxy", "http://127.0.0.1:9"}});
    };
    auto s = std::make_unique<setup::Setup>(layout, served.Url("release.toml"), root / "Tolvarin.exe", false, seams);
    EXPECT_TRUE(setup::SetupTestPeer::WaitForSurvey(*s));
    EXPECT_TRUE(WaitUntil([&s] { return !s->updater->checking.load(); })) << "the release check hangs";
    return s;
  }

  ScopedEnv path{"PATH", U8(BridgeBin()) + ";" + GetEnvUtf8("PATH")};
  ServedDir served;
  TempDir temp;
  fs::path root;
  folders::Folders layout;
};

TEST_F(SelfUpdateHost, HeadlessUpdateWithNothingNewerAndWithANewerRelease) {
  Serve("1.0.0");
  {
    auto s = MakeSetup();
    CaptureStdout out(temp / "same.txt");
    EXPECT_EQ(s->RunStep("update", {}), 0);
    EXPECT_EQ(out.Take(), "installed 1.0.0, newest 1.0.0 (nothing to do)\n");
  }
  Serve("2.0.0");
  auto s = MakeSetup();
  CaptureStdout out(temp / "newer.txt");
  const int result = s->RunStep("update", {});
  const std::string text = out.Take();
  EXPECT_EQ(result, 0) << text;
  EXPECT_EQ(text.rfind("installed 1.0.0, newest 2.0.0 (newer: updating)\n== Preparing\n", 0), 0u) << text;
  EXPECT_NE(text.find("Done: the new version is in place."), std::string::npos) << text;
  EXPECT_EQ(update::InstalledVersion(layout), "2.0.0");
  // Logged like every headless step.
  EXPECT_EQ(SetupLogs(root), 1u);
}

TEST_F(SelfUpdateHost, StartUpdateMarksTheRestartBeforeTheJobIsSeenDone) {
  Serve("2.0.0");
  auto s = MakeSetup();
  update::Release release;
  bool newer = false;
  std::string error;
  ASSERT_TRUE(s->updater->Result(release, newer, error)) << error;
  ASSERT_TRUE(newer);
  std::string message;
  ASSERT_TRUE(s->StartUpdate(release, message)) << message;
  EXPECT_FALSE(s->StartUpdate(release, message));
  EXPECT_EQ(message, "Still busy: wait a moment.");
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
  while (std::chrono::steady_clock::now() < end) {
    const task_runner::Status& view = s->JobView();
    if (view.state == task_runner::State::Done) {
      EXPECT_TRUE(s->restart_needed.load());
      break;
    }
    ASSERT_NE(view.state, task_runner::State::Failed) << view.error;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(s->JobView().state, task_runner::State::Done) << "not done after " << kHangMs / 1000 << " s: it hangs";
  EXPECT_EQ(s->JobView().title, "Update to 2.0.0");
  EXPECT_EQ(s->JobView().log.filename().string().rfind("update-", 0), 0u);
  EXPECT_FALSE(s->continue_setup.load());
  EXPECT_EQ(update::InstalledVersion(layout), "2.0.0");
}

}  // namespace
