// The stand-in programs that later tests put in place of git, curl, tar and the like.
#include <gtest/gtest.h>

#include "environment.h"
#include "run_capture.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

TEST(StandIn, AnswersByFirstMatchingPatternAndRecordsEveryCall) {
  TempDir dir;
  // Pattern words are matched against the arguments: "rev-parse HEAD" answers a call that starts
  // with "-C some dir". The first matching line wins, and "*" catches everything else.
  MakeStandIn(dir.path(), "git",
              "# comment lines and lines without an arrow are skipped\n"
              "rev-parse HEAD => out 0123456789abcdef0123456789abcdef01234567\n"
              "config --file => outcrlf \"submodule.a.path a\" exit 0\r\n"
              "clone => err \"fatal: no network\" exit 128\n"
              "* => exit 0\n");
  EnvMap env = {{"PATH", WideToUtf8(dir.path().wstring())}};
  bool ok = false;
  EXPECT_EQ(RunCapture({"git", "-C", "some dir", "rev-parse", "HEAD"}, ok, {}, 20000, &env),
            "0123456789abcdef0123456789abcdef01234567\n");
  EXPECT_TRUE(ok);
  // "outcrlf" ends its text with \r\n, and the scenario line's own \r\n ending is still read as a
  // line.
  EXPECT_EQ(RunCapture({"git", "config", "--file", ".gitmodules"}, ok, {}, 20000, &env), "submodule.a.path a\r\n");
  EXPECT_TRUE(ok);
  // The "err" text comes back in the captured output, and exit 128 turns ok false.
  EXPECT_EQ(RunCapture({"git", "clone", "x"}, ok, {}, 20000, &env), "fatal: no network\n");
  EXPECT_FALSE(ok);
  EXPECT_EQ(RunCapture({"git", "status"}, ok, {}, 20000, &env), "");
  EXPECT_TRUE(ok);

  // Each call is recorded without the program name, and "some dir" stays one argument.
  const auto calls = StandInCalls(dir.path(), "git");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-C", "some dir", "rev-parse", "HEAD"}));
  EXPECT_EQ(calls[3], (std::vector<std::string>{"status"}));
}

TEST(StandIn, WithoutScenarioItSucceedsSilently) {
  TempDir dir;
  const fs::path curl = MakeStandIn(dir.path(), "curl");
  bool ok = false;
  // Without a scenario it exits 0, prints nothing and still records the call.
  EXPECT_EQ(RunCapture({WideToUtf8(curl.wstring()), "-fsSL", "https://example.invalid/x"}, ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(StandInCalls(dir.path(), "curl"),
            (std::vector<std::vector<std::string>>{{"-fsSL", "https://example.invalid/x"}}));
}
