// qvHashAdmin: chooses the containers of a hashed collection's new buckets.
//
// Stored layout (after the dispatch pointer), in order:
//   hashSet             qviRef<qvHashSet>  8   the collection served
//   curBucketContainer  qviRef<qvContObj>  8   receives new buckets
//   bucketCount         int32              4   buckets placed there (starts 1)
//   maxBuckets          int32              4   1
#pragma once

#include "framework/qvAdmin.h"

class qvHashSet;

class qvHashAdmin : public qvAdmin {
  QV_PERSISTENT(qvHashAdmin, qvAdmin, qvHashAdminTypeN, "qvHashAdmin")

 public:
  // REQUIRES: `set` designates the collection (its container is read).
  explicit qvHashAdmin(qviHandle<qvHashSet>& set);

  // --- virtual operations, in dispatch order (after newContainer) -----------
  // When `c` is named or garbage-collectable: 1. Otherwise by its objects:
  // none, 0; exactly one, deletes the container (and that object), 1; two
  // or more, 1 and nothing deleted.
  virtual int deleteBucket(qviHandle<qvContObj>& c);
  // The container for the next bucket; null when the administrator cannot be
  // opened for update.
  virtual qviRef<qvContObj> provideBucketContainer();

  qviRef<qvContObj> bucketContainer() const { return curBucketContainer; }
  // Open for update, make `c` current, reset the count to 0; 1 or 0.
  int bucketContainer(qviHandle<qvContObj>& c);
  int maxBucketsPerContainer() const { return maxBuckets; }
  int setMaxBucketsPerContainer(int n);

  qviRef<qvHashSet> hashSetRef() const { return hashSet; }
  int bucketCountInContainer() const { return bucketCount; }

 private:
  qviRef<qvHashSet> hashSet;
  qviRef<qvContObj> curBucketContainer;
  int32_t bucketCount = 1;
  int32_t maxBuckets = 1;
};
