// CRC32C by instruction or by table.
#include "qvChecksum.h"

#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace qvi_detail {

namespace {

constexpr uint32_t kPolynomial = 0x82f63b78u;  // Castagnoli, reflected

struct Table {
  uint32_t t[8][256];
  Table() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (kPolynomial & (0u - (c & 1)));
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xff];
  }
};
const Table& table() {
  static const Table t;
  return t;
}

// Eight bytes a step (slicing by eight), then byte by byte.
uint32_t tableCrc(const unsigned char* p, size_t n, uint32_t crc) {
  const auto& t = table().t;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    w ^= crc;
    crc = t[7][w & 0xff] ^ t[6][(w >> 8) & 0xff] ^ t[5][(w >> 16) & 0xff] ^ t[4][(w >> 24) & 0xff] ^
          t[3][(w >> 32) & 0xff] ^ t[2][(w >> 40) & 0xff] ^ t[1][(w >> 48) & 0xff] ^ t[0][w >> 56];
    p += 8;
    n -= 8;
  }
  while (n--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xff];
  return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t serialCrc(const unsigned char* p, size_t n, uint32_t crc) {
  uint64_t c = crc;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    c = _mm_crc32_u64(c, w);
    p += 8;
    n -= 8;
  }
  uint32_t c32 = uint32_t(c);
  if (n >= 4) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    c32 = _mm_crc32_u32(c32, w);
    p += 4;
    n -= 4;
  }
  while (n--) c32 = _mm_crc32_u8(c32, *p++);
  return c32;
}

// Each instruction waits for the one before (three cycles), so one run of
// them leaves the unit idle two cycles in three. Blocks of three lanes of
// kLane bytes are summed side by side instead, the second and third lanes
// from 0, and joined: the CRC register is linear in its starting value, so
// the CRC of A then B is that of A followed by |B| zero bytes, xor that of
// B from 0. Following a value by kLane or 2 kLane zero bytes is a table
// look-up per byte of it (Shift).
constexpr size_t kLane = 128;

struct Shift {
  uint32_t t[4][256];
  explicit Shift(size_t zeros) {
    static const unsigned char none[2 * kLane] = {};
    for (int k = 0; k < 4; ++k)
      for (uint32_t b = 0; b < 256; ++b) t[k][b] = serialCrc(none, zeros, b << (8 * k));
  }
  uint32_t operator()(uint32_t c) const {
    return t[0][c & 0xff] ^ t[1][(c >> 8) & 0xff] ^ t[2][(c >> 16) & 0xff] ^ t[3][c >> 24];
  }
};

// Asks for the lines of `n` bytes at `p`, at most kAhead of them: a record
// read from the store's map is mostly not in the processor's cache, and its
// lines then come in together rather than one after the other as the sum
// reaches them.
constexpr size_t kAhead = 3 * kLane;
inline void prefetchLines(const unsigned char* p, size_t n) {
  const size_t end = n < kAhead ? n : kAhead;
  for (size_t at = 0; at < end; at += 64) __builtin_prefetch(p + at);
  if (end) __builtin_prefetch(p + end - 1);
}

__attribute__((target("sse4.2"))) uint32_t instructionCrc(const unsigned char* p, size_t n, uint32_t crc) {
  prefetchLines(p, n);
  if (n >= 3 * kLane) {
    static const Shift byOne(kLane), byTwo(2 * kLane);
    do {
      if (n > 3 * kLane) prefetchLines(p + 3 * kLane, n - 3 * kLane);
      uint64_t c0 = crc, c1 = 0, c2 = 0;
      for (size_t i = 0; i < kLane; i += 8) {
        uint64_t w0, w1, w2;
        std::memcpy(&w0, p + i, 8);
        std::memcpy(&w1, p + kLane + i, 8);
        std::memcpy(&w2, p + 2 * kLane + i, 8);
        c0 = _mm_crc32_u64(c0, w0);
        c1 = _mm_crc32_u64(c1, w1);
        c2 = _mm_crc32_u64(c2, w2);
      }
      crc = byTwo(uint32_t(c0)) ^ byOne(uint32_t(c1)) ^ uint32_t(c2);
      p += 3 * kLane;
      n -= 3 * kLane;
    } while (n >= 3 * kLane);
  }
  return serialCrc(p, n, crc);
}
// Asked once when the library is loaded; a call before that (from another
// library's initialiser) takes the table, which gives the same value.
bool askInstruction() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.2");
}
const bool gHasInstruction = askInstruction();
#endif

}  // namespace

uint32_t crc32cTable(const void* p, size_t n, uint32_t crc) {
  return ~tableCrc(static_cast<const unsigned char*>(p), n, ~crc);
}

uint32_t crc32c(const void* p, size_t n, uint32_t crc) {
#if defined(__x86_64__)
  if (gHasInstruction) return ~instructionCrc(static_cast<const unsigned char*>(p), n, ~crc);
#endif
  return crc32cTable(p, n, crc);
}

uint32_t crc32c(const void* a, size_t na, const void* b, size_t nb, const void* c, size_t nc) {
#if defined(__x86_64__)
  if (gHasInstruction) {
    uint32_t crc = instructionCrc(static_cast<const unsigned char*>(a), na, ~0u);
    crc = instructionCrc(static_cast<const unsigned char*>(b), nb, crc);
    return ~instructionCrc(static_cast<const unsigned char*>(c), nc, crc);
  }
#endif
  return crc32cTable(c, nc, crc32cTable(b, nb, crc32cTable(a, na)));
}

}  // namespace qvi_detail
