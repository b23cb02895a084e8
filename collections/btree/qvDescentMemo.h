// qvDescentMemo: what the descents of the thread's current read transaction
// learnt at each inner node, so that the next descent through the node
// searches one contiguous row and goes straight to the child.
//
// A descent through an inner node reads the low keys of about log2(capacity)
// of its leaves, each a look-up of its own (the low-key table or the leaf),
// then climbs from the chosen leaf to the child, opening every node on the
// way by its identifier. In a read transaction nothing of that can change,
// so each inner node's row keeps, slot by slot as descents meet them:
//   - the low key of the slot's leaf (packed; 0 while unknown: a leaf's low
//     key is never null);
//   - the child the slot stands for (its identifier; null while unknown)
//     and where that child lay in the cache, as a handle hint;
// and the hint of the node's array. Hints are only addresses, validated by
// every open that uses them (qviHandle::openHinted), so an entry evicted
// since costs a look-up, never a wrong object.
//
// The memo starts empty in every transaction and is off in update
// transactions. It holds at most kMaxSlots slots (6 MiB): past that, nodes
// not met yet get no row and their descents go the usual way.
// Internal to the tree engine; one memo per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qv.h"

class qvDescentMemo {
 public:
  struct Slot {
    uint64_t low = 0;  // the leaf's low key, packed; 0: unknown
    qvId child;        // null: unknown
    const void* childHint = nullptr;
  };
  struct Row {
    const void* arrayHint = nullptr;
    int size = 0;  // the node's entries when the row was made
    std::unique_ptr<Slot[]> slots;
  };

  static constexpr size_t kMaxSlots = size_t(1) << 18;

  // The row of the inner node `node`; nullptr when the memo has none or
  // the thread's transaction is not a read transaction.
  static Row* find(const qvId& node);
  // A new row for `node` with `size` entries, all unknown; nullptr when the
  // transaction is not a read transaction, the memo is full or size < 1.
  // REQUIRES: find(node) answers nullptr.
  static Row* make(const qvId& node, int size);

  // How many rows the thread's memo holds for its current transaction.
  static size_t rows();
};
