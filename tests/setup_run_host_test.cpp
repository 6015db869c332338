// "Set up everything" from a fresh installed layout to a built, installed game, with the
// host's real git, cmake, ninja and Python: a small SDK repository, a game source whose
// CMake projects only copy files, and stand-in scripts of the port's tools.
#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "environment.h"
#include "host_programs.h"
#include "setup.h"
#include "setup_test_peer.h"
#include "test_support.h"

namespace fs = std::filesystem;
using setup::StepState;
using namespace testing_support;

namespace {

std::string U8(const fs::path& path) { return WideToUtf8(path.native()); }

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  WriteFileBytes(path, text);
}

void Host(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
  int code = -1;
  const std::string output = RunHost(argv, &code, cwd);
  ASSERT_EQ(code, 0) << argv[0] << " " << argv[1] << ": " << output;
}

constexpr char kPresetsHead[] = R"({"version": 3, "configurePresets": [{"name": ")";

// A fresh install: the launcher, the marker, a source release that names the SDK at its tag
// in a bare repository, and a disc image beside them.
fs::path MakeInstall(const fs::path& temp) {
  const fs::path sdk_work = temp / "sdk-work";
  Write(sdk_work / "CMakeLists.txt",
        "cmake_minimum_required(VERSION 3.20)\n"
        "project(vantrel NONE)\n"
        "file(WRITE ${CMAKE_BINARY_DIR}/vantrel.exe \"recompiler\\n\")\n"
        "install(FILES ${CMAKE_BINARY_DIR}/vantrel.exe bin/vtlruntimerd.dll DESTINATION bin)\n");
  Write(sdk_work / "CMakePresets.json", std::string(kPresetsHead) +
                                            R"(win-amd64", "generator": "Ninja", "binaryDir": "${sourceDir}/out/build/win-amd64"}]})");
  Write(sdk_work / "bin" / "vtlruntimerd.dll", "runtime\n");
  Write(sdk_work / "thirdparty" / "fmt" / "CMakeLists.txt", "# fmt\n");
  Write(sdk_work / "thirdparty" / "sdl3" / "CMakeLists.txt", "# sdl3\n");
  Host({"git", "init", "-q", U8(sdk_work)});
  Host({"git", "-C", U8(sdk_work), "add", "-A"});
  Host({"git", "-C", U8(sdk_work), "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "sdk"});
  Host({"git", "-C", U8(sdk_work), "tag", "v1.0"});
  Host({"git", "clone", "-q", "--bare", U8(sdk_work), U8(temp / "sdk.git")});
  const std::string commit = RunHost({"git", "-C", U8(sdk_work), "rev-parse", "HEAD"}).substr(0, 40);

  const fs::path root = temp / L"Games ü" / "Quorrin";
  const fs::path source = root / "source";
  Write(root / "Tolvarin.exe", "launcher");
  Write(root / "install.txt", "# install\n");
  Write(root / "disc.iso", "an image\n");
  Write(source / "quorrin_manifest.toml", "title = \"Quorrin\"\n");
  Write(source / "RELEASE.toml", "version = \"1.0.0\"\nsdk_url = \"" + U8(temp / "sdk.git") +
                                     "\"\nsdk_tag = \"v1.0\"\nsdk_commit = \"" + commit + "\"\n");
  Write(source / "CMakeLists.txt",
        "cmake_minimum_required(VERSION 3.20)\n"
        "project(quorrin NONE)\n"
        "set(exe ${CMAKE_BINARY_DIR}/quorrin.exe)\n"
        "file(WRITE ${CMAKE_BINARY_DIR}/assets/readme.txt \"assets\\n\")\n"
        "add_custom_command(OUTPUT ${exe} COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/src/main.txt ${exe}\n"
        "  COMMAND ${CMAKE_COMMAND} -E touch ${exe} DEPENDS src/main.txt)\n"
        "add_custom_target(quorrin ALL DEPENDS ${exe})\n");
  Write(source / "CMakePresets.json",
        std::string(kPresetsHead) +
            R"(win-amd64-relwithdebinfo", "generator": "Ninja", "binaryDir": "${sourceDir}/out/build/win-amd64-relwithdebinfo"}],)"
            R"( "buildPresets": [{"name": "win-amd64-relwithdebinfo", "configurePreset": "win-amd64-relwithdebinfo"}]})");
  Write(source / "src" / "main.txt", "the game\n");
  Write(source / "generated" / "default" / "sources.cmake", "# generated\n");
  // The port's tools: a listing and extraction of the "disc", the title reader, no icon.
  Write(source / "tools" / "xiso_extract.py",
        "import os, sys\n"
        "if sys.argv[1] == '--list':\n"
        "    print('[xiso] 2 files')\n"
        "    print('  default.xex')\n"
        "    print('  default.rcf')\n"
        "    sys.exit(0)\n"
        "os.makedirs(sys.argv[2], exist_ok=True)\n"
        "for name in ('default.xex', 'default.rcf'):\n"
        "    open(os.path.join(sys.argv[2], name), 'w').write(open(sys.argv[1]).read())\n"
        "    print('  ' + name)\n");
  Write(source / "tools" / "xex_info.py", "print('Title ID: 4E2A91C3')\n");
  Write(source / "tools" / "make_icon.py", "import sys\nprint('no icon in this disc')\nsys.exit(1)\n");
  return root;
}

class CaptureStdout {
 public:
  explicit CaptureStdout(fs::path file) : path_(std::move(file)) {
    std::fflush(stdout);
    saved_ = _dup(1);
    FILE* f = _wfopen(path_.c_str(), L"wb");
    _dup2(_fileno(f), 1);
    std::fclose(f);
  }
  ~CaptureStdout() { Restore(); }
  std::string Take() {
    Restore();
    std::string text = ReadFileBytes(path_);
    std::erase(text, '\r');
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    _dup2(saved_, 1);
    _close(saved_);
    saved_ = -1;
  }
  fs::path path_;
  int saved_ = -1;
};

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
    ASSERT_TRUE(setup::SetupTestPeer::WaitForSurvey(s, 110000));
    const setup::SetupStatus status = s.CurrentStatus();
    EXPECT_EQ(status.source_state, StepState::Done) << status.source_note;
    EXPECT_EQ(status.disc_state, StepState::Done) << status.disc_note;
    EXPECT_EQ(status.sdk_state, StepState::Done) << status.sdk_note;
    EXPECT_EQ(status.game_state, StepState::Done) << status.game_note;
  }

  TempDir temp;
  fs::path root;
  folders::Folders layout;
  ScopedEnv path{"PATH", U8(BridgeBin())};
};

TEST_F(SetUpEverythingHost, HeadlessAllBuildsAFreshInstallInTwoJobs) {
  setup::Setup s(layout, HttpBase() + "/no-feed/release.toml", root / "Tolvarin.exe", false, Seams());
  CaptureStdout out(temp / "out.txt");
  const int result = s.RunStep("all", {});  // the disc image found beside the game is used
  std::string text = out.Take();
  ASSERT_EQ(result, 0) << text;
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

TEST_F(SetUpEverythingHost, WindowReachesTheSameStateWithTheSameJobs) {
  setup::Setup s(layout, HttpBase() + "/no-feed/release.toml", root / "Tolvarin.exe", false, Seams());
  ASSERT_TRUE(setup::SetupTestPeer::WaitForSurvey(s, 110000));
  std::string message;
  ASSERT_TRUE(s.StartAll({}, message)) << message;
  int jobs = 0;
  uint64_t last_job = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(110);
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
  ASSERT_FALSE(s.continue_setup.load()) << "still going";
  EXPECT_EQ(s.planning_error, "");
  EXPECT_NE(s.JobView().state, task_runner::State::Failed) << s.JobView().error;
  EXPECT_EQ(jobs, 2);
  EXPECT_EQ(SetupLogs(root), 2u);
  ExpectBuilt(s);
}

}  // namespace
