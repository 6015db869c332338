// The SDK patch comparison with the host's real git and tar, on an SDK repository made here.
#include <gtest/gtest.h>

#include "environment.h"
#include "file_tree.h"
#include "host_programs.h"
#include "setup.h"
#include "setup_patches.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

std::string U8(const fs::path& path) { return WideToUtf8(path.wstring()); }

const char kChange[] =
    "diff --git a/src/util.h b/src/util.h\n"
    "--- a/src/util.h\n"
    "+++ b/src/util.h\n"
    "@@ -1,3 +1,3 @@\n"
    " one\n"
    "-two\n"
    "+TWO\n"
    " three\n";
const char kAdd[] =
    "diff --git a/src/new.cpp b/src/new.cpp\n"
    "new file mode 100644\n"
    "--- /dev/null\n"
    "+++ b/src/new.cpp\n"
    "@@ -0,0 +1 @@\n"
    "+int added = 1;\n";

// The host's own name for a folder, links resolved (git splits its list of folders at colons).
std::string HostFolder(const fs::path& folder) {
  int code = -1;
  std::string cwd = RunHost({"python3", "-c", "import os; print(os.getcwd())"}, &code, folder);
  while (!cwd.empty() && (cwd.back() == '\n' || cwd.back() == '\r')) cwd.pop_back();
  return cwd;
}

class PatchStateHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HostSideRunning());
    fs::create_directories(sdk / "src");
    WriteFileBytes(sdk / "CMakeLists.txt", "project(sdk)\n");
    WriteFileBytes(sdk / "src" / "util.h", "one\ntwo\nthree\n");
    Git({"init", "-q"});
    Git({"add", "."});
    Git({"commit", "-q", "-m", "sdk"});
    fs::create_directories(patches_dir);
    WriteFileBytes(patches_dir / "1-change.patch", kChange);
    WriteFileBytes(patches_dir / "2-add.patch", kAdd);
  }
  void Git(std::vector<std::string> args) {
    std::vector<std::string> argv = {"git", "-C", U8(sdk), "-c", "user.name=t", "-c", "user.email=t@example.invalid"};
    argv.insert(argv.end(), args.begin(), args.end());
    int code = -1;
    const std::string output = RunHost(argv, &code);
    ASSERT_EQ(code, 0) << output;
  }
  void ApplyToSdk(const std::vector<std::string>& names) {
    std::vector<std::string> args = {"apply"};
    for (const std::string& name : names) args.push_back(U8(patches_dir / name));
    Git(args);
  }
  std::vector<fs::path> Patches(const std::vector<std::string>& names) {
    std::vector<fs::path> list;
    for (const std::string& name : names) list.push_back(patches_dir / name);
    return list;
  }
  int State(const std::vector<std::string>& names = {"1-change.patch", "2-add.patch"}) {
    ScopedEnv path("PATH", U8(BridgeBin()));
    const int state = setup::PatchState(sdk, Patches(names), scratch);
    EXPECT_FALSE(fs::exists(scratch)) << "the scratch folder stays behind";
    return state;
  }

  TempDir dir;
  fs::path sdk = dir / L"sdk ü";
  fs::path patches_dir = dir / "patches";
  fs::path scratch = dir / "scratch";
  // The test's folder lies in the project's own work tree, where a user's temporary folder
  // doesn't: git apply, run inside a work tree, takes the patch's paths from that tree's top
  // and skips what lies elsewhere. git looks for no work tree above the test's folder.
  ScopedEnv ceiling{"GIT_CEILING_DIRECTORIES", HostFolder(dir.path())};
};

TEST_F(PatchStateHost, NoneAllAndSomeApplied) {
  EXPECT_EQ(State(), setup::kPatchesNone);
  ApplyToSdk({"1-change.patch"});
  EXPECT_EQ(State(), setup::kPatchesMixed);
  ApplyToSdk({"2-add.patch"});
  EXPECT_EQ(State(), setup::kPatchesAll);
}

TEST_F(PatchStateHost, OnlyTheNewFileApplied) {
  ApplyToSdk({"2-add.patch"});
  EXPECT_EQ(State(), setup::kPatchesMixed);
}

TEST_F(PatchStateHost, ChangedFileDeleted) {
  fs::remove(sdk / "src" / "util.h");
  EXPECT_EQ(State(), setup::kPatchesMixed);
  ApplyToSdk({"2-add.patch"});
  EXPECT_EQ(State(), setup::kPatchesMixed);
}

TEST_F(PatchStateHost, PatchNoLongerApplies) {
  // HEAD moved on under the patch; the SDK's files are HEAD's.
  WriteFileBytes(sdk / "src" / "util.h", "one\nzwei\nthree\n");
  Git({"commit", "-q", "-a", "-m", "moved"});
  EXPECT_EQ(State(), setup::kPatchesMixed);
}

TEST_F(PatchStateHost, AddOnlySetNeedsNoArchive) {
  EXPECT_EQ(State({"2-add.patch"}), setup::kPatchesNone);
  ApplyToSdk({"2-add.patch"});
  EXPECT_EQ(State({"2-add.patch"}), setup::kPatchesAll);
  WriteFileBytes(sdk / "src" / "new.cpp", "int added = 2;\n");
  EXPECT_EQ(State({"2-add.patch"}), setup::kPatchesMixed);
}

TEST_F(PatchStateHost, NotARepository) {
  std::error_code ec;
  ASSERT_TRUE(file_tree::RemoveAll(sdk / ".git", ec)) << ec.message();
  EXPECT_EQ(State(), setup::kPatchesMixed);
}

}  // namespace
