// A cache entry: one allocation holding the entry's bookkeeping, a 16-byte
// prefix and the object itself.
//
//   [Entry, padded to 16][prefix: Entry*, check word][object bytes ...]
//
// The prefix lets qvUpdate(), qvThis and handle-from-pointer find the entry
// from the object's address in O(1); the check word (the entry's address
// mixed with a constant) tells runtime storage from any other memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "qv/qvHandle.h"
#include "qv/qvVArray.h"

namespace qvi_detail {

enum class EntryKind : uint8_t { object, container, database, federation };

struct ArraySlot {
  uint32_t offset = 0;  // of the qviVArray member inside the object
  VArrayStore store;
};

struct Entry : EntryHead {
  qvId id;
  int32_t typeN = 0;
  uint32_t size = 0;        // the object's bytes
  uint32_t serial = 0;      // of the transaction that owns the entry
  EntryKind kind = EntryKind::object;
  uint8_t isNew = 0;        // created in this transaction
  uint8_t newPin = 0;       // pinned from creation until a handle attaches
  uint8_t referenced = 0;   // clock bit: used since the hand last passed
  uint8_t zombie = 0;       // dropped from the map while pinned
  uint8_t written = 0;      // its record has been written in this transaction
  uint8_t recent = 0;       // among the transaction's most recent creations
  size_t accounted = 0;     // bytes counted against the cache budget
  Entry* prev = nullptr;    // clock order
  Entry* next = nullptr;
  std::vector<std::unique_ptr<ArraySlot>> arrays;

  unsigned char* object();
  bool dirty() const { return mode == qvUpdateMode; }
};

constexpr size_t kEntryBlock = (sizeof(Entry) + 15) & ~size_t(15);
constexpr size_t kPrefix = 16;
constexpr uintptr_t kPrefixCheck = 0x5156454e54525921ull;  // mixed into the check word

inline unsigned char* Entry::object() { return reinterpret_cast<unsigned char*>(this) + kEntryBlock + kPrefix; }

// A new entry with `size` object bytes, zeroed unless the caller fills them
// at once (not yet in any cache).
Entry* allocateEntry(const qvId& id, int typeN, uint32_t size, EntryKind kind, bool zero = true);
// Frees the entry, its arrays and its object bytes.
void freeEntry(Entry* e);

// The entry whose object starts at `p`; nullptr when `p` is not an object
// in runtime storage.
Entry* entryOf(const void* p);

// Adds an array slot at `offset` with `count` elements of `elemSize` bytes
// copied from `data` (zeroed when null) and writes its store pointer into
// the object. Answers the slot's store.
VArrayStore* addArray(Entry* e, uint32_t offset, uint32_t elemSize, uint32_t count, const void* data);

// Bytes an entry costs beyond its arrays' elements: its block, the
// allocator's header and its share of the identifier map.
inline size_t entryCost(uint32_t size) { return kEntryBlock + kPrefix + size + 16 + 32; }

}  // namespace qvi_detail
