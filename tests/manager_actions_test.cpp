// The manager page's actions that hand the work to another program, pressed in the page drawn
// in a test host.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "environment.h"
#include "folder_claim.h"
#include "install.h"
#include "page_host.h"
#include "test_support.h"
#include "window_shots.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// "Uninstall..." starts a copy of the running program (in these tests, this test program) from
// the temporary folder. Should a copy ever start, it ends at once rather than run the tests again.
const bool kEndedAsUninstallerCopy = [] {
  if (RunningAsTempCopy()) ExitProcess(0);
  return false;
}();

bool UninstallerCopyThere(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().wstring().rfind(L"Tolvarin-uninstall-", 0) == 0) return true;
  }
  return false;
}

// The manager of a fixture install, with a temporary folder that doesn't exist: "Uninstall..."
// is pressed. Returns one line of what followed: whether the page is still the manager's,
// whether a copy of the program was left in either temporary folder or runs, and what the page
// says.
std::string PressUninstallWithoutATemporaryFolder() {
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  TempDir dir;
  const fs::path root = dir / L"Quorrin";
  MakeFixtureInstall(root, "0.2.1");
  const fs::path missing = dir / L"no temporary folder";
  ScopedEnv tmp("TMP", WideToUtf8(missing.native()));
  ScopedEnv temp_variable("TEMP", WideToUtf8(missing.native()));

  std::string said = "nothing";
  std::string page;
  bool manager = false;
  {
    InstallerStart start;
    start.mode = WindowMode::Manager;
    start.folders = folders::Find(root);
    start.update_feed = "http://127.0.0.1:9/release.toml";  // a check that fails at once
    PageHost host(start);
    if (!host.Ready()) return "no host";
    // Once the survey and the release check are in, nothing moves on the page.
    if (!WaitUntil([&] { return host.Text().find("Checking") == std::string::npos; }))
      return "the survey or the release check hangs";
    if (!host.Press("Uninstall...")) return "no \"Uninstall...\" on the page";
    const std::string message = "Couldn't start the uninstaller.";
    WaitUntil([&] {
      page = host.Text();
      return page.find(message) != std::string::npos;
    });
    if (page.find(message) != std::string::npos) said = message;
    manager = host.installer().Mode() == WindowMode::Manager && !host.installer().QuitRequested();
  }
  const std::wstring copy_name = L"Tolvarin-uninstall-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  const bool copy = UninstallerCopyThere(missing) || fs::exists(fs::path(temp) / copy_name) ||
                    FindProcessByName(copy_name) != 0;
  return std::string("after the press: ") + (manager ? "the manager's page" : "no manager") +
         (copy ? ", a copy" : ", no copy") + ", says: " + said + (said == "nothing" ? "\npage:\n" + page : "");
}

// The press runs in a process of its own: had the copy started, the manager would have ended
// its process at once, which must not pass for a test that ended well.
TEST(ManagerActions, UninstallWhoseCopyCantStartKeepsTheManagerAndSaysSo) {
  EXPECT_EXIT(
      {
        const std::string outcome = PressUninstallWithoutATemporaryFolder();
        std::fprintf(stderr, "%s\n", outcome.c_str());
        std::fflush(stderr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "after the press: the manager's page, no copy, says: Couldn't start the uninstaller\\.");
}

// The manager of an install that builds at once (as after an update) where no job may start:
// another Tolvarin at work in the folder, or a folder laid out like an install by hand. Nothing
// starts, and the page says why, as it does for a build the user asked for.
TEST(ManagerActions, ABuildThatGoesOnByItselfSaysWhyItCantStart) {
  struct Case {
    const char* name;
    bool held_by_another_launcher;
    std::string said;  // the beginning of the message
  };
  for (const Case& c : {Case{"another launcher at work", true, "Another Tolvarin is working in "},
                        Case{"laid out by hand", false, " wasn't set up by Tolvarin"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path root = dir / L"Quorrin";
    MakeFixtureInstall(root, "0.2.1");
    if (!c.held_by_another_launcher) {
      fs::remove(root / L"install.txt");
      fs::create_directories(root / L"program");
    }
    std::optional<FolderClaim> claim;
    if (c.held_by_another_launcher) ASSERT_TRUE(claim.emplace(root).Taken());
    InstallerStart start;
    start.mode = WindowMode::Manager;
    start.folders = folders::Find(root);
    start.update_feed = "http://127.0.0.1:9/release.toml";  // a check that fails at once
    start.after_update = true;
    PageHost host(start);
    ASSERT_TRUE(host.Ready());
    std::string page;
    EXPECT_TRUE(WaitUntil([&] {
      page = host.Text();
      return page.find(c.said) != std::string::npos;
    })) << page;
    EXPECT_EQ(host.installer().Mode(), WindowMode::Manager);
    EXPECT_FALSE(fs::exists(root / L"user" / L"logs")) << "a job started";
    host.Save(c.held_by_another_launcher ? "manager_another_launcher_at_work" : "manager_folder_laid_out_by_hand");
  }
}

}  // namespace
