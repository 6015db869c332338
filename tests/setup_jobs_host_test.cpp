// The build jobs end to end with the host's real git and Python through the test bridge: an SDK
// repository with a tag and nested submodules, the port's scripts as small Python stand-ins
// and a cmake stand-in that records its calls and writes what the builds would.
#include <windows.h>

#include <gtest/gtest.h>

#include <list>
#include <optional>

#include "environment.h"
#include "file_tree.h"
#include "git_parts.h"
#include "host_programs.h"
#include "setup_jobs.h"
#include "setup_patches.h"
#include "setup_tools.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;
using task_runner::Command;
using Strings = std::vector<std::string>;

namespace {

std::string U8(const fs::path& path) { return WideToUtf8(path.native()); }

// The port's scripts, standing in for the real ones. The "disc image" is a text file of
// "name=contents" lines.
constexpr char kExtractor[] = R"(import os, sys
args = sys.argv[1:]
listing = args[0] == "--list"
disc = args[1] if listing else args[0]
files = [line.rstrip("\n").split("=", 1) for line in open(disc, encoding="utf-8") if "=" in line]
if listing:
    print("[xiso] %d files" % len(files))
for name, text in files:
    print("  " + name)
    if not listing:
        path = os.path.join(args[1], name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "w", encoding="utf-8").write(text)
)";

constexpr char kXexInfo[] = R"(import sys
data = open(sys.argv[1], encoding="utf-8").read()
print("module: default.xex")
if "TITLE=" in data:
    print("title id: " + data.split("TITLE=", 1)[1].split(";")[0])
)";

constexpr char kMakeIcon[] = R"(import os, struct, sys
if not os.path.exists(sys.argv[1]):
    sys.exit(1)
image = struct.pack("<I", 40) + bytes(36)
header = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, len(image), 22)
open(os.path.join(sys.argv[2], "quorrin.ico"), "wb").write(header + image)
)";

// cmake: records "cwd<TAB>args..." per call and makes what each build would.
constexpr char kCmake[] = R"(import os, shutil, sys
args = sys.argv[1:]
with open(os.environ["TOLVARIN_CMAKE_CALLS"], "a", encoding="utf-8") as calls:
    calls.write("\t".join([os.getcwd()] + args) + "\n")
def make(path, text=""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "w", encoding="utf-8").write(text)
if args[:2] == ["--build", "out/build/win-amd64"]:
    print("[1/2] Building the recompiler", flush=True)
    print("[2/2] Installing", flush=True)
    make(os.path.join(os.getcwd(), "..", "vantrel-install", "lib", "cmake", "vantrel", "vantrelConfig.cmake"))
elif "quorrin_codegen" in args:
    print("[1/1] Recompiling default.xex")
    if not os.path.exists(os.path.join("game", "default.xex")):
        sys.exit("no game/default.xex")
    make(os.path.join("generated", "default", "sources.cmake"))
elif args[:2] == ["--build", "--preset"]:
    out = os.path.join("out", "build", "win-amd64-relwithdebinfo")
    os.makedirs(out, exist_ok=True)
    shutil.copyfile(os.environ["TOLVARIN_GAME_EXE"], os.path.join(out, "quorrin.exe"))
    for name in ["quorrin.pdb", "SDL3.dll", "build.ninja", os.path.join("assets", "ui.txt"),
                 os.path.join("languages", "pt_BR.po")]:
        make(os.path.join(out, name), name)
    print("[1/1] Linking quorrin.exe")
)";

constexpr char kPatch[] =
    "diff --git a/README.md b/README.md\n--- a/README.md\n+++ b/README.md\n@@ -1 +1 @@\n-top, second version\n"
    "+top, patched\n";

// An argument as the bridge hands it to a host program: drive paths become host paths.
std::string Bridged(const std::string& arg) {
  const auto drive = [](const std::string& text) { return text.size() >= 3 && text[1] == ':'; };
  const size_t equals = arg.find('=');
  if (arg.rfind("-", 0) == 0 && equals != std::string::npos && drive(arg.substr(equals + 1)))
    return arg.substr(0, equals + 1) + HostPath(Utf8ToWide(arg.substr(equals + 1)));
  return drive(arg) ? HostPath(Utf8ToWide(arg)) : arg;
}

bool HasLine(const task_runner::Status& status, const std::string& text) {
  return std::any_of(status.lines.begin(), status.lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

class BuildJobsHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HostSideRunning()) << "run the tests through scripts/test, which starts the host side";
    repos = MakeFixtureRepos(temp / "repos");
    // The test's own settings, never the launcher's command lines: local remotes allowed and
    // the fixture's relative addresses ("../leaf.git") resolved in its folder.
    for (const auto& [name, value] : EnvMap{{"GIT_CONFIG_COUNT", "2"},
                                           {"GIT_CONFIG_KEY_0", "protocol.file.allow"},
                                           {"GIT_CONFIG_VALUE_0", "always"},
                                           {"GIT_CONFIG_KEY_1", "url." + HostPath(repos.dir) + "/.insteadOf"},
                                           {"GIT_CONFIG_VALUE_1", "../"},
                                           {"TOLVARIN_CMAKE_CALLS", HostPath(temp / "cmake.calls")},
                                           {"TOLVARIN_GAME_EXE", HostPath(HelperExe())}})
      scoped.emplace_back(name, value);
    fs::create_directories(temp / "bin");
    WriteFileBytes(temp / "bin" / "cmake_stand_in.py", kCmake);
    WriteFileBytes(temp / "bin" / "cmake.cmd",
                   "@\"" + U8(BridgeBin() / "python3.exe") + "\" \"%~dp0cmake_stand_in.py\" %*\r\n");
    scoped.emplace_back("PATH", U8(temp / "bin") + ";" + U8(BridgeBin()) + ";" + GetEnvUtf8("PATH"));
    saved_tools = setup::CurrentToolPaths();
    setup::ToolPathSet tools;
    tools.python = U8(BridgeBin() / "python3.exe");
    setup::SetToolPaths(tools);
  }
  void TearDown() override { setup::SetToolPaths(saved_tools); }
  // The port's files in folder, whose release asks for the fixture SDK at v1.0.0.
  folders::Folders PortFilesOfTheRelease(const fs::path& folder) {
    const folders::Folders folders = PortFiles(folder, true);
    WriteFileBytes(folders.source / "RELEASE.toml", "sdk_url = \"" + U8(repos.Repo("top")) +
                                                        "\"\nsdk_tag = \"v1.0.0\"\nsdk_commit = \"" +
                                                        repos.commits.at("top") + "\"\n");
    return folders;
  }

  // The port's files in the game folder at root (the source folder is root\source in the
  // installed layout, root itself in a developer copy): manifest, tools, one patch for the SDK;
  // and the disc image beside the folder. Returns the folder's layout.
  folders::Folders PortFiles(const fs::path& root, bool installed) {
    const fs::path source = installed ? root / "source" : root;
    fs::create_directories(source / "tools");
    WriteFileBytes(source / "tools" / "xiso_extract.py", kExtractor);
    WriteFileBytes(source / "tools" / "xex_info.py", kXexInfo);
    WriteFileBytes(source / "tools" / "make_icon.py", kMakeIcon);
    fs::create_directories(source / "patches" / "vantrel-sdk");
    WriteFileBytes(source / "patches" / "vantrel-sdk" / "0001-readme.patch", kPatch);
    WriteFileBytes(disc, "default.xex=XEX2;TITLE=4E2A91C3;\ndefault.rcf=icon data\nmedia/a.bin=a\n");
    WriteFileBytes(source / "quorrin_manifest.toml", "");
    const folders::Folders folders = folders::Find(root);
    EXPECT_EQ(folders.installed, installed);
    return folders;
  }

  // Plans what "Set up everything" would on a fresh folder and runs it as one job.
  task_runner::Status SetUpEverything(const folders::Folders& folders, std::vector<Command>& commands) {
    commands = setup::SourceCommands(folders);
    std::string error;
    EXPECT_TRUE(setup::DiscCommands(folders, disc, -1, commands, error)) << error;
    setup::SetupStatus survey;
    survey.sdk_state = setup::StepState::NotDone;
    survey.patch_count = 1;
    EXPECT_TRUE(setup::SdkCommands(folders, survey, commands, error)) << error;
    for (Command& command : setup::GameCommands(folders)) commands.push_back(std::move(command));
    return RunJob(commands, temp / "setup.log");
  }

  // The cmake calls the stand-in recorded, each as its working folder (as a Windows path) and
  // its arguments.
  std::vector<Strings> CmakeCalls() {
    std::vector<Strings> calls;
    for (const std::string& line : SplitLines(ReadFileBytes(temp / "cmake.calls"))) {
      Strings fields;
      for (size_t start = 0;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
      fields[0] = U8(WindowsPath(fields[0]));
      calls.push_back(fields);
    }
    return calls;
  }

  // The planned cmake commands as the stand-in saw them.
  static std::vector<Strings> PlannedCmake(const std::vector<Command>& commands) {
    std::vector<Strings> calls;
    for (const Command& command : commands) {
      if (command.argv.empty() || command.argv[0] != "cmake") continue;
      Strings call{U8(command.cwd)};
      for (size_t i = 1; i < command.argv.size(); ++i) call.push_back(Bridged(command.argv[i]));
      calls.push_back(call);
    }
    return calls;
  }

  TempDir temp;
  FixtureRepos repos;
  std::list<ScopedEnv> scoped;
  setup::ToolPathSet saved_tools;
  fs::path disc = temp / "my disc.iso";
};

}  // namespace

TEST_F(BuildJobsHost, InstalledLayoutFromNothingToAGameWithItsIcon) {
  const fs::path root = temp / "Games Q";
  const fs::path source = root / "source";
  const folders::Folders folders = PortFiles(root, true);
  const std::string commit = repos.commits.at("top");
  WriteFileBytes(source / "RELEASE.toml", "version = \"1.0.0\"\nsdk_url = \"" + U8(repos.Repo("top")) +
                                              "\"\nsdk_tag = \"v1.0.0\"\nsdk_commit = \"" + commit + "\"\n");

  std::vector<Command> commands;
  const task_runner::Status status = SetUpEverything(folders, commands);
  ASSERT_EQ(status.state, task_runner::State::Done) << status.error;

  // The SDK: cloned at its tag, checked, its libraries fetched, patched, built and stamped.
  const fs::path sdk = source / "thirdparty" / "vantrel-sdk";
  const fs::path install = source / "thirdparty" / "vantrel-install";
  EXPECT_TRUE(HasLine(status, "SDK v1.0.0 = " + commit.substr(0, 12) + ", as this version expects."));
  EXPECT_EQ(ReadFileBytes(sdk / "libs" / "middle" / "deps" / "leaf" / "leaf.txt"), "one\n");
  EXPECT_EQ(ReadFileBytes(sdk / "libs" / "extra" / "extra.txt"), "extra\n");
  EXPECT_EQ(ReadFileBytes(sdk / "README.md"), "top, patched\n");
  const std::string fingerprint = setup::PatchFingerprint(setup::ListPatches(source));
  EXPECT_EQ(ReadFileBytes(install / "quorrin_patches.txt"), fingerprint + "\r\n");
  EXPECT_TRUE(HasLine(status, "patch set " + fingerprint));

  // The disc: extracted with a count of its files, its title checked.
  EXPECT_EQ(ReadFileBytes(root / "game" / "media" / "a.bin"), "a");
  EXPECT_TRUE(HasLine(status, "Title id 4E2A91C3: Quorrin."));

  // The game: built against the SDK, installed into program under its title, with its icon.
  EXPECT_EQ(ReadFileBytes(source / "game" / "default.xex"), "XEX2;TITLE=4E2A91C3;");
  const fs::path program = root / "program";
  EXPECT_TRUE(HasLine(status, "3 files + assets/ in " + U8(program)));
  EXPECT_TRUE(HasLine(status, "icon added to Quorrin.exe"));
  for (const char* name : {"Quorrin.exe", "quorrin.pdb", "SDL3.dll", "assets", "languages", "quorrin.ico"})
    EXPECT_TRUE(fs::exists(program / name)) << name;
  EXPECT_FALSE(fs::exists(program / "build.ninja"));
  HMODULE game = LoadLibraryExW((program / "Quorrin.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(game, nullptr);
  EXPECT_NE(FindResourceW(game, MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr);
  FreeLibrary(game);

  // Every cmake line as planned: presets, install prefix, defines, job counts, in order.
  const std::vector<Strings> calls = CmakeCalls();
  EXPECT_EQ(calls, PlannedCmake(commands));
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[0][3], "-DCMAKE_INSTALL_PREFIX=" + HostPath(install));
  EXPECT_EQ(calls[0].back(), "-DPython3_EXECUTABLE=" + HostPath(BridgeBin() / "python3.exe"));
  EXPECT_EQ(calls[3][3], "-Dvantrel_DIR=" + HostPath(install / "lib" / "cmake" / "vantrel"));
  EXPECT_EQ(calls[4].back(), "quorrin_codegen");
  EXPECT_EQ(calls[3], calls[5]) << "configured again after the code generation";
  const std::string log = ReadFileBytes(temp / "setup.log");
  for (const char* label : {"== Removing the old SDK download", "== Downloading the Vantrel SDK v1.0.0 (and its libraries)",
                            "== Checking the SDK's version", "== Applying our fixes to the SDK (patches/vantrel-sdk)",
                            "== Copying the game into program/", "== Putting the icon on the game"})
    EXPECT_NE(log.find(label), std::string::npos) << label;
  EXPECT_LT(log.find("== Checking the SDK's version"), log.find("== Preparing libs/extra"))
      << "the clone's commit is checked before its libraries are fetched";

  // A second source job finds the SDK at its commit and has no library left to fetch.
  const std::vector<Command> again = setup::SourceCommands(folders);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].label, "Finishing the SDK's libraries (a download was stopped)");
  const task_runner::Status second = RunJob(again, temp / "again.log");
  ASSERT_EQ(second.state, task_runner::State::Done) << second.error;
  EXPECT_TRUE(HasLine(second, "0 of 3 libraries to download in " + U8(sdk) + "."));
}

TEST_F(BuildJobsHost, SdkAtAnotherTagIsReplacedAndAWrongCommitStopsBeforeItsLibraries) {
  const folders::Folders folders = PortFiles(temp / "Games Q", true);
  const fs::path source = folders.source;
  const fs::path sdk = source / "thirdparty" / "vantrel-sdk";
  int code = -1;
  RunHost({"git", "clone", "-q", "--branch", "v0.9", U8(repos.Repo("top")), U8(sdk)}, &code);
  ASSERT_EQ(code, 0);
  // The release names the tag of one commit and the id of another.
  WriteFileBytes(source / "RELEASE.toml", "sdk_url = \"" + U8(repos.Repo("top")) + "\"\nsdk_tag = \"v0.9\"\n"
                                          "sdk_commit = \"" + repos.commits.at("top") + "\"\n");
  const std::vector<Command> commands = setup::SourceCommands(folders);
  const task_runner::Status status = RunJob(commands, temp / "source.log");
  EXPECT_EQ(status.state, task_runner::State::Failed);
  EXPECT_EQ(status.error, "The SDK download is " + repos.commits.at("top.first") + ", this version needs " +
                              repos.commits.at("top") + ".");
  EXPECT_TRUE(fs::exists(sdk / "README.md"));
  EXPECT_FALSE(fs::exists(sdk / "libs" / "extra" / "extra.txt")) << "no library of an unchecked clone was fetched";
}

TEST_F(BuildJobsHost, ACloneCutOffBeforeItsFirstCommitIsClonedAgain) {
  const folders::Folders folders = PortFilesOfTheRelease(temp / "Games Q");
  const fs::path sdk = folders.source / "thirdparty" / "vantrel-sdk";
  // What a clone leaves when it is stopped while it fetches: a repository with its remote and no commit.
  int code = -1;
  RunHost({"git", "init", "-q", U8(sdk)}, &code);
  ASSERT_EQ(code, 0);
  RunHost({"git", "-C", U8(sdk), "remote", "add", "origin", U8(repos.Repo("top"))}, &code);
  ASSERT_EQ(code, 0);

  const task_runner::Status status = RunJob(setup::SourceCommands(folders), temp / "source.log");
  ASSERT_EQ(status.state, task_runner::State::Done) << status.error;
  EXPECT_TRUE(HasLine(status, "was cut off before its first commit")) << ReadFileBytes(temp / "source.log");
  EXPECT_TRUE(HasLine(status, "SDK v1.0.0 = " + repos.commits.at("top").substr(0, 12)));
  EXPECT_TRUE(fs::exists(sdk / "README.md"));
  EXPECT_EQ(ReadFileBytes(sdk / "libs" / "extra" / "extra.txt"), "extra\n");
}

// A clone stopped during its checkout (the window closed, the job's git killed) has HEAD at the
// tag's commit already, part of the work tree, no index, and .git\index.lock when git was
// killed (git's own "Clone succeeded, but checkout failed" leaves no lock). The next source job
// clones again and carries on to a complete SDK.
TEST_F(BuildJobsHost, ACloneCutOffInItsCheckoutIsClonedAgain) {
  struct Case {
    const char* name;
    bool lock;
  };
  for (const Case& c : {Case{"killed", true}, Case{"checkout failed", false}}) {
    SCOPED_TRACE(c.name);
    const folders::Folders folders = PortFilesOfTheRelease(temp / c.name);
    const fs::path sdk = folders.source / "thirdparty" / "vantrel-sdk";
    const std::string commit = repos.commits.at("top");
    int code = -1;
    RunHost({"git", "clone", "-q", "--depth", "1", "--branch", "v1.0.0", U8(repos.Repo("top")), U8(sdk)}, &code);
    ASSERT_EQ(code, 0);
    fs::remove(sdk / ".git" / "index");
    fs::remove(sdk / "README.md");
    if (c.lock) WriteFileBytes(sdk / ".git" / "index.lock", "");
    // git itself still reports the tag's commit: nothing but the index tells the checkout never ended.
    EXPECT_EQ(RunHost({"git", "-C", U8(sdk), "rev-parse", "HEAD"}, &code), commit + "\n");

    const task_runner::Status status = RunJob(setup::SourceCommands(folders), temp / c.name / "source.log");
    ASSERT_EQ(status.state, task_runner::State::Done) << status.error;
    EXPECT_TRUE(HasLine(status, "was cut off before its checkout ended")) << ReadFileBytes(temp / c.name / "source.log");
    EXPECT_EQ(ReadFileBytes(sdk / "README.md"), "top, second version\n");
    EXPECT_EQ(ReadFileBytes(sdk / L"docs" / L"na\u00efve r\u00e9sum\u00e9.txt"), "non-ASCII path\n");
    EXPECT_EQ(ReadFileBytes(sdk / "libs" / "middle" / "deps" / "leaf" / "leaf.txt"), "one\n");
    EXPECT_FALSE(fs::exists(sdk / ".git" / "index.lock"));
    EXPECT_EQ(RunHost({"git", "-C", U8(sdk), "status", "--porcelain"}, &code), "");
    EXPECT_EQ(code, 0);

    // The run after that finds the SDK finished.
    const std::vector<Command> again = setup::SourceCommands(folders);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].label, "Finishing the SDK's libraries (a download was stopped)");
  }
}

// An install's SDK at its commit that the user works in (their branch "mywork", a change to
// CMakeLists.txt staged and one on top of it not) with one library still to fetch, and an
// index.lock beside the index that no program holds: a git of the user's that crashed, an
// editor killed mid-status. Only that lock is stale: it goes, the job finishes the libraries and
// the user's work stays. A lock that can't go (a folder of that name, a read-only file) stops
// the job, naming it and the repository, and nothing there changes.
TEST_F(BuildJobsHost, AStaleLockBesideTheIndexCostsOnlyItself) {
  // The install as the user left it, made once and copied for each case.
  const fs::path made = temp / "made";
  {
    const folders::Folders folders = PortFilesOfTheRelease(made);
    const fs::path sdk = folders.source / "thirdparty" / "vantrel-sdk";
    int code = -1;
    RunHost({"git", "clone", "-q", "--depth", "1", "--branch", "v1.0.0", U8(repos.Repo("top")), U8(sdk)}, &code);
    ASSERT_EQ(code, 0);
    // The libraries as an earlier job fetched them, all but libs/extra.
    const task_runner::Status status = RunJob(setup::SourceCommands(folders), temp / "first.log");
    ASSERT_EQ(status.state, task_runner::State::Done) << status.error;
    std::error_code ec;
    ASSERT_TRUE(file_tree::RemoveAll(sdk / "libs" / "extra", ec)) << ec.message();
    fs::create_directories(sdk / "libs" / "extra");
    for (const Strings& args : {Strings{"checkout", "-q", "-b", "mywork"}, Strings{"add", "CMakeLists.txt"}}) {
      if (args[0] == "add") WriteFileBytes(sdk / "CMakeLists.txt", "project(mine)\n");
      Strings argv{"git", "-C", U8(sdk)};
      argv.insert(argv.end(), args.begin(), args.end());
      RunHost(argv, &code);
      ASSERT_EQ(code, 0) << args[0];
    }
    WriteFileBytes(sdk / "CMakeLists.txt", "project(mine)\nadd_subdirectory(tools)\n");
  }

  enum class Lock { File, Folder, ReadOnly };
  struct Case {
    const char* name;
    Lock lock;
  };
  for (const Case& c : {Case{"a lock no program holds", Lock::File}, Case{"a folder named index.lock", Lock::Folder},
                        Case{"a read-only lock", Lock::ReadOnly}}) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::copy(made, temp / c.name, fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    const folders::Folders folders = folders::Find(temp / c.name);
    const fs::path sdk = folders.source / "thirdparty" / "vantrel-sdk";
    const fs::path extra = sdk / "libs" / "extra";
    const fs::path lock = sdk / ".git" / "index.lock";
    const auto git = [&](Strings args) {
      args.insert(args.begin(), {"git", "-C", U8(sdk)});
      int exit_code = -1;
      const std::string output = RunHost(args, &exit_code);
      EXPECT_EQ(exit_code, 0) << args[3] << ": " << output;
      return output;
    };
    switch (c.lock) {
      case Lock::File:
        WriteFileBytes(lock, "");
        break;
      case Lock::Folder:
        PutFile(lock / "x", "x");
        break;
      case Lock::ReadOnly:
        WriteFileBytes(lock, "");
        ASSERT_TRUE(SetFileAttributesW(lock.c_str(), FILE_ATTRIBUTE_READONLY));
        break;
    }
    ASSERT_TRUE(fs::exists(sdk / ".git" / "index"));
    const auto before = TreeContents(sdk);

    const std::vector<Command> commands = setup::SourceCommands(folders);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands[0].label, "Finishing the SDK's libraries (a download was stopped)");
    const task_runner::Status status = RunJob(commands, temp / c.name / "source.log");
    const std::string log = ReadFileBytes(temp / c.name / "source.log");
    if (c.lock == Lock::File) {
      ASSERT_EQ(status.state, task_runner::State::Done) << status.error;
      EXPECT_TRUE(HasLine(status, "removed the stale lock " + U8(lock) + " (no program held it).")) << log;
      EXPECT_TRUE(HasLine(status, "1 of 3 libraries to download in " + U8(sdk) + ".")) << log;
      EXPECT_FALSE(fs::exists(lock));
      EXPECT_EQ(ReadFileBytes(extra / "extra.txt"), "extra\n");
    } else {
      EXPECT_EQ(status.state, task_runner::State::Failed);
      EXPECT_EQ(status.error, "The repository in " + U8(sdk) + " holds a leftover lock, " + U8(lock) +
                                  ", that Tolvarin can't remove (it is a folder, a link or a file that can't be "
                                  "deleted, such as a read-only one). Once no program uses that repository, remove " +
                                  U8(lock) + " yourself, then try again. Nothing was changed.");
      EXPECT_EQ(TreeChanges(before, sdk), std::vector<std::string>{}) << log;
      EXPECT_TRUE(fs::exists(lock));
      EXPECT_FALSE(fs::exists(extra / "extra.txt"));
      if (c.lock == Lock::ReadOnly) SetFileAttributesW(lock.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    // The user's branch and both of their changes, whatever became of the lock.
    EXPECT_EQ(git({"symbolic-ref", "HEAD"}), "refs/heads/mywork\n");
    EXPECT_EQ(git({"rev-parse", "HEAD"}), repos.commits.at("top") + "\n");
    EXPECT_EQ(git({"show", ":CMakeLists.txt"}), "project(mine)\n");
    EXPECT_EQ(ReadFileBytes(sdk / "CMakeLists.txt"), "project(mine)\nadd_subdirectory(tools)\n");
  }
}

// A library's checkout stopped half-way leaves .git\index.lock in its repository, with HEAD
// still unborn (a first download) or at the commit it had before (a library moved on by a new
// SDK). Every later checkout there would fail on that lock; the next job unpacks both.
TEST_F(BuildJobsHost, ALibraryCheckoutCutOffIsUnpackedAgain) {
  const folders::Folders folders = PortFilesOfTheRelease(temp / "Games Q");
  const fs::path sdk = folders.source / "thirdparty" / "vantrel-sdk";
  int code = -1;
  RunHost({"git", "clone", "-q", "--branch", "v1.0.0", U8(repos.Repo("top")), U8(sdk)}, &code);
  ASSERT_EQ(code, 0);
  // Each library as the job leaves it: prepared, fetched, its checkout killed before the index
  // was written, so .git\index.lock stays. libs/extra had nothing yet (HEAD unborn);
  // libs/ünïcödé was at an older commit, its checkout of the pinned one cut off the same way.
  const fs::path extra = sdk / "libs" / "extra";
  const fs::path unicode = sdk / L"libs" / L"\u00fcn\u00efc\u00f6d\u00e9";
  const auto fetched = [&](const fs::path& dir, const std::string& repo, const std::vector<std::string>& commits) {
    std::vector<Strings> steps{{"init", "-q"}, {"remote", "add", "origin", U8(repos.Repo(repo))}};
    for (const std::string& commit : commits) steps.push_back({"fetch", "-q", "--depth", "1", "--no-tags", "origin", commit});
    if (commits.size() > 1) steps.push_back({"-c", "advice.detachedHead=false", "checkout", "-q", commits[0]});
    for (const Strings& args : steps) {
      Strings argv{"git", "-C", U8(dir)};
      argv.insert(argv.end(), args.begin(), args.end());
      fs::create_directories(dir);
      int code = -1;
      RunHost(argv, &code);
      ASSERT_EQ(code, 0) << args[0];
    }
    WriteFileBytes(dir / ".git" / "index.lock", "");
  };
  fetched(extra, "extra", {repos.commits.at("extra")});
  fetched(unicode, "leaf", {repos.commits.at("leaf.first"), repos.commits.at("leaf")});
  EXPECT_EQ(RunHost({"git", "-C", U8(unicode), "rev-parse", "HEAD"}, &code), repos.commits.at("leaf.first") + "\n");
  // What the stale lock does to git: the checkout the job would run fails there.
  RunHost({"git", "-C", U8(extra), "checkout", "--force", "--quiet", repos.commits.at("extra")}, &code);
  EXPECT_NE(code, 0);

  for (const char* run : {"first", "second"}) {
    SCOPED_TRACE(run);
    const std::vector<Command> commands = setup::SourceCommands(folders);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].label, "Finishing the SDK's libraries (a download was stopped)");
    const task_runner::Status status = RunJob(commands, temp / (std::string(run) + ".log"));
    ASSERT_EQ(status.state, task_runner::State::Done) << status.error;
    if (std::string(run) == "second") {
      EXPECT_TRUE(HasLine(status, "0 of 3 libraries to download in " + U8(sdk) + "."));
    }
  }
  EXPECT_EQ(ReadFileBytes(extra / "extra.txt"), "extra\n");
  EXPECT_EQ(ReadFileBytes(unicode / "leaf.txt"), "two\n");
  EXPECT_EQ(ReadFileBytes(sdk / "libs" / "middle" / "deps" / "leaf" / "leaf.txt"), "one\n");
  for (const fs::path& part : {extra, unicode}) {
    EXPECT_FALSE(fs::exists(part / ".git" / "index.lock")) << U8(part);
    EXPECT_EQ(RunHost({"git", "-C", U8(part), "status", "--porcelain"}, &code), "") << U8(part);
  }
}

TEST_F(BuildJobsHost, DeveloperCopyBuildsInItsOwnTree) {
  // The project's clone: the SDK is its submodule thirdparty/vantrel-sdk.
  const fs::path port = temp / "port";
  int code = -1;
  const Strings identity{"-c", "user.name=Fixture", "-c", "user.email=fixture@example.invalid"};
  for (Strings args : {Strings{"init", "-q"}, Strings{"submodule", "add", "-q", U8(repos.Repo("top")), "thirdparty/vantrel-sdk"},
                       Strings{"commit", "-q", "-m", "port"}}) {
    args.insert(args.begin(), identity.begin(), identity.end());
    args.insert(args.begin(), {"git", "-C", U8(port)});
    fs::create_directories(port);
    RunHost(args, &code);
    ASSERT_EQ(code, 0) << args[7];
  }
  const fs::path root = temp / "Dev Q";
  RunHost({"git", "clone", "-q", U8(port), U8(root)}, &code);
  ASSERT_EQ(code, 0);
  const folders::Folders folders = PortFiles(root, false);

  std::vector<Command> commands;
  const task_runner::Status status = SetUpEverything(folders, commands);
  ASSERT_EQ(status.state, task_runner::State::Done) << status.error;

  const fs::path sdk = root / "thirdparty" / "vantrel-sdk";
  EXPECT_EQ(ReadFileBytes(sdk / "libs" / "middle" / "deps" / "leaf" / "leaf.txt"), "one\n");
  EXPECT_EQ(ReadFileBytes(sdk / "README.md"), "top, patched\n");
  EXPECT_TRUE(HasLine(status, "Title id 4E2A91C3: Quorrin."));
  EXPECT_TRUE(fs::exists(folders::BuildExe(folders)));
  EXPECT_FALSE(fs::exists(root / "program")) << "a developer copy runs its build in place";
  const std::vector<Strings> calls = CmakeCalls();
  EXPECT_EQ(calls, PlannedCmake(commands));
  EXPECT_EQ(calls.size(), 7u);
}

namespace {

// The user's own repositories beside the game: their clone of the SDK at the release's commit,
// and in it a library cloned on its own at another commit, with a change of theirs not yet
// committed and the lock of a shallow fetch.
struct UsersThirdparty {
  fs::path folder, sdk, library;
  UsersThirdparty(const fs::path& at, const FixtureRepos& repos)
      : folder(at), sdk(at / "vantrel-sdk"), library(sdk / "libs" / "extra") {
    int code = -1;
    RunHost({"git", "clone", "-q", "--branch", "v1.0.0", U8(repos.Repo("top")), U8(sdk)}, &code);
    EXPECT_EQ(code, 0);
    RunHost({"git", "clone", "-q", U8(repos.Repo("leaf")), U8(library)}, &code);
    EXPECT_EQ(code, 0);
    WriteFileBytes(library / "leaf.txt", "my own change\n");
    WriteFileBytes(library / ".git" / "shallow.lock", "");
  }
};

// Why the SDK job (build it, its patches to apply) is refused in folders; the test fails when
// it is planned instead.
std::string SdkJobRefusal(const folders::Folders& folders) {
  setup::SetupStatus survey;
  survey.sdk_state = setup::StepState::NotDone;
  survey.patch_count = 1;
  std::vector<Command> sdk_job;
  std::string error;
  EXPECT_FALSE(setup::SdkCommands(folders, survey, sdk_job, error));
  EXPECT_TRUE(sdk_job.empty());
  return error;
}

}  // namespace

// The game folder's source\thirdparty, or its SDK folder, is a link to the user's own folder,
// whose SDK is at the release's commit and whose library is at another one. No job works in
// there: the source job (which would finish the libraries there) and the SDK job fail before
// any git runs, naming the link, and the user's files, repository settings and lock stay.
TEST_F(BuildJobsHost, NoJobWorksInTheUsersRepositoriesThroughALink) {
  const UsersThirdparty users(temp / "dev" / "thirdparty", repos);
  const auto before = TreeContents(users.folder);
  ASSERT_TRUE(before.count("vantrel-sdk\\libs\\extra\\.git\\shallow.lock"));
  struct Case {
    const char* name;
    const char* link;  // below source
    fs::path target;
  };
  for (const Case& c : {Case{"thirdparty", "thirdparty", users.folder},
                        Case{"the SDK folder", "thirdparty\\vantrel-sdk", users.sdk}}) {
    SCOPED_TRACE(c.name);
    const folders::Folders folders = PortFilesOfTheRelease(temp / c.name);
    const fs::path sdk = folders.source / "thirdparty" / "vantrel-sdk";
    const fs::path link = folders.source / c.link;
    fs::create_directories(link.parent_path());
    ASSERT_TRUE(MakeHostLink(link, c.target));
    const std::string refusal = LinkRefusalText(link, sdk);

    const std::vector<Command> source_job = setup::SourceCommands(folders);
    EXPECT_EQ(source_job.size(), 1u);
    const task_runner::Status status = RunJob(source_job, temp / c.name / "source.log");
    EXPECT_EQ(status.state, task_runner::State::Failed);
    EXPECT_EQ(status.error, refusal);

    EXPECT_EQ(SdkJobRefusal(folders), refusal);

    EXPECT_EQ(TreeChanges(before, users.folder), std::vector<std::string>{});
    RemoveHostLinks(temp / c.name);
  }
}

// Another program holds the SDK's index.lock open, as a git at work there does (a second
// launcher's checkout, an editor's status), in an SDK whose index is missing as after a
// cut-off clone: the source job removes nothing and names the repository. Once the program has
// let go, the lock is a cut-off clone's and the next job downloads the SDK again. The same for
// a lock held in a library's repository.
TEST_F(BuildJobsHost, ALockThatAProgramHoldsRemovesNothing) {
  const folders::Folders folders = PortFilesOfTheRelease(temp / "Games Q");
  const fs::path sdk = folders.source / "thirdparty" / "vantrel-sdk";
  int code = -1;
  RunHost({"git", "clone", "-q", "--depth", "1", "--branch", "v1.0.0", U8(repos.Repo("top")), U8(sdk)}, &code);
  ASSERT_EQ(code, 0);
  fs::remove(sdk / ".git" / "index");
  const fs::path lock = sdk / ".git" / "index.lock";
  {
    HeldByAnotherProgram holder(lock);
    ASSERT_TRUE(holder.Held());
    const auto before = TreeContents(sdk);
    const task_runner::Status status = RunJob(setup::SourceCommands(folders), temp / "held.log");
    EXPECT_EQ(status.state, task_runner::State::Failed);
    EXPECT_EQ(status.error, "Another program is using the repository in " + U8(sdk) + " (it holds " + U8(lock) +
                                " open): close it, or wait until it has finished, then try again. Nothing was changed "
                                "there.");
    EXPECT_EQ(TreeChanges(before, sdk), std::vector<std::string>{});
  }
  task_runner::Status status = RunJob(setup::SourceCommands(folders), temp / "free.log");
  ASSERT_EQ(status.state, task_runner::State::Done) << status.error;
  EXPECT_TRUE(HasLine(status, "was cut off before its checkout ended")) << ReadFileBytes(temp / "free.log");
  EXPECT_EQ(ReadFileBytes(sdk / "libs" / "extra" / "extra.txt"), "extra\n");

  // A library at another commit, whose repository's index.lock a program holds.
  const fs::path library = sdk / "libs" / "extra";
  std::error_code ec;
  ASSERT_TRUE(file_tree::RemoveAll(library, ec)) << ec.message();  // git's objects are read-only
  RunHost({"git", "clone", "-q", U8(repos.Repo("leaf")), U8(library)}, &code);
  ASSERT_EQ(code, 0);
  const fs::path library_lock = library / ".git" / "index.lock";
  {
    HeldByAnotherProgram holder(library_lock);
    ASSERT_TRUE(holder.Held());
    const auto before = TreeContents(library);
    status = RunJob(setup::SourceCommands(folders), temp / "library held.log");
    EXPECT_EQ(status.state, task_runner::State::Failed);
    EXPECT_EQ(status.error, "Another program is using the repository in " + U8(library) + " (it holds " +
                                U8(library_lock) +
                                " open): close it, or wait until it has finished, then try again. Nothing was "
                                "changed there.");
    EXPECT_EQ(TreeChanges(before, library), std::vector<std::string>{});
  }
  status = RunJob(setup::SourceCommands(folders), temp / "library free.log");
  ASSERT_EQ(status.state, task_runner::State::Done) << status.error;
  EXPECT_EQ(ReadFileBytes(library / "extra.txt"), "extra\n");
  EXPECT_FALSE(fs::exists(library_lock));
}

// A library of the install's SDK, or the SDK folder itself, that is a repository of the user's
// whose git folder lies outside the game folder: a worktree of their own full clone (its .git a
// file naming the clone's .git/worktrees/NAME, an absolute path as git writes it), or a folder
// whose .git names the clone's own git folder (as --separate-git-dir makes it; here a relative
// path). Each is at another commit than the release pins and holds a change of the user's. The
// source job stops before any git runs there, naming the repository and where its .git leads,
// and the user's clone (settings, branches, HEAD, index, shallow state) and their change stay.
TEST_F(BuildJobsHost, NoGitStepWorksInARepositoryWhoseGitFolderLiesOutsideTheGameFolder) {
  enum class Kind { LibraryWorktree, LibraryGitFile, SdkWorktree };
  struct Case {
    const char* name;
    Kind kind;
  };
  for (const Case& c : {Case{"a library that is a worktree", Kind::LibraryWorktree},
                        Case{"a library naming the clone's git folder", Kind::LibraryGitFile},
                        Case{"the SDK folder that is a worktree", Kind::SdkWorktree}}) {
    SCOPED_TRACE(c.name);
    const fs::path base = temp / c.name;
    const folders::Folders folders = PortFilesOfTheRelease(base / "Games Q");
    const fs::path sdk = folders.source / "thirdparty" / "vantrel-sdk";
    const bool sdk_case = c.kind == Kind::SdkWorktree;
    const fs::path work_tree = sdk_case ? sdk : sdk / L"libs" / L"\u00fcn\u00efc\u00f6d\u00e9";
    const fs::path clone = base / "dev" / (sdk_case ? "sdk" : "leaf");
    const std::string changed = sdk_case ? "README.md" : "leaf.txt";
    const auto git = [](const fs::path& folder, Strings args) {
      args.insert(args.begin(), {"git", "-C", U8(folder)});
      int code = -1;
      const std::string output = RunHost(args, &code);
      EXPECT_EQ(code, 0) << args[3] << ": " << output;
      return output;
    };

    // The user's full clone, with their fork as its origin; for a library, the install's SDK.
    int code = -1;
    RunHost({"git", "clone", "-q", U8(repos.Repo(sdk_case ? "top" : "leaf")), U8(clone)}, &code);
    ASSERT_EQ(code, 0);
    git(clone, {"remote", "set-url", "origin", "https://example.invalid/me/fork.git"});
    if (!sdk_case) {
      RunHost({"git", "clone", "-q", "--branch", "v1.0.0", U8(repos.Repo("top")), U8(sdk)}, &code);
      ASSERT_EQ(code, 0);
    }
    // Their branch "mywork" at another commit than the release pins.
    const std::string theirs = sdk_case ? "v0.9" : repos.commits.at("leaf.first");
    fs::path git_folder;
    if (c.kind == Kind::LibraryGitFile) {
      git(clone, {"checkout", "-q", "-b", "mywork", theirs});
      WriteFileBytes(work_tree / ".git",
                     "gitdir: " + WideToUtf8((clone / ".git").lexically_relative(work_tree).generic_wstring()) + "\n");
      git_folder = clone / ".git";
    } else {
      fs::create_directories(work_tree.parent_path());
      git(clone, {"worktree", "add", "-q", "-b", "mywork", U8(work_tree), theirs});
      const std::string written = ReadFileBytes(work_tree / ".git");
      ASSERT_EQ(written.rfind("gitdir: /", 0), 0u) << "git names the folder by its host path: " << written;
      // On the repository's drive, as Windows reads a path without one.
      git_folder = git_parts::LexicallyNormal(work_tree.root_name().native() +
                                              Utf8ToWide(written.substr(8, written.find('\n') - 8)));
    }
    WriteFileBytes(work_tree / changed, "my change\n");
    if (c.kind == Kind::LibraryGitFile) git(work_tree, {"add", "--", changed});

    // How git sees the user's repository (asked first: git status may refresh the index).
    const std::string status_before = git(work_tree, {"status", "--porcelain"});
    ASSERT_NE(status_before.find(changed), std::string::npos) << status_before;
    const auto clone_before = TreeContents(clone);
    const auto work_before = TreeContents(work_tree);

    const std::vector<Command> commands = setup::SourceCommands(folders);
    const task_runner::Status status = RunJob(commands, base / "source.log");
    EXPECT_EQ(status.state, task_runner::State::Failed);
    EXPECT_EQ(status.error, ForeignGitFolderText(work_tree, git_folder));
    if (sdk_case) {
      EXPECT_EQ(commands.size(), 1u) << "nothing planned, git not asked";
      EXPECT_EQ(SdkJobRefusal(folders), ForeignGitFolderText(sdk, git_folder));
    } else {
      ASSERT_FALSE(commands.empty());
      EXPECT_EQ(commands[0].label, "Finishing the SDK's libraries (a download was stopped)");
      EXPECT_EQ(status.label, "Listing the SDK's libraries");
    }
    EXPECT_EQ(ReadFileBytes(base / "source.log").find("== Preparing"), std::string::npos);

    EXPECT_EQ(TreeChanges(clone_before, clone), std::vector<std::string>{});
    EXPECT_EQ(TreeChanges(work_before, work_tree), std::vector<std::string>{});
    EXPECT_EQ(git(clone, {"config", "remote.origin.url"}), "https://example.invalid/me/fork.git\n");
    EXPECT_EQ(git(clone, {"rev-parse", "--is-shallow-repository"}), "false\n");
    EXPECT_EQ(git(work_tree, {"rev-parse", "--symbolic-full-name", "HEAD"}), "refs/heads/mywork\n");
    EXPECT_EQ(git(work_tree, {"status", "--porcelain"}), status_before);
  }
}

// The usual layout of a clone's submodules: a library's .git is a file naming its git folder
// inside the SDK's own .git (.git/modules/NAME, a relative path), nested ones inside that. The
// git folders lie in the game folder, so the source job finishes the libraries as usual.
TEST_F(BuildJobsHost, LibrariesWhoseGitFoldersAreInsideTheSdksOwnStillFinish) {
  const folders::Folders folders = PortFilesOfTheRelease(temp / "Games Q");
  const fs::path sdk = folders.source / "thirdparty" / "vantrel-sdk";
  const fs::path unicode = sdk / L"libs" / L"\u00fcn\u00efc\u00f6d\u00e9";
  int code = -1;
  RunHost({"git", "clone", "-q", "--branch", "v1.0.0", U8(repos.Repo("top")), U8(sdk)}, &code);
  ASSERT_EQ(code, 0);
  RunHost({"git", "-C", U8(sdk), "submodule", "update", "--init", "--recursive", "-q", "--", "libs/middle",
           U8(L"libs/\u00fcn\u00efc\u00f6d\u00e9")},
          &code);
  ASSERT_EQ(code, 0);
  // At another commit than the one pinned: the job prepares, fetches and checks it out again.
  RunHost({"git", "-C", U8(unicode), "checkout", "-q", repos.commits.at("leaf.first")}, &code);
  ASSERT_EQ(code, 0);
  for (const fs::path& library : {unicode, sdk / "libs" / "middle" / "deps" / "leaf"})
    EXPECT_EQ(ReadFileBytes(library / ".git").rfind("gitdir: ../", 0), 0u) << U8(library);

  const std::vector<Command> commands = setup::SourceCommands(folders);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].label, "Finishing the SDK's libraries (a download was stopped)");
  const task_runner::Status status = RunJob(commands, temp / "source.log");
  ASSERT_EQ(status.state, task_runner::State::Done) << status.error;
  EXPECT_TRUE(HasLine(status, "2 of 3 libraries to download in " + U8(sdk) + "."));
  EXPECT_EQ(ReadFileBytes(unicode / "leaf.txt"), "two\n");
  EXPECT_EQ(ReadFileBytes(sdk / "libs" / "extra" / "extra.txt"), "extra\n");
  EXPECT_EQ(ReadFileBytes(sdk / "libs" / "middle" / "deps" / "leaf" / "leaf.txt"), "one\n");
  const task_runner::Status again = RunJob(setup::SourceCommands(folders), temp / "again.log");
  ASSERT_EQ(again.state, task_runner::State::Done) << again.error;
  EXPECT_TRUE(HasLine(again, "0 of 3 libraries to download in " + U8(sdk) + "."));
}

// source\thirdparty becomes a link to a copy elsewhere after the job was planned (past the
// gate's link check) and before its libraries are listed: the listing finds the link, and
// nothing is fetched into the copy.
TEST_F(BuildJobsHost, ALinkPutOnTheWayAfterTheJobWasPlannedIsNotFollowed) {
  const folders::Folders folders = PortFilesOfTheRelease(temp / "Games Q");
  const fs::path thirdparty = folders.source / "thirdparty";
  const fs::path sdk = thirdparty / "vantrel-sdk";
  int code = -1;
  RunHost({"git", "clone", "-q", "--branch", "v1.0.0", U8(repos.Repo("top")), U8(sdk)}, &code);
  ASSERT_EQ(code, 0);
  const std::vector<Command> commands = setup::SourceCommands(folders);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].label, "Finishing the SDK's libraries (a download was stopped)");

  const fs::path copy = temp / "elsewhere" / "thirdparty";
  fs::create_directories(copy.parent_path());
  fs::rename(thirdparty, copy);
  struct Unlink {
    fs::path folder;
    ~Unlink() { RemoveHostLinks(folder); }
  } unlink{temp.path()};
  ASSERT_TRUE(MakeHostLink(thirdparty, copy));
  ASSERT_TRUE(file_tree::IsLink(thirdparty));
  const auto before = TreeContents(copy);

  const task_runner::Status status = RunJob(commands, temp / "source.log");
  EXPECT_EQ(status.state, task_runner::State::Failed);
  EXPECT_EQ(status.label, "Listing the SDK's libraries");
  EXPECT_EQ(status.error, LinkRefusalText(thirdparty, sdk));
  EXPECT_EQ(TreeChanges(before, copy), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(copy / "vantrel-sdk" / "libs" / "extra" / ".git"));
}
