// The install marker written again over an earlier one of the launcher's: it is written beside
// and then put in place in one step, so that nobody (another launcher checking the folder, the
// launcher itself after a cut) ever finds it half there.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "install.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::TempDir;

namespace {

// What ReadOnce gives for a file that couldn't be opened: while it is replaced, the marker may be
// out of reach for a moment, which is no half marker.
const char kUnopened[] = "\x01";

// The whole file as one read sees it.
std::string ReadOnce(const fs::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kUnopened;
  std::string bytes;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  CloseHandle(file);
  return bytes;
}

// Were the marker truncated and then written in place, a reader between the two would find it
// empty or cut short; a write that failed or was cut off there would leave it so for good.
TEST(InstallMarker, AReaderNeverFindsItHalfThereWhileItIsWrittenAgain) {
  TempDir dir;
  const fs::path marker = dir / L"install.txt";
  WriteInstallMarker(dir.path());
  const std::string whole = ReadFileBytes(marker);
  ASSERT_TRUE(HoldsOwnInstallMarker(dir.path()));

  std::atomic<bool> writing{true};
  std::atomic<int> reads{0};
  std::string seen;  // the first content that wasn't the whole marker
  std::thread reader([&] {
    while (writing.load()) {
      const std::string bytes = ReadOnce(marker);
      if (bytes != kUnopened && bytes != whole && seen.empty()) seen = bytes.empty() ? "(empty)" : bytes;
      reads.fetch_add(1);
    }
  });
  // Written again for as long as the reader takes to read it a thousand times.
  while (reads.load() < 1000) WriteInstallMarker(dir.path());
  writing = false;
  reader.join();
  EXPECT_EQ(seen, "") << "the marker was found half there";
  EXPECT_EQ(ReadFileBytes(marker), whole);
  EXPECT_FALSE(fs::exists(dir / L"install.txt.new"));
}

}  // namespace
