// qvTreeListIterator: the iterator of a tree list.
//
// It walks the list like every tree iterator (qvTreeIterator): leaf by leaf
// from the leftmost, in array order, with the same positions, stepping,
// goToIndex and remove. What differs is that a list keeps no order:
//   - goTo(element) searches by identity forward from the current position
//     (not from the start): a second goTo of the same object finds its next
//     occurrence, and an element standing before the current position is
//     not found;
//   - the function-pointer and Java key forms find nothing and do not move;
//   - moveCurrentTo moves the current element's object and stores its new
//     reference in place (the position does not depend on the identifier);
//   - set replaces the current element in place.
// Transient; the caller deletes it. Not thread-safe.
#pragma once

#include "java/qvJniTypes.h"
#include "tree/qvTreeIterator.h"

class qvTreeList;

class qvTreeListIterator : public qvTreeIterator {
 public:
  // Stands at the start: the leftmost leaf of `list`, before its first element.
  explicit qvTreeListIterator(qviHandle<qvTreeList>& list);

  // --- operations, in dispatch order -------------------------------------------
  ~qvTreeListIterator() override;
  // `key` points to a qviHandle<qvObj>: goTo(*key). false for a null key.
  bool goTo(const void* key) override;
  // Steps with next() while hasNext() until an element that designates the
  // same object as `element` (a null element matches a null one) is current:
  // true. false at the end, where the iterator then stands on the last element.
  bool goTo(const qviHandle<qvObj>& element) override;
  // Moves the current element's object near `target` (a new identifier) and
  // stores the new reference at the current position, opening the leaf's
  // array for update first. false, changing nothing, when there is no current
  // element, it is null, the array cannot be updated or the move is refused.
  // Other positions holding the same object keep its old identifier.
  bool moveCurrentTo(const qviHandle<qvObj>& target) override;
  // Replaces the current element: 1, or 0 with nothing changed when there is
  // no current element or the array cannot be updated.
  bool set(const qviHandle<qvObj>& element) override;
  // false; the iterator does not move.
  bool goTo(unsigned int hash, qvKeyFunction f) override;

  // Java key form: false (a list has no order to search); does not move.
  bool goTo(jobject& key, jobject& persistor, JNIEnv* env) override;

  // Steps to the next element and reads it into `e` (a list element may be
  // null). false at the end, and when the element stepped to cannot be read:
  // a walk that must not pass an element unseen stops there.
  bool nextElement(qviRef<qvObj>& e);
};
