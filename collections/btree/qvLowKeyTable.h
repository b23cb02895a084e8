// qvLowKeyTable: the low keys of the leaves that the descents of the current
// transaction have read, so that a descent probing a leaf it has met before
// compares its low key without opening the leaf again.
//
// Inner nodes keep no keys, so every probe of an inner node's binary search
// reads a leaf's lowKey field; at a million elements most of a look-up's
// time goes to those reads (an identifier look-up, the leaf's cache entry
// and the object, each a cache miss), and past the cache's budget each one
// would be a read of the store. The table answers the same identifier the
// field holds:
//   - it holds for one committed state: a transaction that begins on the
//     state of the thread's last one (qvCurrentStateNumber: no commit
//     changed an object since) takes it over, any other starts it empty,
//     so that a run of read transactions over a warm cache does not read
//     every leaf's low key again;
//   - every write of a set or map leaf's low key goes through qvBTree::first,
//     which records the new value;
//   - a node that is deleted forgets its own identifier, and a node copied
//     or moved empties the table, so an identifier never answers a low key
//     it does not stand for.
//
// The table is a set-associative hash: groups of kWays leaves, one cache
// line each, a leaf in its hash's group or, when that one is full, in the
// next (which the first then says); a leaf finding both full replaces one
// of its own group's (the table answers fewer leaves, never a wrong key). It starts with 2^kFirstBits groups and doubles whenever it holds
// more leaves than three quarters of its slots, up to 2^kLastBits groups:
// 6.3M leaves in 128 MiB, which holds every leaf of a tree of 100M elements
// at capacity 64 even at the tree's lowest fill (32 per leaf: 3.1M leaves;
// about 2.3M at the fill of random insertion), so that the table grows with
// the trees a transaction walks rather than overflowing.
// Internal to the tree engine; one table per thread.
#pragma once

#include <cstdint>
#include <cstring>

#include "qv.h"

namespace qvLowKeyDetail {

constexpr uint32_t kWays = 3;
// Groups of 64 bytes: 2^13 to start with (512 KiB), 2^21 at most (128 MiB).
constexpr uint32_t kFirstBits = 13;
constexpr uint32_t kLastBits = 21;
static_assert((uint64_t(kWays) << kLastBits) * 3 / 4 >= 100000000 / 32,
              "the largest table holds the leaves of 100M elements at capacity 64");

struct alignas(64) Group {
  uint32_t stamp;         // its slots are valid only while equal to the table's stamp
  uint8_t used;           // bit i: slot i holds a leaf
  uint8_t victim;         // the slot a leaf replaces when both groups are full
  uint8_t spilled;        // leaves of this group's hash may lie in the next group
  uint64_t leaf[kWays];   // keyOf the leaf
  uint64_t low[kWays];    // its low key, packed (qvId::packed)
};
static_assert(sizeof(Group) == 64, "a group is one cache line");

// Trivial, so that reaching it is one offset from the thread pointer.
struct Table {
  Group* groups;    // 2^bits of them, made on the first remember
  uint64_t state;   // the committed state the slots were read from
  uint32_t stamp;   // bumped to empty the table at once; never 0
  uint32_t serial;  // the transaction that last used the slots (0: none)
  uint32_t bits;    // log2 of the number of groups
  uint32_t held;    // slots holding a leaf of this stamp
  uint32_t last;    // the table grows no further than 2^last groups
};
extern constinit thread_local Table tTable __attribute__((tls_model("initial-exec")));

// Brings the thread's table to its current transaction: kept when that
// one began on the state the slots were read from, emptied otherwise.
void enter(Table& t, uint32_t serial);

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
inline uint32_t groupOf(uint64_t key, uint32_t bits) {
  return bits ? uint32_t((key * 0x9E3779B97F4A7C15ull) >> (64 - bits)) : 0;
}

// The slot of `key` in `g`, or -1.
inline int slotIn(const Group& g, uint32_t stamp, uint64_t key) {
  if (g.stamp != stamp) return -1;
  for (uint32_t i = 0; i < kWays; ++i)
    if ((g.used >> i & 1) && g.leaf[i] == key) return int(i);
  return -1;
}

// The group and slot of `key` among `groups` (2^bits of them); slot -1
// when the table does not hold it.
template <class G>
inline G* locate(G* groups, uint32_t bits, uint32_t stamp, uint64_t key, int& slot) {
  const uint32_t at = groupOf(key, bits);
  G* g = &groups[at];
  slot = slotIn(*g, stamp, key);
  if (slot >= 0 || g->stamp != stamp || !g->spilled) return g;
  G* next = &groups[(at + 1) & ((1u << bits) - 1)];
  slot = slotIn(*next, stamp, key);
  return slot >= 0 ? next : g;
}

}  // namespace qvLowKeyDetail

class qvLowKeyTable {
 public:
  // The table as one search reads it: a search removes, copies or moves no
  // node and begins no transaction, so what it takes here holds for all its
  // probes (slots it records on the way are only missed until the next).
  struct View {
    const qvLowKeyDetail::Group* groups = nullptr;  // null: nothing to answer
    uint32_t stamp = 0;
    uint32_t bits = 0;
  };
  static View view() {
    qvLowKeyDetail::Table& t = qvLowKeyDetail::tTable;
    const uint32_t now = qvCurrentTransactionNumber();
    if (t.serial != now) qvLowKeyDetail::enter(t, now);
    if (!t.groups || now == 0) return View();
    return View{t.groups, t.stamp, t.bits};
  }
  // The low key of `leaf` as read or written for this state, as one
  // number (qvId::packed, the form the searches compare); false when the
  // table does not know it.
  static bool find(const View& table, const qvId& leaf, uint64_t& low) {
    using namespace qvLowKeyDetail;
    if (!table.groups) return false;
    int i;
    const Group* g = locate(table.groups, table.bits, table.stamp, keyOf(leaf), i);
    if (i < 0) return false;
    low = g->low[i];
    return true;
  }
  // Records that `leaf`'s low key is `low` (just read or written).
  static void remember(const qvId& leaf, const qvId& low);
  // Forgets `leaf` / every leaf.
  static void forget(const qvId& leaf);
  static void forgetAll();

  // How many leaves the thread's table holds now.
  static uint32_t held();
  // Lets the thread's table grow to 2^bits groups at most (kLastBits by
  // default, at most that), emptying it; for tests of a table that is full.
  static void limitGroupsForTesting(uint32_t bits);
};
