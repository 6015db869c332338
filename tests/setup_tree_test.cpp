// The repairs of a fetched tree, on real files in temporary folders; git's index listing comes
// from a stand-in.
#include "setup_tree.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "environment.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;
using task_runner::Command;

namespace {

std::string Text(const fs::path& path) { return WideToUtf8(path.native()); }

// The "-z" index record of a link entry at path.
std::string LinkRecord(const std::string& path) {
  return "outnul \"120000 0123456789012345678901234567890123456789 0\t" + path + "\" ";
}

class LinkFixTest : public ::testing::Test {
 protected:
  LinkFixTest() : path_env("PATH", Text(dir / L"bin") + ";" + GetEnvUtf8("PATH")) {
    fs::create_directories(dir / L"bin");
    fs::create_directories(sdk);
  }
  void Write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    WriteFileBytes(file, bytes);
  }
  // Runs the command that AddLinkFix appends; returns its message.
  std::string Fix() {
    std::vector<Command> commands;
    setup::AddLinkFix(sdk, dir.path(), commands);
    EXPECT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].label, "Replacing link files with copies (Git for Windows)");
    EXPECT_TRUE(commands[0].argv.empty());
    std::string message;
    EXPECT_TRUE(commands[0].step(&message));
    return message;
  }

  TempDir dir;
  fs::path sdk = dir / L"sdk";
  ScopedEnv path_env;
};

TEST_F(LinkFixTest, CopiesTargetsInsideTheTreeAndFollowsChainsOfPlaceholders) {
  Write(sdk / L"real" / L"file.txt", "REAL");
  Write(dir / L"outside.txt", "OUTSIDE");
  const struct {
    const wchar_t* name;
    std::string content;
    bool replaced;
  } links[] = {
      {L"up", "../real/file.txt", true},
      {L"crlf", "..\\real\\file.txt\r\nsecond line", true},
      {L"chain1", "chain2", true},  // a placeholder naming a placeholder
      {L"chain2", "./../real/file.txt", true},
      {L"\u00fc", "../real/file.txt", true},  // a non-ASCII path, listed byte for byte
      {L"cr", "../real/file.txt", true},      // listed with a CR at the record's end
      {L"absolute", Text(sdk / L"real" / L"file.txt"), false},
      {L"climbs", "../../outside.txt", false},
      {L"folder", "../real", false},
      {L"missing", "../real/nothing.txt", false},
      {L"empty", "", false},
      {L"loop1", "loop2", false},
      {L"loop2", "loop1", false},
  };
  std::string listing = "outnul \"100644 0123456789012345678901234567890123456789 0\treal/file.txt\" ";
  for (const auto& link : links) {
    Write(sdk / L"links" / link.name, link.content);
    listing += LinkRecord("links/" + WideToUtf8(link.name) + (std::wstring(link.name) == L"cr" ? "\r" : ""));
  }
  // A damaged listing that names a file outside the tree: it is never written.
  Write(dir / L"victim.txt", "sdk/real/file.txt");
  listing += LinkRecord("links/../../victim.txt");
  MakeStandIn(dir / L"bin", "git", "ls-files => " + listing + "\n");

  EXPECT_EQ(Fix(), "6 link files replaced in 1 repositories.");
  EXPECT_EQ(ReadFileBytes(dir / L"victim.txt"), "sdk/real/file.txt");
  for (const auto& link : links)
    EXPECT_EQ(ReadFileBytes(sdk / L"links" / link.name), link.replaced ? "REAL" : link.content) << Text(link.name);
  EXPECT_EQ(StandInCalls(dir / L"bin", "git"),
            (std::vector<std::vector<std::string>>{{"-C", Text(sdk), "ls-files", "-s", "-z"}}));
}

TEST_F(LinkFixTest, VisitsTheRepositoriesOfPartsAtTheirCommit) {
  // Parts a and b are at their commit, c is not fetched: three repositories are listed.
  const std::string c1(40, '1');
  for (const wchar_t* name : {L"a", L"b"}) fs::create_directories(sdk / name / L".git");
  Write(sdk / L".gitmodules", "");
  Write(sdk / L"top.txt", "TOP");
  Write(sdk / L"a" / L"l", "../top.txt");
  MakeStandIn(dir / L"bin", "git",
              "rev-parse => out " + c1 + "\n"
              "config -f .gitmodules --get-regexp ^submodule\\..*\\.path$ => out \"submodule.a.path a\" "
              "out \"submodule.b.path b\" out \"submodule.c.path c\"\n"
              "config -f .gitmodules --get-regexp ^submodule\\..*\\.url$ => out \"submodule.a.url ua\" "
              "out \"submodule.b.url ub\" out \"submodule.c.url uc\"\n"
              "sdk ls-tree => outnul \"160000 commit " + c1 + "\ta\" outnul \"160000 commit " + c1 +
                  "\tb\" outnul \"160000 commit " + c1 + "\tc\"\n"
              "sdk\\a ls-files => " + LinkRecord("l") + "\n"
              "* => exit 0\n");
  EXPECT_EQ(Fix(), "1 link files replaced in 3 repositories.");
  EXPECT_EQ(ReadFileBytes(sdk / L"a" / L"l"), "TOP");

  // Not a repository at all: git fails, and nothing is replaced.
  MakeStandIn(dir / L"bin", "git", "* => err \"fatal: not a git repository\" exit 128\n");
  fs::remove(sdk / L".gitmodules");
  EXPECT_EQ(Fix(), "0 link files replaced in 1 repositories.");
}

// Sets a file's or folder's last-write time to now plus seconds.
void SetWriteTime(const fs::path& path, long long seconds) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER value{};
  value.LowPart = now.dwLowDateTime;
  value.HighPart = now.dwHighDateTime;
  value.QuadPart += seconds * 10000000LL;
  FILETIME time{value.LowPart, value.HighPart};
  HANDLE handle = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &time));
  CloseHandle(handle);
}

// Seconds from now to the entry's last-write time.
long long SecondsAhead(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  EXPECT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  auto value = [](FILETIME t) { return (long long)(((unsigned long long)t.dwHighDateTime << 32) | t.dwLowDateTime); };
  return (value(data.ftLastWriteTime) - value(now)) / 10000000LL;
}

std::string FixDates(const fs::path& folder) {
  const Command command = setup::NoFutureDates(folder);
  EXPECT_EQ(command.label, "Checking file dates");
  EXPECT_TRUE(command.argv.empty());
  std::string message;
  EXPECT_TRUE(command.step(&message));
  return message;
}

TEST(FutureDates, SetsFilesDatedLaterThanNowToNowAndLeavesTheRest) {
  TempDir dir;
  const fs::path tree = dir / L"tree";
  for (const wchar_t* file : {L"old.txt", L"soon.txt", L"later.txt", L"sub\\deep\\later.txt", L"sub\\old.txt"}) {
    fs::create_directories((tree / file).parent_path());
    WriteFileBytes(tree / file, "x");
  }
  SetWriteTime(tree / L"old.txt", -86400);
  SetWriteTime(tree / L"sub" / L"old.txt", -3600);
  SetWriteTime(tree / L"soon.txt", 30);
  SetWriteTime(tree / L"later.txt", 86400 * 400);
  SetWriteTime(tree / L"sub" / L"deep" / L"later.txt", 86400);
  SetWriteTime(tree / L"sub", 86400);  // a folder's own date is never changed

  EXPECT_EQ(FixDates(tree), "3 files were dated in the future: set to now.\n");
  for (const wchar_t* file : {L"soon.txt", L"later.txt", L"sub\\deep\\later.txt"}) {
    EXPECT_LE(SecondsAhead(tree / file), 0) << Text(file);
    EXPECT_GE(SecondsAhead(tree / file), -60) << Text(file);
  }
  EXPECT_LE(SecondsAhead(tree / L"old.txt"), -86399);
  EXPECT_LE(SecondsAhead(tree / L"sub" / L"old.txt"), -3599);
  EXPECT_GE(SecondsAhead(tree / L"sub"), 86000);

  // Nothing left in the future; a missing folder has nothing to walk.
  EXPECT_EQ(FixDates(tree), "No file dated in the future.\n");
  EXPECT_EQ(FixDates(dir / L"missing"), "No file dated in the future.\n");
}

TEST(FutureDates, AFolderThatCantBeOpenedIsSkippedAndTheWalkGoesOn) {
  TempDir dir;
  const fs::path tree = dir / L"tree";
  // Names in listing order: the folder that can't be opened comes before the other files.
  for (const wchar_t* file : {L"a held\\inside.txt", L"b later.txt", L"c\\later.txt"}) {
    fs::create_directories((tree / file).parent_path());
    WriteFileBytes(tree / file, "x");
    SetWriteTime(tree / file, 86400);
  }
  // Held open by another program that shares nothing: the walk can't list it.
  HANDLE held = CreateFileW((tree / L"a held").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((tree / L"a held" / L"*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    FindClose(find);
    CloseHandle(held);
    GTEST_SKIP() << "a folder held open without sharing can still be listed here";
  }
  const std::string message = FixDates(tree);
  CloseHandle(held);
  EXPECT_EQ(message, "2 files were dated in the future: set to now.\n");
  EXPECT_LE(SecondsAhead(tree / L"b later.txt"), 0);
  EXPECT_LE(SecondsAhead(tree / L"c" / L"later.txt"), 0);
  EXPECT_GE(SecondsAhead(tree / L"a held" / L"inside.txt"), 86000) << "skipped with its contents";
}

}  // namespace
