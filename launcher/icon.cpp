#include "icon.h"

#include <windows.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <iterator>

#include "environment.h"

namespace fs = std::filesystem;

namespace {

// An icon file: a 6-byte header (reserved 0, type 1, image count), then one 16-byte
// directory entry per image whose last 8 bytes give the image's size and offset.
constexpr size_t kHeaderSize = 6;
constexpr size_t kEntrySize = 16;
constexpr size_t kSizeField = 8;
constexpr size_t kOffsetField = 12;
// A group icon entry is the directory entry's first 12 bytes followed by a 16-bit resource id.
constexpr size_t kGroupEntryPrefix = 12;
constexpr WORD kNeutralLanguage = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
constexpr WORD kGroupId = 1;

uint16_t Read16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

uint32_t Read32(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(Read16(bytes, at)) | static_cast<uint32_t>(Read16(bytes, at + 2)) << 16;
}

void Append16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

// The whole file; a file that cannot be opened or read in full reads as empty.
std::string ReadWholeFile(const fs::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return {};
    return bytes;
  } catch (const std::exception&) {
    return {};
  }
}

// Whether the header and the whole image directory are there and say "icon".
bool IsIconDirectory(const std::string& bytes) {
  if (bytes.size() < kHeaderSize) return false;
  if (Read16(bytes, 0) != 0 || Read16(bytes, 2) != 1) return false;
  const size_t count = Read16(bytes, 4);
  return count != 0 && bytes.size() >= kHeaderSize + kEntrySize * count;
}

std::string WithErrorCode(const std::string& text, const fs::path& path, DWORD code) {
  return text + WideToUtf8(path.native()) + " (error " + std::to_string(code) + ")";
}

}  // namespace

bool EmbedIcon(const fs::path& exe, const fs::path& ico, std::string& error) {
  error.clear();
  std::string bytes = ReadWholeFile(ico);
  if (!IsIconDirectory(bytes)) {
    error = "not an icon file: " + WideToUtf8(ico.native());
    return false;
  }
  const uint16_t count = Read16(bytes, 4);

  HANDLE update = BeginUpdateResourceW(exe.c_str(), FALSE);
  if (!update) {
    error = WithErrorCode("couldn't open ", exe, GetLastError());
    return false;
  }

  std::string group;
  Append16(group, 0);
  Append16(group, 1);
  Append16(group, count);
  bool failed = false;
  for (uint16_t i = 0; i < count && !failed; ++i) {
    const size_t entry = kHeaderSize + kEntrySize * i;
    const uint64_t size = Read32(bytes, entry + kSizeField);
    const uint64_t offset = Read32(bytes, entry + kOffsetField);
    // Both are 32-bit, so their sum cannot overflow 64 bits.
    if (offset + size > bytes.size()) {
      failed = true;
      break;
    }
    const WORD id = static_cast<WORD>(i + 1);
    const BOOL written = UpdateResourceW(update, RT_ICON, MAKEINTRESOURCEW(id), kNeutralLanguage,
                                         bytes.data() + offset, static_cast<DWORD>(size));
    group.append(bytes, entry, kGroupEntryPrefix);
    Append16(group, id);
    if (!written) failed = true;
  }
  if (!failed) {
    failed = !UpdateResourceW(update, RT_GROUP_ICON, MAKEINTRESOURCEW(kGroupId), kNeutralLanguage, group.data(),
                              static_cast<DWORD>(group.size()));
  }
  const BOOL committed = EndUpdateResourceW(update, failed ? TRUE : FALSE);
  const DWORD code = GetLastError();
  if (failed || !committed) {
    error = WithErrorCode("couldn't write the icon into ", exe, code);
    return false;
  }
  return true;
}
