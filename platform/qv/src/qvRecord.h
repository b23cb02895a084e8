// The stored record of a persistent object.
//
// All numbers in the machine's byte order.
//
//   offset  size            field
//   0       4               type number
//   4       4               object size S (the C++ object, dispatch pointer included)
//   8       4               number of arrays A
//   12      4               reserved, 0
//   16      S - 8           the object's bytes after the dispatch pointer, each
//                           variable-size array member's store pointer zeroed
//   then A times, in offset order:
//           4               the array member's offset in the object
//           4               element size E
//           4               element count C
//           C * E           the elements
//
// The record ends exactly after the last array.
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

// Builds a cache entry for `id` from a stored record, validating everything
// against the type registry. On a refused record answers nullptr with
// `error` (qvieUnknownType or qvieBadRecord) and `why`. The entry's block
// comes from `pool` when given.
Entry* decodeRecord(const qvId& id, Bytes record, qvError& error, std::string& why, BlockPool* pool = nullptr);

}  // namespace qvi_detail
