// Construction, destruction and the whole-structure operations of the
// hashed set; the element operations are in qvHashSetElements.cpp.
#include "hash/qvHashSet.h"

#include "framework/qvFollow.h"
#include <cstdio>
#include <string>

#include "hash/qvHashIterator.h"

namespace {

// The smallest d >= 0 with 2^d >= directorySize, within the directory limit.
int depthFor(int directorySize) {
  // A size of 5 answers 3, since 2^2 is below 5 and 2^3 is not; a size of 1 or less, zero and
  // negatives included, answers 0.
  int d = 0;
  while (d < qvHashSet::maxGlobalDepth && pow2(d) < directorySize) ++d;
  return d;
}

qviHandle<qvContObj> containerOf(const qviRef<qvObj>& ref) { return qviHandle<qvContObj>(ref.containedIn()); }

// Re-opens `c` in `mode` unless it is the collection's own container.
bool refreshUnlessOwn(const qviHandle<qvContObj>& c, const qviHandle<qvObj>& own, qvMode mode) {
  if (c == own) return true;
  // A container whose handle yields no pointer counts as a failure, just as a refused
  // refreshOpen() does.
  qvContObj* container = c.ptr();
  unsigned char flag = 0;
  return container && container->refreshOpen(mode, &flag, 0) != 0;
}

}  // namespace

qvHashSet::qvHashSet(int bucketSize, int directorySize, qviHandle<qvContObj> adminContainer,
                     qviHandle<qvContObj> bucketContainer) {
  build(bucketSize, directorySize, adminContainer, bucketContainer);
}

qvHashSet::qvHashSet(qviHandle<qvCompare>& comparator, int bucketSize, int directorySize,
                     qviHandle<qvContObj> adminContainer, qviHandle<qvContObj> bucketContainer)
    : comparatorRef(comparator) {
  build(bucketSize, directorySize, adminContainer, bucketContainer);
}

void qvHashSet::build(int bucketSize, int directorySize, qviHandle<qvContObj>& adminContainer,
                      qviHandle<qvContObj>& bucketContainer) {
  // The comparator has to be stored before this runs, because the type test below reads
  // comparatorRef.
  qviHandle<qvHashSet> self = qvThis(0);  // pins the set while its parts are created
  globalDepth = depthFor(directorySize);
  if (comparatorRef != 0 && !qvtIsKindOf(comparatorRef.typeN(), qvCompareTypeN)) {
    qvSignal(2, qvieBadArgument, self.id(), "qvHashSet: the comparator is not a qvCompare; the set takes no element");
    comparatorRef = qviRef<qvCompare>();
    bucketCapacity = 0;
    globalDepth = 0;
  } else if (bucketSize < 1 || bucketSize > qvMaxRecordEntries || directorySize > qvMaxRecordEntries) {
    // A capacity of 0 would divide by zero in the slot rule, and a bucket or
    // directory larger than one record holds cannot be stored: such a set
    // keeps one empty bucket of no slots and refuses every element.
    qvSignal(2, qvieBadArgument, self.id(),
             "qvHashSet: bucket size " + std::to_string(bucketSize) + " or directory size " +
                 std::to_string(directorySize) + " is out of range; the set takes no element");
    bucketCapacity = 0;
    globalDepth = 0;
  } else {
    // Rounds up to a prime: 8 is tried as 9, which 3 divides, then as 11, which is kept. Sizes 1
    // to 3 stay as they are.
    bucketCapacity = int32_t(next_prime(unsigned(bucketSize)));
  }
  if (!createAdmin(adminContainer)) return;
  // The entry count must equal 2^globalDepth, so a refused set, at depth 0, still gets one entry
  // for its slotless bucket.
  directory.resize(pow2(globalDepth));
  if (bucketContainer != 0) {
    qviHandle<qvHashAdmin> admin(adminRef);
    if (admin.ptr()) admin.ptr()->bucketContainer(bucketContainer);
  }
  createBuckets(bucketContainer);
}

// Puts the administrator into `adminContainer`, first making a container near the set when that is
// null. The parameter is a reference, so a container made here is also what the caller's handle
// designates afterwards.
bool qvHashSet::createAdmin(qviHandle<qvContObj>& adminContainer) {
  qviHandle<qvHashSet> self = qvThis(0);
  if (adminContainer == 0) {
    const qviHandle<qvObj> own = self.containedIn();
    qvContObj* made = qvtIsKindOf(own.typeN(), qvGCContObjTypeN)
                          ? static_cast<qvContObj*>(new (self) qvGCContObj(nullptr, 0, 1, 0))
                          : new (self) qvContObj(nullptr, 0, 1, 0);
    if (!made) return false;
    adminContainer = qviHandle<qvContObj>(made);
  }
  qvHashAdmin* admin = new (adminContainer) qvHashAdmin(self);
  if (!admin) return false;
  adminRef = qviRef<qvHashAdmin>(admin);
  return true;
}

void qvHashSet::createBuckets(qviHandle<qvContObj>& bucketContainer) {
  qviHandle<qvHashAdmin> admin(adminRef);
  const qviHandle<qvObj> own = qvThis(0).containedIn();
  // Gives every directory entry a bucket of its own. Local depth equals globalDepth here, so
  // exactly 2^0 = 1 entry refers to each bucket, as invariant 2 demands.
  for (int i = 0; i < directory.size(); ++i) {
    qviHandle<qvObj> where = bucketContainer;
    if (where == 0 && admin.ptr()) where = qviHandle<qvObj>(admin.ptr()->provideBucketContainer());
    // An administrator that cannot be updated hands out nothing; the bucket
    // then joins the set's own container rather than be missing.
    if (where == 0) where = own;
    qvHashBucket* bucket = new (where) qvHashBucket(globalDepth, bucketCapacity);
    if (bucket) directory.elem(i) = qviRef<qvHashBucket>(bucket);
  }
}

qvHashSet::~qvHashSet() {
  if (!adminRef.isValid()) return;
  // Must precede deleteStructure(), which deletes the buckets and chains without looking at the
  // elements. A derived class's part is already destroyed here, so no override of its own can be
  // reached; such a class has to do its clearing in its own destructor.
  clear();
  deleteStructure();
}

bool qvHashSet::openBucket(const qviHandle<qvHashBucket>& bucket) {
  return qvOpenedAs(bucket, qvHashBucketTypeN) != nullptr;
}

void qvHashSet::deleteStructure() {
  for (int i = 0; i < directory.size(); ++i) {
    const qviRef<qvHashBucket> entry = directory.elem(i);
    // Entries of one bucket are adjacent, so comparing with the previous entry is enough to delete
    // it once. At globalDepth 2, a bucket of local depth 1 fills entries 0 and 1, and entry 1 is
    // skipped. The comparison reads just the stored references, so it still works after the bucket
    // has gone.
    if (entry == 0 || (i > 0 && entry == directory.elem(i - 1))) continue;
    qviHandle<qvHashBucket> bucket(entry);
    if (openBucket(bucket)) {
      // Chains left by an incomplete clear() would keep the container alive.
      for (int k = 0; k < bucket->slots.size(); ++k) {
        qviHandle<qvHashChain> chain;
        if (chainIn(bucket->slots.elem(k), bucket, chain) == 1) qvDelete(chain);
      }
    }
    // Fetched while the bucket still exists, since the reference is asked for its container. The
    // container is tested after the deletion because the bucket itself would keep it from being
    // empty; one shared by several buckets stays until the last has left.
    qviHandle<qvContObj> container = containerOf(entry);
    qvDelete(bucket);
    qvAdmin::deleteIfEmptyUnnamedNonGC(container);
  }
  qviHandle<qvContObj> container = containerOf(adminRef);
  qvDelete(qviHandle<qvObj>(adminRef));
  qvAdmin::deleteIfEmptyUnnamedNonGC(container);
}

qvCollectionIterator* qvHashSet::iterator() const { return new qvHashIterator(qvThis(0)); }

int qvHashSet::size() const {
  // Uses the plain iterator for a map as well: it hands out entry references, whereas a map's
  // value iterator answers null for a key bound to null and would end the loop early. After the
  // last step the walk's index is the count.
  qvHashIterator walk(qvThis(0));
  while (walk.next(0) != 0) {
  }
  return walk.currentIndex();
}

bool qvHashSet::isEmpty() const {
  qvHashIterator walk(qvThis(0));
  return !walk.hasNext();
}

int qvHashSet::refresh(qvMode mode) const {
  const qviHandle<qvObj> own = qvThis(0).containedIn();
  // Stops at the first failure; containers refreshed before it stay refreshed.
  if (!refreshUnlessOwn(containerOf(adminRef), own, mode)) return 0;
  for (int i = 0; i < directory.size(); ++i) {
    // Consecutive entries of one bucket share its container: once is enough.
    if (i > 0 && directory.elem(i) == directory.elem(i - 1)) continue;
    if (!refreshUnlessOwn(containerOf(directory.elem(i)), own, mode)) return 0;
  }
  return 1;
}

int qvHashSet::expandDirectory() {
  if (globalDepth >= maxGlobalDepth) return 0;
  // Both updates must be granted before spreadDirectory(), which writes globalDepth and the
  // entries without asking again.
  if (qvUpdate() != 1 || !directory.update()) return 0;
  return spreadDirectory(globalDepth + 1) ? 1 : 0;
}

bool qvHashSet::spreadDirectory(int depth) {
  const int shift = depth - globalDepth;
  if (shift <= 0) return true;
  const int size = directory.size() << shift;
  // Resizing comes before any change to globalDepth, so a refusal leaves depth and entry count in
  // agreement.
  if (!directory.resize(size)) return false;
  globalDepth = depth;
  // From the top down, so that entry i >> shift is read before it is overwritten.
  for (int i = size - 1; i >= 0; --i) directory.elem(i) = directory.elem(i >> shift);
  return true;
}

void qvHashSet::statistics() const {
  int buckets = 0, chained = 0, unchained = 0, chains = 0;
  unsigned minChain = 10000000, maxChain = 0;
  for (int i = 0; i < directory.size(); ++i) {
    const qviRef<qvHashBucket> entry = directory.elem(i);
    if (i > 0 && entry == directory.elem(i - 1)) continue;
    qviHandle<qvHashBucket> bucket(entry);
    if (!openBucket(bucket)) continue;
    ++buckets;
    // These totals come from the counters stored in the buckets, while the chain figures below
    // come from opening the chains. A chain that cannot be opened is therefore missing from the
    // chain count although its elements are in the chained total.
    chained += bucket->chainedCount;
    unchained += bucket->unchainedCount;
    for (int k = 0; k < bucket->slots.size(); ++k) {
      qviHandle<qvHashChain> chain;
      if (chainIn(bucket->slots.elem(k), bucket, chain) != 1) continue;
      const unsigned n = unsigned(chain->size());
      ++chains;
      if (n < minChain) minChain = n;
      if (n > maxChain) maxChain = n;
    }
  }
  std::printf("Dictionary depth: %i\n", int(globalDepth));
  std::printf("Number of buckets: %i\n", buckets);
  std::printf("Number of chained entries: %i\n", chained);
  std::printf("Number of unchained entries: %i\n", unchained);
  std::printf("Number of chains: %i\n", chains);
  std::printf("Min chain size: %i\n", int(minChain));
  std::printf("Max chain size: %i\n", int(maxChain));
  std::fflush(stdout);
}

int qvHashSet::directoryIndexOf(unsigned int hash) const {
  // Depth 0 needs its own case, as shifting a 32-bit value by 32 is undefined. At depth 3, hash
  // 0xA0000000 is shifted by 29 and gives index 5. Taking the top bits is what keeps a bucket's
  // entries adjacent when the directory doubles.
  return globalDepth == 0 ? 0 : int(hash >> (32 - globalDepth));
}
