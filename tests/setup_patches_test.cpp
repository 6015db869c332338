// The release info, the SDK patch list, its fingerprint and the patch comparison's command
// lines (git and tar played by stand-ins; the real programs are in setup_patches_host_test).
#include <gtest/gtest.h>

#include <atomic>

#include "environment.h"
#include "setup.h"
#include "setup_patches.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

std::string U8(const fs::path& path) { return WideToUtf8(path.wstring()); }

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  WriteFileBytes(path, bytes);
}

TEST(ReadReleaseInfo, Table) {
  struct Case {
    const char* text;
    setup::ReleaseInfo want;
  } cases[] = {
      {"version = \"1.2\"\nsdk_url = \"https://x/sdk.git\"\nsdk_tag = \"v3\"\nsdk_commit = \"abc\"\n",
       {"1.2", "https://x/sdk.git", "v3", "abc"}},
      // Windows line ends, and no line end at the end.
      {"version = \"1.2\"\r\nsdk_tag = \"v3\"\r\nsdk_commit = \"abc\"", {"1.2", "", "v3", "abc"}},
      // A longer key that begins with a known one counts; the last line wins.
      {"sdk_commit = \"one\"\nsdk_commit_old = \"two\"\nversionx = \"9\"\n", {"9", "", "", "two"}},
      // The key must stand at the very start; one quote gives an empty value.
      {" sdk_tag = \"v3\"\nversion = \"1.2\nsdk_url = x\n", {"", "", "", ""}},
      // The text between the first two quotes, whatever follows.
      {"version = \"1.2\" # \"not this\"\n", {"1.2", "", "", ""}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Write(dir / "RELEASE.toml", c.text);
    const setup::ReleaseInfo got = setup::ReadReleaseInfo(dir.path());
    EXPECT_EQ(got.version, c.want.version) << c.text;
    EXPECT_EQ(got.sdk_url, c.want.sdk_url) << c.text;
    EXPECT_EQ(got.sdk_tag, c.want.sdk_tag) << c.text;
    EXPECT_EQ(got.sdk_commit, c.want.sdk_commit) << c.text;
  }
  TempDir empty;
  EXPECT_EQ(setup::ReadReleaseInfo(empty.path()).version, "");
}

TEST(ListPatches, SortedPatchFilesOnly) {
  TempDir dir;
  EXPECT_TRUE(setup::ListPatches(dir.path()).empty());  // no patches folder
  const fs::path folder = dir / "patches" / "vantrel-sdk";
  fs::create_directories(folder / "sub");
  fs::create_directories(folder / "folder.patch");
  for (const char* name : {"b.patch", "Z.patch", "a.patch", "c.PATCH", "d.patch.orig", "sub/e.patch"})
    Write(folder / name, "x");
  // Capital letters before small ones.
  EXPECT_EQ(setup::ListPatches(dir.path()),
            (std::vector<fs::path>{folder / "Z.patch", folder / "a.patch", folder / "b.patch"}));
}

TEST(PatchFingerprint, NamesAndContents) {
  TempDir dir;
  EXPECT_EQ(setup::PatchFingerprint({}), "14650fb0739d0383");
  Write(dir / "a.patch", "x\n");
  Write(dir / "b.patch", "y\n");
  Write(dir / "c.patch", "y\n");
  const std::string ab = setup::PatchFingerprint({dir / "a.patch", dir / "b.patch"});
  // The name's bytes, then the content's: FNV-1a 64 from the fixed start value.
  EXPECT_EQ(setup::PatchFingerprint({dir / "a.patch"}), "b79e6015bc7e4b00");
  EXPECT_EQ(ab.size(), 16u);
  EXPECT_EQ(setup::PatchFingerprint({dir / "a.patch", dir / "b.patch"}), ab);  // same set, same text
  EXPECT_NE(setup::PatchFingerprint({dir / "b.patch", dir / "a.patch"}), ab);  // order
  EXPECT_NE(setup::PatchFingerprint({dir / "a.patch", dir / "c.patch"}), ab);  // a rename
  Write(dir / "b.patch", "z\n");
  EXPECT_NE(setup::PatchFingerprint({dir / "a.patch", dir / "b.patch"}), ab);  // one byte
  // An unreadable patch adds only its name.
  Write(dir / "empty" / "a.patch", "");
  EXPECT_EQ(setup::PatchFingerprint({dir / "missing" / "a.patch"}), setup::PatchFingerprint({dir / "empty" / "a.patch"}));
}

TEST(ReadFirstLine, WithoutLineEnd) {
  TempDir dir;
  for (const char* text : {"0123456789abcdef\r\n", "0123456789abcdef\n", "0123456789abcdef", "0123456789abcdef\r\nx\n"}) {
    Write(dir / "stamp.txt", text);
    EXPECT_EQ(setup::ReadFirstLine(dir / "stamp.txt"), "0123456789abcdef");
  }
  EXPECT_EQ(setup::ReadFirstLine(dir / "missing.txt"), "");
}

TEST(NeedsSetup, ProgramAndDisc) {
  TempDir dir;
  folders::Folders layout;
  layout.root = dir.path();
  layout.program = dir / "program" / "Quorrin.exe";
  layout.game = dir / "game";
  EXPECT_TRUE(setup::NeedsSetup(layout));
  Write(layout.program, "exe");
  EXPECT_TRUE(setup::NeedsSetup(layout));
  Write(layout.game / "default.xex", "xex");
  EXPECT_FALSE(setup::NeedsSetup(layout));
  fs::remove(layout.program);
  EXPECT_TRUE(setup::NeedsSetup(layout));
}

// A fixture SDK folder with stand-ins for git and tar on PATH.
class PatchStateStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(sdk);
    fs::create_directories(bin);
  }
  void Patch(const std::string& name, const std::string& text) { Write(patches / name, text); }
  std::vector<fs::path> Patches() {
    std::vector<fs::path> list;
    for (const auto& entry : fs::directory_iterator(patches)) list.push_back(entry.path());
    std::sort(list.begin(), list.end());
    return list;
  }
  int Run(const std::string& git_scenario, const std::string& tar_scenario = "* => exit 0\n") {
    MakeStandIn(bin, "git", git_scenario);
    MakeStandIn(bin, "tar", tar_scenario);
    ScopedEnv path("PATH", U8(bin));
    const int state = setup::PatchState(sdk, Patches(), scratch);
    EXPECT_FALSE(fs::exists(scratch)) << "the scratch folder stays behind";
    return state;
  }

  TempDir dir;
  fs::path sdk = dir / "sdk";
  fs::path bin = dir / "bin";
  fs::path patches = dir / "patches";
  fs::path scratch = dir / "scratch";
};

const char kAddsFile[] =
    "diff --git a/src/new.cpp b/src/new.cpp\r\n"
    "new file mode 100644\r\n"
    "--- /dev/null\r\n"
    "+++ b/src/new.cpp\r\n"
    "@@ -0,0 +1 @@\r\n"
    "+int x;\r\n";
const char kChangesTwo[] =
    "--- a/CMakeLists.txt\n"
    "+++ b/CMakeLists.txt\n"
    "@@ -1 +1 @@\n"
    "-a\n"
    "+b\n"
    "--- a/src/new.cpp\n"
    "+++ b/src/new.cpp\n"
    "@@ -1 +1 @@\n"
    "-int x;\n"
    "+int y;\n"
    "--- a/lib/util.h\n"
    "+++ b/lib/util.h\n";

TEST_F(PatchStateStandIn, AddOnlySetAppliesInEmptyFolderWithoutArchive) {
  Patch("1-add.patch", kAddsFile);  // CR LF lines: "--- /dev/null\r" still marks a new file
  // The apply leaves nothing in the empty folder and the SDK lacks the file: none applied.
  EXPECT_EQ(Run("* => exit 0\n"), setup::kPatchesNone);
  const auto calls = StandInCalls(bin, "git");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-c", "core.autocrlf=false", "apply", U8(patches / "1-add.patch")}));
  EXPECT_TRUE(StandInCalls(bin, "tar").empty());

  // The SDK has the new file but the patched copy does not match it: neither.
  Write(sdk / "src" / "new.cpp", "int x;\n");
  EXPECT_EQ(Run("* => exit 0\n"), setup::kPatchesMixed);
  // A patch that doesn't apply: never "none applied".
  fs::remove(sdk / "src" / "new.cpp");
  EXPECT_EQ(Run("apply => exit 1\n"), setup::kPatchesMixed);
}

TEST_F(PatchStateStandIn, ArchivesTheChangedFilesOnce) {
  Patch("1-add.patch", kAddsFile);
  Patch("2-change.patch", kChangesTwo);
  // The stand-in writes no archive: the unpacked copies lack the changed files.
  EXPECT_EQ(Run("* => exit 0\n"), setup::kPatchesMixed);
  const auto git = StandInCalls(bin, "git");
  ASSERT_EQ(git.size(), 2u);
  // src/new.cpp is a new file of the first patch, so only the other two are archived.
  EXPECT_EQ(git[0], (std::vector<std::string>{"-c", "core.autocrlf=false", "archive", "-o", U8(scratch / "head.tar"),
                                              "HEAD", "--", "CMakeLists.txt", "lib/util.h"}));
  EXPECT_EQ(git[1], (std::vector<std::string>{"-c", "core.autocrlf=false", "apply", U8(patches / "1-add.patch"),
                                              U8(patches / "2-change.patch")}));
  EXPECT_EQ(StandInCalls(bin, "tar"),
            (std::vector<std::vector<std::string>>{{"-xf", "../head.tar"}, {"-xf", "../head.tar"}}));
}

TEST_F(PatchStateStandIn, FailedArchiveOrUnpackingStopsTheComparison) {
  Patch("2-change.patch", kChangesTwo);
  EXPECT_EQ(Run("archive => exit 128\n* => exit 0\n"), setup::kPatchesMixed);
  EXPECT_EQ(StandInCalls(bin, "git").size(), 1u);
  EXPECT_TRUE(StandInCalls(bin, "tar").empty());

  fs::remove_all(bin);
  fs::create_directories(bin);
  EXPECT_EQ(Run("* => exit 0\n", "* => exit 2\n"), setup::kPatchesMixed);
  EXPECT_EQ(StandInCalls(bin, "git").size(), 1u);  // no apply
  EXPECT_EQ(StandInCalls(bin, "tar").size(), 1u);
}

TEST_F(PatchStateStandIn, StopRunsNoProgram) {
  Patch("2-change.patch", kChangesTwo);
  MakeStandIn(bin, "git", "* => exit 0\n");
  ScopedEnv path("PATH", U8(bin));
  std::atomic<bool> stop{true};
  EXPECT_EQ(setup::PatchState(sdk, Patches(), scratch, &stop), setup::kPatchesMixed);
  EXPECT_TRUE(StandInCalls(bin, "git").empty());
  EXPECT_FALSE(fs::exists(scratch));
}

TEST(PatchScratchFolder, FreshNameInTemp) {
  const fs::path a = setup::PatchScratchFolder();
  const fs::path b = setup::PatchScratchFolder();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), (fs::temp_directory_path() / "x").parent_path());
  EXPECT_EQ(U8(a.filename()).rfind("quorrin_patch_check_", 0), 0u);
}

}  // namespace
