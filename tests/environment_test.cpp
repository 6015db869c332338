/*
 * Tests for the environment helpers: conversion between UTF-8 and wide text, reading variables
 * through GetEnvW, GetEnvUtf8 and EnvironmentMap, dropping git's repository variables, splitting
 * semicolon lists, and finding programs. Variables are set or removed through ScopedEnv objects
 * held for the length of each test body. FindProgramTest gives each test a TempDir and a Touch
 * helper that creates placeholder files. FindInPathList can then be checked on the order of
 * folders, the suffixes it appends, the alias folder under LOCALAPPDATA and names that already
 * hold a separator.
 */
#include "environment.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

TEST(TextConversion, RoundTripsNonAsciiText) {
  const std::string utf8 = "Jogo \xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAE";  // é, 日本, a game pad
  const std::wstring wide = Utf8ToWide(utf8);
  // "Jogo " takes five units, so é sits at 5 and 日 at 7 after a space; 本, a space and the emoji's
  // two units bring the total to 12.
  ASSERT_EQ(wide.size(), 12u);  // the emoji is a surrogate pair
  EXPECT_EQ(wide[5], L'\u00E9');
  EXPECT_EQ(wide[7], L'\u65E5');
  EXPECT_EQ(WideToUtf8(wide), utf8);
  // Empty input gives empty output in both directions.
  EXPECT_EQ(Utf8ToWide(""), L"");
  EXPECT_EQ(WideToUtf8(L""), "");
}

TEST(Environment, GetEnvTreatsUnsetAndEmptyAlike) {
  // Unset and set-to-empty both come back as an empty string, so callers cannot tell the two
  // apart.
  ScopedEnv unset("TOLVARIN_TEST_UNSET", std::nullopt);
  ScopedEnv empty("TOLVARIN_TEST_EMPTY", "");
  ScopedEnv text("TOLVARIN_TEST_TEXT", "caf\xC3\xA9");
  EXPECT_EQ(GetEnvW(L"TOLVARIN_TEST_UNSET"), L"");
  EXPECT_EQ(GetEnvW(L"TOLVARIN_TEST_EMPTY"), L"");
  // GetEnvUtf8 hands the value back as the same UTF-8 bytes, with the non-ASCII letter intact.
  EXPECT_EQ(GetEnvUtf8("TOLVARIN_TEST_TEXT"), "caf\xC3\xA9");
}

TEST(Environment, OwnExePathAndExeName) {
  const fs::path own = OwnExePath();
  EXPECT_TRUE(own.is_absolute());
  EXPECT_TRUE(fs::exists(own));
  EXPECT_EQ(own.filename(), L"environment_test.exe");
  // ExeName appends ".exe" to a bare name.
  EXPECT_EQ(ExeName("quorrin"), "quorrin.exe");
}

TEST(Environment, EnvironmentMapSeesVariables) {
  // The value holds '=', so the map must split each entry at its first '=' and keep the rest as
  // the value.
  ScopedEnv text("TOLVARIN_TEST_MAP", "a=b");
  auto map = EnvironmentMap();
  EXPECT_EQ(map["TOLVARIN_TEST_MAP"], "a=b");
  // Hidden entries whose names begin with '=' never reach the map.
  for (const auto& [name, value] : map) EXPECT_FALSE(name.empty() || name[0] == '=');
}

// A user's shell that names another repository: git run on the game's folders must not act on it
// (a "clean" there would delete that repository's untracked files); the user's settings stay.
TEST(Environment, GitRepositoryVariablesAreForgottenAndSettingsKept) {
  ScopedEnv dir("GIT_DIR", "C:\\work\\project\\.git");
  ScopedEnv work_tree("GIT_WORK_TREE", "C:\\work\\project");
  ScopedEnv index("GIT_INDEX_FILE", "C:\\work\\project\\.git\\index");
  ScopedEnv common("GIT_COMMON_DIR", "C:\\work\\project\\.git");
  ScopedEnv objects("GIT_OBJECT_DIRECTORY", "C:\\work\\objects");
  ScopedEnv count("GIT_CONFIG_COUNT", "1");
  ScopedEnv key("GIT_CONFIG_KEY_0", "core.autocrlf");
  ScopedEnv parameters("GIT_CONFIG_PARAMETERS", "'core.longpaths'='true'");
  // Only the variables that point at a repository are removed; the GIT_CONFIG_* ones set above
  // must survive.
  ForgetGitRepositoryVariables();
  const auto map = EnvironmentMap();
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY"})
    EXPECT_EQ(map.count(name), 0u) << name;
  EXPECT_EQ(GetEnvUtf8("GIT_CONFIG_COUNT"), "1");
  EXPECT_EQ(GetEnvUtf8("GIT_CONFIG_KEY_0"), "core.autocrlf");
  EXPECT_EQ(GetEnvUtf8("GIT_CONFIG_PARAMETERS"), "'core.longpaths'='true'");
}

TEST(Environment, SplitSemicolonsDropsEmptyPartsOnly) {
  // Leading, doubled and trailing semicolons yield nothing, while spaces and a trailing backslash
  // inside a part are kept as written.
  EXPECT_EQ(SplitSemicolons(L";;C:\\a; b ;C:\\c\\;"), (std::vector<std::wstring>{L"C:\\a", L" b ", L"C:\\c\\"}));
  EXPECT_TRUE(SplitSemicolons(L"").empty());
}

class FindProgramTest : public ::testing::Test {
 protected:
  // Creates any missing parent folders and writes one byte, so the path exists as a regular file.
  void Touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    WriteFileBytes(file, "x");
  }
  TempDir dir;
};

TEST_F(FindProgramTest, SkipsEmptyEntries) {
  Touch(dir / L"Git/cmd/git.exe");
  // The list starts with two empty entries and ends with one; none of them may stop or break the
  // search.
  const std::wstring list = L";;" + (dir / L"Git/cmd").wstring() + L";";
  EXPECT_EQ(FindInPathList("git", list), dir / L"Git/cmd/git.exe");
}

TEST_F(FindProgramTest, FoldersInOrderThenSuffixesWithinEach) {
  Touch(dir / L"a/tool.bat");
  Touch(dir / L"a/tool.cmd");
  Touch(dir / L"b/tool.exe");
  const std::wstring list = (dir / L"a").wstring() + L";" + (dir / L"b").wstring();
  // Folder a wins over b's tool.exe because folders are searched in list order, and inside a the
  // .cmd file is preferred over the .bat file.
  EXPECT_EQ(FindInPathList("tool", list), dir / L"a/tool.cmd");
}

TEST_F(FindProgramTest, SuffixIsAppendedNotSubstituted) {
  Touch(dir / L"git.exe.cmd");
  // No git.exe exists yet, so a suffix is appended to the whole name, giving git.exe.cmd.
  EXPECT_EQ(FindInPathList("git.exe", dir.path().wstring()), dir / L"git.exe.cmd");
  Touch(dir / L"git.exe");
  // Once the exact name exists, it is preferred over any appended suffix.
  EXPECT_EQ(FindInPathList("git.exe", dir.path().wstring()), dir / L"git.exe");
}

TEST_F(FindProgramTest, FolderNamedLikeProgramDoesNotFit) {
  // The first folder holds a folder named git.exe; only a regular file counts as a match.
  fs::create_directories(dir / L"first/git.exe");
  Touch(dir / L"second/git.exe");
  const std::wstring list = (dir / L"first").wstring() + L";" + (dir / L"second").wstring();
  EXPECT_EQ(FindInPathList("git", list), dir / L"second/git.exe");
}

TEST_F(FindProgramTest, AppExecutionAliasFolderIsTriedLast) {
  Touch(dir / L"Microsoft/WindowsApps/winget.exe");
  ScopedEnv local("LOCALAPPDATA", WideToUtf8(dir.path().wstring()));
  // The list names only a missing folder, yet LOCALAPPDATA\Microsoft\WindowsApps is still searched
  // after it.
  EXPECT_EQ(FindInPathList("winget", L"C:\\nowhere"), dir / L"Microsoft/WindowsApps/winget.exe");
  ScopedEnv path("PATH", "C:\\nowhere");
  // FindProgram searches PATH and falls back to the same alias folder.
  EXPECT_EQ(FindProgram("winget"), dir / L"Microsoft/WindowsApps/winget.exe");
}

TEST_F(FindProgramTest, NameWithSeparatorIsAPathAgainstTheWorkingFolder) {
  Touch(dir / L"tools/run.cmd");
  Touch(dir / L"elsewhere/tools/run.exe");
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  // The backslash makes the name a path, so the list is ignored and the name is resolved from the
  // working folder. The copy in elsewhere is never chosen, and the result stays relative.
  const fs::path found = FindInPathList("tools\\run", (dir / L"elsewhere").wstring());
  // The working folder is restored before the checks, so a failing check cannot leave later tests
  // in the temporary folder.
  fs::current_path(old);
  EXPECT_EQ(found, fs::path(L"tools\\run.cmd"));
  const std::string absolute = WideToUtf8((dir / L"tools/run").wstring());
  // An absolute name gets the same suffix search even with an empty list.
  EXPECT_EQ(FindInPathList(absolute, L""), fs::path(Utf8ToWide(absolute + ".cmd")));
}

TEST_F(FindProgramTest, EmptyAndMissingNamesGiveNothing) {
  // LOCALAPPDATA is removed so that the alias folder cannot supply a match.
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  EXPECT_TRUE(FindInPathList("", dir.path().wstring()).empty());
  EXPECT_TRUE(FindInPathList("nothing-here", dir.path().wstring()).empty());
}

TEST_F(FindProgramTest, NonAsciiFolderAndName) {
  Touch(dir / L"Jogos \u00e9/\u00e7a.exe");
  // The literal is split into two pieces so the hex escape cannot swallow the following 'a'; the
  // UTF-8 name has to match the wide file name.
  EXPECT_EQ(FindInPathList("\xC3\xA7" "a", (dir / L"Jogos \u00e9").wstring()), dir / L"Jogos \u00e9/\u00e7a.exe");
}
