// The eviction policy: what the cache's hand does with the entry it reaches.
//
// A clock that counts uses. Every open sets the entry's referenced bit (a
// plain store, the only cost on the open's path); the hand turns the bit
// into heat, a count from 0 to kMaxHeat of the passes in which the entry
// was used:
//
//   used since the hand last passed   heat + 1 (up to kMaxHeat), kept
//   not used, heat above 1            heat - 1, kept
//   not used, heat 0 or 1             evicted (unless held)
//
// An entry loaded and used by one operation only (a leaf, a cold bucket)
// reaches heat 1 at the first pass and goes at the second, as with a plain
// second chance. An entry used in every pass (a tree's inner nodes, a hash
// set's root with its directory, a busy bucket) climbs to kMaxHeat and then
// outlives kMaxHeat - 1 passes without a use, so that a walk over a
// collection larger than the budget (an iteration, a scan of the leaves)
// flushes the leaves it brings in, not the structure every look-up needs:
// while a walk runs, the hand goes round about once for each two thirds of
// the budget that the walk loads. Heat stays across transactions, with the
// cache: what the last transactions used most is what the next one finds.
// All uses within one pass count once, so that the many opens of one
// operation (a leaf searched, then read) do not make an entry hot.
//
// Entries held (pinned in the current use, or among the transaction's
// recent creations) are never evicted; their heat moves as any other's.
#pragma once

#include <cstdint>

#include "qvEntry.h"

namespace qvi_detail {

constexpr uint8_t kMaxHeat = 7;
static_assert(kMaxHeat < (1u << kHeatBits), "heat fits its field");

// Moves `e` one pass on; true when it stays on the clock, false when it is
// to be evicted (never when `held`).
inline bool survivesHand(Entry* e, bool held) {
  if (e->referenced) {
    e->referenced = 0;
    if (e->heat < kMaxHeat) e->heat = uint8_t(e->heat + 1);
    return true;
  }
  if (e->heat > 1) {
    e->heat = uint8_t(e->heat - 1);
    return true;
  }
  return held;
}

}  // namespace qvi_detail
