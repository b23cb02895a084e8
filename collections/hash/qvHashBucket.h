// qvHashBucket: one bucket of an extendible hash structure, an open table
// of a fixed prime number of slots.
//
// Each slot is null, a reference to one element (in a map: one
// qvHashMapEntry), or a reference to a qvHashChain holding the elements
// that share the slot. The two counts serve the fullness rule and
// statistics(): elements in chains count in full.
//
// Stored layout (after the dispatch pointer), in order:
//   localDepth      int32                      4   high hash bits shared by all elements
//   chainedCount    int32                      4   elements held inside chains
//   unchainedCount  int32                      4   slots holding one element directly
//   slots           qviVArray<qviRef<qvObj>>   8 per slot, bucketCapacity slots
#pragma once

#include "qv.h"
#include "store/qvTypeNumbers.h"

class qvHashBucket : public qvObj {
  QV_PERSISTENT(qvHashBucket, qvObj, qvHashBucketTypeN, "qvHashBucket")

 public:
  // `capacity` null slots, both counts 0.
  // REQUIRES: created in runtime storage; capacity >= 0.
  qvHashBucket(int depth, int capacity);

  // The number of elements in the bucket, chained or not.
  int size() const { return chainedCount + unchainedCount; }
  int capacity() const { return slots.size(); }

  int32_t localDepth = 0;
  int32_t chainedCount = 0;
  int32_t unchainedCount = 0;
  qviVArray<qviRef<qvObj>> slots;
};
