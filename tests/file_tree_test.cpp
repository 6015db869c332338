#include "file_tree.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "install.h"
#include "installer_files.h"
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

// ---- Deep trees on a small stack ----

// The stack a walk gets on a thread that asks for 64 KiB, as a program's worker thread may.
constexpr SIZE_T kSmallStack = 64 * 1024;

// What lies on the stack between the caller's frame and the bottom of the thread's reservation.
__attribute__((noinline)) SIZE_T StackRoom() {
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(&info, &info, sizeof info);
  return reinterpret_cast<ULONG_PTR>(&info) - reinterpret_cast<ULONG_PTR>(info.AllocationBase);
}

// The walks of one tree and what they found. The thread shares it, so a thread still running
// after the test gave up on it writes into nothing freed.
struct DeepRun {
  fs::path root, copy;
  SIZE_T room = 0;  // the stack left when the walks began
  bool walked = false, copy_walked = false;
  std::error_code walk_error, copy_walk_error;
  std::vector<file_tree::Entry> seen, seen_in_copy;
  std::int64_t size = -1;
  unsigned long copy_error = 0;
  bool removed = false, copy_removed = false;
  std::error_code remove_error, copy_remove_error;
};

__attribute__((noinline)) void WalkDeepTree(DeepRun& run) {
  run.room = StackRoom();
  auto into = [](std::vector<file_tree::Entry>& seen) {
    return [&seen](const file_tree::Entry& entry) {
      seen.push_back(entry);
      return true;
    };
  };
  run.walked = file_tree::Walk(run.root, into(run.seen), run.walk_error);
  run.size = FolderSize(LongPath(run.root));
  run.copy_error = CopyPortFiles(run.root, run.copy);
  run.copy_walked = file_tree::Walk(run.copy, into(run.seen_in_copy), run.copy_walk_error);
  run.removed = file_tree::RemoveAll(run.root, run.remove_error);
  run.copy_removed = file_tree::RemoveAll(run.copy, run.copy_remove_error);
}

DWORD WINAPI DeepRunThread(void* parameter) {
  const std::unique_ptr<std::shared_ptr<DeepRun>> run(static_cast<std::shared_ptr<DeepRun>*>(parameter));
  // Windows gives the thread the 64 KiB it asks for. Wine gives every thread at least 1 MiB,
  // whatever it asks for, and no tree Wine can make (its paths end at about 2,000 one-letter
  // levels) would fill that by recursion: the stack beyond the 64 KiB is used up here first,
  // so that the walks get the same room under both.
  const SIZE_T room = StackRoom();
  if (room > kSmallStack) {
    volatile char* used = static_cast<volatile char*>(__builtin_alloca(room - kSmallStack));
    used[0] = 0;
  }
  WalkDeepTree(**run);
  return 0;
}

// Every level of a chain of folders named "d" below base, from the top down, and a file "f"
// on every tenth level, as many bytes long as the level's number.
struct DeepTree {
  std::vector<fs::path> folders;
  std::map<fs::path, std::uint64_t> files;
  std::int64_t bytes = 0;
  DeepTree(const fs::path& base, int levels) {
    fs::path folder = base;
    for (int level = 1; level <= levels; ++level) {
      folder /= L"d";
      folders.push_back(folder);
      if (level % 10 == 0) {
        files[folder / L"f"] = level;
        bytes += level;
      }
    }
  }
};

// Whether a walk saw the tree: the folders in order from the top down (a folder before its
// contents), every file with its size, no link.
void ExpectSeen(const std::vector<file_tree::Entry>& seen, const DeepTree& tree) {
  std::vector<fs::path> folders;
  std::map<fs::path, std::uint64_t> files;
  for (const file_tree::Entry& entry : seen) {
    EXPECT_FALSE(entry.link) << entry.path;
    if (entry.folder)
      folders.push_back(entry.path);
    else
      files[entry.path] = entry.size;
  }
  EXPECT_TRUE(folders == tree.folders) << folders.size() << " folders seen of " << tree.folders.size();
  EXPECT_TRUE(files == tree.files) << files.size() << " files seen of " << tree.files.size();
}

TEST(DeepTree, WalksTakeAnyDepthOnASmallStack) {
  // A walk that recursed once a level, at 270 bytes a level or more, would need twice the
  // 64 KiB. Not deeper: under Wine every call on a path takes time that grows with the path's
  // depth, so deeper trees take minutes.
  constexpr int kLevels = 500;
  TempDir dir;
  auto run = std::make_shared<DeepRun>();
  run->root = dir / L"deep";
  run->copy = dir / L"copy";
  const DeepTree tree(run->root, kLevels);
  ASSERT_TRUE(CreateDirectoryW(file_tree::ExtendedLengthPath(run->root).c_str(), nullptr)) << GetLastError();
  for (const fs::path& folder : tree.folders)
    ASSERT_TRUE(CreateDirectoryW(file_tree::ExtendedLengthPath(folder).c_str(), nullptr)) << GetLastError();
  for (const auto& [file, size] : tree.files)
    WriteFileBytes(file_tree::ExtendedLengthPath(file), std::string(size, 'x'));

  HANDLE thread = CreateThread(nullptr, kSmallStack, DeepRunThread, new std::shared_ptr<DeepRun>(run),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr) << GetLastError();
  // A walk that runs out of stack ends the thread under Wine and the whole program under
  // Windows: either way its results are missing.
  const DWORD waited = WaitForSingleObject(thread, testing_support::kHangMs);
  CloseHandle(thread);
  ASSERT_EQ(waited, WAIT_OBJECT_0) << "the walks still run";
  EXPECT_LE(run->room, kSmallStack);

  EXPECT_TRUE(run->walked) << run->walk_error.message();
  ExpectSeen(run->seen, tree);
  EXPECT_EQ(run->size, tree.bytes);
  EXPECT_EQ(run->copy_error, 0u) << file_tree::SystemErrorText(run->copy_error);
  EXPECT_TRUE(run->copy_walked) << run->copy_walk_error.message();
  ExpectSeen(run->seen_in_copy, DeepTree(run->copy, kLevels));
  for (const auto& [removed, error, root] : {std::tuple(run->removed, run->remove_error, run->root),
                                             std::tuple(run->copy_removed, run->copy_remove_error, run->copy)}) {
    EXPECT_TRUE(removed) << error.message();
    EXPECT_FALSE(error) << root;
    EXPECT_EQ(GetFileAttributesW(file_tree::ExtendedLengthPath(root).c_str()), INVALID_FILE_ATTRIBUTES) << root;
  }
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
