// The host's real programs (git, tar as bsdtar, curl, cmake, ninja, python3) in tests, through
// the bridge of tests/host/host_side.py, and the run's local HTTP server. scripts/test starts
// both and hands their addresses to the tests in TOLVARIN_BRIDGE_PORT, TOLVARIN_BRIDGE_TOKEN,
// TOLVARIN_HTTP_PORT and TOLVARIN_HTTP_ROOT. See tests/host/README.md.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"

namespace testing_support {

// Whether this run has the host side (it has when the tests run through scripts/test).
bool HostSideRunning();

// A copy of the helper named NAME.exe in dir that runs the host's program NAME (git, tar, curl,
// cmake, ninja, python3 or python) with the same arguments, working folder and output.
// Paths of the prefix's drives in the arguments become host paths; see tests/host/README.md.
std::filesystem::path MakeBridge(const std::filesystem::path& dir, const std::string& name);

// NAME.exe in dir as a copy of the host's program NAME itself (empty path: not made). Windows
// programs can't run it; it is for a program that a bridged host program runs by the path it
// is handed, as cmake runs the ninja named by CMAKE_MAKE_PROGRAM. A copy, never a link: Wine
// deleting a link to a host file can delete that file.
std::filesystem::path MakeHostCopy(const std::filesystem::path& dir, const std::string& name);

// A folder of this test process with every bridged program in it: the PATH for a job.
const std::filesystem::path& BridgeBin();

// Runs a host program to its end through the bridge (argv[0] a bridged name, e.g. "git").
// Returns its output (stdout and stderr, in one); exit_code gets its exit code (-1: not run).
std::string RunHost(const std::vector<std::string>& argv, int* exit_code = nullptr,
                    const std::filesystem::path& cwd = {}, int timeout_ms = 60000);

// A symbolic link at link to the folder or file target, made on the host (Windows code under
// Wine can't make one). Windows code then sees a link to a folder as a folder carrying
// FILE_ATTRIBUTE_REPARSE_POINT, but a link to a file as a plain file. Whether it was made.
bool MakeHostLink(const std::filesystem::path& link, const std::filesystem::path& target);
// Removes every symbolic link under folder on the host, never what they point to. Windows code
// under Wine can't remove a link to a folder (Wine removes, or fails to remove, its target
// instead), and a TempDir's removal enters links: a test that made links calls this first.
void RemoveHostLinks(const std::filesystem::path& folder);

// The host path of a path of the prefix's drives, and back.
std::string HostPath(const std::filesystem::path& path);
std::filesystem::path WindowsPath(const std::string& host_path);
// Whether a host process (a Linux process id) still runs; a zombie counts as ended.
bool HostProcessAlive(long pid);
// Waits up to timeout_ms for all these host processes to end; true when they have.
bool WaitForHostExit(const std::vector<long>& pids, int timeout_ms = 10000);

// Environment entries that let git clone local repositories as submodules (git's file
// protocol), for a test's job environment; never part of the launcher's own command lines.
void AllowGitFileProtocol(EnvMap& env);

// The local HTTP server: "http://127.0.0.1:PORT".
std::string HttpBase();

// A new empty folder that the local HTTP server serves, removed with everything in it at the end.
class ServedDir {
 public:
  ServedDir();
  ~ServedDir();
  ServedDir(const ServedDir&) = delete;
  ServedDir& operator=(const ServedDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
  // The address of a file in it ("a/b.txt", UTF-8, percent-encoded here); modifiers such as
  // "_slow/2000/" or "_cut/100/" go before it (see tests/host/host_side.py).
  std::string Url(const std::string& relative = {}, const std::string& modifiers = {}) const;

 private:
  std::filesystem::path path_;
  std::string name_;
};

// The fixture repositories of tests/host/make_repos.py, made in dir with the real git.
struct FixtureRepos {
  std::filesystem::path dir;
  std::map<std::string, std::string> commits;  // "leaf.first", "leaf", "extra", "middle", "top.first", "top"
  // A bare repository of the set: "top", "middle", "leaf" or "extra".
  std::filesystem::path Repo(const std::string& name) const { return dir / (name + ".git"); }
};
FixtureRepos MakeFixtureRepos(const std::filesystem::path& dir);

// A small source release of the port in source, built for real by the setup's jobs with the
// host's git, cmake, ninja and Python: its RELEASE.toml names an SDK repository made in work
// (a bare "sdk.git" at tag v1.0), its CMake projects only copy files, and its tools stand in
// for the port's disc extractor (a "disc" image's text becomes default.xex), title reader and
// icon maker (which finds no icon).
void MakeSourceRelease(const std::filesystem::path& work, const std::filesystem::path& source);

// Its two parts, for releases of other versions or contents against one SDK:
struct SdkRepo {
  std::filesystem::path url;  // a bare repository with the tag "v1.0"
  std::string commit;         // the commit of that tag
};

// Makes the SDK's repository in dir (dir/sdk-work and dir/sdk.git) with the host's git.
SdkRepo MakeSdkRepo(const std::filesystem::path& dir);

// Writes a source release of the given version into the folder source (made when missing).
// Its game executable, once built, holds game_text.
void WriteGameSource(const std::filesystem::path& source, const SdkRepo& sdk, const std::string& version,
                     const std::string& game_text = "the game\n");

// Packs the contents of folder into served/archive with the host's tar (compressed as the
// name says) and serves release.toml offering it as version, with its digest and notes.
void ServeRelease(const ServedDir& served, const std::filesystem::path& folder, const std::string& version,
                  const std::string& archive = "release.tar.gz");

}  // namespace testing_support
