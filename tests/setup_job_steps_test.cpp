// The build jobs' in-process steps on real files, with stand-ins for git and Python.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "environment.h"
#include "file_tree.h"
#include "setup_jobs.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

std::string U8(const fs::path& path) { return WideToUtf8(path.native()); }

// rfind starting at position 0 can only match at the start, so this is a prefix test.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Sorting makes the comparison independent of the order in which the directory lists its entries.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(U8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// A file of the build folder: a name and its bytes; a name ending in "/" is a folder.
void MakeTree(const fs::path& root, const std::vector<std::string>& entries) {
  fs::create_directories(root);
  for (const auto& name : entries) {
    // Every other entry becomes a file whose content is its own name, which later checks read back
    // to tell which file ended up where.
    if (name.back() == '/')
      fs::create_directories(root / Utf8ToWide(name.substr(0, name.size() - 1)));
    else
      WriteFileBytes(root / Utf8ToWide(name), name);
  }
}

}  // namespace

// Each row is free memory in GB, processor count and the expected SDK and game job counts. In
// every row the SDK count is the whole GB and the game count is GB / 2.5 rounded down, both
// clamped to 1..processors. For example, 12.9 GB with 16 processors gives 12 and 5, and 31.2 GB
// with 8 processors gives 8 and 8.
TEST(BuildJobs, JobCountsFollowMemoryAndProcessors) {
  struct Case {
    double ram;
    unsigned cpus;
    int32_t sdk;
    int32_t game;
  };
  const Case cases[] = {
      {12.9, 16, 12, 5}, {31.2, 8, 8, 8}, {0.7, 4, 1, 1}, {5.99, 6, 5, 2}, {1.2, 6, 1, 1}, {64, 2, 2, 2},
      {16.3, 8, 8, 6},   {64, 16, 16, 16}, {2.4, 4, 2, 1}, {4.99, 12, 4, 1}, {10, 3, 3, 3},  {0, 1, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(setup::SdkBuildJobs(c.ram, c.cpus), c.sdk) << c.ram << " GB, " << c.cpus << " processors";
    EXPECT_EQ(setup::GameBuildJobs(c.ram, c.cpus), c.game) << c.ram << " GB, " << c.cpus << " processors";
  }
}

TEST(DiscJob, ListingIsReadWithoutTrustingItsCount) {
  using setup::DiscListing;
  struct Case {
    std::string output;
    bool ok;
    DiscListing want;
    int32_t files;
  };
  // The first "[xiso] N files" header sets the count and later ones are ignored. A failed run, a
  // missing header or N above the int32 maximum gives Unreadable. default.xex must appear in lower
  // case after two spaces, even on the header's own line, or the result is NoDefaultXex.
  const Case cases[] = {
      {"[xiso] 1234 files\n  media\\a.bin\n  default.xex\n", true, DiscListing::Readable, 1234},
      {"[xiso] 7 files\n  default.xex\n[xiso] 9 files\n", true, DiscListing::Readable, 7},
      {"[xiso] 2147483647 files  default.xex", true, DiscListing::Readable, 2147483647},
      {"[xiso] 1234 files\n  default.xex\n", false, DiscListing::Unreadable, -1},
      {"1234 files\n  default.xex\n", true, DiscListing::Unreadable, -1},
      {"[xiso] 2147483648 files\n  default.xex\n", true, DiscListing::Unreadable, -1},
      {"[xiso] 99999999999999999999999 files\n  default.xex\n", true, DiscListing::Unreadable, -1},
      {"[xiso] 12 files\ndefault.xex\n", true, DiscListing::NoDefaultXex, -1},
      {"[xiso] 12 files\n  DEFAULT.XEX\n", true, DiscListing::NoDefaultXex, -1},
  };
  for (const Case& c : cases) {
    // Primed with -1, the value every row that isn't Readable expects after the call.
    int32_t files = -1;
    EXPECT_EQ(setup::ReadDiscListing(c.output, c.ok, files), c.want) << c.output;
    EXPECT_EQ(files, c.files) << c.output;
  }
}

TEST(DiscJob, FreeSpaceRefusalNamesTheThresholdItApplies) {
  // The need is shown as 7.0 and the free space is rounded down, so 6.97 reads 6.9 rather than 7.0
  // and the message never shows as much free as needed. Exactly 7.0, more, or a negative value
  // gives an empty string, meaning no refusal.
  EXPECT_EQ(setup::FreeSpaceRefusal(6.97),
            "Not enough free space: the game's files need 7.0 GB, 6.9 GB are free.");
  EXPECT_EQ(setup::FreeSpaceRefusal(0), "Not enough free space: the game's files need 7.0 GB, 0.0 GB are free.");
  EXPECT_EQ(setup::FreeSpaceRefusal(7.0), "");
  EXPECT_EQ(setup::FreeSpaceRefusal(250), "");
  EXPECT_EQ(setup::FreeSpaceRefusal(-1), "");
}

// CheckTitleId runs the given Python on source/tools/xex_info.py with the xex path. It passes only
// when the reader's own output shows the id in upper case, and the id appearing in folder names
// inside printed paths must not count.
TEST(DiscJob, TitleCheckCountsOnlyTheReadersOwnReport) {
  TempDir temp;
  // Users name folders after title ids: the id in a path must not pass the check.
  const fs::path root = temp / L"4E2A91C3 jogo ü";
  const fs::path source = root / "source";
  const fs::path xex = root / "game" / "default.xex";
  fs::create_directories(source / "tools");
  fs::create_directories(xex.parent_path());
  std::string doubled;
  // Each backslash is doubled, as Python's repr of a string prints a Windows path inside a
  // traceback.
  for (char c : U8(xex)) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
  const std::string script = U8(source / "tools" / "xex_info.py");
  std::string forward = U8(xex);
  // A third spelling of the path, with forward slashes, used in the UTF-8 traceback case below.
  std::replace(forward.begin(), forward.end(), '\\', '/');

  // Windows' Python writes into a pipe in the ANSI code page: a traceback naming the paths in it.
  const auto ansi = [](const fs::path& path) {
    const std::wstring& wide = path.native();
    // First call with no buffer returns the byte count in the system ANSI code page; the second
    // call fills a string of exactly that size.
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
    std::string text(size, '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), (int)wide.size(), text.data(), size, nullptr, nullptr);
    return text;
  };
  ASSERT_NE(ansi(xex), U8(xex)) << "the ANSI code page is UTF-8: the ANSI row would show nothing";
  std::string ansi_doubled;
  for (char c : ansi(xex)) ansi_doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
  const fs::path ansi_traceback = temp / "ansi traceback.txt";
  // A traceback with CRLF line ends that names the script, the doubled path and the plain path,
  // all in the ANSI code page, so the id appears only inside paths.
  WriteFileBytes(ansi_traceback, "Traceback (most recent call last):\r\n  File \"" + ansi(source / "tools" / "xex_info.py") +
                                     "\", line 3\r\nFileNotFoundError: [Errno 2] No such file: '" + ansi_doubled +
                                     "'\r\nreading " + ansi(xex) + "\r\n");

  struct Case {
    std::string name;
    std::string actions;
    bool pass;
  };
  // Passing rows print the id alone or inside a longer line, with exit 0 or 2, so the exit code
  // doesn't decide the result. Failing rows use lower case, print nothing, or show the id only
  // within paths, in either encoding and on stdout or stderr.
  const Case cases[] = {
      {"id only in ANSI paths of a traceback", "cat \"" + U8(ansi_traceback) + "\" exit 1", false},
      {"id in a longer line, exit 2", "out \"  title_id: 0x4E2A91C3 (media 1)\" exit 2", true},
      {"id with exit 0", "out 4E2A91C3", true},
      {"lower-case id", "out \"title id 4e2a91c3\"", false},
      {"empty output", "exit 0", false},
      {"id only in paths of a traceback",
       "err Traceback err \"  File '" + script + "', line 3\" err \"FileNotFoundError: '" + doubled +
           "'\" out \"reading " + U8(xex) + "\" out \"as " + forward + "\" exit 1",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate bin folder per case means the recorded calls checked below belong to that case
    // alone.
    const fs::path bin = temp / "bin" / c.name;
    fs::create_directories(bin);
    const fs::path python = MakeStandIn(bin, "python", "* => " + c.actions + "\n");
    std::string message;
    EXPECT_EQ(setup::CheckTitleId(U8(python), xex, source, &message), c.pass);
    // The message is set on both outcomes, and the failing one points the user to the game/
    // folder.
    EXPECT_EQ(message, c.pass ? "Title id 4E2A91C3: Quorrin."
                              : "default.xex isn't Quorrin (title id 4E2A91C3 not found). The files are in game/; "
                                "this port only runs that game.");
    const auto calls = StandInCalls(bin, "python");
    ASSERT_EQ(calls.size(), 1u);
    // Python is run exactly once, with the script and the xex path as its only arguments, both in
    // UTF-8.
    EXPECT_EQ(calls[0], (std::vector<std::string>{U8(source / "tools" / "xex_info.py"), U8(xex)}));
  }
  std::string message;
  // An interpreter path that doesn't exist makes the check return false; nothing is thrown.
  EXPECT_FALSE(setup::CheckTitleId(U8(temp / "no-python.exe"), xex, source, &message)) << "a reader that can't start";
}

// The patch-set id becomes the file's whole content, ended by CRLF, and the message names it.
TEST(SdkJob, PatchSetStampIsOneCrLfLine) {
  TempDir temp;
  std::string message;
  ASSERT_TRUE(setup::NotePatchSet(temp / "quorrin_patches.txt", "0123456789abcdef", &message));
  EXPECT_EQ(message, "patch set 0123456789abcdef");
  EXPECT_EQ(ReadFileBytes(temp / "quorrin_patches.txt"), "0123456789abcdef\r\n");
  // Replaced whole on the next write.
  ASSERT_TRUE(setup::NotePatchSet(temp / "quorrin_patches.txt", "fedcba9876543210", &message));
  EXPECT_EQ(ReadFileBytes(temp / "quorrin_patches.txt"), "fedcba9876543210\r\n");

  message.clear();
  // Into a folder that doesn't exist the write fails and returns false, yet the message is still
  // set to the patch set.
  EXPECT_FALSE(setup::NotePatchSet(temp / "missing" / "quorrin_patches.txt", "0123456789abcdef", &message));
  EXPECT_EQ(message, "patch set 0123456789abcdef");
}

TEST(SourceJob, OldSdkIsRemovedOnlyWhenGitSaysItIsAnotherOne) {
  struct Case {
    std::string name;
    bool repository;
    setup::SdkHead head;
    bool removed;
  };
  // SdkHead fields here are answered, commit, no_commit and checkout_cut_off in that order. The
  // cut-off row is a query that didn't answer, with HEAD as its output.
  const Case cases[] = {
      {"no .git", false, {false, ""}, true},
      {"another commit", true, {true, "1111111111111111111111111111111111111111"}, true},
      {"query failed or timed out", true, {false, ""}, false},
      {"query failed with output", true, {false, "fatal: not a git repository"}, false},
      {"a download cut off before its first commit", true, {false, "HEAD", true}, true},
      {"at the expected commit", true, {true, "abcdef0123456789abcdef0123456789abcdef01"}, false},
      {"at the expected commit, its checkout cut off", true,
       {true, "abcdef0123456789abcdef0123456789abcdef01", false, true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const fs::path sdk = temp / "thirdparty" / "vantrel-sdk";
    MakeTree(sdk, {"src/", "src/a.cpp", "CMakeLists.txt"});
    // The .git folder is added only for the repository rows, so the first row is plain files.
    if (c.repository) MakeTree(sdk, {".git/", ".git/HEAD"});
    std::string message;
    EXPECT_EQ(setup::RemoveOldSdk(temp.path(), sdk, "abcdef0123456789abcdef0123456789abcdef01", c.head, &message),
              c.removed);
    EXPECT_EQ(fs::exists(sdk), !c.removed);
    // Only removals that recover from a cut-off download explain themselves; a removal because git
    // named another commit is silent.
    if (c.removed && c.head.no_commit) {
      EXPECT_EQ(message, "the SDK download in " + U8(sdk) +
                             " was cut off before its first commit: removed, to be downloaded again");
    } else if (c.removed && c.head.checkout_cut_off) {
      EXPECT_EQ(message, "the SDK download in " + U8(sdk) +
                             " was cut off before its checkout ended: removed, to be downloaded again");
    } else if (c.removed) {
      EXPECT_EQ(message, "");
    } else {
      // The folder may be the user's own work: they are told to move it, never to delete it.
      EXPECT_EQ(message, "couldn't tell which commit the SDK in " + U8(sdk) +
                             " is at (git rev-parse HEAD failed or took too long), so it was left as it is; move that "
                             "folder elsewhere (keep it: it may hold work of yours) to download the SDK again");
      EXPECT_TRUE(fs::exists(sdk / "src" / "a.cpp"));
    }
  }

  // A path that doesn't exist counts as removed, with an empty message, even with a default
  // SdkHead.
  TempDir temp;
  std::string message;
  EXPECT_TRUE(setup::RemoveOldSdk(temp.path(), temp / "none", "abc", {}, &message))
      << "a first install has nothing to remove";
  EXPECT_EQ(message, "");
}

// Planned as a cut-off clone, but by the time the removal runs a program holds the SDK's
// index.lock (a git started there since): nothing is removed, and the message names the SDK.
TEST(SourceJob, RemovalOfACutOffCloneStopsWhileAProgramHoldsItsLock) {
  TempDir temp;
  const fs::path sdk = temp / "thirdparty" / "vantrel-sdk";
  MakeTree(sdk, {"src/", "src/a.cpp", ".git/", ".git/HEAD"});
  const fs::path lock = sdk / ".git" / "index.lock";
  // The lock stays open until Release; Held must be true or the test would show nothing.
  HeldByAnotherProgram holder(lock);
  ASSERT_TRUE(holder.Held());
  setup::SdkHead head;
  head.answered = true;
  head.commit = "abc";
  head.checkout_cut_off = true;
  std::string message;
  // Even with checkout_cut_off set, a held index.lock makes RemoveOldSdk refuse, leaving the
  // sources and the lock where they were.
  EXPECT_FALSE(setup::RemoveOldSdk(temp.path(), sdk, "abc", head, &message));
  EXPECT_EQ(message, "Another program is using the repository in " + U8(sdk) + " (it holds " + U8(lock) +
                         " open): close it, or wait until it has finished, then try again. Nothing was changed there.");
  EXPECT_TRUE(fs::exists(sdk / "src" / "a.cpp"));
  EXPECT_TRUE(fs::exists(lock));
  // QuerySdkHead tells such a lock from a cut-off clone's.
  EXPECT_TRUE(setup::QuerySdkHead(sdk).lock_held);
  // lock_held follows whether the file is held right now, so it clears as soon as the holder lets
  // go.
  holder.Release();
  EXPECT_FALSE(setup::QuerySdkHead(sdk).lock_held);
}

TEST(SourceJob, RemovalThatFailsPartWaySaysWhy) {
  TempDir temp;
  const fs::path sdk = temp / "vantrel-sdk";
  MakeTree(sdk, {"a.txt", "b/", "b/held.txt"});
  // Opened with FILE_SHARE_READ only, so the file can't be deleted while the handle is open and
  // the removal stops part way.
  HANDLE held = CreateFileW((sdk / "b" / "held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::string message;
  const bool removed = setup::RemoveOldSdk(temp.path(), sdk, "abc", {}, &message);
  CloseHandle(held);
  EXPECT_FALSE(removed);
  // The message is "couldn't remove <sdk>: " followed by a non-empty reason, and the held file
  // survives.
  EXPECT_TRUE(StartsWith(message, "couldn't remove " + U8(sdk) + ": ")) << message;
  EXPECT_GT(message.size(), ("couldn't remove " + U8(sdk) + ": ").size());
  EXPECT_TRUE(fs::exists(sdk / "b" / "held.txt"));
}

// CheckSdkCommit compares git's first line byte for byte with the expected commit. A trailing CR
// fails, git's error text is quoted as if it were the commit, and an empty expectation never
// matches. On a match the message shows the first 12 characters, or the whole commit when it is
// shorter.
TEST(SourceJob, SdkCommitCheckComparesHeadsFirstLineExactly) {
  const std::string commit = "0123456789abcdef0123456789abcdef01234567";
  struct Case {
    std::string name;
    std::string git_actions;
    std::string expected;
    bool pass;
    std::string message;
  };
  const Case cases[] = {
      {"match", "out " + commit, commit, true, "SDK v1.2 = 0123456789ab, as this version expects."},
      {"short commit shown whole", "out abc123", "abc123", true, "SDK v1.2 = abc123, as this version expects."},
      {"carriage return kept", "outcrlf " + commit, commit, false,
       "The SDK download is " + commit + "\r, this version needs " + commit + "."},
      {"another commit", "out ffff", commit, false, "The SDK download is ffff, this version needs " + commit + "."},
      {"git failing", "err \"fatal: not a git repository\" exit 128", commit, false,
       "The SDK download is fatal: not a git repository, this version needs " + commit + "."},
      {"empty expected commit", "out " + commit, "", false,
       "The SDK download is " + commit + ", this version needs ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    fs::create_directories(temp / "bin");
    MakeStandIn(temp / "bin", "git", "rev-parse HEAD => " + c.git_actions + "\n");
    ScopedEnv path("PATH", U8(temp / "bin"));
    fs::create_directories(temp / "sdk");
    std::string message;
    EXPECT_EQ(setup::CheckSdkCommit(temp / "sdk", "v1.2", c.expected, &message), c.pass);
    EXPECT_EQ(message, c.message);
  }
}

// QuerySdkHead keeps git's first line as written, CR included, and drops the second. In a folder
// that doesn't exist git can't start, so answered is false.
TEST(SourceJob, HeadQueryKeepsTheFirstLineUntrimmed) {
  TempDir temp;
  fs::create_directories(temp / "bin");
  MakeStandIn(temp / "bin", "git", "rev-parse HEAD => outcrlf abc out second\n");
  fs::create_directories(temp / "sdk");
  {
    ScopedEnv path("PATH", U8(temp / "bin"));
    const setup::SdkHead head = setup::QuerySdkHead(temp / "sdk");
    EXPECT_TRUE(head.answered);
    EXPECT_EQ(head.commit, "abc\r");
  }
  ScopedEnv path("PATH", U8(temp / "bin"));
  const setup::SdkHead missing = setup::QuerySdkHead(temp / "no-sdk");
  EXPECT_FALSE(missing.answered) << "git can't start in a missing folder";
}

// git reports the commit a clone wrote before its checkout: only the SDK's own ".git" folder
// tells a finished checkout (an index) from one that was cut off (none). An index.lock beside
// an index was left by a later git that was stopped: the checkout had ended.
TEST(SourceJob, HeadQueryTellsACheckoutThatNeverEnded) {
  struct Case {
    std::string name;
    std::vector<std::string> entries;
    bool cut_off;
  };
  // In these rows checkout_cut_off is true exactly when .git is a folder without an index. A lock,
  // or a folder named index.lock, changes nothing when an index is there, and without a .git
  // folder the answer stays false.
  const Case cases[] = {
      {"a finished clone", {".git/", ".git/HEAD", ".git/index"}, false},
      {"killed in its checkout", {".git/", ".git/HEAD", ".git/index.lock"}, true},
      {"checkout failed, no lock left", {".git/", ".git/HEAD"}, true},
      {"a lock beside an index", {".git/", ".git/HEAD", ".git/index", ".git/index.lock"}, false},
      {"a folder named index.lock beside an index", {".git/", ".git/HEAD", ".git/index", ".git/index.lock/"}, false},
      {"no .git: git answered for a repository above", {"README.md"}, false},
      {"a .git file: a repository kept elsewhere", {".git"}, false},
  };
  TempDir temp;
  fs::create_directories(temp / "bin");
  MakeStandIn(temp / "bin", "git", "rev-parse HEAD => out abc\n");
  ScopedEnv path("PATH", U8(temp / "bin"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path sdk = temp / c.name;
    MakeTree(sdk, c.entries);
    const setup::SdkHead head = setup::QuerySdkHead(sdk);
    EXPECT_TRUE(head.answered);
    EXPECT_EQ(head.commit, "abc");
    EXPECT_EQ(head.checkout_cut_off, c.cut_off);
  }
}

// Before the libraries of an SDK at its commit are finished, the index.lock that a stopped git
// left beside its index goes: only a plain file no program holds, and nothing else. A lock that
// can't go stops the step with what to do; a repository kept elsewhere (".git" a file) is not
// looked into.
TEST(SourceJob, OnlyAStaleIndexLockOfTheSdkGoes) {
  struct Case {
    std::string name;
    std::vector<std::string> entries;  // beside .git/, .git/HEAD and .git/index
    bool read_only;
    bool ok;
    bool lock_stays;
  };
  // With no lock the step succeeds and sets an empty message. A plain stale lock is removed with a
  // message naming it. A folder named index.lock or a read-only lock stays, and the step fails.
  const Case cases[] = {
      {"no lock", {}, false, true, false},
      {"a stale lock", {".git/index.lock"}, false, true, false},
      {"a folder named index.lock", {".git/index.lock/", ".git/index.lock/x"}, false, false, true},
      {"a read-only lock", {".git/index.lock"}, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    // A non-ASCII folder name checks that the paths in the messages are written in UTF-8.
    const fs::path sdk = temp / L"j\u00f6go" / "vantrel-sdk";
    const fs::path lock = sdk / ".git" / "index.lock";
    MakeTree(sdk, {".git/", ".git/HEAD", ".git/index", "CMakeLists.txt"});
    MakeTree(sdk, c.entries);
    // The read-only attribute makes deletion fail; it is cleared at the end of the case so the
    // folder can be deleted afterwards.
    if (c.read_only) ASSERT_TRUE(SetFileAttributesW(lock.c_str(), FILE_ATTRIBUTE_READONLY));
    // The marker shows that success without a lock sets the message to empty, rather than leaving
    // it alone.
    std::string message = "untouched";
    EXPECT_EQ(setup::RemoveStaleSdkLock(sdk, &message), c.ok);
    if (c.ok && c.entries.empty())
      EXPECT_EQ(message, "");
    else if (c.ok)
      EXPECT_EQ(message, "removed the stale lock " + U8(lock) + " (no program held it).");
    else
      EXPECT_EQ(message, "The repository in " + U8(sdk) + " holds a leftover lock, " + U8(lock) +
                             ", that Tolvarin can't remove (it is a folder, a link or a file that can't be deleted, "
                             "such as a read-only one). Once no program uses that repository, remove " + U8(lock) +
                             " yourself, then try again. Nothing was changed.");
    EXPECT_EQ(fs::exists(lock), c.lock_stays);
    // HEAD, index and the other file survive every case, so the step touches nothing but the lock.
    for (const char* kept : {".git/HEAD", ".git/index", "CMakeLists.txt"}) EXPECT_TRUE(fs::exists(sdk / kept)) << kept;
    if (c.read_only) SetFileAttributesW(lock.c_str(), FILE_ATTRIBUTE_NORMAL);
  }

  // A lock a program holds: a git at work there.
  TempDir temp;
  const fs::path sdk = temp / "vantrel-sdk";
  const fs::path lock = sdk / ".git" / "index.lock";
  MakeTree(sdk, {".git/", ".git/index", ".git/index.lock"});
  {
    HeldByAnotherProgram holder(lock);
    ASSERT_TRUE(holder.Held());
    std::string message;
    // A held lock gets the same refusal text as RemoveOldSdk gives, and the lock stays.
    EXPECT_FALSE(setup::RemoveStaleSdkLock(sdk, &message));
    EXPECT_EQ(message, "Another program is using the repository in " + U8(sdk) + " (it holds " + U8(lock) +
                           " open): close it, or wait until it has finished, then try again. Nothing was changed "
                           "there.");
    EXPECT_TRUE(fs::exists(lock));
  }
  // ".git" a file naming a repository kept elsewhere: its lock is not this step's to judge.
  const fs::path elsewhere = temp / "elsewhere";
  MakeTree(elsewhere, {"index", "index.lock"});
  const fs::path pointer = temp / "pointer";
  fs::create_directories(pointer);
  WriteFileBytes(pointer / ".git", "gitdir: " + U8(elsewhere) + "\n");
  std::string message = "untouched";
  // Succeeds and sets the message to empty, so the marker is cleared even though nothing was
  // removed.
  EXPECT_TRUE(setup::RemoveStaleSdkLock(pointer, &message));
  EXPECT_EQ(message, "");
  EXPECT_TRUE(fs::exists(elsewhere / "index.lock"));
}

// CopyDefaultXex copies the disc's default.xex into the link folder, creating the folder when
// needed. A copy of the same size is kept and only given the disc file's write time, and one of
// another size is replaced. A missing disc file fails and leaves no copy behind.
TEST(GameJob, DefaultXexIsCopiedForTheBuild) {
  struct Case {
    std::string name;
    std::string existing;  // the build copy before; none when empty
    bool disc_there;
    bool ok;
    std::string after;  // the build copy after
  };
  const std::string disc = "XEX2 disc bytes";
  const Case cases[] = {
      {"first copy", "", true, true, disc},
      {"same size kept, only dated", std::string(disc.size(), 'k'), true, true, std::string(disc.size(), 'k')},
      {"other size copied again", "old", true, true, disc},
      {"missing disc file", "old", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const fs::path disc_xex = temp / "game" / "default.xex";
    const fs::path link_folder = temp / L"source ü" / "game";
    fs::create_directories(disc_xex.parent_path());
    if (c.disc_there) WriteFileBytes(disc_xex, disc);
    if (!c.existing.empty()) {
      fs::create_directories(link_folder);
      WriteFileBytes(link_folder / "default.xex", c.existing);
      // The old copy is dated two days back, so the time check below proves CopyDefaultXex set the
      // time rather than the copy merely being recent.
      fs::last_write_time(link_folder / "default.xex", fs::file_time_type::clock::now() - std::chrono::hours(48));
    }
    std::string message;
    EXPECT_EQ(setup::CopyDefaultXex(link_folder, disc_xex, &message), c.ok);
    if (c.ok) {
      EXPECT_EQ(message, "");
      EXPECT_EQ(ReadFileBytes(link_folder / "default.xex"), c.after);
      // After success the copy's write time equals the disc file's, including the case where the
      // bytes were kept.
      EXPECT_EQ(fs::last_write_time(link_folder / "default.xex"), fs::last_write_time(disc_xex));
    } else {
      EXPECT_TRUE(StartsWith(message, "couldn't copy " + U8(disc_xex) + " to " + U8(link_folder / "default.xex") + ": "))
          << message;
      EXPECT_FALSE(fs::exists(link_folder / "default.xex")) << "the copy of another size is gone";
    }
  }
}

// Fixture whose build folder sits under a non-ASCII path and whose program folder is a sibling of
// it; Install copies the build into program under the given executable name.
class InstallIntoProgram : public ::testing::Test {
 protected:
  TempDir temp;
  fs::path build = temp / L"source ü" / "out" / "build" / "win-amd64-relwithdebinfo";
  fs::path program = temp / "program";

  bool Install(std::string& message) { return setup::InstallIntoProgram(build, program, "Quorrin.exe", &message); }
};

TEST_F(InstallIntoProgram, CopiesWhatTheGameNeedsUnderItsTitleName) {
  MakeTree(build, {"quorrin.exe", "quorrin.pdb", "SDL3.dll", "libfoo.so.2", "foo.DLL", "build.ninja",
                   "CMakeCache.txt", "CMakeFiles/", "CMakeFiles/x.obj", "x.so/", "x.so/inner.dll", "plugins.dll/",
                   "assets/", "assets/ui/", "assets/ui/logo.png", "languages/", "languages/pt_BR.po"});
  MakeTree(program, {"Quorrin.exe", "stale.dll"});
  std::string message;
  ASSERT_TRUE(Install(message)) << message;
  EXPECT_EQ(message, "4 files + assets/ in " + U8(program));
  EXPECT_EQ(Names(program), (std::vector<std::string>{"Quorrin.exe", "SDL3.dll", "assets", "languages", "libfoo.so.2",
                                                      "quorrin.pdb"}));
  EXPECT_EQ(ReadFileBytes(program / "Quorrin.exe"), "quorrin.exe");
  EXPECT_EQ(ReadFileBytes(program / "assets" / "ui" / "logo.png"), "assets/ui/logo.png");
  EXPECT_EQ(ReadFileBytes(program / "languages" / "pt_BR.po"), "languages/pt_BR.po");
  EXPECT_EQ(Names(temp.path()), (std::vector<std::string>{"program", "source ü"})) << "no program.new or .old left";
}

TEST_F(InstallIntoProgram, ExecutableNameIsMatchedWithItsCase) {
  // Executable matching is case-sensitive, so QUORRIN.exe isn't taken, and installing without it
  // still succeeds with 0 files.
  MakeTree(build, {"QUORRIN.exe", "assets/"});
  std::string message;
  ASSERT_TRUE(Install(message)) << message;
  EXPECT_EQ(message, "0 files + assets/ in " + U8(program));
  EXPECT_EQ(Names(program), (std::vector<std::string>{"assets"}));
}

TEST_F(InstallIntoProgram, StaleNewFolderIsClearedFirst) {
  MakeTree(build, {"quorrin.exe", "assets/"});
  // Leftovers of an earlier run: program.new's contents must not reach program, and both siblings
  // are gone afterwards.
  MakeTree(temp / "program.new", {"old.dll", "assets/", "assets/old.png"});
  MakeTree(temp / "program.old", {"older.dll"});
  std::string message;
  ASSERT_TRUE(Install(message)) << message;
  EXPECT_EQ(Names(program), (std::vector<std::string>{"Quorrin.exe", "assets"}));
  EXPECT_TRUE(fs::is_empty(program / "assets"));
  EXPECT_EQ(Names(temp.path()), (std::vector<std::string>{"program", "source ü"}));
}

// Both failures happen before program is touched: first the build folder is missing, then its
// assets folder, reported with the system text for a missing file.
TEST_F(InstallIntoProgram, FailuresBeforeTheSwapLeaveProgramAsItWas) {
  MakeTree(program, {"Quorrin.exe", "assets/"});
  std::string message;
  EXPECT_FALSE(Install(message)) << "no build folder";
  EXPECT_TRUE(StartsWith(message, "Couldn't copy the game: ")) << message;
  EXPECT_EQ(Names(program), (std::vector<std::string>{"Quorrin.exe", "assets"}));

  MakeTree(build, {"quorrin.exe", "SDL3.dll"});
  EXPECT_FALSE(Install(message)) << "no assets";
  EXPECT_EQ(message, "Couldn't copy the game: " + file_tree::SystemErrorText(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Names(program), (std::vector<std::string>{"Quorrin.exe", "assets"}));
  EXPECT_EQ(ReadFileBytes(program / "Quorrin.exe"), "Quorrin.exe");
}

// The languages folder is optional, unlike assets.
TEST_F(InstallIntoProgram, FirstInstallWithoutLanguages) {
  MakeTree(build, {"quorrin.exe", "assets/", "assets/a.bin"});
  std::string message;
  ASSERT_TRUE(Install(message)) << message;
  EXPECT_EQ(Names(program), (std::vector<std::string>{"Quorrin.exe", "assets"}));
}

// Whether a folder holding an open file can be renamed decides the branch, and both branches check
// that program ends up entirely old or entirely new.
TEST_F(InstallIntoProgram, FileHeldOpenInProgramNeverLeavesItHalfDeleted) {
  MakeTree(build, {"quorrin.exe", "SDL3.dll", "assets/"});
  MakeTree(program, {"Quorrin.exe", "SDL3.dll", "assets/"});
  // The running game holds its executable open.
  HANDLE held = CreateFileW((program / "Quorrin.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::string message;
  const bool ok = Install(message);
  CloseHandle(held);
  if (ok) {
    // Where a folder with an open file can be renamed, the new folder is in place and the
    // old one, which can't be deleted yet, waits for the next install.
    EXPECT_EQ(ReadFileBytes(program / "Quorrin.exe"), "quorrin.exe");
    EXPECT_EQ(ReadFileBytes(program / "SDL3.dll"), "SDL3.dll");
    ASSERT_TRUE(Install(message)) << message;
    EXPECT_EQ(Names(temp.path()), (std::vector<std::string>{"program", "source ü"}));
  } else {
    // Windows refuses to rename it: the working game is left whole.
    EXPECT_TRUE(StartsWith(message, "Couldn't put program/ in place: ")) << message;
    EXPECT_EQ(ReadFileBytes(program / "Quorrin.exe"), "Quorrin.exe");
    EXPECT_EQ(ReadFileBytes(program / "SDL3.dll"), "SDL3.dll");
    EXPECT_TRUE(fs::exists(temp / "program.new" / "Quorrin.exe"));
  }
}

namespace {

// An icon file with one small image.
std::string SmallIco() {
  std::string data("\x28\0\0\0", 4);
  data += std::string(36, '\x01');
  std::string ico("\0\0\1\0\1\0", 6);
  ico += std::string("\x10\x10\0\0\1\0\x20\0", 8);
  const uint32_t size = static_cast<uint32_t>(data.size()), offset = 22;
  // size and offset are appended as four little-endian bytes each.
  for (uint32_t value : {size, offset})
    for (int i = 0; i < 4; ++i) ico.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return ico + data;
}

}  // namespace

// PutIconOnGame returns true in every case; only the message tells the outcomes apart: no icon
// file, a folder in its place, an executable that can't be opened, success, and a file that isn't
// an icon.
TEST(IconJob, IconIsPutOnTheGameWithoutEverFailing) {
  TempDir temp;
  const fs::path program = temp / "program";
  const fs::path exe = program / "Quorrin.exe";
  fs::create_directories(program);
  std::string message;

  ASSERT_TRUE(setup::PutIconOnGame(exe, program, &message));
  EXPECT_EQ(message, "no icon made (the game has the plain one)");

  fs::create_directories(program / "quorrin.ico");
  ASSERT_TRUE(setup::PutIconOnGame(exe, program, &message));
  EXPECT_EQ(message, "no icon made (the game has the plain one)") << "a folder is no icon";
  fs::remove(program / "quorrin.ico");

  WriteFileBytes(program / "quorrin.ico", SmallIco());
  ASSERT_TRUE(setup::PutIconOnGame(exe, program, &message));
  EXPECT_TRUE(StartsWith(message, "couldn't open " + U8(exe))) << message;
  EXPECT_TRUE(message.ends_with(" (the game has the plain icon)")) << message;

  // A copy of the helper gives a real executable for the icon to be written into.
  fs::copy_file(HelperExe(), exe);
  ASSERT_TRUE(setup::PutIconOnGame(exe, program, &message));
  EXPECT_EQ(message, "icon added to Quorrin.exe");
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  // A group icon resource with id 1 shows the icon was written into the executable.
  EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr);
  FreeLibrary(module);

  WriteFileBytes(program / "quorrin.ico", "not an icon");
  ASSERT_TRUE(setup::PutIconOnGame(exe, program, &message));
  EXPECT_EQ(message, "not an icon file: " + U8(program / "quorrin.ico") + " (the game has the plain icon)");
}
