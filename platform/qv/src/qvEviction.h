// The eviction policy: what the cache's hand does with the entry it reaches.
//
// A clock that counts uses. Every open of an entry already cached sets its
// referenced bit (a plain store, the only cost on the open's path); the
// load that brings an entry in does not, so an entry loaded and never
// opened again goes at the hand's first pass. The hand turns the bit into
// heat, a count from 0 to kMaxHeat of the passes in which the entry was
// used:
//
//   used since the hand last passed   heat + 1, + kSmallGain for a small
//                                     record (up to kMaxHeat), kept
//   not used, heat above 1            heat - 1, kept
//   not used, heat 0 or 1             evicted (unless held)
//
// A large entry opened again after its load by one operation only (a
// leaf's array, a cold bucket) reaches heat 1 at the first pass and goes
// at the second, as with a plain second chance. An entry used in every pass (a tree's inner
// nodes, a hash set's root with its directory, a busy bucket) climbs to
// kMaxHeat and then outlives kMaxHeat - 1 passes without a use, so that a
// walk over a collection larger than the budget (an iteration, a scan of
// the leaves) flushes the leaves it brings in, not the structure every
// look-up needs:
// while a walk runs, the hand goes round about once for each two thirds of
// the budget that the walk loads. Heat stays across transactions, with the
// cache: what the last transactions used most is what the next one finds.
// All uses within one pass count once, so that the many opens of one
// operation (a leaf searched, then read) do not make an entry hot.
//
// Small records (a tree's node without its array, a hash chain, an
// element: at most kSmallRecord bytes) gain kSmallGain heat for a pass in
// which they were used, so that one used once stays kSmallGain - 1 passes
// longer than a large one (a node's array, a bucket): a miss costs one
// read of the store whatever the record's size, so the budget answers more
// look-ups holding more of the small ones. Measured on a tree set of 10M
// elements at capacity 64 with the default budget, a contains reads 1.03
// objects from the store instead of 1.30 (1.06 instead of 1.29 at 1M
// elements with a 6 MiB budget); a hash set's look-ups read as many
// buckets and chains either way.
//
// A class may declare its objects used once (qvUsedOnce, qv/qvClass.h):
// a hash map's entries, each met only by the look-ups of its own key, are
// most of the map's cache while its buckets and chains serve every
// look-up. Such an entry gains 1 for a pass in which it was used, whatever
// its size, so that one used once goes at the hand's next pass and leaves
// its room to the shared records; one used again and again still climbs.
// On a hash map of 1M keys at bucket size 101 with the default budget its
// whole run loaded 13% fewer buckets and 10% fewer chains (the get's hit
// rate 0.344 to 0.350: the structure stayed cached before too, and the
// misses left are entries that do not fit beside it).
//
// Entries held (pinned in the current use, or among the transaction's
// recent creations) are never evicted; their heat moves as any other's.
#pragma once

#include <cstdint>

#include "qvEntry.h"

namespace qvi_detail {

constexpr uint8_t kMaxHeat = 7;
static_assert(kMaxHeat < (1u << kHeatBits), "heat fits its field");
// Records of at most kSmallRecord bytes gain kSmallGain heat per pass used.
constexpr size_t kSmallRecord = 256;
constexpr unsigned kSmallGain = 4;

// The bytes of an entry's record: the object's and its arrays' elements.
inline size_t recordBytes(const Entry* e) {
  size_t n = e->size;
  const VArrayStore* s = e->stores();
  for (unsigned i = 0; i < e->narrays; ++i) n += size_t(s[i].count) * s[i].elemSize;
  return n;
}

// Moves `e` one pass on; true when it stays on the clock, false when it is
// to be evicted (never when `held`).
inline bool survivesHand(Entry* e, bool held) {
  if (e->referenced) {
    e->referenced = 0;
    const unsigned gain = !e->usedOnce && recordBytes(e) <= kSmallRecord ? kSmallGain : 1;
    e->heat = uint8_t(e->heat + gain < kMaxHeat ? e->heat + gain : kMaxHeat);
    return true;
  }
  if (e->heat > 1) {
    e->heat = uint8_t(e->heat - 1);
    return true;
  }
  return held;
}

}  // namespace qvi_detail
