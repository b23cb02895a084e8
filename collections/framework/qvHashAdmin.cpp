// Placement of a hashed collection's buckets.
#include "framework/qvHashAdmin.h"

qvHashAdmin::qvHashAdmin(qviHandle<qvHashSet>& set) : hashSet(set), curBucketContainer(set.containedIn()) {}

int qvHashAdmin::deleteBucket(qviHandle<qvContObj>& c) {
  if (c == 0 || c.open(qvReadMode) != 1) return 0;
  if (qvtIsKindOf(c.typeN(), qvGCContObjTypeN) || c->name() != nullptr) return 1;
  const long objects = objectsInContainer(c, 2);
  if (objects == 0) return 0;
  // With one bucket per container the lone object is the bucket: deleting
  // the container deletes it too.
  if (objects == 1) qvDelete(c);
  return 1;
}

qviRef<qvContObj> qvHashAdmin::provideBucketContainer() {
  return placeNext(curBucketContainer, bucketCount, maxBuckets);
}

int qvHashAdmin::bucketContainer(qviHandle<qvContObj>& c) {
  if (qvUpdate() != 1) return 0;
  curBucketContainer = c;
  bucketCount = 0;
  return 1;
}

int qvHashAdmin::setMaxBucketsPerContainer(int n) {
  if (qvUpdate() != 1) return 0;
  maxBuckets = n;
  return 1;
}
