// CRC32C (Castagnoli) of stored records.
//
// The SSE4.2 instruction computes it where the processor has one (asked
// once, at the first call); a table does elsewhere. Both give the same
// value, so records move freely between machines of the same byte order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvi_detail {

// The CRC32C of `n` bytes at `p`, continuing from `crc` (0 to start).
uint32_t crc32c(const void* p, size_t n, uint32_t crc = 0);

// The CRC32C of `na` bytes at `a`, then `nb` at `b`, then `nc` at `c`: the
// value crc32c() gives them one after the other, in one call.
uint32_t crc32c(const void* a, size_t na, const void* b, size_t nb, const void* c, size_t nc);

// The table form, whatever the processor (for tests that compare the two).
uint32_t crc32cTable(const void* p, size_t n, uint32_t crc = 0);

}  // namespace qvi_detail
