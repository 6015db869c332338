/*
 * Builds icon files in memory, writes them with EmbedIcon into a copy of the test helper, and
 * reads back the icon group and its icon images through a data-only load of the executable. The
 * expected group is derived from the same image list, so directory entries and ids 1 to n follow
 * file order. Other tests check that a second icon replaces the first while an unrelated resource
 * stays, and that missing or damaged icon files and executables that cannot be opened fail with
 * fixed messages. A failed write must leave the executable's bytes untouched, and a successful one
 * must leave it runnable.
 */
#include "icon.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <optional>

#include "environment.h"
#include "run_capture.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// Paths go to RunCapture and appear in error messages as UTF-8.
std::string H(const fs::path& path) { return WideToUtf8(path.native()); }

// Low byte first, as icon files and resources store integers: 0x0120 becomes 0x20 then 0x01.
void Put16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

// The low 16 bits go first, so 32-bit values are also little-endian.
void Put32(std::string& out, uint32_t value) {
  Put16(out, static_cast<uint16_t>(value & 0xFFFF));
  Put16(out, static_cast<uint16_t>(value >> 16));
}

// A size byte of 0 stands for 256, as in the eight-image case.
struct Image {
  uint8_t size;  // width and height
  uint16_t bits;
  std::string data;
};

// The first 12 bytes of an image's directory entry, as an icon group repeats them.
std::string EntryPrefix(const Image& image) {
  // Size, size, colour count, reserved, planes (2), bit count (2) and data size (4) make 12 bytes;
  // a file entry adds a 4-byte offset to make 16, and a group entry adds a 2-byte id to make 14.
  std::string out;
  out.push_back(static_cast<char>(image.size));
  out.push_back(static_cast<char>(image.size));
  out.push_back(0);  // colour count
  out.push_back(0);  // reserved
  Put16(out, 1);     // planes
  Put16(out, image.bits);
  Put32(out, static_cast<uint32_t>(image.data.size()));
  return out;
}

// The 6-byte header that icon files and icon groups share: reserved 0, type 1, count.
std::string IconHeader(size_t count) {
  std::string out;
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, static_cast<uint16_t>(count));
  return out;
}

// An icon file with the images' data after the directory, in order.
std::string MakeIco(const std::vector<Image>& images) {
  std::string out = IconHeader(images.size());
  // Image data starts after the 6-byte header and 16 bytes per entry: with three images the first
  // data sits at 54, and each later offset adds the size of the image before it.
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (const auto& image : images) {
    out += EntryPrefix(image);
    Put32(out, offset);
    offset += static_cast<uint32_t>(image.data.size());
  }
  for (const auto& image : images) out += image.data;
  return out;
}

// The icon group the writer should make for these images.
std::string ExpectedGroup(const std::vector<Image>& images) {
  std::string out = IconHeader(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    out += EntryPrefix(images[i]);
    // The writer is expected to number the images 1 to n in file order, so each group entry ends
    // with id i + 1.
    Put16(out, static_cast<uint16_t>(i + 1));
  }
  return out;
}

// Opaque image data: a PNG signature or a bitmap-like header, then a recognisable fill.
Image MakeImage(uint8_t size, uint16_t bits, bool png, char fill, size_t length) {
  // The lengths are given explicitly because both prefixes contain zero bytes, which would
  // otherwise end the string early; the fill is not a real image, so the writer must copy the
  // bytes as they are.
  std::string data = png ? std::string("\x89PNG\r\n\x1a\n", 8) : std::string("\x28\0\0\0", 4);
  data.append(length, fill);
  return {size, bits, data};
}

// An executable's resources, read with the executable mapped as data.
class Resources {
 public:
  // The flags map the file for its resources without running it; a failed load leaves module_
  // null, which loaded() reports.
  explicit Resources(const fs::path& exe)
      : module_(LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~Resources() {
    if (module_) FreeLibrary(module_);
  }
  // Copies are deleted so that FreeLibrary runs once for each load.
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;
  bool loaded() const { return module_ != nullptr; }

  // Language 0 is the neutral language id; a missing resource or a failed load or lock gives
  // nullopt, which compares unequal to any expected string.
  std::optional<std::string> Get(const wchar_t* type, WORD id, WORD language = 0) const {
    HRSRC found = FindResourceExW(module_, type, MAKEINTRESOURCEW(id), language);
    if (!found) return std::nullopt;
    HGLOBAL loaded = LoadResource(module_, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return std::nullopt;
    // The length comes from SizeofResource, so zero bytes inside the data are kept.
    return std::string(static_cast<const char*>(data), SizeofResource(module_, found));
  }

 private:
  HMODULE module_;
};

// A copy of the test helper to write icons into (under its own name, so that it runs as itself).
fs::path CopyOfHelper(const TempDir& dir) {
  const fs::path exe = dir / L"testhelper.exe";
  fs::copy_file(HelperExe(), exe);
  return exe;
}

void ExpectIconsAre(const fs::path& exe, const std::vector<Image>& images) {
  Resources resources(exe);
  ASSERT_TRUE(resources.loaded());
  // The whole group must match byte for byte, ids included; a missing group is nullopt and fails
  // the comparison.
  EXPECT_EQ(resources.Get(RT_GROUP_ICON, 1), ExpectedGroup(images));
  for (size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(resources.Get(RT_ICON, static_cast<WORD>(i + 1)), images[i].data) << "image " << i + 1;
  }
}

void ExpectStillRuns(const fs::path& exe) {
  bool ok = false;
  // The helper's arguments make it print "still runs" and exit with 0; 20000 is the limit passed
  // to RunCapture.
  EXPECT_EQ(RunCapture({H(exe), "out", "still runs", "exit", "0"}, ok, {}, 20000), "still runs\n");
  EXPECT_TRUE(ok);
}

}  // namespace

TEST(EmbedIcon, WritesOneOrSeveralImagesAndTheExecutableStillRuns) {
  const std::vector<std::vector<Image>> icons = {
      {MakeImage(32, 32, false, 'a', 100)},
      // Eight images, bitmaps and PNG-compressed alike (a size byte of 0 means 256).
      {MakeImage(16, 32, false, '1', 60), MakeImage(24, 32, false, '2', 70), MakeImage(32, 32, false, '3', 80),
       MakeImage(48, 32, false, '4', 90), MakeImage(64, 32, true, '5', 100), MakeImage(96, 32, true, '6', 110),
       MakeImage(128, 32, true, '7', 120), MakeImage(0, 32, true, '8', 130)},
  };
  for (const auto& images : icons) {
    // Labels every failure inside the loop with the number of images in that round.
    SCOPED_TRACE(std::to_string(images.size()) + " image(s)");
    TempDir dir;
    const fs::path exe = CopyOfHelper(dir);
    WriteFileBytes(dir / L"game.ico", MakeIco(images));
    // Pre-filled so that the check below proves a successful call clears the message.
    std::string error = "left over";
    ASSERT_TRUE(EmbedIcon(exe, dir / L"game.ico", error));
    EXPECT_EQ(error, "");
    ExpectIconsAre(exe, images);
    ExpectStillRuns(exe);
  }
  // The group of eight lists the ids 1 to 8 in file order: 6 + 8 * 14 bytes.
  EXPECT_EQ(ExpectedGroup(icons[1]).size(), 118u);
}

TEST(EmbedIcon, SecondIconReplacesTheFirstAndOtherResourcesStay) {
  TempDir dir;
  const fs::path exe = CopyOfHelper(dir);
  // A resource of the executable's own, which writing icons must keep.
  char own[] = "the program's own data";
  // Adds an RCDATA resource with id 7 and language 0; sizeof minus 1 drops the terminating zero,
  // so it compares equal to std::string(own).
  HANDLE update = BeginUpdateResourceW(exe.c_str(), FALSE);
  ASSERT_NE(update, nullptr);
  ASSERT_TRUE(UpdateResourceW(update, RT_RCDATA, MAKEINTRESOURCEW(7), 0, own, sizeof(own) - 1));
  ASSERT_TRUE(EndUpdateResourceW(update, FALSE));

  const std::vector<Image> first = {MakeImage(16, 32, false, 'x', 50), MakeImage(32, 32, false, 'y', 60),
                                    MakeImage(48, 32, true, 'z', 70)};
  // The second icon has fewer images and different bit counts and sizes, so the group must be
  // rewritten to list just its two entries.
  const std::vector<Image> second = {MakeImage(32, 24, true, 'p', 90), MakeImage(64, 32, true, 'q', 200)};
  WriteFileBytes(dir / L"first.ico", MakeIco(first));
  WriteFileBytes(dir / L"second.ico", MakeIco(second));
  std::string error;
  ASSERT_TRUE(EmbedIcon(exe, dir / L"first.ico", error)) << error;
  ExpectIconsAre(exe, first);
  ASSERT_TRUE(EmbedIcon(exe, dir / L"second.ico", error)) << error;
  ExpectIconsAre(exe, second);
  {
    Resources resources(exe);
    // The program's own resource must survive both icon writes.
    EXPECT_EQ(resources.Get(RT_RCDATA, 7), std::string(own));
  }
  ExpectStillRuns(exe);
}

TEST(EmbedIcon, DamagedIconFileLeavesTheExecutableAlone) {
  const std::string good = MakeIco({MakeImage(16, 32, false, 'a', 40), MakeImage(32, 32, false, 'b', 40),
                                    MakeImage(48, 32, false, 'c', 40)});
  // The good icon with one field of one directory entry changed.
  auto with_field = [&](size_t entry, size_t field, uint32_t value) {
    // Entry n starts at 6 + 16 * n; field 8 is the data size and field 12 the data offset, as laid
    // out by EntryPrefix and MakeIco.
    std::string out = good;
    std::string bytes;
    Put32(bytes, value);
    out.replace(6 + 16 * entry + field, 4, bytes);
    return out;
  };
  // Header fields sit at byte 0 (reserved), 2 (type) and 4 (count), each 2 bytes long.
  auto with_header = [&](size_t field, uint16_t value) {
    std::string out = good;
    std::string bytes;
    Put16(bytes, value);
    out.replace(field, 2, bytes);
    return out;
  };
  // Each image here is 4 prefix bytes plus 40 fill bytes, so good is 6 + 3 * 16 + 3 * 44 = 186
  // bytes.
  const uint32_t length = static_cast<uint32_t>(good.size());
  const uint32_t third_offset = length - 40;
  // A size that makes the third image end at byte 1 when the sum is taken in 32 bits.
  const uint32_t wrapping_size = 0u - third_offset + 1u;
  // kNotIcon cases must be refused with the "not an icon file" message; kNotWritten cases pass the
  // header checks but must fail with the write message and an error number.
  enum Kind { kNotIcon, kNotWritten };
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file at all
    Kind kind;
  } cases[] = {
      {"missing file", std::nullopt, kNotIcon},
      {"empty file", std::string(), kNotIcon},
      {"short header", std::string("\0\0\1\0\1", 5), kNotIcon},
      {"reserved not 0", with_header(0, 1), kNotIcon},
      {"cursor type", with_header(2, 2), kNotIcon},
      {"unknown type", with_header(2, 0), kNotIcon},
      {"no images", with_header(4, 0), kNotIcon},
      {"directory past the end", IconHeader(2) + std::string(24, 'd'), kNotIcon},  // 30 of 38 bytes
      {"count larger than the directory", with_header(4, 400), kNotIcon},
      {"first image starts past the end", with_field(0, 12, length + 1), kNotWritten},
      {"third image ends one byte past the end", good.substr(0, good.size() - 1), kNotWritten},
      {"size past the end", with_field(1, 8, 0xFFFFFFFF), kNotWritten},
      {"offset past the end", with_field(2, 12, 0xFFFFFFFF), kNotWritten},
      {"size and offset overflow 32 bits", with_field(2, 8, wrapping_size), kNotWritten},
  };
  // Each case gets a fresh copy of the helper and an icon path with non-ASCII characters, so the
  // message checks also cover UTF-8 paths.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path exe = CopyOfHelper(dir);
    const std::string before = ReadFileBytes(exe);
    const fs::path ico = dir / L"ícone do jogo.ico";
    // The missing-file case writes nothing, leaving the path absent.
    if (c.content) WriteFileBytes(ico, *c.content);
    std::string error;
    EXPECT_FALSE(EmbedIcon(exe, ico, error));
    if (c.kind == kNotIcon) {
      EXPECT_EQ(error, "not an icon file: " + H(ico));
    } else {
      // rfind at position 0 is a prefix test; the error number varies, so only the prefix and the
      // closing parenthesis are checked.
      EXPECT_EQ(error.rfind("couldn't write the icon into " + H(exe) + " (error ", 0), 0u) << error;
      EXPECT_EQ(error.back(), ')');
    }
    // The whole executable must be byte-for-byte unchanged; with EXPECT_TRUE a failure prints no
    // dump of the file's bytes.
    EXPECT_TRUE(ReadFileBytes(exe) == before);
  }
}

TEST(EmbedIcon, IconPathThatIsAFolderIsNoIcon) {
  TempDir dir;
  const fs::path exe = CopyOfHelper(dir);
  // A folder that carries the icon's name must get the same message as a missing or damaged icon
  // file.
  fs::create_directory(dir / L"game.ico");
  std::string error;
  EXPECT_FALSE(EmbedIcon(exe, dir / L"game.ico", error));
  EXPECT_EQ(error, "not an icon file: " + H(dir / L"game.ico"));
}

TEST(EmbedIcon, ExecutableThatCannotBeOpened) {
  TempDir dir;
  WriteFileBytes(dir / L"game.ico", MakeIco({MakeImage(32, 32, false, 'a', 40)}));
  WriteFileBytes(dir / L"notes.exe", "not a program at all");
  fs::create_directory(dir / L"folder.exe");
  // A path that doesn't exist, a folder and a text file that is no program must each fail at the
  // open step.
  for (const fs::path& exe : {dir / L"missing.exe", dir / L"folder.exe", dir / L"notes.exe"}) {
    SCOPED_TRACE(H(exe));
    std::string error;
    EXPECT_FALSE(EmbedIcon(exe, dir / L"game.ico", error));
    // The error number differs between systems (a missing file is 2 on Windows).
    EXPECT_EQ(error.rfind("couldn't open " + H(exe) + " (error ", 0), 0u) << error;
    EXPECT_EQ(error.back(), ')');
  }
  // The failed open must neither create the missing file nor change the text file.
  EXPECT_FALSE(fs::exists(dir / L"missing.exe"));
  EXPECT_EQ(ReadFileBytes(dir / L"notes.exe"), "not a program at all");
}
