#include "file_tree.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

TEST(ExtendedLengthPath, Forms) {
  struct Case {
    std::wstring in, out;
  } cases[] = {
      {L"C:/Games/Quorrin/", L"\\\\?\\C:\\Games\\Quorrin"},
      {L"C:\\Games\\.\\x\\..\\Quorrin", L"\\\\?\\C:\\Games\\Quorrin"},
      {L"\\\\server\\share\\Games", L"\\\\?\\UNC\\server\\share\\Games"},
      {L"\\\\?\\C:\\already\\long", L"\\\\?\\C:\\already\\long"},
      {L"C:\\", L"\\\\?\\C:\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_tree::ExtendedLengthPath(c.in), c.out) << fs::path(c.in).string();
  // A relative path is taken from the current folder.
  std::wstring relative = file_tree::ExtendedLengthPath(L"sub\\x");
  EXPECT_EQ(relative, L"\\\\?\\" + (fs::current_path() / L"sub" / L"x").wstring());
}

TEST(RemoveAll, RemovesReadOnlyAndDeepTrees) {
  TempDir dir;
  fs::path root = dir / L"tree é";
  fs::path deep = root;
  // Deeper than MAX_PATH, with non-ASCII names on the way.
  for (int i = 0; i < 30; ++i) deep /= L"folder-número-" + std::to_wstring(i);
  std::error_code ec;
  ASSERT_TRUE(fs::create_directories(L"\\\\?\\" + deep.wstring(), ec)) << ec.message();
  WriteFileBytes(L"\\\\?\\" + (deep / L"leaf.txt").wstring(), "leaf");
  WriteFileBytes(root / L"ro.txt", "read only");
  SetFileAttributesW((root / L"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  fs::create_directories(root / L"ro-folder");
  WriteFileBytes(root / L"ro-folder" / L"f", "x");
  SetFileAttributesW((root / L"ro-folder").c_str(), FILE_ATTRIBUTE_READONLY);

  EXPECT_TRUE(file_tree::RemoveAll(root, ec)) << ec.message();
  EXPECT_FALSE(ec);
  EXPECT_FALSE(fs::exists(root));
  EXPECT_TRUE(fs::exists(dir.path()));
  // A missing entry counts as removed.
  EXPECT_TRUE(file_tree::RemoveAll(root, ec));
  EXPECT_FALSE(ec);
}

TEST(RemoveAll, ReportsAFileInUseAndRemovesTheRest) {
  TempDir dir;
  fs::path root = dir / L"tree";
  fs::create_directories(root / L"a");
  fs::create_directories(root / L"b");
  WriteFileBytes(root / L"a" / L"held.bin", "held");
  WriteFileBytes(root / L"b" / L"free.bin", "free");
  HANDLE held = CreateFileW((root / L"a" / L"held.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::error_code ec;
  EXPECT_FALSE(file_tree::RemoveAll(root, ec));
  EXPECT_TRUE(ec);
  CloseHandle(held);
  EXPECT_TRUE(fs::exists(root / L"a" / L"held.bin"));
  EXPECT_FALSE(fs::exists(root / L"b"));
  EXPECT_TRUE(file_tree::RemoveAll(root, ec)) << ec.message();
  EXPECT_FALSE(fs::exists(root));
}

TEST(Walk, VisitsEveryEntryFolderFirstAndCanStop) {
  TempDir dir;
  fs::create_directories(dir / L"x" / L"y");
  WriteFileBytes(dir / L"x" / L"y" / L"z.txt", "12345");
  WriteFileBytes(dir / L"top.txt", "ab");
  std::vector<std::wstring> seen;
  std::error_code ec;
  ASSERT_TRUE(file_tree::Walk(
      dir.path(),
      [&](const file_tree::Entry& entry) {
        std::wstring name = entry.path.lexically_relative(dir.path()).wstring();
        seen.push_back(name + (entry.folder ? L"/" : L"=" + std::to_wstring(entry.size)));
        EXPECT_FALSE(entry.link);
        return true;
      },
      ec));
  std::sort(seen.begin(), seen.end());
  std::vector<std::wstring> expected = {L"top.txt=2", L"x/", L"x\\y/", L"x\\y\\z.txt=5"};
  EXPECT_EQ(seen, expected);

  int calls = 0;
  EXPECT_FALSE(file_tree::Walk(dir.path(), [&](const file_tree::Entry&) { return ++calls < 2; }, ec));
  EXPECT_EQ(calls, 2);

  EXPECT_FALSE(file_tree::Walk(dir / L"missing", [](const file_tree::Entry&) { return true; }, ec));
  EXPECT_TRUE(ec);
}

TEST(FileKinds, RealFilesAndFolders) {
  TempDir dir;
  WriteFileBytes(dir / L"f", "x");
  EXPECT_TRUE(file_tree::IsRealFile(dir / L"f"));
  EXPECT_FALSE(file_tree::IsRealFolder(dir / L"f"));
  EXPECT_TRUE(file_tree::IsRealFolder(dir.path()));
  EXPECT_FALSE(file_tree::IsRealFile(dir.path()));
  for (const auto& p : {dir / L"f", dir.path(), dir / L"missing"}) EXPECT_FALSE(file_tree::IsLink(p));
  EXPECT_FALSE(file_tree::IsRealFile(dir / L"missing"));
  EXPECT_FALSE(file_tree::IsRealFolder(dir / L"missing"));
}

TEST(SystemErrorText, KnownAndUnknownCodes) {
  EXPECT_EQ(file_tree::SystemErrorText(0x2FFFFFFF), "unknown error");
  for (unsigned long code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
    std::string text = file_tree::SystemErrorText(code);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text, "unknown error");
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), ' ');
  }
}

}  // namespace
