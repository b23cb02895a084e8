// qvTreeIterator: walks a tree collection leaf by leaf, from the leftmost
// leaf to the rightmost, and within a leaf in array order.
//
// Transient: created on the heap by the collection's iterator() and deleted by
// the caller. It holds the current leaf (a handle) and a position in it, and
// moves between leaves with the tree's next() and previous(); there is no
// stored chain of leaves. The absolute position (cachedIndex) is kept while
// known and computed on demand (a walk over the leaves to the left) after a
// jump by key.
//
// Positions:
//   start          node = leftmost leaf, nodeIndex -1, cachedIndex -1
//   on an element  its leaf, its index, its position (or unknown, below -1)
//   past the end   the last leaf, its used size, the size when known
//   after goTo     the leaf the key belongs in, the key's lower bound, -2
//
// Lock mode 1 also opens the array holding the element for update before the
// element is handed out (so the caller may write through currentP); when that
// is refused the answer is null. Other values hand out for reading only.
//
// It does not register with its collection: after changes through other
// paths its leaf may be gone, which goTo, goToIndex, moveCurrentTo, remove and
// currentIndex detect (false, 0, null). Not thread-safe.
#pragma once

#include "btree/qvBTree.h"
#include "btree/qvLeafLoadAhead.h"
#include "framework/qvCoItr.h"
#include "framework/qvFollow.h"
#include "java/qvJniTypes.h"

// The shared null reference handed out when there is no element.
extern qviRef<qvObj> nullQvObjRef;

class qvTreeIterator : public qvCollectionIterator {
 public:
  // Stands at the start: the leftmost leaf of `tree`, before its first element.
  explicit qvTreeIterator(qviHandle<qvBTree>& tree);

  // --- operations, in dispatch order -------------------------------------------
  qviRef<qvObj>* currentP(qvLockMode mode = 0) override;
  ~qvTreeIterator() override;
  // The root of the tree walked.
  qviHandle<qvCollection> collection() override;
  qviRef<qvObj> current(qvLockMode mode = 0) override;
  int currentIndex() override;
  // Positions at the raw key's lower bound in the leaf it belongs in; true
  // when the element there matches (never without a comparator).
  bool goTo(const void* key) override;
  bool goTo(const qviHandle<qvObj>& element) override;
  // index < 0: the start, null. Past the end: cachedIndex is the size, null.
  qviRef<qvObj> goToIndex(int index, qvLockMode mode = 0) override;
  bool hasNext() override;
  bool hasPrevious() override;
  // Moves the current element's object near `element` and keeps the
  // collection consistent with its new identifier.
  bool moveCurrentTo(const qviHandle<qvObj>& element) override;
  qviRef<qvObj> next(qvLockMode mode = 0) override;
  qviRef<qvObj> previous(qvLockMode mode = 0) override;
  // Removes the current element and stands on the one before it (or at the
  // start). false before the first element, past the end, or on failure;
  // a refused remove() changes neither the collection nor the position.
  bool remove() override;
  // Function-pointer key form; `hash` is not used.
  bool goTo(unsigned int hash, qvKeyFunction f) override;

  // Java key form, after the iterator interface's operations: virtual here so
  // that a list iterator held as a tree iterator answers as a list. false when
  // a call-back fails.
  virtual bool goTo(jobject& key, jobject& persistor, JNIEnv* env);

 protected:
  // The array of the current leaf opened for reading (null handle when none
  // or refused); with lockMode 1 also opened for update.
  qviHandle<qvUnsortedArray> leafArray(qvLockMode mode) const;
  // The current leaf's array opened for reading; null when none or refused.
  qviHandle<qvUnsortedArray> nodeArray() const;
  // Where remove() leaves the iterator: on the element before the removed
  // one, or at the start. Found before anything is removed, so that a
  // refused read cannot leave the iterator on another element afterwards.
  struct Place {
    qviHandle<qvBTree> node;
    int32_t nodeIndex = -1;
    int cachedIndex = -1;
  };
  // false when a leaf on the way cannot be read. `leafEmpties`: the removal
  // takes the current leaf's only element and the leaf with it.
  bool placeAfterRemoval(bool leafEmpties, Place& out) const;

  qviHandle<qvBTree> node;
  int32_t nodeIndex;
  // The current leaf's array when the iterator holds it open (`pinned`, the
  // array of leaf `arrayOf_`) in this transaction; nullptr otherwise. A step
  // within the leaf then reads it without another open.
  const qvUnsortedArray* heldArray() const { return arrayOf_ == node.id() ? pinned.openedObject() : nullptr; }

  // The array of the current leaf (`arrayOf_`), kept: it keeps the address
  // that currentP answers valid and saves a look-up per step.
  mutable qviHandle<qvUnsortedArray> pinned;
  mutable qvId arrayOf_;

  // The forward steps from leaf to leaf: a run of them, each from the leaf
  // the one before arrived at, ends when the leaves lead round in a loop (a
  // damaged tree). Any other move starts a new run.
  qvLoopGuard hops_;
  qvId lastArrived_;
  // Load the next leaves, and the previous ones, in batches where that
  // saves round trips.
  qvLeafLoadAhead ahead_;
  qvLeafLoadAhead behind_{true};
};
