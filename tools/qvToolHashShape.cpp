/*
 * Walks a hashed collection from its directory to the buckets, their slots and the chains, filling
 * one shape record as it goes. The shape is passed down through the helpers, which add to its
 * element count, chain lengths and trouble list. Each distinct bucket is read once, at the first
 * directory entry that leads to it. Damage is noted and the walk goes on with the next slot or
 * bucket, so the totals cover only what could be reached.
 */
#include "qvToolHashShape.h"

#include <unordered_set>

#include "qvToolCatalogue.h"

namespace {

void note(qvToolHashShape& shape, const qvId& at, const std::string& what) {
  // Keeps the first 20 troubles, so a badly damaged collection does not flood the report; later
  // ones are dropped.
  if (shape.trouble.size() < 20) shape.trouble.push_back(qvToolIdText(at) + ": " + what);
}

// A hash map's entries are parts of the map: each must be an entry that
// loads (its record passes its checksum).
void checkEntry(qvToolHashShape& shape, const qviRef<qvObj>& element) {
  // The elements of a hash set are left unchecked here, since only a map's entries belong to the
  // structure itself.
  if (shape.typeN != qvHashMapTypeN || element == 0) return;
  qviHandle<qvObj> e(element);
  if (!qvtIsKindOf(e.typeN(), qvHashMapEntryTypeN))
    note(shape, element.id(), "a map's element that is a " + qvToolClassName(e.typeN()) + ", not an entry");
  else if (e.open(qvReadMode) != 1)
    note(shape, element.id(), "an entry that cannot be read (" + qvLastSignal().details + ")");
}

// The slot `k` of `bucket` (open for read) when it is in use.
void readSlot(qvToolHashShape& shape, const qviHandle<qvHashBucket>& bucket, int k, bool keep,
              qvToolHashBucket& out) {
  const qviRef<qvObj> content = bucket->slots.elem(k);
  if (content == 0) return;
  if (content.typeN() == 0) return note(shape, bucket.id(), "slot " + std::to_string(k) + " designates nothing");
  qvToolHashSlot slot;
  slot.slot = k;
  slot.content = content.id();
  qviHandle<qvHashChain> chain;
  // Three answers are told apart: 1 for a chain, 0 for a single element, below 0 for a chain that
  // failed to open, which adds no elements.
  const int isChain = qvHashSet::chainIn(content, bucket, chain);
  if (isChain < 0) note(shape, content.id(), "a chain that cannot be opened");
  if (isChain == 0) checkEntry(shape, content);
  // Two single elements and a chain of three in one bucket add 5 to `elements` and 1 to
  // `chainLengths[3]`.
  shape.elements += isChain == 1 ? chain->size() : (isChain == 0 ? 1 : 0);
  if (isChain == 1) {
    slot.chain = true;
    ++shape.chainLengths[chain->size()];
    shape.chainIds.push_back(content.id());
    for (int i = 0; i < chain->size(); ++i) {
      checkEntry(shape, chain->elements.elem(i));
      if (keep) slot.elements.push_back(chain->elements.elem(i).id());
    }
  }
  if (keep) out.slots.push_back(slot);
}

qvToolHashBucket readBucket(qvToolHashShape& shape, const qviHandle<qvHashBucket>& bucket, int first, bool keep) {
  qvToolHashBucket b;
  b.id = bucket.id();
  b.firstIndex = first;
  // The type is tested before the bucket's fields are read. On either failure the bucket is still
  // returned, with its identifier and first index but zero counts, so it keeps its place in the
  // directory.
  if (!qvtIsKindOf(bucket.typeN(), qvHashBucketTypeN)) {
    note(shape, bucket.id(), "a directory entry leads to " + qvToolClassName(bucket.typeN()) + ", not a bucket");
    return b;
  }
  if (bucket.open(qvReadMode) != 1) {
    note(shape, bucket.id(), "a bucket that cannot be opened");
    return b;
  }
  b.localDepth = bucket->localDepth;
  b.chained = bucket->chainedCount;
  b.unchained = bucket->unchainedCount;
  b.capacity = bucket->capacity();
  for (int k = 0; k < b.capacity; ++k) readSlot(shape, bucket, k, keep, b);
  return b;
}

}  // namespace

qvToolHashShape qvToolWalkHash(const qviHandle<qvHashSet>& set, bool slots) {
  qvToolHashShape shape;
  // Set before any bucket is walked, because `checkEntry` decides by it.
  shape.typeN = qviStoredTypeN(set.id());
  shape.admin = set->admin().id();
  shape.comparator = set->comparator().id();
  shape.globalDepth = set->depth();
  shape.bucketCapacity = set->capacity();
  shape.directorySize = set->directorySize();
  // A bucket's entries are consecutive, so a new bucket starts wherever an
  // entry differs from the one before it; one met again further on is
  // damage, and is not walked twice.
  std::unordered_set<uint64_t> seen;
  for (int i = 0; i < shape.directorySize; ++i) {
    const qviRef<qvHashBucket> entry = set->directoryEntry(i);
    // For a directory A A B B, A gets first index 0 and span 2, and B gets first index 2 and span
    // 2.
    if (i > 0 && entry == set->directoryEntry(i - 1)) {
      ++shape.buckets.back().span;
      continue;
    }
    if (!seen.insert(entry.id().packed()).second) {
      note(shape, entry.id(), "a bucket whose directory entries are not consecutive (at " + std::to_string(i) + ")");
      continue;
    }
    shape.buckets.push_back(readBucket(shape, qviHandle<qvHashBucket>(entry), i, slots));
    // The bucket comes back with span 0; this counts the entry that led to it, and equal entries
    // that follow add one each.
    shape.buckets.back().span = 1;
  }
  return shape;
}
