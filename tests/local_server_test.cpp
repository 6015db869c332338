// The local HTTP server of the tests, asked through the real curl: files, byte ranges, a 404,
// a body cut short, a slow answer, a redirect, and nothing outside the served folder.
#include <gtest/gtest.h>

#include "environment.h"
#include "host_programs.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

struct Case {
  std::string name;
  std::vector<std::string> args;  // curl's, after "-sS --max-time 20"
  int code;
  std::string output;  // without curl's error line
};

const char kStatus[] = "-w%{http_code}";

class LocalServer : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(served / "file.bin", "0123456789");
    fs::create_directories(served / L"sub dir");
    WriteFileBytes(served / L"sub dir" / L"ünï.txt", "non-ASCII\n");
  }

  void Expect(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      std::vector<std::string> argv = {"curl", "-sS", "--max-time", "20"};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      int code = -1;
      std::string output = RunHost(argv, &code);
      EXPECT_EQ(code, c.code) << c.name << ": " << output;
      // On a failure curl's error line comes before or after the body (its stdout is buffered).
      const size_t error = output.find("curl: (");
      if (error != std::string::npos) output.erase(error, output.find('\n', error) + 1 - error);
      EXPECT_EQ(output, c.output) << c.name;
    }
  }

  TempDir temp;
  ServedDir served;
  const std::string discard = WideToUtf8((temp / "discarded").wstring());
};

}  // namespace

TEST_F(LocalServer, ServesFilesAndByteRanges) {
  Expect({
      {"whole file", {served.Url("file.bin")}, 0, "0123456789"},
      {"non-ASCII path", {served.Url("sub dir/ünï.txt")}, 0, "non-ASCII\n"},
      {"range", {"-r", "2-5", served.Url("file.bin")}, 0, "2345"},
      {"open range", {"-r", "7-", served.Url("file.bin")}, 0, "789"},
      {"suffix range", {"-r", "-3", served.Url("file.bin")}, 0, "789"},
      {"range status", {"-o", discard, kStatus, "-r", "0-0", served.Url("file.bin")}, 0, "206"},
      {"range past the end", {"-o", discard, kStatus, "-r", "20-", served.Url("file.bin")}, 0, "416"},
  });
}

TEST_F(LocalServer, ServesNothingOutsideItsFolder) {
  // A link out of the served folder, made on the host (Wine cannot make one).
  int code = -1;
  RunHost({"python3", "-c", "import os, sys; os.symlink('/etc/hostname', sys.argv[1])",
           WideToUtf8((served / "outside").wstring())},
          &code);
  ASSERT_EQ(code, 0);
  Expect({
      {"missing file", {"-f", served.Url("missing.bin")}, 22, ""},
      {"missing status", {"-o", discard, kStatus, served.Url("missing.bin")}, 0, "404"},
      {"folder", {"-o", discard, kStatus, served.Url("sub dir")}, 0, "404"},
      {"link out", {"-o", discard, kStatus, served.Url("outside")}, 0, "404"},
      {"climbing out", {"--path-as-is", "-o", discard, kStatus, served.Url("../../etc/hostname")}, 0, "404"},
      {"encoded climb", {"-o", discard, kStatus, served.Url() + "%2e%2e/%2e%2e/etc/hostname"}, 0, "404"},
  });
}

TEST_F(LocalServer, CutsShortDelaysRedirectsAndFailsOnRequest) {
  Expect({
      {"cut short", {served.Url("file.bin", "_cut/4")}, 18, "0123"},
      {"redirect followed", {"-L", served.Url("file.bin", "_redirect")}, 0, "0123456789"},
      {"redirect status", {"-o", discard, kStatus, served.Url("file.bin", "_redirect")}, 0, "302"},
      {"slow answer in time", {served.Url("file.bin", "_slow/300")}, 0, "0123456789"},
      {"slow answer too late", {"--max-time", "1", served.Url("file.bin", "_slow/3000")}, 28, ""},
      {"dripped body", {served.Url("file.bin", "_drip/20")}, 0, "0123456789"},
      {"status asked for", {"-o", discard, kStatus, served.Url("file.bin", "_status/503")}, 0, "503"},
      {"modifiers combined", {"-L", "-r", "0-1", served.Url("file.bin", "_redirect/_slow/100")}, 0, "01"},
  });
}
