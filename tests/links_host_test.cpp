// Real links in an install, its staging folders and an older version's user folder: whatever
// the launcher removes, clears, moves, copies or counts, it never reaches through a link into
// what the link points to. Windows code under Wine can't make links, so they are made on the
// host (MakeHostLink); Wine shows a host link to a folder as a folder link (a reparse point),
// which is what these tests use. What Wine can't show, and only Windows can:
// - a link to a file: Wine shows it as the plain file it points to;
// - junctions: Wine can't make them;
// - removing a folder link: Wine's RemoveDirectoryW works on the link's target instead (it
//   fails while the target holds files, and removes an empty target), so under Wine the
//   launcher's removals leave the links behind, reported as not removed. The checks below
//   therefore accept a link left over (never anything else) and always require its target
//   untouched; the targets are never empty;
// - renaming a folder link: Wine moves its target instead, so a link is only ever moved here
//   inside a real folder that is renamed.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "environment.h"
#include "file_tree.h"
#include "folder_claim.h"
#include "git_parts.h"
#include "host_programs.h"
#include "install.h"
#include "installer_files.h"
#include "setup_jobs.h"
#include "test_support.h"
#include "update.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

class Links : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HostSideRunning()) GTEST_SKIP() << "needs the host side of scripts/test";
    // What the links point to: a folder of the user's outside everything the launcher touches.
    PutFile(outside / L"keep.txt", "keep");
    PutFile(outside / L"vantrel-sdk" / L"keep.txt", "keep");
    PutFile(outside / L"default" / L"keep.txt", "keep");
    PutFile(outside / L"source" / L"RELEASE.toml", "version = \"9.9.9\"\n");
  }

  // A link at link to the outside folder (or to target).
  void Link(const fs::path& link, const fs::path& target = {}) {
    fs::create_directories(link.parent_path());
    ASSERT_TRUE(MakeHostLink(link, target.empty() ? outside : target)) << link.string();
    ASSERT_TRUE(file_tree::IsLink(link)) << link.string() << " doesn't show as a link";
  }

  // The outside folder as it was made.
  void ExpectOutsideUntouched() {
    EXPECT_EQ(ReadFileBytes(outside / L"keep.txt"), "keep");
    EXPECT_EQ(ReadFileBytes(outside / L"vantrel-sdk" / L"keep.txt"), "keep");
    EXPECT_EQ(ReadFileBytes(outside / L"default" / L"keep.txt"), "keep");
    EXPECT_EQ(ReadFileBytes(outside / L"source" / L"RELEASE.toml"), "version = \"9.9.9\"\n");
    size_t entries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(outside)) entries += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 4u);
  }

  // The links go on the host before the temporary folder, whose removal would enter them.
  void TearDown() override {
    if (HostSideRunning()) RemoveHostLinks(temp.path());
  }

  // Whether nothing but links (and folders on the way to them) is left at path: what a
  // removal leaves under Wine, and nothing at all on Windows. Files named in kept may stay
  // directly in path.
  static bool NothingButLinks(const fs::path& path, const std::vector<std::wstring>& kept = {}) {
    if (GetFileAttributesW(file_tree::ExtendedLengthPath(path).c_str()) == INVALID_FILE_ATTRIBUTES) return true;
    bool only_links = true;
    std::error_code ec;
    file_tree::Walk(
        path,
        [&](const file_tree::Entry& entry) {
          const bool may_stay = entry.path.parent_path() == path &&
                                std::find(kept.begin(), kept.end(), entry.path.filename().native()) != kept.end();
          if (!entry.folder && !entry.link && !may_stay) {
            ADD_FAILURE() << entry.path.string() << " is still there";
            only_links = false;
          }
          return true;
        },
        ec);
    return only_links && !ec;
  }

  TempDir temp;
  const fs::path outside = temp / L"outside";
  const fs::path root = temp / L"Quorrin";
};

// An installed game at 1.0.0 with its build folders, and release 1.1.0 unpacked for an update.
struct UpdateFolders {
  fs::path root, staging, release, source;
  explicit UpdateFolders(const fs::path& at)
      : root(at), staging(at / L".update"), release(staging / L"new" / L"quorrin-1.1.0"), source(at / L"source") {
    PutFile(source / L"RELEASE.toml", "version = \"1.0.0\"\n");
    PutFile(source / L"out" / L"build.ninja", "old build");
    PutFile(source / L"generated" / L"default" / L"gen.cpp", "generated");
    PutFile(source / L"thirdparty" / L"vantrel-sdk" / L"CMakeLists.txt", "sdk");
    PutFile(root / L"Tolvarin.exe", "launcher");
    PutFile(release / L"source" / L"RELEASE.toml", "version = \"1.1.0\"\n");
    PutFile(release / L"Tolvarin.exe", "new launcher");
  }
};

TEST_F(Links, AReleaseWithALinkWhereTheBuildFoldersGoIsRefused) {
  // A link named like a build folder or a folder above one: the swap would remove what is
  // below it and move the install's build folders through it.
  int n = 0;
  for (const wchar_t* at : {L"thirdparty", L"generated", L"out", L"generated\\default"}) {
    SCOPED_TRACE(fs::path(at).string());
    UpdateFolders u(temp / (L"Quorrin" + std::to_wstring(++n)));
    Link(u.release / L"source" / at);
    std::string message;
    EXPECT_FALSE(update::SwapIn(u.root, u.staging, u.root / L"Tolvarin.exe", &message));
    EXPECT_NE(message.find("link at " + (u.release / L"source" / at).string()), std::string::npos) << message;
    ExpectOutsideUntouched();
    EXPECT_EQ(ReadFileBytes(u.source / L"RELEASE.toml"), "version = \"1.0.0\"\n");
    EXPECT_EQ(ReadFileBytes(u.source / L"out" / L"build.ninja"), "old build");
    EXPECT_EQ(ReadFileBytes(u.source / L"generated" / L"default" / L"gen.cpp"), "generated");
    EXPECT_EQ(ReadFileBytes(u.source / L"thirdparty" / L"vantrel-sdk" / L"CMakeLists.txt"), "sdk");
    EXPECT_EQ(ReadFileBytes(u.root / L"Tolvarin.exe"), "launcher");
  }
}

TEST_F(Links, FirstLinkBetweenLooksOnlyBelowTheFolderAndAboveTheEntry) {
  fs::create_directories(root / L"a" / L"real" / L"b");
  Link(root / L"a" / L"link");
  Link(temp / L"linked root");
  struct Case {
    fs::path folder, entry, link;
  } cases[] = {
      {root, root / L"a" / L"link" / L"vantrel-sdk" / L"keep.txt", root / L"a" / L"link"},
      {root, root / L"a" / L"link" / L"vantrel-sdk", root / L"a" / L"link"},
      {root, root / L"a" / L"link", {}},  // the entry itself
      {root / L"a" / L"link", root / L"a" / L"link" / L"vantrel-sdk", {}},  // the folder itself
      {temp / L"linked root", temp / L"linked root" / L"vantrel-sdk" / L"keep.txt", {}},
      {root, root / L"a" / L"real" / L"b" / L"c", {}},
      {root, root / L"missing" / L"x" / L"y", {}},
      {root, root / L"a" / L"." / L"link" / L"vantrel-sdk", root / L"a" / L"link"},
      {root, temp / L"elsewhere" / L"x", {}},  // not below the folder
  };
  for (const Case& c : cases)
    EXPECT_EQ(file_tree::FirstLinkBetween(c.folder, c.entry), c.link) << c.entry.string();
}

// A file's last-write time, and setting it.
FILETIME WriteTime(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}
void SetWriteTime(const fs::path& path, const FILETIME& time) {
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  SetFileTime(file, nullptr, nullptr, &time);
  CloseHandle(file);
}

TEST_F(Links, TheSwapMovesNoBuildFolderThroughALinkInTheOldSource) {
  // The install's source\thirdparty, or its source itself, is a link to a folder of the user's
  // that holds build folders: carrying them would take them out of that folder.
  const fs::path shared_source = temp / L"shared source";
  PutFile(shared_source / L"RELEASE.toml", "version = \"1.0.0\"\n");
  PutFile(shared_source / L"out" / L"keep.txt", "keep");
  struct Case {
    const wchar_t* link;  // below the install folder
    fs::path target;
  } cases[] = {{L"source\\thirdparty", outside}, {L"source", shared_source}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(fs::path(c.link).string());
    UpdateFolders u(temp / (L"Linked" + std::to_wstring(++n)));
    fs::remove_all(u.root / c.link);
    Link(u.root / c.link, c.target);
    // A release file's time, which a swap would set: nothing may change before the refusal.
    const FILETIME old_time = {0x2a5b0000, 0x01d5c5a0};
    SetWriteTime(u.release / L"source" / L"RELEASE.toml", old_time);
    std::string message;
    EXPECT_FALSE(update::SwapIn(u.root, u.staging, u.root / L"Tolvarin.exe", &message));
    EXPECT_EQ(message, "The install holds a link at " + (u.root / c.link).string() +
                           ", on the way to the build folders: nothing was changed.");
    ExpectOutsideUntouched();
    EXPECT_EQ(ReadFileBytes(shared_source / L"out" / L"keep.txt"), "keep");
    EXPECT_EQ(ReadFileBytes(u.source / L"RELEASE.toml"), "version = \"1.0.0\"\n");
    EXPECT_TRUE(file_tree::IsLink(u.root / c.link));
    EXPECT_EQ(ReadFileBytes(u.root / L"Tolvarin.exe"), "launcher");
    EXPECT_FALSE(fs::exists(u.staging / L"old-source"));
    EXPECT_FALSE(fs::exists(u.staging / L"carried.txt"));
    EXPECT_EQ(ReadFileBytes(u.release / L"source" / L"RELEASE.toml"), "version = \"1.1.0\"\n");
    const FILETIME time = WriteTime(u.release / L"source" / L"RELEASE.toml");
    EXPECT_EQ(CompareFileTime(&time, &old_time), 0) << "a file time was set";
  }
}

TEST_F(Links, PuttingBackACutSwapMovesNoBuildFolderThroughALink) {
  // A swap cut short after the SDK was carried into the new source; since then the old
  // source's thirdparty has become a link to a folder without an SDK.
  UpdateFolders u(root);
  PutFile(u.release / L"source" / L"thirdparty" / L"placeholder.txt", "release");
  fs::rename(u.source / L"thirdparty" / L"vantrel-sdk", u.release / L"source" / L"thirdparty" / L"vantrel-sdk");
  PutFile(u.staging / L"carried.txt", "thirdparty\\vantrel-sdk\n");
  fs::remove_all(u.source / L"thirdparty");
  Link(u.source / L"thirdparty", outside / L"default");
  std::string message;
  EXPECT_FALSE(update::RestoreSwap(u.root, u.staging, &message));
  EXPECT_EQ(message, "The install holds a link at " + (u.source / L"thirdparty").string() +
                         ", on the way to the build folders: nothing was changed.");
  ExpectOutsideUntouched();
  EXPECT_EQ(ReadFileBytes(u.release / L"source" / L"thirdparty" / L"vantrel-sdk" / L"CMakeLists.txt"), "sdk");
}

// The source job removes an SDK that isn't the release's before downloading it; the SDK job
// undoes old patches with git (checkout and clean) in the SDK folder. Neither may act through a
// link on the way to that folder, nor in an SDK folder that is itself a link: both are refused
// while they are planned, and the removal refuses such a way too should it have come since.
TEST_F(Links, TheSdkStepsRemoveNothingThroughALink) {
  PutFile(root / L"source" / L"quorrin_manifest.toml", "");
  PutFile(root / L"source" / L"RELEASE.toml",
          "version = \"1.0.0\"\nsdk_url = \"https://example.invalid/sdk.git\"\nsdk_tag = \"v1.0\"\n"
          "sdk_commit = \"0123456789abcdef0123456789abcdef01234567\"\n");
  const folders::Folders folders = folders::Find(root);
  ASSERT_TRUE(folders.installed);
  const fs::path thirdparty = folders.source / L"thirdparty", sdk = thirdparty / L"vantrel-sdk";

  for (const fs::path& link : {thirdparty, sdk}) {
    SCOPED_TRACE(link.string());
    fs::remove_all(thirdparty);
    Link(link, link == sdk ? outside / L"vantrel-sdk" : outside);
    const std::string refusal = LinkRefusalText(link, sdk);

    for (const bool reset : {true, false}) {
      SCOPED_TRACE(reset ? "reset" : "no reset");
      setup::SetupStatus status;
      status.sdk_state = setup::StepState::NotDone;
      status.reset_patches = reset;
      std::vector<task_runner::Command> sdk_job(1);
      std::string error;
      EXPECT_FALSE(setup::SdkCommands(folders, status, sdk_job, error));
      EXPECT_EQ(error, reset ? "The game folder holds a link at " + link.string() +
                                   ", on the way to the SDK's files: its old patches were not undone, nothing was "
                                   "changed."
                             : refusal);
      EXPECT_EQ(sdk_job.size(), 1u);
    }

    const std::vector<task_runner::Command> source_job = setup::SourceCommands(folders);
    ASSERT_EQ(source_job.size(), 1u);
    std::string message;
    EXPECT_FALSE(source_job[0].step(&message));
    EXPECT_EQ(message, refusal);

    // A link above the SDK folder that came between the job's planning and its removal step.
    if (link == thirdparty) {
      std::string removal;
      EXPECT_FALSE(setup::RemoveOldSdk(root, sdk, "0123", {}, &removal));
      EXPECT_EQ(removal, "The game folder holds a link at " + link.string() +
                             ", on the way to the old SDK: nothing was changed.");
    }
    ExpectOutsideUntouched();
    RemoveHostLinks(temp.path());
  }
}

// git reaches a repository's git folder through its .git: a .git that is a link, or a git
// folder named by a .git file and reached through a link inside the game folder, is refused,
// as the same path with no link on it is not.
TEST_F(Links, AGitFolderThatIsOrIsReachedThroughALinkIsRefused) {
  const fs::path repository = root / L"source" / L"thirdparty" / L"vantrel-sdk" / L"libs" / L"a";
  const fs::path git = repository / L".git";
  const fs::path store = root / L"source" / L"store";
  struct Case {
    const char* what;
    bool git_link;     // .git is a link to a folder
    bool store_link;   // the folder the .git file names lies in a link to a folder
    fs::path refused;  // empty: accepted
  };
  for (const Case& c : {Case{".git is a link", true, false, git},
                        Case{"a .git file naming a folder behind a link", false, true, store / L"a"},
                        Case{"a .git file naming a real folder", false, false, {}}}) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(repository);
    if (c.git_link) {
      Link(git);
    } else {
      WriteFileBytes(git, "gitdir: ../../../../store/a\n");
      if (c.store_link)
        Link(store);
      else
        PutFile(store / L"a" / L"HEAD", "ref: refs/heads/main\n");
    }
    EXPECT_EQ(git_parts::GitFolderOutside(repository, root).wstring(), c.refused.wstring());
    RemoveHostLinks(temp.path());
  }
  ExpectOutsideUntouched();
}

// The parts were listed, then a link came at source\thirdparty: preparing a part finds it before
// it makes a folder or runs git through it.
TEST_F(Links, APartIsNotPreparedThroughALinkPutAfterItsListing) {
  const fs::path thirdparty = root / L"source" / L"thirdparty";
  const fs::path dir = thirdparty / L"vantrel-sdk" / L"libs" / L"a";
  const git_parts::Part part{"a", dir, "https://example.invalid/a.git", std::string(40, '1'), root};
  fs::create_directories(root / L"source");
  Link(thirdparty);
  std::string message;
  EXPECT_FALSE(git_parts::PreparePart(part, {}, git_parts::PathText(dir), &message));
  EXPECT_EQ(message, LinkRefusalText(thirdparty, dir));
  EXPECT_FALSE(fs::exists(outside / L"vantrel-sdk" / L"libs"));
  ExpectOutsideUntouched();
}

// One claim per game folder, whichever path leads to it: while one launcher holds the folder's
// claim, a second one reaching the folder by the same path in another case, through a link to
// it, or through another drive letter that maps the same host folder (Wine's Z:, the host's
// root) is refused; once it is let go, any of those paths takes it and the first path is then
// refused in its turn.
TEST_F(Links, AFolderHasOneClaimWhicheverPathLeadsToIt) {
  fs::create_directories(root);
  Link(temp / L"Quorrin link", root);
  std::wstring upper = root.native();
  for (wchar_t& letter : upper) letter = towupper(letter);
  std::vector<std::pair<std::string, fs::path>> others = {{"another case", upper},
                                                          {"a link to it", temp / L"Quorrin link"}};

  // The host folder itself, without the links of Wine's drive mapping, and a drive letter other
  // than the root's that maps a folder above it.
  const auto host_real = [](const fs::path& path) {
    int code = -1;
    std::string real =
        RunHost({"python3", "-c", "import os, sys; print(os.path.realpath(sys.argv[1]))", HostPath(path)}, &code);
    while (!real.empty() && (real.back() == '\n' || real.back() == '\r')) real.pop_back();
    return code == 0 ? real : std::string();
  };
  const std::string real = host_real(root);
  ASSERT_FALSE(real.empty());
  for (wchar_t letter = L'Z'; letter >= L'A'; --letter) {
    const std::wstring drive{letter, L':', L'\\'};
    if (letter == towupper(root.native()[0]) || GetDriveTypeW(drive.c_str()) == DRIVE_NO_ROOT_DIR) continue;
    std::string mapped = host_real(drive);
    if (mapped.empty()) continue;
    if (mapped.back() != '/') mapped += '/';
    if (real.rfind(mapped, 0) != 0) continue;
    std::wstring path = drive + Utf8ToWide(real.substr(mapped.size()));
    std::replace(path.begin(), path.end(), L'/', L'\\');
    others.push_back({"drive " + std::string(1, static_cast<char>(letter)) + ":", path});
    break;
  }
  if (others.size() < 3) std::fprintf(stderr, "note: no other drive letter of this prefix reaches %s\n", real.c_str());

  {
    const FolderClaim first(root);
    ASSERT_TRUE(first.Taken());
    for (const auto& [name, path] : others) {
      SCOPED_TRACE(name);
      ASSERT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << path.string() << " doesn't lead anywhere";
      EXPECT_FALSE(FolderClaim(path).Taken()) << path.string();
    }
  }
  for (const auto& [name, path] : others) {
    SCOPED_TRACE(name);
    const FolderClaim second(path);
    EXPECT_TRUE(second.Taken()) << path.string();
    EXPECT_FALSE(FolderClaim(root).Taken());
  }
}

// The jobs' own link checks, which the gate's check of every job repeats: a developer's checkout
// whose thirdparty is a link gets no submodule update, and the SDK's build doesn't install
// through a link at the SDK's install folder.
TEST_F(Links, TheJobsRefuseALinkOnTheirOwnToo) {
  const fs::path checkout = temp / L"Checkout";
  PutFile(checkout / L"quorrin_manifest.toml", "");
  Link(checkout / L"thirdparty");
  const folders::Folders developer = folders::Find(checkout);
  ASSERT_TRUE(developer.has_source && !developer.installed);
  const std::vector<task_runner::Command> source_job = setup::SourceCommands(developer);
  ASSERT_EQ(source_job.size(), 1u);
  std::string message;
  EXPECT_FALSE(source_job[0].step(&message));
  EXPECT_EQ(message, LinkRefusalText(checkout / L"thirdparty", checkout / L"thirdparty" / L"vantrel-sdk"));

  PutFile(root / L"source" / L"quorrin_manifest.toml", "");
  PutFile(root / L"source" / L"thirdparty" / L"vantrel-sdk" / L"CMakeLists.txt", "sdk");
  const fs::path install = root / L"source" / L"thirdparty" / L"vantrel-install";
  Link(install);
  const folders::Folders folders = folders::Find(root);
  ASSERT_TRUE(folders.installed);
  setup::SetupStatus status;
  status.sdk_state = setup::StepState::NotDone;
  std::vector<task_runner::Command> sdk_job;
  std::string error;
  EXPECT_FALSE(setup::SdkCommands(folders, status, sdk_job, error));
  EXPECT_EQ(error, LinkRefusalText(install, install));
  EXPECT_TRUE(sdk_job.empty());
  ExpectOutsideUntouched();
}

TEST_F(Links, TheUninstallRemovesLinksNeverWhatTheyPointTo) {
  PutFile(root / L"Tolvarin.exe", "launcher");
  WriteInstallMarker(root);
  PutFile(root / L"program" / L"Quorrin.exe", "game");
  Link(root / L"game");  // the disc's files kept elsewhere
  Link(root / L"source" / L"thirdparty" / L"vantrel-sdk");
  Link(root / L"user" / L"saves" / L"elsewhere");
  Link(root / L".update" / L"new" / L"release");
  std::string error;
  // Until everything else is gone, the launcher and the marker stay, so that the uninstall
  // can be run again: under Wine, where the links stay, so do they.
  const bool removed = RemoveInstall(root, false, nullptr, error, {});
  if (removed) {
    EXPECT_FALSE(fs::exists(root));
  } else {
    EXPECT_NE(error.find("Some files couldn't be removed"), std::string::npos) << error;
    EXPECT_TRUE(NothingButLinks(root, {L"Tolvarin.exe", L"install.txt"}));
  }
  ExpectOutsideUntouched();
}

TEST_F(Links, ClearingTheStagingFoldersNeverEntersALink) {
  // A download folder from an earlier try, holding a link.
  const fs::path staging = root / L".install";
  Link(staging / L"new" / L"release");
  std::string message;
  ASSERT_TRUE(update::PrepareStaging(staging, &message)) << message;
  EXPECT_TRUE(NothingButLinks(staging));
  ExpectOutsideUntouched();

  // A swap that ends well removes the staging folder with the parked old source, which had a
  // link of the user's in it.
  UpdateFolders u(temp / L"Updated");
  Link(u.source / L"docs");
  ASSERT_TRUE(update::SwapIn(u.root, u.staging, u.root / L"Tolvarin.exe", &message)) << message;
  EXPECT_TRUE(NothingButLinks(u.staging));
  EXPECT_EQ(ReadFileBytes(u.source / L"RELEASE.toml"), "version = \"1.1.0\"\n");
  ExpectOutsideUntouched();
}

TEST_F(Links, TheFreshInstallTakesNoReleaseThroughALinkAndMovesLinksAsThemselves) {
  // The unpacked release, or its source, is a link to a release elsewhere: not taken.
  for (const bool source_linked : {false, true}) {
    SCOPED_TRACE(source_linked ? "source linked" : "release linked");
    const fs::path game = temp / (source_linked ? L"Linked source" : L"Linked release");
    const fs::path staging = game / L".install";
    if (source_linked) {
      fs::create_directories(staging / L"new" / L"quorrin");
      Link(staging / L"new" / L"quorrin" / L"source", outside / L"source");
    } else {
      Link(staging / L"new" / L"quorrin");
    }
    std::string message;
    EXPECT_FALSE(update::PlaceSource(game, staging, &message));
    EXPECT_EQ(message, "The download isn't a release of this port (no source/RELEASE.toml).");
    EXPECT_FALSE(fs::exists(game / L"source"));
    ExpectOutsideUntouched();
  }

  // A real release whose source holds a link: it arrives as a link, and what it points to is
  // neither moved nor removed with the staging folder.
  const fs::path staging = root / L".install";
  PutFile(staging / L"new" / L"quorrin" / L"source" / L"RELEASE.toml", "version = \"1.0.0\"\n");
  PutFile(staging / L"new" / L"quorrin" / L"LICENSE.txt", "license");
  Link(staging / L"new" / L"quorrin" / L"source" / L"assets");
  Link(staging / L"new" / L"quorrin" / L"docs");
  std::string message;
  ASSERT_TRUE(update::PlaceSource(root, staging, &message)) << message;
  EXPECT_TRUE(file_tree::IsRealFolder(root / L"source"));
  EXPECT_EQ(ReadFileBytes(root / L"source" / L"RELEASE.toml"), "version = \"1.0.0\"\n");
  EXPECT_TRUE(file_tree::IsLink(root / L"source" / L"assets"));
  EXPECT_TRUE(NothingButLinks(staging));
  ExpectOutsideUntouched();
}

TEST_F(Links, TheOlderSavesCopyLeavesLinksOutAndALoopEndsWithAClearMessage) {
  const fs::path older = temp / L"older";
  PutFile(older / L"user" / L"saves" / L"slot1.sav", "old save");
  Link(older / L"user" / L"saves" / L"elsewhere");
  Link(older / L"user" / L"loop", older / L"user");  // a link to the folder that holds it
  const fs::path user = root / L"user";
  std::string message;
  ASSERT_TRUE(CopyOlderUserStep(older / L"user", user).step(&message)) << message;
  EXPECT_EQ(message, "copied from " + (older / L"user").string() + " (2 links left out)");
  EXPECT_EQ(ReadFileBytes(user / L"saves" / L"slot1.sav"), "old save");
  EXPECT_FALSE(fs::exists(user / L"saves" / L"elsewhere"));
  EXPECT_FALSE(fs::exists(user / L"loop"));
  ExpectOutsideUntouched();

  // An older user folder that is a link to itself can't be read: a clear message, no copy.
  const fs::path looped = temp / L"looped";
  fs::create_directories(looped);
  ASSERT_TRUE(MakeHostLink(looped / L"user", looped / L"user"));
  message.clear();
  EXPECT_FALSE(CopyOlderUserStep(looped / L"user", temp / L"other" / L"user").step(&message));
  EXPECT_EQ(message.rfind("couldn't copy " + (looped / L"user").string() + ": ", 0), 0u) << message;
  EXPECT_FALSE(fs::exists(temp / L"other" / L"user" / L"user"));
}

TEST_F(Links, TheInstallSizeCountsNothingBehindALink) {
  PutFile(root / L"program" / L"Quorrin.exe", std::string(1000, 'g'));
  PutFile(root / L"user" / L"saves" / L"slot1.sav", std::string(24, 's'));
  Link(root / L"game");
  Link(root / L"user" / L"loop", root / L"user");
  EXPECT_EQ(FolderSize(LongPath(root)), 1024);
}

// A swap cut short after its new source went in place leaves the release's top-level files in
// the staging folder for the next start to place. Reached through a link (the staging folder, its
// "new" or the release folder itself), they would come from a folder outside the install, and the
// staging folder's removal would reach into it: the next start places nothing and says why.
TEST_F(Links, ACutSwapsTopLevelFilesAreNeverPlacedThroughALink) {
  int n = 0;
  for (const wchar_t* at : {L".update", L".update\\new", L".update\\new\\quorrin-1.1.0"}) {
    SCOPED_TRACE(fs::path(at).string());
    UpdateFolders u(temp / (L"Cut" + std::to_wstring(++n)));
    PutFile(u.release / L"LICENSE.txt", "new license");
    WriteInstallMarker(u.root);
    // The swap's state once its new source went in place.
    fs::rename(u.source, u.staging / L"old-source");
    fs::rename(u.release / L"source", u.source);
    // What lies there moves out of the install, and a link to it takes its place.
    const fs::path away = temp / (L"Away" + std::to_wstring(n));
    fs::rename(u.root / at, away);
    Link(u.root / at, away);
    const fs::path release_away = (away / u.release.lexically_relative(u.root / at)).lexically_normal();

    std::string message;
    EXPECT_FALSE(update::RestoreParkedSource(u.root, &message));
    EXPECT_EQ(message, "An update that was cut short left the new launcher and the release's other top-level files "
                       "to be put in place from " +
                           u.release.string() + ", but " + (u.root / at).string() +
                           " is a link, and Tolvarin places nothing through a link: nothing was changed. The new "
                           "Tolvarin.exe can be downloaded from " +
                           update::TagPageUrl("1.1.0") + ".");
    EXPECT_EQ(ReadFileBytes(u.root / L"Tolvarin.exe"), "launcher");
    EXPECT_FALSE(fs::exists(u.root / L"Tolvarin.exe.old"));
    EXPECT_FALSE(fs::exists(u.root / L"LICENSE.txt"));
    EXPECT_TRUE(file_tree::IsLink(u.root / at));
    EXPECT_EQ(ReadFileBytes(release_away / L"Tolvarin.exe"), "new launcher");
    EXPECT_EQ(ReadFileBytes(release_away / L"LICENSE.txt"), "new license");
    EXPECT_EQ(ReadFileBytes(u.staging / L"old-source" / L"RELEASE.toml"), "version = \"1.0.0\"\n");
    EXPECT_EQ(ReadFileBytes(u.source / L"RELEASE.toml"), "version = \"1.1.0\"\n");
    ExpectOutsideUntouched();
  }
}

}  // namespace
