/*
 * Tests the reading of launch arguments and what is derived from them. ParseLaunchOptions accepts
 * only exact "--name=value" forms and "--flag" forms. Later values replace earlier ones, an empty
 * value clears one, and flags stay set once given. The screenshot delay is read from the leading
 * number of its text, and ScreenshotThresholdNs turns it into nanoseconds, clamped to between zero
 * and the int64 maximum. ChooseMode's table checks which start mode wins when several options are
 * given, depending on whether an install is known and whether the program runs as a temporary
 * copy.
 */
#include "main_options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

TEST(LaunchOptions, LaterValuesWinAndUnknownArgumentsAreIgnored) {
  // Trace for iso: "a.iso" then "b.iso" are both taken, bare "--iso" has no '=', "--ISO=" differs
  // in case and "iso=" lacks the dashes, so "b.iso" stays.
  LaunchOptions o = ParseLaunchOptions({"--iso=a.iso", "--iso=b.iso", "--iso", "--ISO=c.iso", "iso=d.iso",
                                        "positional", "--quietly", "--game_folder=C:\\x", "--quiet"});
  EXPECT_EQ(o.iso, "b.iso");
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.game_folder, std::filesystem::path(L"C:\\x"));

  // An empty later value clears the earlier one; a flag once set stays set.
  o = ParseLaunchOptions({"--iso=a.iso", "--quiet", "--iso=", "--game_folder=D:\\g", "--game_folder="});
  EXPECT_EQ(o.iso, "");
  EXPECT_TRUE(o.quiet);
  EXPECT_TRUE(o.game_folder.empty());

  // With no arguments at all, every field keeps its default.
  o = ParseLaunchOptions({});
  EXPECT_TRUE(o.iso.empty() && o.update_feed.empty() && o.screenshot.empty() && o.embed_icon.empty());
  EXPECT_FALSE(o.quiet || o.uninstall || o.update || o.desktop || o.after_update || o.remove_user);
  EXPECT_EQ(o.screenshot_after, 0);
}

TEST(LaunchOptions, EveryOptionReachesItsField) {
  // One of each option, so a field wired to the wrong name shows up as a mismatch.
  LaunchOptions o = ParseLaunchOptions(
      {"--update_feed=https://h/f.toml", "--install_to=D:\\Games", "--check_install_to=E:\\", "--screenshot=s.png",
       "--screenshot_after=2.5", "--check_tools", "--install_tools", "--update", "--desktop", "--embed_icon=g.exe",
       "--ico=i.ico", "--uninstall", "--remove_user", "--after_update"});
  EXPECT_EQ(o.update_feed, "https://h/f.toml");
  EXPECT_EQ(o.install_to, "D:\\Games");
  EXPECT_EQ(o.check_install_to, "E:\\");
  EXPECT_EQ(o.screenshot, "s.png");
  EXPECT_DOUBLE_EQ(o.screenshot_after, 2.5);
  EXPECT_TRUE(o.check_tools && o.install_tools && o.update && o.desktop && o.uninstall && o.remove_user &&
              o.after_update);
  EXPECT_EQ(o.embed_icon, std::filesystem::path(L"g.exe"));
  EXPECT_EQ(o.ico, std::filesystem::path(L"i.ico"));
}

TEST(LaunchOptions, NonAsciiGameFolderNamesExactlyThatFolder) {
  // The UTF-8 argument must turn into the same wide path, with no pass through a narrow code page.
  LaunchOptions o = ParseLaunchOptions({"--game_folder=C:\\Παιχνίδια\\ゲーム"});
  EXPECT_EQ(o.game_folder.wstring(), L"C:\\Παιχνίδια\\ゲーム");
}

TEST(LaunchOptions, ScreenshotAfterReadsTheLeadingNumber) {
  struct Case {
    const char* text;
    double seconds;
  } cases[] = {{"5", 5},     {"2.5s", 2.5}, {"abc", 0},  {"", 0},        {".5", 0.5},
               {"1e3", 1000}, {"1e", 1},     {"3.", 3},   {"-2", -2},     {"07", 7}};
  for (const auto& c : cases) {
    LaunchOptions o = ParseLaunchOptions({std::string("--screenshot_after=") + c.text});
    EXPECT_DOUBLE_EQ(o.screenshot_after, c.seconds) << c.text;
  }
}

TEST(LaunchOptions, ScreenshotThresholdNeverOverflows) {
  EXPECT_EQ(ScreenshotThresholdNs(0), 0);
  // Negative delays are clamped to 0 rather than wrapping around.
  EXPECT_EQ(ScreenshotThresholdNs(-3), 0);
  // 5 s times 1e9 gives 5000000000 ns, and 0.25 s gives 250000000 ns.
  EXPECT_EQ(ScreenshotThresholdNs(5), 5000000000LL);
  EXPECT_EQ(ScreenshotThresholdNs(0.25), 250000000LL);
  const int64_t max = std::numeric_limits<int64_t>::max();
  // 1e10 s would be 1e19 ns, which is past the int64 maximum of about 9.22e18, so the result
  // saturates.
  EXPECT_EQ(ScreenshotThresholdNs(1e10), max);
  EXPECT_EQ(ScreenshotThresholdNs(1e300), max);
  // Text beyond the range of a double still ends at the maximum once it has been converted.
  LaunchOptions o = ParseLaunchOptions({"--screenshot_after=1e400"});
  EXPECT_EQ(ScreenshotThresholdNs(o.screenshot_after), max);
}

TEST(LaunchOptions, ModeOrder) {
  struct Case {
    std::vector<std::string> args;
    bool install_known;
    bool temp_copy;
    StartMode mode;
  } cases[] = {
      {{}, false, false, StartMode::Window},
      {{"--check_tools", "--embed_icon=g.exe"}, false, false, StartMode::EmbedIcon},
      {{"--embed_icon="}, false, false, StartMode::Window},
      {{"--install_tools"}, true, false, StartMode::Tools},
      {{"--install_to=D:\\x", "--check_install_to=D:\\y"}, false, false, StartMode::CheckFolder},
      {{"--update", "--install_to=D:\\x"}, true, false, StartMode::Install},
      {{"--update", "--uninstall", "--quiet"}, true, false, StartMode::Update},
      {{"--uninstall", "--quiet"}, false, false, StartMode::QuietUninstall},
      {{"--uninstall", "--remove_user"}, true, false, StartMode::UninstallCopy},
      {{"--uninstall"}, true, true, StartMode::Window},
      {{"--uninstall"}, false, false, StartMode::Window},
      {{"--remove_user", "--quiet"}, true, false, StartMode::Window},
      {{"--install_to="}, false, false, StartMode::Window},
  };
  // Rows read in priority order: embed_icon beats check_tools, check_install_to beats install_to,
  // install_to beats update, update beats uninstall, and empty values count as absent.
  for (const auto& c : cases) {
    std::string joined;
    // The arguments are joined only to name the failing row in the message.
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(ChooseMode(ParseLaunchOptions(c.args), c.install_known, c.temp_copy), c.mode) << joined;
  }
}

}  // namespace
