// A cache entry: one allocation holding the entry's bookkeeping, the object
// and the stores of the object's variable-size arrays.
//
//   offset            size          what
//   0                 48            Entry (EntryHead first)
//   48                S             the object (16-byte aligned)
//   48 + round8(S)    24 * A        one VArrayStore per array of the class,
//                                   in the class's offset order
//   then, only when inlineElems is set (an object loaded with elements,
//   or a new one with room for its first array's):
//                     8             L, the bytes of elements that follow,
//                                   placed so that they start 16-aligned
//                     L             the arrays' elements as loaded, each
//                                   array's run 16-byte aligned
//
// The object follows the entry directly, so qvUpdate(), qvThis and
// handle-from-pointer find the entry from the object's address in O(1); the
// check word (the entry's address mixed with its cache's seal) tells
// storage of the current transaction's cache from any other memory. A loaded
// object's elements come in its own block (one allocation per load, and the
// elements beside the store that points at them). A new object of a type
// whose first array starts small (a chain's two elements) gets room for
// them in its block, sized by what the type's previous new object took. An
// array that is copied, or grows past the room in the block, keeps its
// elements in a block of its own; one that shrinks stays where it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <malloc.h>

#include "qv/qvHandle.h"
#include "qv/qvVArray.h"
#include "qvBlockPool.h"

namespace qvi_detail {

struct TypeInfo;

enum class EntryKind : uint8_t { object, container, database, federation };

// The bits of an entry's use count.
constexpr unsigned kHeatBits = 3;

// Entry fields (after EntryHead's 16 bytes):
//
//   offset  size  field
//   16      8     id
//   24      4     typeN
//   28      4     size        the object's bytes
//   32      4     check       seal(this, the seal of the cache holding it)
//   36      1     kind (2 bits), heat (3 bits: the eviction policy's use count, qvEviction.h),
//                 usedOnce (1 bit: its class's eviction hint)
//   37      1     narrays     stores after the object
//   38      1     flags       isNew, newPin, zombie, written, recent, inlineElems, stale
//   39      1     referenced  clock bit, set by every open (a byte of its own: a plain store)
//   40      8     next        clock order (a singly linked queue: the hand
//                             only takes from the head and puts at the tail)
//
// What the entry costs against the budget is computed (cost()), not kept.
struct Entry : EntryHead {
  qvId id;
  int32_t typeN = 0;
  uint32_t size = 0;
  uint32_t check = 0;
  EntryKind kind : 2 = EntryKind::object;
  uint8_t heat : kHeatBits = 0;  // passes of the hand in which it was used (qvEviction.h)
  uint8_t usedOnce : 1 = 0;      // its class's objects serve one operation at a time (qvEviction.h)
  uint8_t narrays = 0;
  uint8_t isNew : 1 = 0;    // created in this transaction
  uint8_t newPin : 1 = 0;   // pinned from creation until a handle attaches
  uint8_t zombie : 1 = 0;   // dropped from the map while pinned
  uint8_t written : 1 = 0;  // its record has been written in this transaction
  uint8_t recent : 1 = 0;   // among the transaction's most recent creations
  uint8_t inlineElems : 1 = 0;  // the block ends with room for elements (loaded, or a new object's)
  uint8_t stale : 1 = 0;    // out of the look-up, no longer current; freed when the hand passes
  uint8_t referenced = 0;   // used since the hand last passed
  Entry* next = nullptr;

  unsigned char* object() { return reinterpret_cast<unsigned char*>(this + 1); }
  const unsigned char* object() const { return reinterpret_cast<const unsigned char*>(this + 1); }
  VArrayStore* stores() { return reinterpret_cast<VArrayStore*>(object() + ((size_t(size) + 7) & ~size_t(7))); }
  const VArrayStore* stores() const { return const_cast<Entry*>(this)->stores(); }
  bool dirty() const { return mode == qvUpdateMode; }

  // The elements kept in the block itself (none unless inlineElems).
  size_t inlineBytes() const {
    return inlineElems ? *reinterpret_cast<const uint64_t*>(const_cast<Entry*>(this)->inlineStart() - 8) : 0;
  }
  unsigned char* inlineStart() { return reinterpret_cast<unsigned char*>(this) + inlineOffset(size, narrays); }
  static size_t inlineOffset(uint32_t size, unsigned narrays) {
    size_t storesEnd = sizeof(Entry) + ((size_t(size) + 7) & ~size_t(7)) + narrays * sizeof(VArrayStore);
    return (storesEnd + 8 + 15) & ~size_t(15);
  }
  // Whether `data` lies among the block's own elements (so it is not freed
  // by itself and costs nothing beyond the block).
  bool holdsInline(const unsigned char* data) const {
    if (!inlineElems || !data) return false;
    const unsigned char* begin = const_cast<Entry*>(this)->inlineStart();
    return data >= begin && data < begin + inlineBytes();
  }

  void seal(uint32_t serial) { check = sealOf(this, serial); }
  bool sealedFor(uint32_t serial) const { return check == sealOf(this, serial); }
  // Never 0: a block whose check word is 0 is no sealed entry (freeEntry()
  // clears it).
  static uint32_t sealOf(const Entry* e, uint32_t serial) {
    uint64_t a = reinterpret_cast<uintptr_t>(e) ^ (uint64_t(serial) * 0x9e3779b97f4a7c15ull);
    return (uint32_t(a ^ (a >> 32)) ^ 0x51564531u) | 1u;
  }
  // Bytes the entry costs now: its block and its arrays' elements.
  [[gnu::always_inline]] size_t cost() const;
};

static_assert(sizeof(Entry) == 48, "an entry's bookkeeping is three quarters of a cache line");
static_assert(sizeof(VArrayStore) == 24, "array stores are packed after the object");

// A new entry with `size` object bytes, zeroed unless the caller fills them
// at once, an empty store for each array of `type` (none when null) and room
// for `inlineBytes` of elements in the block (see inlineRun()), taken from
// `pool` when given. Not yet in any cache. nullptr when memory runs out.
Entry* allocateEntry(const qvId& id, int typeN, uint32_t size, EntryKind kind, const TypeInfo* type, bool zero = true,
                     size_t inlineBytes = 0, BlockPool* pool = nullptr);
// Frees the entry, its arrays' elements and its object bytes; the block
// goes back to `pool`, which must be the one it came from (the allocator
// when null). The check word is cleared first, so that entryOf() never
// takes a freed block for an entry.
void freeEntry(Entry* e, BlockPool* pool = nullptr);

// The check word of the block at `e`, which may have been freed: read
// past the address sanitizer, which marks free blocks of a pool poisoned.
__attribute__((no_sanitize("address"))) inline uint32_t checkWordAt(const Entry* e) {
  return __atomic_load_n(&e->check, __ATOMIC_RELAXED);
}

// The entry of the cache sealing with `serial` whose object starts at `p`;
// nullptr when `p` is not an object in that cache's storage.
Entry* entryOf(const void* p, uint32_t serial);

// Gives array store `index` of `e` a copy of `count` elements of `data` (zeroed
// when null) and writes the store's address into the array member of the
// object at `offset`. False when memory runs out (the store stays empty).
bool fillArray(Entry* e, int index, uint32_t offset, uint32_t count, const void* data);
// As fillArray, with the elements placed at `room` inside e's own block
// (`count` elements of data, never null). Cannot fail.
void fillArrayAt(Entry* e, int index, uint32_t offset, uint32_t count, const void* data, unsigned char* room);

// The room a run of `bytes` of elements takes among a block's own elements.
inline size_t inlineRun(size_t bytes) { return (bytes + 15) & ~size_t(15); }

// The largest first array whose elements a new object keeps in its own
// block.
constexpr size_t kCreatedElements = 64;

// The room for elements that a new object of `size` bytes and `narrays`
// arrays gets in its block when its first array is expected to take
// `expected` bytes (0: none): at least those, and whatever else the
// block's size class holds, so that it costs nothing more.
inline size_t createdElementsRoom(uint32_t size, unsigned narrays, size_t expected) {
  if (!expected || expected > kCreatedElements) return 0;
  size_t start = Entry::inlineOffset(size, narrays);
  return BlockPool::room(start + expected) - start;
}

// Bytes an entry costs: its block as the cache's pool hands it out (see
// BlockPool::cost); array elements cost their bytes and the allocator's
// header. The identifier map and the unsettled list are counted as wholes
// (cacheBytes()).
inline size_t entryBlock(uint32_t size, unsigned narrays, size_t inlineBytes) {
  if (inlineBytes) return Entry::inlineOffset(size, narrays) + inlineBytes;
  return sizeof(Entry) + ((size_t(size) + 7) & ~size_t(7)) + narrays * sizeof(VArrayStore);
}
inline size_t entryCost(uint32_t size, unsigned narrays, size_t inlineBytes = 0) {
  return BlockPool::cost(entryBlock(size, narrays, inlineBytes));
}
inline size_t elementsCost(size_t bytes) { return bytes ? ((bytes + 8 + 15) & ~size_t(15)) : 0; }

// The bytes an array's own allocation holds (at least its elements'): an
// array that grows one element at a time takes more room than it needs
// (see varrayResize), and later appends fill it without a reallocation.
inline size_t elementsRoom(const void* data) { return data ? malloc_usable_size(const_cast<void*>(data)) : 0; }

// What an array's elements cost beyond its owner's block: the allocation
// as it is, spare room included, so that the count stays exact whatever
// was allocated.
inline size_t heapElementsCost(const Entry* e, const VArrayStore& s) {
  return !s.data || e->holdsInline(s.data) ? 0 : elementsCost(elementsRoom(s.data));
}

inline size_t Entry::cost() const {
  size_t n = entryCost(size, narrays, inlineBytes());
  const VArrayStore* s = stores();
  for (unsigned i = 0; i < narrays; ++i) n += heapElementsCost(this, s[i]);
  return n;
}

}  // namespace qvi_detail
