// qvDescentMemo: what the descents of the thread's read transactions learnt
// at each inner node, so that the next descent through the node
// searches one contiguous row and goes straight to the child.
//
// A descent through an inner node reads the low keys of about log2(capacity)
// of its leaves, each a look-up of its own (the low-key table or the leaf),
// then climbs from the chosen leaf to the child, opening every node on the
// way by its identifier. While the committed state stays the same nothing
// of that can change, so each inner node's row keeps, slot by slot as
// descents meet them:
//   - the low key of the slot's leaf (packed, in one contiguous array of
//     which a search reads a few cache lines; 0 while unknown: a leaf's low
//     key is never null);
//   - the child the slot stands for (its identifier; null while unknown),
//     where that child lay in the cache, as a handle hint, and the child's
//     own row once a descent has made one;
// and the hint of the node's array. A descent whose rows answer every probe
// of its searches goes from row to row without opening the inner nodes and
// opens only the node where the rows end (mostly the leaf). Hints are only
// addresses, validated by every open that uses them
// (qviHandle::openHinted), so an entry evicted since costs a look-up, never
// a wrong object.
//
// The memo is off in update transactions. A read transaction takes over
// the rows of the thread's last one when both read the same committed state
// (qvCurrentStateNumber: no commit, of this process or another, changed an
// object since), so that a warm cache is searched through warm rows; any
// other starts the memo empty. It holds at most kMaxSlots slots (10 MiB):
// past that, nodes not met yet get no row and their descents go the usual
// way.
// Internal to the tree engine; one memo per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qv.h"

class qvDescentMemo {
 public:
  struct Row;
  struct Child {
    qvId id;  // null: unknown
    const void* hint = nullptr;
    Row* row = nullptr;               // the child's row; null while it has none
    const void* arrayHint = nullptr;  // a leaf child's array, as its reader left it
  };
  // One block, aligned to a cache line: this header, then the low keys,
  // then the children, so that the header and the first low keys share a
  // line and a search can ask for all the low keys' lines at once
  // (prefetchLows()) instead of waiting for each probe's in turn.
  struct Row {
    const void* arrayHint = nullptr;
    int size = 0;              // the node's entries when the row was made
    uint64_t* lows = nullptr;  // the slots' leaves' low keys, packed; 0: unknown
    Child* children = nullptr;
    int unknown = 0;           // slots whose low key is 0

    bool complete() const { return unknown == 0; }
    // Slot i's leaf has low key `low` (never 0).
    void learn(int i, uint64_t low) {
      unknown -= lows[i] == 0;
      lows[i] = low;
    }

    // Starts loading the header's and the low keys' lines (only the
    // header's for a row so long that asking for all of them would stall
    // on the processor's outstanding misses).
    void prefetchLows() const {
      const char* p = reinterpret_cast<const char*>(this);
      const char* end = reinterpret_cast<const char*>(lows + size);
      if (end - p > 12 * 64) end = p + 1;
      for (; p < end; p += 64) __builtin_prefetch(p);
    }
  };

  // 40 bytes each: 10 MiB at most.
  static constexpr size_t kMaxSlots = size_t(1) << 18;

  // The row of the inner node `node`; nullptr when the memo has none or
  // the thread's transaction is not a read transaction.
  static Row* find(const qvId& node);
  // A new row for `node` with `size` entries, all unknown; nullptr when the
  // transaction is not a read transaction, the memo is full or size < 1.
  // REQUIRES: find(node) answers nullptr.
  static Row* make(const qvId& node, int size);

  // The entry through which the thread's last descent reached its leaf
  // (null: none), so that the caller reading that leaf's array next opens
  // it through the entry's arrayHint and leaves its hint there.
  static void noteDescentEnd(Child* leaf);
  // That entry when the last descent in this transaction ended at `leaf`
  // and the memo has kept its rows since; nullptr otherwise.
  static Child* descentEnd(const qvId& leaf);

  // How many rows the thread's memo holds for its current transaction (0
  // in an update transaction).
  static size_t rows();
};
