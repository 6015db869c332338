// The status survey's decisions on fixture game folders, installed and developer copies. git
// and tar are stand-ins; the build tools are a seam, except where their row is the point.
#include <gtest/gtest.h>

#include <chrono>

#include "environment.h"
#include "run_capture.h"
#include "setup.h"
#include "setup_patches.h"
#include "setup_test_peer.h"
#include "test_support.h"

namespace fs = std::filesystem;
using setup::SetupStatus;
using setup::SetupTestPeer;
using setup::StepState;
using namespace testing_support;

namespace {

const char kCommit[] = "0123456789abcdef0123456789abcdef01234567";
// A patch that adds one file; the stand-in git "applies" it by writing its arguments there.
const char kPatch[] = "--- /dev/null\r\n+++ b/added.txt\r\n@@ -0,0 +1 @@\r\n+x\r\n";

// Converts a path to UTF-8 through its wide form. This is the form in which the tests pass paths
// to ScopedEnv, RunCapture and the expected notes.
std::string U8(const fs::path& path) { return WideToUtf8(path.wstring()); }

// Creates the parent folders first, so a fixture can drop a file at any depth. The default content
// "x" is enough wherever only a file's presence or its write time matters.
void Write(const fs::path& path, const std::string& bytes = "x") {
  fs::create_directories(path.parent_path());
  WriteFileBytes(path, bytes);
}

// A game folder with its source tree; every part can be added on demand.
class SurveyFixture {
 public:
  // An installed copy keeps its sources under source/ and its program at program/Quorrin.exe. A
  // developer copy uses its root as the source tree, and its program is the build output itself.
  // RELEASE.toml names kCommit as sdk_commit, so the default rev-parse answer in Survey matches
  // it.
  explicit SurveyFixture(bool installed) {
    layout.root = dir.path();
    layout.source = installed ? dir / "source" : dir.path();
    layout.program = installed ? dir / "program" / "Quorrin.exe" : folders::BuildExe(layout);
    layout.game = dir / "game";
    layout.user = dir / "user";
    layout.has_source = true;
    layout.installed = installed;
    // bin must exist before MakeStandIn writes scripts into it and before PATH is pointed at it.
    fs::create_directories(bin);
    Write(layout.source / "RELEASE.toml", std::string("version = \"1.0\"\r\nsdk_tag = \"v9\"\r\nsdk_commit = \"") +
                                              kCommit + "\"\r\n");
  }
  fs::path Sdk() const { return setup::SdkFolder(layout.source); }
  fs::path SdkBin() const { return setup::SdkInstallFolder(layout.source) / "bin"; }
  // Writes the three tree markers. The cases that delete the sdl3 marker expect the source step to
  // stay NotDone.
  void SdkTree() {
    Write(Sdk() / "CMakeLists.txt");
    Write(Sdk() / "thirdparty" / "fmt" / "CMakeLists.txt");
    Write(Sdk() / "thirdparty" / "sdl3" / "CMakeLists.txt");
  }
  // Writes the two files in the SDK install bin that the cases treat as a built SDK.
  void SdkBuilt() {
    Write(SdkBin() / "vantrel.exe");
    Write(SdkBin() / "vtlruntimerd.dll");
  }
  void AddPatch() { Write(layout.source / "patches" / "vantrel-sdk" / "1-add.patch", kPatch); }
  std::vector<fs::path> Patches() const { return setup::ListPatches(layout.source); }
  // Puts the patch into the SDK the way the stand-in's apply does.
  void ApplyPatchToSdk() {
    // ScopedEnv limits the PATH change to this method, so "git" resolves to the script in bin only
    // while the patches are applied.
    ScopedEnv path("PATH", U8(bin));
    MakeStandIn(bin, "git", "apply => argv-to added.txt\n");
    bool ok = false;
    // core.autocrlf=false is git's switch for turning off line-ending conversion. The git script
    // here writes its arguments to added.txt in the SDK folder, the working directory RunCapture
    // is given.
    std::vector<std::string> argv = {"git", "-c", "core.autocrlf=false", "apply"};
    for (const fs::path& patch : Patches()) argv.push_back(U8(patch));
    RunCapture(argv, ok, Sdk(), 20000);
    ASSERT_TRUE(ok);
  }
  // The survey compares this file's text with Fingerprint(). The cases write either the current
  // fingerprint plus CR LF or some other text.
  void Stamp(const std::string& text) { Write(setup::SdkInstallFolder(layout.source) / "quorrin_patches.txt", text); }
  std::string Fingerprint() const { return setup::PatchFingerprint(Patches()); }

  // Runs one survey; git answers "rev-parse HEAD" with these actions.
  SetupStatus Survey(const std::string& rev_parse = std::string("out ") + kCommit,
                     std::vector<bool> tools_found = {true, true}) {
    std::string scenario = "apply => argv-to added.txt\n";
    scenario += "rev-parse HEAD => " + rev_parse + "\n";
    scenario += "* => exit 0\n";
    MakeStandIn(bin, "git", scenario);
    MakeStandIn(bin, "tar");
    ScopedEnv path("PATH", U8(bin));
    setup::SurveySeams seams;
    seams.detect_tools = [tools_found](SetupStatus& status) {
      status.system = "Windows";
      for (bool found : tools_found) {
        setup::Tool tool;
        tool.name = "tool";
        tool.found = found;
        status.tools.push_back(tool);
      }
    };
    setup::Setup engine(layout, "http://127.0.0.1:9/release.toml", dir / "Tolvarin.exe", false, seams);
    EXPECT_TRUE(SetupTestPeer::WaitForSurvey(engine));
    SetupStatus status = SetupTestPeer::Status(engine);
    EXPECT_TRUE(status.valid);
    return status;
  }
  // Counts only calls with exactly two arguments whose first is rev-parse, as recorded by
  // StandInCalls for this fixture's bin. The cases read it once after a single survey.
  int RevParseCalls() const {
    int calls = 0;
    for (const auto& call : StandInCalls(bin, "git")) calls += call.size() == 2 && call[0] == "rev-parse";
    return calls;
  }

  // dir is declared before layout and bin, and members are initialized in declaration order. So
  // the temporary folder exists when bin's initializer uses it.
  TempDir dir;
  folders::Folders layout;
  fs::path bin = dir / "bin";
};

// Both rows found gives Done; one missing row is enough for NotDone. The missing case still keeps
// both rows and the system name. "exit 0" makes rev-parse print nothing.
TEST(Survey, ToolsStateFollowsEveryRow) {
  SurveyFixture f(false);
  EXPECT_EQ(f.Survey("exit 0", {true, true}).tools_state, StepState::Done);
  const SetupStatus missing = f.Survey("exit 0", {true, false});
  EXPECT_EQ(missing.tools_state, StepState::NotDone);
  EXPECT_EQ(missing.tools.size(), 2u);
  EXPECT_EQ(missing.system, "Windows");
}

// Rules shown here: without the sdl3 marker the source step is NotDone, with a note that differs
// between installed and developer copies. An installed copy asks git once for HEAD and compares it
// with sdk_commit. A different commit, or a failing git ("exit 128"), gives OutOfDate with a note
// naming sdk_tag; with an empty tag, the note names the first 12 characters of sdk_commit instead,
// here 0123456789ab. A developer copy never calls rev-parse. Nothing is built in these cases, so
// the SDK step stays NotDone throughout.
TEST(Survey, SourcePartsAndTheSdkCommit) {
  const std::string kHead = std::string("out ") + kCommit;
  const std::string kHeadCrLf = std::string("outcrlf ") + kCommit;
  struct Case {
    bool installed;
    bool sdl3;  // the last tree marker
    std::string rev_parse;  // git's answer
    std::string tag;  // the release's sdk_tag
    StepState source;
    const char* source_note;
    StepState sdk;
    int rev_parse_calls;
  } cases[] = {
      {true, false, kHead, "v9", StepState::NotDone, "the Vantrel SDK isn't downloaded yet", StepState::NotDone, 0},
      {false, false, kHead, "v9", StepState::NotDone, "the Vantrel SDK submodule isn't downloaded yet",
       StepState::NotDone, 0},
      {true, true, kHead, "v9", StepState::Done, "the Vantrel SDK and its libraries are there", StepState::NotDone, 1},
      {true, true, "out fedcba9876543210fedcba9876543210fedcba98", "v9", StepState::OutOfDate,
       "this version needs another Vantrel SDK (v9): download it again", StepState::NotDone, 1},
      {true, true, "exit 128", "", StepState::OutOfDate,
       "this version needs another Vantrel SDK (0123456789ab): download it again", StepState::NotDone, 1},
      // A git that ends its line with CR LF still names the right commit.
      {true, true, kHeadCrLf, "v9", StepState::Done, "the Vantrel SDK and its libraries are there",
       StepState::NotDone, 1},
      // A developer copy never compares its SDK's commit.
      {false, true, "out fedcba9876543210fedcba9876543210fedcba98", "v9", StepState::Done,
       "the Vantrel SDK and its libraries are there", StepState::NotDone, 0},
  };
  // Each case gets a fresh fixture, and RELEASE.toml is rewritten with LF endings and the case's
  // tag.
  for (const Case& c : cases) {
    SurveyFixture f(c.installed);
    Write(f.layout.source / "RELEASE.toml", "sdk_tag = \"" + c.tag + "\"\nsdk_commit = \"" + kCommit + "\"\n");
    f.SdkTree();
    if (!c.sdl3) fs::remove(f.Sdk() / "thirdparty" / "sdl3" / "CMakeLists.txt");
    const SetupStatus s = f.Survey(c.rev_parse);
    SCOPED_TRACE(c.source_note);
    EXPECT_EQ(s.source_state, c.source);
    EXPECT_EQ(s.source_note, c.source_note);
    EXPECT_EQ(s.sdk_state, c.sdk);
    if (c.source != StepState::Done) {
      EXPECT_EQ(s.sdk_note, "needs the source parts first");
    }
    EXPECT_EQ(f.RevParseCalls(), c.rev_parse_calls);
  }
}

// Rules shown here: an installed copy whose stamp differs from the fingerprint, or whose patches
// are mixed, gets OutOfDate with reset_patches set. A developer copy with a different stamp is
// OutOfDate without a reset. A mixed developer copy gets NeedsAttention. If patches exist but none
// is applied, a built SDK is OutOfDate. The "fp" rows show that a trailing CR LF on the stamp
// still matches.
TEST(Survey, SdkPatchesBuildAndStamp) {
  enum Patches { kNoPatches, kNoneApplied, kAllApplied, kMixed };
  struct Case {
    bool installed;
    Patches patches;
    bool built;
    const char* stamp;  // "fp": the current fingerprint with CR LF; nullptr: no stamp file
    StepState sdk;
    const char* note;
    bool reset;
    int applied;
  } cases[] = {
      {true, kNoPatches, true, nullptr, StepState::Done, "built and installed, 0 patches", false, 0},
      {true, kNoneApplied, false, nullptr, StepState::NotDone, "not patched or built yet", false, 0},
      {true, kAllApplied, false, nullptr, StepState::NotDone, "patched, not built yet", false, 1},
      {true, kAllApplied, true, "fp", StepState::Done, "built and installed, 1 patches", false, 1},
      {false, kAllApplied, true, "fp", StepState::Done, "built and installed, 1 patches", false, 1},
      {true, kAllApplied, true, "", StepState::Done, "built and installed, 1 patches", false, 1},
      {true, kNoneApplied, true, "fp", StepState::OutOfDate, "built without our patches: rebuild it", false, 0},
      {false, kAllApplied, true, "0000000000000000\r\n", StepState::OutOfDate,
       "the patches changed since the SDK was built: rebuild it", false, 1},
      // An installed SDK built with another patch set may hold a dropped patch: reset it.
      {true, kAllApplied, true, "0000000000000000\r\n", StepState::OutOfDate,
       "the patches changed (an update): it will be reset and patched again, then rebuilt", true, 1},
      {true, kNoPatches, true, "0000000000000000\n", StepState::OutOfDate,
       "the patches changed (an update): it will be reset and patched again, then rebuilt", true, 0},
      {true, kMixed, true, "fp", StepState::OutOfDate,
       "the patches changed (an update): it will be reset and patched again, then rebuilt", true, 0},
      {false, kMixed, true, "fp", StepState::NeedsAttention,
       "our 1 SDK patches are neither all applied nor all missing: the SDK folder was changed by hand (or a patch "
       "was updated). Not touched; see docs/01-building.md, step 2 (git -C thirdparty/vantrel-sdk status).",
       false, 0},
  };
  for (const Case& c : cases) {
    SurveyFixture f(c.installed);
    f.SdkTree();
    // kMixed adds the patch but writes added.txt with text other than the git script's apply
    // writes. That leaves the single patch neither counted as applied (patches_applied is 0) nor
    // absent.
    if (c.patches != kNoPatches) f.AddPatch();
    if (c.patches == kAllApplied) f.ApplyPatchToSdk();
    if (c.patches == kMixed) Write(f.Sdk() / "added.txt", "changed by hand");
    if (c.built) f.SdkBuilt();
    // A stamp is written only for rows that name one; nullptr rows leave no stamp file.
    if (c.stamp) f.Stamp(std::string(c.stamp) == "fp" ? f.Fingerprint() + "\r\n" : c.stamp);
    const SetupStatus s = f.Survey();
    SCOPED_TRACE(c.note);
    EXPECT_EQ(s.sdk_state, c.sdk);
    EXPECT_EQ(s.sdk_note, c.note);
    EXPECT_EQ(s.reset_patches, c.reset);
    EXPECT_EQ(s.patch_count, c.patches == kNoPatches ? 0 : 1);
    EXPECT_EQ(s.patches_applied, c.applied);
  }
}

// Only regular files in the root folder ending exactly in ".iso" are listed. Upper.ISO and the
// folder named folder.iso are skipped. The disc step becomes Done once game/default.xex exists,
// and its note names the game folder.
TEST(Survey, DiscImagesAndExtractedDisc) {
  SurveyFixture f(true);
  SetupStatus s = f.Survey();
  EXPECT_EQ(s.disc_state, StepState::NotDone);
  EXPECT_EQ(s.disc_note, "no disc image found yet: pick your .iso");
  // Only regular files whose extension is ".iso" exactly.
  Write(f.dir / "Upper.ISO");
  fs::create_directories(f.dir / "folder.iso");
  Write(f.dir / "quorrin.iso");
  s = f.Survey();
  EXPECT_EQ(s.disc_images, (std::vector<fs::path>{f.dir / "quorrin.iso"}));
  EXPECT_EQ(s.disc_note, "ready to extract quorrin.iso");
  Write(f.layout.game / "default.xex");
  s = f.Survey();
  EXPECT_EQ(s.disc_state, StepState::Done);
  EXPECT_EQ(s.disc_note, "extracted in " + U8(f.layout.game));
}

TEST(Survey, GameBuildAgainstItsInputs) {
  const auto now = fs::file_time_type::clock::now();
  const auto old = now - std::chrono::hours(2);
  const auto mid = now - std::chrono::hours(1);
  struct Case {
    bool installed;
    const char* newer;  // an input made newer than the build (relative to source), or ""
    int program;        // installed game: 0 missing, 1 older than the build, 2 newer
    StepState game;
    const char* note;   // "built" stands for "built: " + the program path
  } cases[] = {
      {false, "", 0, StepState::Done, "built"},
      {false, "src/deep/er/game.cpp", 0, StepState::OutOfDate, "the sources changed since the last build: rebuild it"},
      {false, "quorrin_manifest.toml", 0, StepState::OutOfDate, "the sources changed since the last build: rebuild it"},
      {false, "thirdparty/vantrel-install/bin/extra.dll", 0, StepState::OutOfDate,
       "the sources changed since the last build: rebuild it"},
      {false, "thirdparty/vantrel-install/bin/readme.txt", 0, StepState::Done, "built"},
      {true, "", 2, StepState::Done, "built"},
      {true, "", 1, StepState::OutOfDate, "built, not copied into program/ yet"},
      {true, "", 0, StepState::OutOfDate, "built, not copied into program/ yet"},
      {true, "src/game.cpp", 2, StepState::OutOfDate, "the sources changed since the last build: rebuild it"},
  };
  for (const Case& c : cases) {
    SurveyFixture f(c.installed);
    SCOPED_TRACE(std::string(c.note) + " " + c.newer);
    // Before any input or build exists, the game step is NotDone with "not built yet".
    EXPECT_EQ(f.Survey().game_state, StepState::NotDone);
    EXPECT_EQ(f.Survey().game_note, "not built yet");
    for (const char* input : {"src/game.cpp", "src/deep/er/game.cpp", "quorrin_manifest.toml", "CMakeLists.txt",
                              "thirdparty/vantrel-install/bin/vtlruntimerd.dll"}) {
      Write(f.layout.source / input);
      fs::last_write_time(f.layout.source / input, old);
    }
    Write(folders::BuildExe(f.layout));
    fs::last_write_time(folders::BuildExe(f.layout), mid);
    // Write leaves the file at the current time, later than the build's now-1h.
    if (*c.newer) Write(f.layout.source / c.newer);  // dated now
    if (c.installed && c.program) {
      Write(f.layout.program);
      // program 1 is dated now-2h, before the build, so the note says it is not copied yet.
      // Program 2 is dated now, which counts as copied.
      fs::last_write_time(f.layout.program, c.program == 1 ? old : now);
    }
    const SetupStatus s = f.Survey();
    EXPECT_EQ(s.game_state, c.game);
    EXPECT_EQ(s.game_note, std::string(c.note) == "built" ? "built: " + U8(f.layout.program) : c.note);
  }
}

}  // namespace
