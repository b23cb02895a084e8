// qvHashIterator: walks a hashed collection's stored references in a fixed
// order: directory entries by increasing index, skipping each entry that
// references the same bucket as the one before it (so every bucket once);
// within a bucket its slots from 0; within a chain its elements in stored
// order. The order depends on the hashes and on the history of splits, not
// on insertion order.
//
// Transient: created on the heap by the collection's iterator() and deleted
// by the caller. It holds the collection's handle and a position
// (dictionaryIndex, slotIndex, chainIndex); before the first element all
// three are -1. It does not register with its collection: after adds or
// removes through other paths it may stand on a stale position (next()
// then answers null when the current element has gone).
//
// Positions:
//   start          -1, -1, -1; cachedIndex -1
//   on an element  the directory index that reached its bucket, its slot,
//                  its chain position (-1 when held directly)
//   past the end   the last element's bucket and slot + 1, chainIndex -1;
//                  cachedIndex the number of elements when known
//
// Lock modes: 0 hands out for reading. The readying value (2 for next(),
// 1 for previous(), current() and currentP()) first opens the array holding
// the element for update: the bucket's slots, or the chain's elements; a
// non-zero mode also opens the chain for update in current()/currentP(). A
// refused update answers null (currentP: the shared null address); next()
// and previous() have then already moved.
//
// The map iterators derive from it: they walk the same stored references
// (entries) through stepNext/stepPrevious/storedP and hand out an entry's
// key or value instead; disposeRemoved lets them delete the entry that
// remove() takes out. Not thread-safe.
#pragma once

#include <vector>

#include "framework/qvCoItr.h"
#include "hash/qvHashSet.h"
#include "java/qvJniTypes.h"

class qvHashIterator : public qvCollectionIterator {
 public:
  // Stands before the first element of `set`.
  explicit qvHashIterator(const qviHandle<qvHashSet>& set);

  // --- operations, in dispatch order -------------------------------------------
  // 1. The address of the current stored reference; the shared null address
  //    when there is none or an open or update is refused.
  qviRef<qvObj>* currentP(qvLockMode mode = 0) override;
  // 2.
  ~qvHashIterator() override;
  // 3.
  qviHandle<qvCollection> collection() override;
  // 4. Null when there is no current element or an open is refused.
  qviRef<qvObj> current(qvLockMode mode = 0) override;
  // 6. Computed by a walk from the start when unknown (after moveCurrentTo).
  int currentIndex() override;
  // 7-8. Linear search from the first element with the collection's match
  //      test applied to current(0); true with the match current, false past
  //      the end. The raw-key form needs a comparator (false without).
  bool goTo(const void* key) override;
  bool goTo(const qviHandle<qvObj>& element) override;
  // 9. Steps to `index` and answers current(mode); null when there is no
  //    element there (goToIndex(-1) on a new iterator does nothing).
  qviRef<qvObj> goToIndex(int index, qvLockMode mode = 0) override;
  // 10. Whether next() would answer an element; false when a bucket cannot
  //     be opened.
  bool hasNext() override;
  // 12. Moves the current element's object near `element`. Without a
  //     comparator (its hash changes with its identifier) the element is
  //     removed through this iterator, moved and added again, and the
  //     iterator keeps standing on the element before it; with one the
  //     moved reference is stored in place. False when there is no current
  //     element or the move is refused (the element stays).
  bool moveCurrentTo(const qviHandle<qvObj>& element) override;
  // 13. The next element, made current; null after the last (and from then
  //     on) or when a bucket cannot be opened (position unchanged).
  qviRef<qvObj> next(qvLockMode mode = 0) override;
  // 15. The previous element, made current; from the first element back to
  //     the start with null.
  qviRef<qvObj> previous(qvLockMode mode = 0) override;
  // 17. Removes the current element: opens the collection and the bucket's
  //     slots (and the chain) for update, takes the element out (a chain of
  //     two dissolves into the slot) and stands on the element before it,
  //     or at the start. False before the first element, past the end, or
  //     when an update is refused (nothing changed).
  bool remove() override;
  // 19. Function form: match f(e) == 0; `hash` is not used.
  bool goTo(unsigned int hash, qvKeyFunction f) override;

  // --- not dispatched ----------------------------------------------------------
  // Java form: match "cpp_compare" == 0; `hash` is not used. A failed
  // call-back ends the search with false.
  bool goTo(unsigned int hash, jobject& key, jobject& persistor, JNIEnv* env);

 protected:
  // --- building blocks for the map iterators -------------------------------------
  // Steps to the next / previous stored reference and answers it (null at
  // either end or on failure), readying its array when mode is `readyValue`.
  qviRef<qvObj> stepNext(qvLockMode mode, qvLockMode readyValue = 2);
  qviRef<qvObj> stepPrevious(qvLockMode mode, qvLockMode readyValue = 1);
  // The address of the stored reference at the position (with current()'s
  // opens for `mode`); nullptr when there is none or an open is refused.
  qviRef<qvObj>* storedP(qvLockMode mode);
  // The stored reference at the position; null when none.
  qviRef<qvObj> stored() { qviRef<qvObj>* p = storedP(0); return p ? *p : qviRef<qvObj>(); }
  // Called by remove() once every update is granted and before anything
  // changes, with the stored reference about to be taken out; false gives
  // the removal up. The entry iterator deletes the entry here.
  virtual bool disposeRemoved(const qviRef<qvObj>& stored);
  // The shared null reference handed out when there is no element (reset
  // to null at every call).
  static qviRef<qvObj>* nullStored();
  // Linear search from the first element; `match` answers 1, 0 or -1
  // (failed, ends the search).
  bool search(qvHashCallRef<int(const qviRef<qvObj>& candidate)> match);
  // Back to the start.
  void rewind();
  // A handle on `stored`, the reference at the position: the same handle
  // at every call while the position stays, so that only its first open in
  // a transaction looks the object up. The scan leaves it open when it read
  // the object's type.
  const qviHandle<qvObj>& held(const qviRef<qvObj>& stored);

  qviHandle<qvHashSet> hashSet;
  int dictionaryIndex = -1;
  int slotIndex = -1;
  int chainIndex = -1;

 private:
  struct Step;
  struct Scan;
  // 1 found (in s), 0 none, -1 an open was refused; scanForward also -2
  // when the current element is no longer where the position says.
  int scanForward(Step& s);
  int scanBackward(Scan& s);
  // Finds the position's index again when it is unknown (after moveCurrentTo).
  void settle() {
    if (cachedIndex < -1) resettle();
  }
  void resettle();
  // Whether the element at the position is still held in `b`, the bucket
  // of dictionaryIndex open for read, as the position says (directly, or in
  // a chain long enough); atChain_ then holds the position's chain.
  bool currentIn(const qviHandle<qvHashBucket>& b);
  // Keeps the objects of the position that a backward scan found.
  void hold(Scan& s);
  int nextDistinct(int d, int localDepth) const;
  int previousDistinct(int d, int localDepth) const;
  // Opens what holds the element at the position (the chain, or the
  // bucket's slots) for update when `mode` is `readyValue`. REQUIRES: the
  // position was just found, with atBucket_ and atChain_ holding it.
  bool ready(qvLockMode mode, qvLockMode readyValue);

  bool pastEnd_ = false;
  qvId noted_;  // the element to find again when cachedIndex is unknown
  // Pin what holds the reference whose address currentP() handed out.
  qviHandle<qvHashBucket> pinnedBucket_;
  qviHandle<qvHashChain> pinnedChain_;
  // The objects of the last position, reused by the next call while the
  // directory and the slot still designate them: a step then opens handles
  // that are already resolved instead of looking each object up again.
  // Every use reads the directory entry and the slot afresh and opens the
  // object, so a change of the structure, a deletion or a new transaction
  // only costs the look-up these save.
  qviHandle<qvHashBucket> atBucket_;
  qviHandle<qvHashChain> atChain_;
  qviHandle<qvObj> atElement_;
  // The bucket of directory entry d, reusing atBucket_ when it is that one;
  // open for read, or null when it cannot be opened.
  const qviHandle<qvHashBucket>* bucketAt(const qvHashSet* set, int d);

  // The walk opens each object of its path once per transaction: the set,
  // the held bucket and the held chain are opened for read when first used
  // in a transaction; later steps in that transaction find them open
  // through their handles, which pin them (and tell a deleted object). A
  // refused open ends the step; a new transaction opens them again.
  static bool openOnce(const qviHandle<qvObj>& h) {
    return h.openedObject() != nullptr || h.open(qvReadMode) == 1;
  }
  // The set, opened once per transaction; nullptr when it cannot be opened.
  const qvHashSet* openedSet();

  // Handles on the objects in `b`'s own container that its slots hold (its
  // chains; a map's entries), resolved together when a forward scan enters
  // the bucket, so that their cache misses overlap instead of coming one
  // step at a time. A step takes the handle of its slot when it still
  // designates the slot's content and opens it as it would open a new
  // one: the opens, and what a refused one does, are those of a step
  // without the warm-up; only the look-ups are done ahead. At most one
  // bucket's slots are held.
  void warmUp(const qviHandle<qvHashBucket>& b);
  // Where batched loads pay (qv/qvBatchLoad.h): on entering the bucket of
  // directory entry d, loads the buckets of the entries after it that the
  // last batch did not (up to kAheadBuckets), then their chains, in two
  // batches. The walk then opens them as it does without the batches.
  void loadAhead(const qvHashSet* set, int d);
  static constexpr int kAheadBuckets = 32;
  int aheadTo_ = -1;  // the last directory entry whose bucket a batch loaded
  uint32_t aheadIn_ = 0;  // the transaction that batch was made in
  // The warmed handle of `slot` when it designates `content` (moved out), or null.
  qviHandle<qvObj> takeWarm(int slot, const qviRef<qvObj>& content);
  std::vector<qviHandle<qvObj>> warm_;
  std::vector<int> warmSlot_;
  size_t warmNext_ = 0;
};
