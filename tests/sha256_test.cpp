/*
 * Checks Sha256Bytes and Sha256File against fixed digests, running each parameterised test once
 * per engine and skipping the Extensions run where Sha256HasExtensions reports no support. Every
 * input is hashed from memory and from a file, so both paths must give the same lowercase hex
 * string. Two further tests use the default engine: files that can't be opened give an empty
 * string, and a file another process is still writing can be read.
 */
#include "sha256.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>

#include "test_support.h"

// The engine's name in test names and messages.
const char* EngineName(Sha256Engine engine) {
  // Best leaves the switch and reaches the final return, as does any value the switch does not
  // list.
  switch (engine) {
    case Sha256Engine::Portable:
      return "Portable";
    case Sha256Engine::Extensions:
      return "Extensions";
    case Sha256Engine::Best:
      break;
  }
  return "Best";
}
// gtest uses this overload to print a parameter in failure messages, so it shows the engine's name
// rather than its number.
void PrintTo(Sha256Engine engine, std::ostream* out) { *out << EngineName(engine); }

namespace {

using testing_support::TempDir;
using testing_support::WriteFileBytes;

// 1,048,576 bytes. The sizes below sit at, just past and between multiples of it.
constexpr size_t kMiB = 1 << 20;

// Bytes from a fixed generator (an LCG seeded with the size), so that the digests below,
// taken with sha256sum, stay valid.
std::string Generated(size_t size) {
  std::string bytes(size, '\0');
  // The state is unsigned, so the multiply wraps modulo 2^32. Seeding with the size gives each
  // size its own stream; an empty size gives an empty string.
  uint32_t x = static_cast<uint32_t>(size);
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    // This keeps bits 16 to 23 of the state. For size 1 the state becomes 1103527590, which shifts
    // to 16838, so the first byte is 198.
    b = static_cast<char>((x >> 16) & 0xff);
  }
  return bytes;
}

class Sha256Engines : public testing::TestWithParam<Sha256Engine> {
 protected:
  // Skipping in SetUp means the test body never runs for this parameter.
  void SetUp() override {
    if (GetParam() == Sha256Engine::Extensions && !Sha256HasExtensions())
      GTEST_SKIP() << "this processor has no SHA extensions";
  }
};

// SHA-256 pads with one 0x80 byte and an 8-byte length within 64-byte blocks. So 55 bytes is the
// longest one-block message and 56 needs two; 63 and 64 fill a block; 119 fits in two blocks and
// 120 needs three.
TEST_P(Sha256Engines, StandardVectorsAndPaddingEdges) {
  struct Case {
    std::string bytes;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // Around the block and padding boundaries.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // A failure message then names the input's length, which tells the cases apart.
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(Sha256Bytes(c.bytes, GetParam()), c.digest);
    // Every case overwrites the same file, so the file hash checks this case's bytes only.
    WriteFileBytes(dir / L"f", c.bytes);
    EXPECT_EQ(Sha256File(dir / L"f", GetParam()), c.digest);
  }
}

TEST_P(Sha256Engines, FilesAroundTheReadSizeMatchSha256sum) {
  struct Case {
    size_t size;
    const char* digest;
  };
  const Case cases[] = {
      {kMiB, "93f9f8affac8809c74a5dfe3429d9c385bf67d8c9a67ab16fa06d987d6bc4955"},
      {kMiB + 1, "7bb5adde093582f8607a8ea81519c3dc03b41428f0182c2a417e9a00c98d7336"},
      {2 * kMiB, "815ee7953b99d77d7b6a620a3ba8258525526ad56d4a7ff412aba6ee206f3535"},
      {3 * kMiB + 12345, "95fee7965f9614635bbf44d9b775d418cd46a5601dd798de142786cfec341c64"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // The same generated bytes go to the file and to the in-memory hash, so both must match the
    // one digest.
    const std::string bytes = Generated(c.size);
    WriteFileBytes(dir / L"f", bytes);
    EXPECT_EQ(Sha256File(dir / L"f", GetParam()), c.digest);
    EXPECT_EQ(Sha256Bytes(bytes, GetParam()), c.digest);
  }
}

// The empty prefix and the name generator give test names ending in the engine's name, such as
// ".../Portable".
INSTANTIATE_TEST_SUITE_P(, Sha256Engines,
                         testing::Values(Sha256Engine::Best, Sha256Engine::Portable, Sha256Engine::Extensions),
                         [](const testing::TestParamInfo<Sha256Engine>& info) { return EngineName(info.param); });

TEST(Sha256File, UnopenableFilesGiveNoDigest) {
  TempDir dir;
  EXPECT_EQ(Sha256File(dir / L"missing"), "");
  // A folder path must also give no digest, not a hash of anything.
  EXPECT_EQ(Sha256File(dir.path()), "");  // a folder
  // A file another process holds without sharing it for reading.
  WriteFileBytes(dir / L"locked", "abc");
  // Share mode 0 denies every other open while this handle is held, so Sha256File's own open
  // fails.
  HANDLE lock =
      CreateFileW((dir / L"locked").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Sha256File(dir / L"locked"), "");
  CloseHandle(lock);
  // After the lock is gone the same file hashes to the digest of "abc", so the empty result came
  // from the lock alone.
  EXPECT_EQ(Sha256File(dir / L"locked"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256File, ReadsFilesOthersAreWriting) {
  TempDir dir;
  // The writer keeps its handle open while the hash is taken. Windows refuses any open that denies
  // writing to a file someone holds for writing, so this passes only if Sha256File's open shares
  // writing.
  HANDLE writer = CreateFileW((dir / L"growing").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(writer, "abc", 3, &written, nullptr));
  EXPECT_EQ(Sha256File(dir / L"growing"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  CloseHandle(writer);
}

}  // namespace
