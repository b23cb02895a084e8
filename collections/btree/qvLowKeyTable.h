// qvLowKeyTable: the low keys of the leaves that the descents of the current
// transaction have read, so that a descent probing a leaf it has met before
// compares its low key without opening the leaf again.
//
// Inner nodes keep no keys, so every probe of an inner node's binary search
// reads a leaf's lowKey field; at a million elements most of a look-up's
// time goes to those reads (an identifier look-up, the leaf's cache entry
// and the object, each a cache miss). The table answers the same identifier
// the field holds, from one slot:
//   - it lives only as long as the thread's current transaction (a new
//     transaction, committed or aborted before, starts it empty);
//   - every write of a set or map leaf's low key goes through qvBTree::first,
//     which records the new value;
//   - a node that is deleted, copied or moved empties the table, and a new
//     node forgets its own identifier, so an identifier that comes to stand
//     for another object never answers the old one's low key.
// A leaf goes to its hash's slot or the one after it; a leaf finding both
// taken replaces the first. The
// table starts with kFirstBits bits of slots and doubles whenever it holds
// more leaves than half its slots, up to kLastBits bits (a million leaves:
// trees of tens of millions of elements), so that it grows with the trees
// a transaction walks rather than overflowing.
// Internal to the tree engine; one table per thread.
#pragma once

#include <cstdint>
#include <cstring>

#include "qv.h"

namespace qvLowKeyDetail {

// Slots of 24 bytes: 2^15 to start with (768 KiB), 2^21 at most (48 MiB).
constexpr uint32_t kFirstBits = 15;
constexpr uint32_t kLastBits = 21;

struct Slot {
  uint64_t leaf = 0;  // keyOf the leaf
  uint64_t low = 0;   // its low key, packed (qvId::packed)
  uint32_t stamp = 0;  // valid while equal to the table's stamp
};

// Trivial, so that reaching it is one offset from the thread pointer.
struct Table {
  Slot* slots;      // 2^bits of them, made on the first remember
  uint32_t stamp;   // bumped to empty the table at once; never 0
  uint32_t serial;  // the transaction the slots belong to
  uint32_t bits;    // log2 of the number of slots
  uint32_t held;    // slots holding a leaf of this stamp
};
extern constinit thread_local Table tTable __attribute__((tls_model("initial-exec")));

// A leaf's identifier as the table keys it: its eight bytes as they lie,
// which tell identifiers apart as well as the packed order does and cost
// one load.
inline uint64_t keyOf(const qvId& leaf) {
  uint64_t k;
  std::memcpy(&k, &leaf, sizeof k);
  return k;
}

// The top `bits` bits of a multiplicative hash: every bit of the key counts
// (the slot number lies in the key's top bits).
inline uint32_t slotOf(uint64_t key, uint32_t bits) {
  return uint32_t((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

}  // namespace qvLowKeyDetail

class qvLowKeyTable {
 public:
  // The table as one search reads it: a search removes, copies or moves no
  // node and begins no transaction, so what it takes here holds for all its
  // probes (slots it records on the way are only missed until the next).
  struct View {
    const qvLowKeyDetail::Slot* slots = nullptr;  // null: nothing to answer
    uint32_t stamp = 0;
    uint32_t bits = 0;
  };
  static View view() {
    const qvLowKeyDetail::Table& t = qvLowKeyDetail::tTable;
    if (!t.slots || t.serial != qvCurrentTransactionNumber()) return View();
    return View{t.slots, t.stamp, t.bits};
  }
  // The low key of `leaf` as read or written in this transaction, as one
  // number (qvId::packed, the form the searches compare); false when the
  // table does not know it.
  static bool find(const View& table, const qvId& leaf, uint64_t& low) {
    using namespace qvLowKeyDetail;
    if (!table.slots) return false;
    const uint64_t id = keyOf(leaf);
    const uint32_t at = slotOf(id, table.bits);
    const Slot* s = &table.slots[at];
    if (s->leaf != id || s->stamp != table.stamp) {
      s = &table.slots[(at + 1) & ((1u << table.bits) - 1)];
      if (s->leaf != id || s->stamp != table.stamp) return false;
    }
    low = s->low;
    return true;
  }
  // Records that `leaf`'s low key is `low` (just read or written).
  static void remember(const qvId& leaf, const qvId& low);
  // Forgets `leaf` / every leaf.
  static void forget(const qvId& leaf);
  static void forgetAll();
};
