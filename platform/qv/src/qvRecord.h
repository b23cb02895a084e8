// The stored record of a persistent object.
//
// All numbers in the machine's byte order.
//
//   offset  size            field
//   0       4               type number
//   4       4               object size S (the C++ object, dispatch pointer included)
//   8       2               number of arrays A
//   10      2               class version V that wrote it (1..65535)
//   12      4               CRC32C of the identifier's 8-byte key (the
//                           big-endian engine key), then of the record's
//                           other bytes: 0..11, then 16 to the end
//   16      S - 8           the object's bytes after the dispatch pointer, each
//                           variable-size array member's store pointer zeroed
//   then A times, in offset order:
//           4               the array member's offset in the object
//           4               element size E
//           4               element count C
//           C * E           the elements
//
// The checksum covers the identifier the record is stored under, so a
// record found under another identifier (a damaged key in the engine's
// tree) is refused like a damaged record instead of read as another
// object's.
//
// The record ends exactly after the last array. S and the arrays are those
// of version V of the class; a record of an older version than the
// registered class is upgraded when it is decoded (see qvClass.h).
//
// Records written before records carried checksums (federation format 1)
// had a 4-byte array count at 8 and a zero word at 12: read on a
// little-endian machine, V and the checksum are both 0. Such a record is
// read, unchecked, as version 1, only in a federation whose meta record
// still says format 1; in a format-2 federation (every federation created
// since, and one that `qvtool upgrade` has rewritten) V = 0 is damage.
#pragma once

#include <string>

#include "qvEngine.h"
#include "qvEntry.h"
#include "qv/qvSignal.h"

namespace qvi_detail {

constexpr size_t kRecordHeader = 16;

// The encoded size of the entry's object.
size_t recordSize(const Entry* e);
// Writes the record into `out` (recordSize(e) bytes).
void encodeRecord(const Entry* e, unsigned char* out);

// The type number at the head of a record; 0 when too short.
int recordTypeN(Bytes record);

// The class version a record was written by (1 for an unchecked record of
// format 1), and whether it carries a checksum; false when too short.
bool recordVersion(Bytes record, int& version, bool& checked);

// Whether a record that carries a checksum has the right one for `id`, the
// identifier it is stored under (a record without one, of before checksums,
// is taken as it is); false when too short.
bool recordChecksumHolds(const qvId& id, Bytes record);

// The checksum that belongs at offset 12 of the record of `n` bytes at `p`
// stored under `id`. REQUIRES: n >= kRecordHeader.
uint32_t recordChecksum(const qvId& id, const unsigned char* p, size_t n);

// Builds a cache entry for `id` from a stored record, validating everything
// against the type registry: the checksum (which must be `id`'s) first,
// then the sizes. A record
// of an older class version is upgraded. On a refused record answers
// nullptr with `error` (qvieUnknownType, qvieBadRecord or qvieClassVersion)
// and `why`. The entry's block comes from `pool` when given. `unchecked`:
// records without a checksum are accepted (a format-1 federation).
Entry* decodeRecord(const qvId& id, Bytes record, qvError& error, std::string& why, BlockPool* pool = nullptr,
                    bool unchecked = false);

}  // namespace qvi_detail
