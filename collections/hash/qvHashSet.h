// qvHashSet: a persistent set of references to persistent objects, kept with
// extendible hashing. qvHashMap derives from it.
//
// Structure. The root holds a directory of 2^globalDepth bucket references.
// A hash h selects directory entry d(h), its top globalDepth bits (0 when
// globalDepth is 0), and slot h mod bucketCapacity in that bucket. A slot is
// null, one element, or a qvHashChain of the elements sharing it. Elements
// are hashed and compared by the comparator when there is one, by identity
// (qvCompare::hashQvId, same object) otherwise.
//
// Growth. A bucket takes a new element while its size() is below 0.9 x
// bucketCapacity (compared in double precision). A full bucket of local
// depth L is split when L < globalDepth; otherwise the directory doubles;
// either way the insertion starts over. When the split leaves the new
// element's half full again, the splits (and doublings) that the start-overs
// would make follow in the same step, so each element moves once, into
// the bucket it ends in (see qvHashSplit). The directory never grows past
// maxGlobalDepth. When no split or doubling within that limit can separate
// the elements that share the new element's hash prefix (many equal
// hashes), the full bucket takes the new element anyway, beyond nine tenths,
// so that nothing is refused for that reason. The structure never shrinks.
//
// A split prepares everything that can fail first (opening the root, the
// bucket and the directory for update, the new bucket and the new chains)
// and only then moves elements, so a refused open, update or creation makes
// the insertion answer false with every element still in place.
//
// Invariants, kept by every operation that completes (see qvHashChecker):
//   1. the directory has 2^globalDepth entries; 0 <= localDepth <= globalDepth;
//   2. a bucket of local depth L is referenced by exactly the 2^(G - L)
//      consecutive entries whose top L index bits are equal;
//   3. an element of hash h is in bucket directory[d(h)], slot
//      h mod bucketCapacity, directly or inside the chain there;
//   4. chainedCount counts the elements in a bucket's chains, unchainedCount
//      the slots holding one element directly;
//   5. every bucket has bucketCapacity slots;
//   and every chain holds at least two elements; no element is held twice.
//
// Failures are answers: a bucket or chain that cannot be opened for read
// makes a look-up report absence and add/remove answer false; a refused
// update answers false with the structure unchanged. A bucket size below 1
// or above qvMaxRecordEntries, or a directory size above qvMaxRecordEntries
// (2^maxGlobalDepth), or a comparator that is no qvCompare, is refused at
// construction with a level-2 signal (qvieBadArgument); such a set holds
// nothing and answers false to every add. A null element, a null raw key and a null key function are refused by every
// operation with the same signal and a false or null answer.
//
// Not thread-safe; every call runs in the caller's transaction.
//
// Stored layout (after the dispatch pointer), in order:
//   adminRef        qviRef<qvHashAdmin>                 8   the placement administrator
//   comparatorRef   qviRef<qvCompare>                   8   null: identity hashing
//   bucketCapacity  int32                               4   slots per bucket, a prime
//   globalDepth     int32                               4   directory index bits
//   directory       qviVArray<qviRef<qvHashBucket>>     8 per entry, 2^globalDepth entries
#pragma once

#include <cstdint>

#include "framework/qvCollection.h"
#include "framework/qvCompare.h"
#include "framework/qvHashAdmin.h"
#include "hash/qvHashBucket.h"
#include "hash/qvHashCallRef.h"
#include "hash/qvHashChain.h"
#include "hash/qvHashNumbers.h"
#include "java/qvJniTypes.h"

class qvHashIterator;

class qvHashSet : public qvCollection {
  QV_PERSISTENT(qvHashSet, qvCollection, qvHashSetTypeN, "qvHashSet")

 public:
  // The directory never has more than 2^maxGlobalDepth entries.
  static constexpr int maxGlobalDepth = 20;

  // An empty set of 2^d buckets (d the smallest with 2^d >= directorySize,
  // at most maxGlobalDepth) of next_prime(bucketSize) slots. The
  // administrator goes into `adminContainer`, or into a new container near
  // the set (garbage-collectable when the set's container is) when null.
  // The buckets all go into `bucketContainer` when given, otherwise each
  // into the container the administrator provides. The second form stores
  // the comparator first. REQUIRES: created in runtime storage by
  // placement new.
  qvHashSet(int bucketSize, int directorySize, qviHandle<qvContObj> adminContainer = nullptr,
            qviHandle<qvContObj> bucketContainer = nullptr);
  qvHashSet(qviHandle<qvCompare>& comparator, int bucketSize, int directorySize,
            qviHandle<qvContObj> adminContainer = nullptr, qviHandle<qvContObj> bucketContainer = nullptr);

  // Removes every element (clear()), deletes each bucket once and the
  // administrator, and each container that leaves empty, unnamed and plain.
  // Elements and the comparator are never deleted. Skips all of it when the
  // administrator no longer exists (a derived class has already done it).
  ~qvHashSet() override;

  // --- operations of qvCollection, in dispatch order ------------------------
  // 2. Handle form: hashOf(element), match equal(e, element). False when
  //    present, on a refused open or update, or for a refused bucket size.
  bool add(const qviHandle<qvObj>& element) override;
  // 4.
  qviRef<qvAdmin> admin() const override { return adminRef; }
  // 6.
  qviRef<qvCompare> comparator() const override { return comparatorRef; }
  // 8. Raw key: the comparator's hash(key) and equal(e, key); false without
  //    a comparator.
  bool contains(const void* key) const override;
  // 9. Handle form.
  bool contains(const qviHandle<qvObj>& element) const override;
  // 10. Raw key; null without a comparator or when absent.
  qviRef<qvObj> get(const void* key) const override;
  // 11. A new qvHashIterator before the first element; the caller deletes it.
  qvCollectionIterator* iterator() const override;
  // 13. One step of an iterator.
  bool isEmpty() const override;
  // 14. refreshOpen in `mode` of the administrator's container and of the
  //     container of every directory entry's bucket, each when it differs
  //     from the set's own container. 1, or 0 at the first failure.
  int refresh(qvMode mode) const override;
  // 15. Handle form. False when absent or on a refused open or update.
  bool remove(const qviHandle<qvObj>& element) override;
  // 19. Counted by a full iteration.
  int size() const override;

  // --- operations of its own, in dispatch order -------------------------------
  // 21. Places `element` at `hash` without equality or fullness test
  //     (directly, in a new chain of two, or appended to a chain). False
  //     when an update or the chain's creation is refused (slot unchanged).
  //     A split calls it for every element it re-places.
  virtual bool rehash(const qviHandle<qvObj>& element, unsigned int hash);
  // 22. Java form: `hash` given by the caller, match "cpp_compare" == 0.
  virtual qviRef<qvObj> get(unsigned int hash, jobject& key, jobject& persistor, JNIEnv* env) const;
  // 23.
  virtual bool contains(unsigned int hash, jobject& key, jobject& persistor, JNIEnv* env) const;
  // 24. Java form: hash "cpp_hash" of `key`. A failed call-back answers false.
  virtual bool remove(jobject& key, jobject& persistor, JNIEnv* env);
  // 25. Function form: `hash` given, match f(e) == 0.
  virtual bool contains(unsigned int hash, qvKeyFunction f) const;
  // 26.
  virtual qviRef<qvObj> get(unsigned int hash, qvKeyFunction f) const;

  // --- not dispatched ----------------------------------------------------------
  // Function form: `hash` is the element's hash, f its match test, g the
  // hash applied to stored elements when a split re-places them.
  bool add(const qviHandle<qvObj>& element, unsigned int hash, qvKeyFunction f, qvKeyFunction g);
  // Java form: hash "cpp_hash" of `key`, match "cpp_compare", re-placing with
  // "cpp_hash2". A failed call-back answers false with nothing changed.
  bool add(const qviHandle<qvObj>& element, jobject& key, jobject& persistor, JNIEnv* env);
  bool remove(unsigned int hash, qvKeyFunction f);
  // The comparator's hash(element), or hashQvId(element) without one; 0
  // when the comparator cannot be opened (the element operations then fail).
  unsigned int hashOf(const qviHandle<qvObj>& element) const;

  // Doubles the directory: new entry i holds what entry i / 2 held. 1 on
  // success; 0 when the set or its directory cannot be opened for update,
  // or at maxGlobalDepth.
  int expandDirectory();

  // Prints the shape of the structure on standard output, seven lines:
  // "Dictionary depth", "Number of buckets", "Number of chained entries",
  // "Number of unchained entries", "Number of chains", "Min chain size"
  // (10000000 without chains), "Max chain size" (0 without chains).
  void statistics() const;

  // --- read access to the structure (iterators, checkers, tools) ---------------
  int capacity() const { return bucketCapacity; }
  int depth() const { return globalDepth; }
  int directorySize() const { return directory.size(); }
  // REQUIRES: 0 <= i < directorySize().
  qviRef<qvHashBucket> directoryEntry(int i) const { return directory.elem(i); }
  // The directory index of `hash`: its top globalDepth bits.
  int directoryIndexOf(unsigned int hash) const;
  // The slot of `hash`: hash mod bucketCapacity. REQUIRES: capacity() > 0.
  int slotOf(unsigned int hash) const { return int(hash % unsigned(bucketCapacity)); }
  // Whether `ref` designates a chain (by its type number).
  static bool isChain(const qviRef<qvObj>& ref) { return ref.typeN() == qvHashChainTypeN; }
  // Whether `content`, read from a slot of `bucket`, is a chain: 1 it is,
  // and `chain` holds it open for read; 0 it is not (or null); -1 it is a
  // chain that cannot be opened. A chain always lives in its bucket's
  // container (it is created near the bucket), so a reference into another
  // container is an element and needs no look-up of its type.
  static int chainIn(const qviRef<qvObj>& content, const qviHandle<qvHashBucket>& bucket,
                     qviHandle<qvHashChain>& chain);
  // As chainIn(content, bucket, chain); when it answers 0 after opening
  // `content` to tell its type (an element in the bucket's container, a
  // map's entry), `element` holds it open for read, so that the caller's
  // next open of it is a resolved one. Otherwise `element` is null. When
  // `chain` or `element` designates `content` on entry, that handle is
  // opened instead of a new one (no look-up when it is resolved).
  static int chainIn(const qviRef<qvObj>& content, const qviHandle<qvHashBucket>& bucket,
                     qviHandle<qvHashChain>& chain, qviHandle<qvObj>& element);
  // Opens `bucket` for read; false when it cannot be opened or designates
  // an object that is no bucket (a damaged directory entry), which is then
  // never used as one.
  static bool openBucket(const qviHandle<qvHashBucket>& bucket);
  // Whether a bucket of `size` elements and `capacity` slots takes no more
  // under the nine-tenths rule.
  static bool isFull(int size, int capacity) { return double(size) >= 0.9 * double(capacity); }

 protected:
  // --- building blocks for the hashed map ---------------------------------------
  // A key form's match test against a stored reference: 1 match, 0 none,
  // -1 the test failed (a Java call-back). The handle may already be open
  // (the look-up opened it to tell an element from a chain).
  using Match = qvHashCallRef<int(const qviHandle<qvObj>& stored)>;
  // The hash of a stored reference when a split re-places it; false when it
  // cannot be computed (a failed call-back). The split hands the same handle
  // on to rehash(), so what the hash opens (a map's entry) is opened once.
  using StoredHash = qvHashCallRef<bool(const qviHandle<qvObj>& stored, uint32_t& hash)>;

  // Where a look-up ended.
  struct Place {
    qviHandle<qvHashBucket> bucket;  // the bucket of the hash, open for read
    int slot = -1;                   // the slot of the hash
    qviHandle<qvHashChain> chain;    // the slot's chain when it holds one
    int chainPos = -1;               // position of `found` in the chain, -1 when direct
    qviRef<qvObj> found;             // the matching stored reference; null when none
    qviRef<qvObj> content;           // what the slot held: null, an element or the chain
  };

  // Looks `hash` up with `match`. 1 found; 0 absent (at.bucket and at.slot
  // set when the bucket could be opened); -1 an open or the match failed.
  int locate(uint32_t hash, Match match, Place& at) const;
  // Makes room for one more element of `hash` under the growth rules.
  // 1: `bucket` (open for read) takes it; -1: a split or doubling changed
  // the structure, look again; 0: failed, nothing lost. `rehashBy` hashes
  // the stored references that a split re-places.
  int makeRoom(uint32_t hash, StoredHash rehashBy, qviHandle<qvHashBucket>& bucket);
  // Stores `element` in `slot` of `bucket`: directly, in a new chain (new
  // element first) or at the end of the chain. Opens the bucket and its
  // slots (or the chain) for update first. 1, or 0 with nothing changed.
  int placeAt(qviHandle<qvHashBucket>& bucket, int slot, const qviRef<qvObj>& element);
  // As placeAt, into the slot that a look-up which found nothing described
  // in `at` (its bucket, slot, content and chain), without reading the slot
  // again. REQUIRES: locate() or the look-up in a bucket answered 0 with
  // `at.bucket` set, and nothing changed since.
  int placeAt(Place& at, const qviRef<qvObj>& element);
  // Takes `at.found` out of its slot or chain; a chain left with one
  // element is deleted and that element goes back into the slot. Opens the
  // bucket, its slots and the chain for update first. 1, or 0 with nothing
  // changed.
  int detach(Place& at);
  // As detach(at), calling `dispose` with `at.found` once every update is
  // granted and before anything changes; false from it gives the removal up.
  using Dispose = qvHashCallRef<bool(const qviRef<qvObj>& removed)>;
  int detach(Place& at, Dispose dispose);

  qviRef<qvHashAdmin> adminRef;
  qviRef<qvCompare> comparatorRef;
  int32_t bucketCapacity = 0;
  int32_t globalDepth = 0;
  qviVArray<qviRef<qvHashBucket>> directory;

 private:
  friend class qvHashIterator;
  friend class qvHashSplit;

  void build(int bucketSize, int directorySize, qviHandle<qvContObj>& adminContainer,
             qviHandle<qvContObj>& bucketContainer);
  bool createAdmin(qviHandle<qvContObj>& adminContainer);
  void createBuckets(qviHandle<qvContObj>& bucketContainer);
  void deleteStructure();
  // Doubles the directory until it has `depth` bits (nothing when it has
  // as many already): entry i then holds what entry i >> (depth - the old
  // depth) held. REQUIRES: the set and its directory open for update.
  // False, with nothing changed, when the directory cannot grow.
  bool spreadDirectory(int depth);
  // The look-up within `at.bucket` (open for read). `quick`, when given, is
  // the identifier that the identity match accepts without further test,
  // and the only one it accepts: a chain is then searched by identifier.
  // `slotHint`, when given, is where the slot's object was last found in the
  // cache (a handle hint, or null), which the look-up uses and updates.
  int locateIn(Place& at, uint32_t hash, Match match, const qvId* quick, const void** slotHint = nullptr) const;
  int locate(uint32_t hash, Match match, Place& at, const qvId* quick) const;
  // The whole insertion: room, duplicate test (after the fullness test),
  // placement. False when present or on failure.
  bool insertWith(const qviHandle<qvObj>& element, uint32_t hash, Match match, StoredHash rehashBy,
                  const qvId* quick);
  bool placeNew(qviHandle<qvHashBucket>& bucket, uint32_t hash, const qviHandle<qvObj>& element, Match match,
                const qvId* quick);
  int detachCore(Place& at, Dispose* dispose);
  // The element operations in one key form (framework/qvKeyForms.h): the
  // insertion of `element` under `hash`, the look-up of the key's match
  // (as locate()), its stored reference, and its removal. A form that
  // cannot be used is refused with a signal.
  template <class Key> bool addBy(const qviHandle<qvObj>& element, uint32_t hash, const Key& key);
  template <class Key> int locateBy(uint32_t hash, const Key& key, Place& at) const;
  template <class Key> qviRef<qvObj> getBy(uint32_t hash, const Key& key) const;
  template <class Key> bool removeBy(uint32_t hash, const Key& key);
};
