/*
 * Computes SHA-256 digests of memory or of a file's contents, using one of two block functions
 * that update the same eight-word state: portable C++ or the processor's SHA instructions. Pick
 * chooses the block function on each call. Hasher passes it whole 64-byte blocks, keeps any
 * remainder until more bytes arrive, and pads and writes the lowercase hex digest in Finish.
 * Sha256File opens the file through a Windows handle and feeds it to a Hasher in 1 MiB pieces.
 */
#include "sha256.h"

#include <cpuid.h>
#include <immintrin.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "file_tree.h"

namespace {

using BlockFunction = void (*)(uint32_t state[8], const uint8_t* data, size_t blocks);

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// The extensions path reads these four at a time with the aligned _mm_load_si128, which is why the
// table must be 16-byte aligned.
alignas(16) constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Defined only for n from 1 to 31, because n of 0 would shift by 32; every caller passes a
// constant within that range.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t SmallSigma0(uint32_t x) { return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3); }
inline uint32_t SmallSigma1(uint32_t x) { return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10); }

// The memcpy reads from any address, including unaligned ones, and the byte swap turns big-endian
// message bytes into a native word; for example, bytes 61 62 63 80 become 0x61626380.
inline uint32_t LoadBigEndian(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return __builtin_bswap32(word);
}

// One round; the caller rotates the roles of the eight working variables instead of moving
// them. Maj(a, b, c) is b ^ ((a ^ b) & (b ^ c)), and this round's a ^ b is the next one's b ^ c.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i, w)                                                            \
  do {                                                                                                        \
    const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + (g ^ (e & (f ^ g))) + kRound[i] + (w); \
    const uint32_t ab = a ^ b;                                                                                \
    d += t1;                                                                                                  \
    h = t1 + (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + (b ^ (bc & ab));                                      \
    bc = ab;                                                                                                  \
  } while (0)

#define SHA256_EIGHT_ROUNDS(j, W)                        \
  SHA256_ROUND(a, b, c, d, e, f, g, h, j + 0, W(j + 0)); \
  SHA256_ROUND(h, a, b, c, d, e, f, g, j + 1, W(j + 1)); \
  SHA256_ROUND(g, h, a, b, c, d, e, f, j + 2, W(j + 2)); \
  SHA256_ROUND(f, g, h, a, b, c, d, e, j + 3, W(j + 3)); \
  SHA256_ROUND(e, f, g, h, a, b, c, d, j + 4, W(j + 4)); \
  SHA256_ROUND(d, e, f, g, h, a, b, c, j + 5, W(j + 5)); \
  SHA256_ROUND(c, d, e, f, g, h, a, b, j + 6, W(j + 6)); \
  SHA256_ROUND(b, c, d, e, f, g, h, a, j + 7, W(j + 7))

// The message schedule lives in a 16-word ring: word i overwrites w[i & 15], which still holds
// word i-16, so the += supplies that term; for i = 16 it computes w[0] += σ1(w[14]) + w[9] +
// σ0(w[1]).
void BlocksPortable(uint32_t state[8], const uint8_t* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t w[16];
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Seeds the Maj shortcut in SHA256_ROUND, whose first round needs b ^ c before any a ^ b has
    // been carried over.
    uint32_t bc = b ^ c;
#define SHA256_LOAD(i) (w[i] = LoadBigEndian(data + 4 * (i)))
#define SHA256_SCHEDULE(i) (w[(i)&15] += SmallSigma1(w[((i)-2) & 15]) + w[((i)-7) & 15] + SmallSigma0(w[((i)-15) & 15]))
    SHA256_EIGHT_ROUNDS(0, SHA256_LOAD);
    SHA256_EIGHT_ROUNDS(8, SHA256_LOAD);
    SHA256_EIGHT_ROUNDS(16, SHA256_SCHEDULE);
    SHA256_EIGHT_ROUNDS(24, SHA256_SCHEDULE);
    SHA256_EIGHT_ROUNDS(32, SHA256_SCHEDULE);
    SHA256_EIGHT_ROUNDS(40, SHA256_SCHEDULE);
    SHA256_EIGHT_ROUNDS(48, SHA256_SCHEDULE);
    SHA256_EIGHT_ROUNDS(56, SHA256_SCHEDULE);
#undef SHA256_LOAD
#undef SHA256_SCHEDULE
    // Each eight-round group rotates the roles back to where they began, so after 64 rounds a
    // through h are again the words in their own positions, ready for the feed-forward addition.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#undef SHA256_EIGHT_ROUNDS
#undef SHA256_ROUND

// Four rounds with the SHA extensions. Group j (0 to 15) hashes message words 4j to 4j+3,
// held in m[j % 4], and meanwhile works out the schedule: it finishes the words of group
// j+1 and starts those of group j+3. The macro keeps every register index a constant.
#define SHA256_GROUP(j)                                                                                        \
  do {                                                                                                         \
    __m128i k = _mm_add_epi32(m[(j) % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * (j)]))); \
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);                                                               \
    if ((j) >= 3 && (j) <= 14)                                                                                 \
      m[((j) + 1) % 4] = _mm_sha256msg2_epu32(                                                                 \
          _mm_add_epi32(m[((j) + 1) % 4], _mm_alignr_epi8(m[(j) % 4], m[((j) + 3) % 4], 4)), m[(j) % 4]);      \
    k = _mm_shuffle_epi32(k, 0x0E);                                                                            \
    abef = _mm_sha256rnds2_epu32(abef, cdgh, k);                                                               \
    if ((j) >= 1 && (j) <= 12) m[((j) + 3) % 4] = _mm_sha256msg1_epu32(m[((j) + 3) % 4], m[(j) % 4]);          \
  } while (0)

__attribute__((target("sha,sse4.1"))) void BlocksExtensions(uint32_t state[8], const uint8_t* data, size_t blocks) {
  // A pshufb mask that reverses the bytes within each 32-bit word, so the big-endian message words
  // load in native order.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The instructions keep the state as ABEF and CDGH.
  __m128i dcba_swapped = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
  __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
  __m128i abef = _mm_alignr_epi8(dcba_swapped, hgfe, 8);
  __m128i cdgh = _mm_blend_epi16(hgfe, dcba_swapped, 0xF0);

  for (; blocks > 0; --blocks, data += 64) {
    // Saved so that each block's result can be added to the state it started from, as the portable
    // loop does with state[].
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    __m128i m[4];
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byte_swap);
    SHA256_GROUP(0);
    SHA256_GROUP(1);
    SHA256_GROUP(2);
    SHA256_GROUP(3);
    SHA256_GROUP(4);
    SHA256_GROUP(5);
    SHA256_GROUP(6);
    SHA256_GROUP(7);
    SHA256_GROUP(8);
    SHA256_GROUP(9);
    SHA256_GROUP(10);
    SHA256_GROUP(11);
    SHA256_GROUP(12);
    SHA256_GROUP(13);
    SHA256_GROUP(14);
    SHA256_GROUP(15);
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }

  // This applies the inverse shuffles, so state is left in the same plain A..H layout that
  // BlocksPortable reads and writes.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

#undef SHA256_GROUP

// Leaf 1 ECX reports SSSE3 (pshufb, palignr) and SSE4.1 (pblendw), and leaf 7 subleaf 0 EBX
// reports SHA; all three must be present, and a leaf the processor does not support counts as
// absent.
bool DetectExtensions() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool sse41 = (ecx & bit_SSE4_1) != 0;
  const bool ssse3 = (ecx & bit_SSSE3) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return sse41 && ssse3 && (ebx & bit_SHA) != 0;
}

// The block function of an engine; null when this processor lacks it.
BlockFunction Pick(Sha256Engine engine) {
  // Best, and any value not listed here, falls through to the fastest function available.
  switch (engine) {
    case Sha256Engine::Portable:
      return BlocksPortable;
    case Sha256Engine::Extensions:
      return Sha256HasExtensions() ? BlocksExtensions : nullptr;
    case Sha256Engine::Best:
      break;
  }
  return Sha256HasExtensions() ? BlocksExtensions : BlocksPortable;
}

// The running hash: whole blocks go straight to the block function; a partial block waits.
class Hasher {
 public:
  // The state starts as the standard's initial hash words, so a Hasher is good for one digest
  // only.
  explicit Hasher(BlockFunction blocks) : blocks_(blocks) { std::memcpy(state_, kInitial, sizeof(state_)); }

  // Example: with used_ = 10 and size = 100, 54 bytes complete and hash the pending block, zero
  // whole blocks remain, and the last 46 bytes become pending. A call with zero blocks does
  // nothing, because both block loops test blocks > 0.
  void Add(const uint8_t* data, size_t size) {
    length_ += size;
    if (used_ > 0) {
      const size_t take = std::min(size, sizeof(pending_) - used_);
      std::memcpy(pending_ + used_, data, take);
      used_ += take;
      data += take;
      size -= take;
      if (used_ < sizeof(pending_)) return;
      blocks_(state_, pending_, 1);
      used_ = 0;
    }
    blocks_(state_, data, size / 64);
    used_ = size % 64;
    std::memcpy(pending_, data + size - used_, used_);
  }

  // The padding (a 1 bit, zeros, the length in bits as 64 bits big-endian), then the digest.
  std::string Finish() {
    // The standard's length field is 64 bits, so the multiplication wraps modulo 2^64.
    const uint64_t bits = length_ * 8;
    pending_[used_++] = 0x80;
    // The 8 length bytes need offsets 56 to 63. With 60 bytes pending, used_ becomes 61 after the
    // 0x80 byte, so this block is zero-filled and hashed, and a new block holds only zeros and the
    // length. At exactly 56 the length still fits.
    if (used_ > 56) {
      std::memset(pending_ + used_, 0, 64 - used_);
      blocks_(state_, pending_, 1);
      used_ = 0;
    }
    std::memset(pending_ + used_, 0, 56 - used_);
    for (int i = 0; i < 8; ++i) pending_[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    blocks_(state_, pending_, 1);
    char hex[65];
    // Each snprintf writes 8 digits and a NUL; the final NUL lands on hex[64], which is why the
    // array has 65 bytes.
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 8 * i, 9, "%08x", static_cast<unsigned>(state_[i]));
    return std::string(hex, 64);
  }

 private:
  BlockFunction blocks_;
  uint32_t state_[8];
  uint64_t length_ = 0;
  uint8_t pending_[64];
  size_t used_ = 0;
};

}  // namespace

// The static local is initialized once, thread-safely, so CPUID runs only on the first call.
bool Sha256HasExtensions() {
  static const bool has = DetectExtensions();
  return has;
}

std::string Sha256Bytes(std::string_view bytes, Sha256Engine engine) {
  const BlockFunction blocks = Pick(engine);
  // An engine the processor lacks gives an empty text rather than a digest from another engine.
  if (!blocks) return {};
  Hasher hasher(blocks);
  hasher.Add(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return hasher.Finish();
}

std::string Sha256File(const std::filesystem::path& path, Sha256Engine engine) {
  const BlockFunction blocks = Pick(engine);
  if (!blocks) return {};
  // Sharing write access lets the file stay in use by others, so the digest covers whatever bytes
  // are read at the time.
  HANDLE file =
      CreateFileW(file_tree::ExtendedLengthPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  constexpr DWORD kPiece = 1 << 20;
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kPiece]);
  Hasher hasher(blocks);
  for (;;) {
    DWORD got = 0;
    const bool ok = ReadFile(file, buffer.get(), kPiece, &got, nullptr);
    // Bytes are added before the loop checks for failure, so a read that fails partway still
    // contributes any bytes it returned, and the digest covers the bytes read up to that point.
    hasher.Add(buffer.get(), got);
    if (!ok || got < kPiece) break;  // the end, or a read error that ends the input here
  }
  CloseHandle(file);
  return hasher.Finish();
}
