// A fresh install with the host's real curl and tar (through the bridge) against the local
// HTTP server: the feed, the notes and a release archive made at test time.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>

#include "environment.h"
#include "host_programs.h"
#include "sha256.h"
#include "task_runner.h"
#include "test_support.h"
#include "update.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

std::string U8(const fs::path& path) { return WideToUtf8(path.native()); }

// A served folder with an archive of a release, its feed and its notes; the launcher's curl
// and tar are the bridged host programs.
class HostRelease : public testing::Test {
 protected:
  HostRelease() : path_("PATH", U8(BridgeBin()) + ";" + GetEnvUtf8("PATH")) {}

  // Packs files (relative path, content) under served/name with the host's tar; returns the
  // archive's digest.
  std::string Pack(const std::string& name, const std::vector<std::pair<std::wstring, std::string>>& files) {
    TempDir pack;
    for (const auto& [relative, content] : files) {
      fs::create_directories((pack / relative).parent_path());
      WriteFileBytes(pack / relative, content);
    }
    int code = -1;
    const std::string output = RunHost({"tar", "-a", "-cf", U8(served_ / name), "-C", U8(pack.path()), "."}, &code);
    EXPECT_EQ(code, 0) << output;
    return Sha256File(served_ / name);
  }

  void ServeFeed(const std::string& archive, const std::string& digest) {
    WriteFileBytes(served_ / "release.toml", "version = \"0.3.0\"\nwindows_archive = \"" + archive +
                                                 "\"\nwindows_sha256 = \"" + digest + "\"\ndate = \"2026-12-01\"\n" +
                                                 "notes_url = \"" + served_.Url("RELEASE_NOTES.md") + "\"\n");
    WriteFileBytes(served_ / "RELEASE_NOTES.md", "# Notes\n### What's new in 0.3.0\n- Real **downloads**\n");
  }

  static bool HasLine(const task_runner::Status& status, const std::string& text) {
    return std::any_of(status.lines.begin(), status.lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  static bool Check(update::Updater& updater, update::Release& release, std::string& error) {
    updater.Check();
    EXPECT_TRUE(WaitUntil([&] { return !updater.checking; })) << "the release check hangs";
    bool newer = false;
    return updater.Result(release, newer, error) && newer;
  }

  ScopedEnv path_;
  ServedDir served_;
  TempDir temp_;
};

const std::vector<std::pair<std::wstring, std::string>> kReleaseFiles = {
    {L"Quorrin-0.3.0-windows/source/RELEASE.toml", "version = \"0.3.0\"\n"},
    {L"Quorrin-0.3.0-windows/source/tools/d\u00e4t\u00e4.bin", std::string(200000, 'x')},
    {L"Quorrin-0.3.0-windows/READ ME FIRST.txt", "read me\n"},
};

TEST_F(HostRelease, FeedNotesAndArchiveBecomeTheSourceFolder) {
  ServeFeed("Quorrin-0.3.0-windows.zip", Pack("Quorrin-0.3.0-windows.zip", kReleaseFiles));
  const fs::path root = temp_ / L"Jogos \u00fc";  // non-ASCII letters reach curl and tar intact
  fs::create_directories(root);
  folders::Folders chosen;
  chosen.root = root;
  update::Updater updater(chosen, served_.Url("release.toml"));
  update::Release release;
  std::string error;
  ASSERT_TRUE(Check(updater, release, error)) << error;
  EXPECT_EQ(release.url, served_.Url("Quorrin-0.3.0-windows.zip"));
  EXPECT_EQ(release.notes, "- Real downloads");

  const auto status = RunJob(update::FreshInstallJob(release, root), temp_ / L"install.log");
  ASSERT_EQ(status.state, task_runner::State::Done) << status.error;
  EXPECT_TRUE(HasLine(status, "SHA-256 matches."));
  EXPECT_TRUE(HasLine(status, "source/ in place."));
  EXPECT_EQ(ReadFileBytes(root / L"source" / L"RELEASE.toml"), "version = \"0.3.0\"\n");
  EXPECT_EQ(fs::file_size(root / L"source" / L"tools" / L"d\u00e4t\u00e4.bin"), 200000u);
  EXPECT_FALSE(fs::exists(root / L".install"));
  folders::Folders installed;
  installed.source = root / L"source";
  EXPECT_EQ(update::InstalledVersion(installed), "0.3.0");
}

TEST_F(HostRelease, AMissingFeedIsOffline) {
  folders::Folders chosen;
  chosen.root = temp_.path();
  update::Updater updater(chosen, served_.Url("release.toml"));  // nothing served: 404
  update::Release release;
  std::string error;
  EXPECT_FALSE(Check(updater, release, error));
  EXPECT_EQ(error, update::kErrorOffline);
}

TEST_F(HostRelease, ACutDownloadOrAWrongDigestIsNeverUnpacked) {
  const std::string digest = Pack("Quorrin.zip", kReleaseFiles);
  update::Release release;
  release.version = "0.3.0";
  release.archive = "Quorrin.zip";
  struct Case {
    const char* name;
    std::string url;
    std::string sha256;
    std::string error_start;
  };
  const Case cases[] = {
      {"cut short", served_.Url("Quorrin.zip", "_cut/1000/"), digest, "Downloading 0.3.0 failed (exit code 18)"},
      {"wrong digest", served_.Url("Quorrin.zip"), std::string(64, 'f'), "The download is damaged (SHA-256 " + digest},
      {"no digest", served_.Url("Quorrin.zip"), "", "The download is damaged (SHA-256 " + digest + ", expected )."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    release.url = c.url;
    release.sha256 = c.sha256;
    const auto status = RunJob(update::FreshInstallJob(release, root.path()), root / L"install.log");
    EXPECT_EQ(status.state, task_runner::State::Failed);
    EXPECT_EQ(status.error.rfind(c.error_start, 0), 0u) << status.error;
    EXPECT_TRUE(fs::is_empty(root / L".install" / L"new"));
    EXPECT_FALSE(fs::exists(root / L"source"));
  }
}

TEST_F(HostRelease, EntriesLeadingOutOfTheStagingFolderAreNotWritten) {
  // An archive that names files above its folder and by absolute path, made with Python's
  // tarfile (tar itself refuses to make one).
  // The absolute name is a plain host path: one through the prefix's folders would hold "c:",
  // which Wine can't remove again.
  TempDir scripts;
  const std::string absolute = "/tmp/tolvarin-escape-" + std::to_string(GetCurrentProcessId()) + ".txt";
  const std::string script =
      "import io, sys, tarfile\n"
      "with tarfile.open(sys.argv[1], 'w:gz') as t:\n"
      "    for name in sys.argv[2:]:\n"
      "        data = b'escaped\\n'\n"
      "        info = tarfile.TarInfo(name)\n"
      "        info.size = len(data)\n"
      "        t.addfile(info, io.BytesIO(data))\n";
  WriteFileBytes(scripts / L"make.py", script);
  int code = -1;
  const std::string output = RunHost({"python3", U8(scripts / L"make.py"), U8(served_ / "evil.tar.gz"),
                                      "top/source/RELEASE.toml", "../up-one.txt", "top/../../../up-two.txt", absolute},
                                     &code);
  ASSERT_EQ(code, 0) << output;
  update::Release release;
  release.version = "0.3.0";
  release.archive = "evil.tar.gz";
  release.url = served_.Url("evil.tar.gz");
  release.sha256 = Sha256File(served_ / "evil.tar.gz");

  TempDir root;
  const auto status = RunJob(update::FreshInstallJob(release, root.path()), root / L"install.log");
  EXPECT_FALSE(fs::exists(root / L".install" / L"up-one.txt"));  // ../ of the unpack folder
  EXPECT_FALSE(fs::exists(root / L"up-two.txt"));                // the game folder itself
  EXPECT_FALSE(fs::exists(WindowsPath(absolute)));
  // tar refuses the archive; nothing of it is put in place.
  EXPECT_EQ(status.state, task_runner::State::Failed);
  EXPECT_EQ(status.error.rfind("Unpacking failed (exit code ", 0), 0u) << status.error;
  EXPECT_FALSE(fs::exists(root / L"source"));
}

}  // namespace
