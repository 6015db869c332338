/*
 * Tests for telling game folder layouts apart and building their Folders record. Detect recognises
 * a folder as installed (source/quorrin_manifest.toml), as a developer checkout (the manifest at
 * the root), or as program only (program/Quorrin.exe). It fills in root, source, program, game,
 * user and the flags. Find checks a named folder without climbing, FindUpwards climbs parents to
 * the first layout, and Find with no folder starts from the executable's own folder. The
 * kReportMode initializer turns copies of this test binary into probes: placed in prepared folders
 * and started with TOLVARIN_FOLDERS_REPORT, they write what Find saw to a file and exit.
 */
#include "folders.h"

#include <windows.h>

#include <cwctype>

#include <gtest/gtest.h>

#include "environment.h"
#include "run_capture.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// Started with TOLVARIN_FOLDERS_REPORT set, this program is a copy placed inside a game
// folder: it writes what Find sees from its own folder (root, source, installed) and ends.
const bool kReportMode = [] {
  // Unset or empty means an ordinary test run.
  const std::wstring report = GetEnvW(L"TOLVARIN_FOLDERS_REPORT");
  if (report.empty()) return false;
  // The empty path makes Find start from this copy's own location, which the calling test chose.
  const folders::Folders found = folders::Find({});
  // Writes three lines (root, source, installed state), which FindFromTheLaunchersOwnFolder reads
  // back.
  WriteFileBytes(report, folders::DisplayPath(found.root) + "\n" + folders::DisplayPath(found.source) + "\n" +
                             (found.installed ? "installed" : "not installed") + "\n");
  // Ends the copy before the test framework starts, so no test runs inside it.
  ExitProcess(0);
}();

void Touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  WriteFileBytes(file, "x");
}

// make_preferred turns '/' into '\' and every character is lowercased, so two spellings of one
// Windows path compare equal.
std::wstring Lowered(const fs::path& path) {
  std::wstring text = fs::path(path).make_preferred().native();
  for (auto& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

// The developer layout's program path, relative to the checkout root.
const fs::path kDevExe = fs::path(L"out") / L"build" / L"win-amd64-relwithdebinfo" / L"quorrin.exe";

}  // namespace

struct LayoutCase {
  const char* name;
  std::vector<const wchar_t*> files;    // made as files
  std::vector<const wchar_t*> folders;  // made as folders
  // Whether Detect is expected to return true.
  bool recognised;
  const wchar_t* source;   // relative to the root; "." is the root itself, "" none
  const wchar_t* program;  // relative to the root
  // The expected value of Folders::installed.
  bool installed;
};

// Makes gtest print the case's name instead of its raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class DetectTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DetectTest, RecognisesLayout) {
  const LayoutCase& c = GetParam();
  TempDir dir;
  const fs::path root = dir / L"game folder";
  fs::create_directories(root);
  for (const wchar_t* file : c.files) Touch(root / file);
  for (const wchar_t* folder : c.folders) fs::create_directories(root / folder);

  folders::Folders out;
  // A sentinel that shows whether a failed Detect left the record untouched.
  out.root = L"untouched";
  ASSERT_EQ(folders::Detect(root, out), c.recognised);
  if (!c.recognised) {
    EXPECT_EQ(out.root, L"untouched");
    EXPECT_TRUE(out.program.empty());
    return;
  }
  EXPECT_EQ(out.root, root);
  const std::wstring source = c.source;
  // "" means no source folder, "." means the root itself, and anything else is a path under the
  // root.
  EXPECT_EQ(out.source, source.empty() ? fs::path() : source == L"." ? root : root / source);
  // Windows' file names ignore case, so Quorrin.exe and quorrin.exe are one file there.
  EXPECT_EQ(Lowered(out.program), Lowered(root / c.program));
  // In every recognised layout, game and user sit directly under the root.
  EXPECT_EQ(out.game, root / L"game");
  EXPECT_EQ(out.user, root / L"user");
  EXPECT_EQ(out.has_source, !source.empty());
  EXPECT_EQ(out.installed, c.installed);
}

// The cases cover an installed manifest winning over a root one, a folder named like the manifest
// not counting, program/Quorrin.exe being accepted in either letter case, a folder named like the
// program not counting, and game and user folders alone not being enough.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DetectTest,
    ::testing::Values(
        LayoutCase{"Installed", {L"source/quorrin_manifest.toml"}, {}, true, L"source", L"program/Quorrin.exe", true},
        LayoutCase{"InstalledWinsOverDeveloper",
                   {L"source/quorrin_manifest.toml", L"quorrin_manifest.toml"},
                   {},
                   true,
                   L"source",
                   L"program/Quorrin.exe",
                   true},
        LayoutCase{"Developer", {L"quorrin_manifest.toml"}, {}, true, L".", kDevExe.c_str(), false},
        LayoutCase{"ManifestFolderIsNoInstall",
                   {L"quorrin_manifest.toml"},
                   {L"source/quorrin_manifest.toml"},
                   true,
                   L".",
                   kDevExe.c_str(),
                   false},
        LayoutCase{"ProgramOnlyTitleNamed", {L"program/Quorrin.exe"}, {}, true, L"", L"program/Quorrin.exe", false},
        LayoutCase{"ProgramOnlyBuildOutput", {L"program/quorrin.exe"}, {}, true, L"", L"program/quorrin.exe", false},
        LayoutCase{"ProgramFolderIsNoProgram", {}, {L"program/Quorrin.exe"}, false, L"", L"", false},
        LayoutCase{"Neither", {L"readme.txt", L"program/other.exe"}, {L"game", L"user"}, false, L"", L"", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The installed layout is recognised before program/Quorrin.exe exists; program already names that
// file, and HasProgram stays false until the file is created.
TEST(Folders, InstalledLayoutBeforeTheGameIsBuilt) {
  TempDir dir;
  Touch(dir / L"source/quorrin_manifest.toml");
  fs::create_directories(dir / L"program");
  const folders::Folders found = folders::Find(dir.path());
  ASSERT_TRUE(found.installed);
  EXPECT_EQ(found.program.filename(), L"Quorrin.exe");
  EXPECT_FALSE(folders::HasProgram(found));
  Touch(found.program);
  EXPECT_TRUE(folders::HasProgram(found));
}

TEST(Folders, FindNamedFolderNeverSearchesUpwards) {
  TempDir dir;
  Touch(dir / L"source/quorrin_manifest.toml");
  fs::create_directories(dir / L"user/logs");
  // A folder inside an installed game is not itself a root, and Find does not climb to the game
  // folder.
  const folders::Folders inside = folders::Find(dir / L"user/logs");
  EXPECT_TRUE(inside.root.empty());
  EXPECT_TRUE(inside.program.empty());
  EXPECT_FALSE(inside.installed);

  // A missing folder also gives an empty record.
  const folders::Folders neither = folders::Find(dir / L"does not exist");
  EXPECT_TRUE(neither.root.empty());
}

TEST(Folders, FindMakesNamedFolderAbsoluteAndCanonical) {
  TempDir dir;
  Touch(dir / L"checkout/quorrin_manifest.toml");
  fs::create_directories(dir / L"elsewhere");
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path());
  // The relative name with ".." is resolved against the working folder, which is restored before
  // any check runs.
  const folders::Folders found = folders::Find(L"elsewhere/../checkout");
  fs::current_path(old_cwd);
  ASSERT_TRUE(found.has_source);
  EXPECT_TRUE(found.root.is_absolute());
  EXPECT_TRUE(fs::equivalent(found.root, dir / L"checkout"));
  EXPECT_EQ(found.root.native().find(L".."), std::wstring::npos);
  // For a developer checkout the source folder is the root itself.
  EXPECT_EQ(found.source, found.root);
}

TEST(Folders, FindUpwardsStopsAtTheFirstLayout) {
  TempDir dir;
  // A developer checkout holding an installed game one level below the start.
  Touch(dir / L"quorrin_manifest.toml");
  Touch(dir / L"games/one/source/quorrin_manifest.toml");
  fs::create_directories(dir / L"games/one/program/deep");
  fs::create_directories(dir / L"bin/deeper");

  // Both layouts lie above this start; the nearer one, games/one, is returned.
  folders::Folders found = folders::FindUpwards(dir / L"games/one/program/deep");
  EXPECT_EQ(found.root, dir / L"games/one");
  EXPECT_TRUE(found.installed);

  // From bin/deeper the climb reaches only the checkout manifest at the top.
  found = folders::FindUpwards(dir / L"bin/deeper");
  EXPECT_EQ(found.root, dir.path());
  EXPECT_FALSE(found.installed);
  EXPECT_TRUE(found.has_source);
}

// Long-path ("\\?\") names are Windows paths like any other: the folder is recognised, its
// record names it in the plain form, and the upward search walks them up to the right layout.
TEST(Folders, LongPathFormsAreRecognised) {
  TempDir dir;
  Touch(dir / L"games/one/source/quorrin_manifest.toml");
  fs::create_directories(dir / L"games/one/program/deep");
  // No forward slashes in a long-path name: Windows takes them as part of a file name there.
  const std::wstring long_form = L"\\\\?\\" + (dir.path() / L"games" / L"one").wstring();

  const folders::Folders found = folders::Find(long_form);
  ASSERT_TRUE(found.installed);
  EXPECT_TRUE(fs::equivalent(found.root, dir / L"games/one"));
  EXPECT_NE(found.root.native().rfind(L"\\\\?\\", 0), 0u) << found.root;
  EXPECT_EQ(found.source, found.root / L"source");

  const folders::Folders upwards = folders::FindUpwards(long_form + L"\\program\\deep");
  EXPECT_TRUE(upwards.installed);
  // FindUpwards returns the root still written in the long form it was given.
  EXPECT_EQ(upwards.root.native(), long_form);

  // A missing folder inside an existing one keeps its own name after the existing part.
  EXPECT_TRUE(folders::Find(long_form + L"\\missing\\..\\program").root.empty());
}

// The launcher placed in three kinds of folder, started for real: Find with no folder named
// looks from the launcher's own folder upwards.
TEST(Folders, FindFromTheLaunchersOwnFolder) {
  TempDir dir;
  Touch(dir / L"install/source/quorrin_manifest.toml");
  Touch(dir / L"checkout/quorrin_manifest.toml");
  fs::create_directories(dir / L"checkout/tools/bin");
  fs::create_directories(dir / L"plain/sub");
  // Where the copy is placed, the root it should report, and its expected third line.
  struct Case {
    fs::path exe;
    fs::path root;
    std::string installed;
  } cases[] = {
      {dir / L"install/Tolvarin.exe", dir / L"install", "installed"},
      {dir / L"checkout/tools/bin/Tolvarin.exe", dir / L"checkout", "not installed"},
      {dir / L"plain/sub/Tolvarin.exe", fs::path(), "not installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(folders::DisplayPath(c.exe));
    // The copy is this test binary, so the report variable puts it into kReportMode.
    fs::copy_file(OwnExePath(), c.exe);
    const fs::path report = dir / L"report.txt";
    // Removes the previous case's report, so a copy that writes nothing cannot pass on stale
    // contents.
    fs::remove(report);
    ScopedEnv env("TOLVARIN_FOLDERS_REPORT", folders::DisplayPath(report));
    bool ok = false;
    // Started with dir as its working folder, which holds no layout, so only the copy's own
    // location decides what it finds.
    RunCapture({folders::DisplayPath(c.exe)}, ok, dir.path(), 60000);
    ASSERT_TRUE(ok);
    const auto lines = SplitLines(ReadFileBytes(report));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], folders::DisplayPath(c.root));
    EXPECT_EQ(lines[2], c.installed);
  }
}

TEST(Folders, BuildExeAndHasDisc) {
  folders::Folders empty;
  // An empty record has no build program and no disc.
  EXPECT_TRUE(folders::BuildExe(empty).empty());
  EXPECT_FALSE(folders::HasDisc(empty));

  TempDir dir;
  Touch(dir / L"program/Quorrin.exe");
  Touch(dir / L"quorrin_manifest.toml");
  const folders::Folders checkout = folders::Find(dir.path());
  // The root manifest makes this a developer checkout, so BuildExe points at the build output even
  // though program/Quorrin.exe exists.
  EXPECT_EQ(folders::BuildExe(checkout), dir / kDevExe);

  TempDir other;
  Touch(other / L"program/Quorrin.exe");
  const folders::Folders program_only = folders::Find(other.path());
  ASSERT_TRUE(folders::HasProgram(program_only));
  // A program-only layout has no build program.
  EXPECT_TRUE(folders::BuildExe(program_only).empty());
  EXPECT_FALSE(folders::HasDisc(program_only));
  fs::create_directories(other / L"game/default.xex");
  // HasDisc needs game/default.xex to be a regular file.
  EXPECT_FALSE(folders::HasDisc(program_only));  // a folder is no extracted disc
  fs::remove(other / L"game/default.xex");
  Touch(other / L"game/default.xex");
  EXPECT_TRUE(folders::HasDisc(program_only));
}

TEST(Folders, GameExeNameAndDisplayPath) {
  EXPECT_EQ(folders::GameExeName(), "Quorrin.exe");
  const fs::path path = fs::path(L"C:\\Jogos\\\u0391\u03B8\u03AE\u03BD\u03B1\\\u65E5\u672C\\Quorrin.exe");
  // The expected bytes are the UTF-8 form of the same non-ASCII folder names.
  EXPECT_EQ(folders::DisplayPath(path),
            "C:\\Jogos\\\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1\\\xE6\x97\xA5\xE6\x9C\xAC\\Quorrin.exe");
  // An empty path displays as an empty string.
  EXPECT_EQ(folders::DisplayPath(fs::path()), "");
}

TEST(Folders, FindsNonAsciiGameFolder) {
  TempDir dir;
  const fs::path root = dir / L"\u65E5\u672C \u0391\u03B8\u03AE\u03BD\u03B1";
  Touch(root / L"source/quorrin_manifest.toml");
  const folders::Folders found = folders::Find(root);
  EXPECT_TRUE(found.installed);
  // The user folder keeps the non-ASCII root name as it is.
  EXPECT_EQ(found.user, root / L"user");
}
