// The tree map's iterators: qvTreeMapKeyIterator walks the keys (it is the
// map's iterator() and keyIterator()), qvTreeMapValueIterator the values,
// both in key order and over the same positions as qvTreeIterator.
//
// Both are transient heap objects that the map creates and the caller
// deletes. Lock modes: 0 hands out for reading; a non-zero mode also opens
// the array that holds what is handed out for update (the key array for the
// key iterator, as qvTreeIterator does; the value array for the value
// iterator), so that the caller may write through currentP. A refused open
// answers null (currentP: the address of the shared null reference). Not
// thread-safe.
#pragma once

#include "tree/qvTreeIterator.h"

class qvTreeMap;

// The key and value arrays of an iterator's current leaf, kept resolved while
// the iterator stays in that leaf (a leaf keeps its arrays for its life).
struct qvTreeMapLeafArrays {
  qvId leaf;
  qviHandle<qvUnsortedArray> keys, values;

  // The value array of `node`, when it and the key array are held open from
  // an earlier valuesAt in this transaction and `index` designates an entry
  // of both; nullptr otherwise (ask valuesAt).
  const qvUnsortedArray* heldValues(const qviHandle<qvBTree>& node, int index) const {
    if (leaf != node.id() || index < 0) return nullptr;
    const qvUnsortedArray* k = keys.openedObject();
    const qvUnsortedArray* v = k ? values.openedObject() : nullptr;
    return v && index <= k->lastIndex() && index <= v->lastIndex() ? v : nullptr;
  }

  // The value array of `node` when `index` designates one of its entries,
  // opened for reading (mode 0) or update; null otherwise. The key array
  // decides whether there is an entry: after goTo the position may stand one
  // past the last key, and no value slot there is ever read or written.
  qviHandle<qvUnsortedArray> valuesAt(const qviHandle<qvBTree>& node, int index, qvLockMode mode);
};

class qvTreeMapKeyIterator : public qvTreeIterator {
 public:
  // Stands before the first key of `map`.
  explicit qvTreeMapKeyIterator(qviHandle<qvTreeMap>& map);

  // --- operations, in dispatch order -------------------------------------------
  ~qvTreeMapKeyIterator() override;
  // The value bound to the current key; null before the first key, past the
  // end, or when the value array cannot be opened for reading.
  qviRef<qvObj> currentValue() override;
  // As qvTreeIterator's. On a map ordered by identity, where the moved key
  // changes place, the entry's value is kept: the entry is removed, the key
  // moved and put back with its value (the iterator then stands on the entry
  // before, with an unknown index). When the move is refused the entry is
  // put back unchanged and the answer is false.
  bool moveCurrentTo(const qviHandle<qvObj>& element) override;

 private:
  qvTreeMapKeyIterator(qviHandle<qvBTree> tree, int);

  qvTreeMapLeafArrays arrays;
};

class qvTreeMapValueIterator : public qvTreeIterator {
 public:
  // Stands before the first value of `map`.
  explicit qvTreeMapValueIterator(qviHandle<qvTreeMap>& map);

  // --- operations, in dispatch order -------------------------------------------
  // 1. The address of the current value's slot in its leaf's value array;
  //    the shared null address when there is none or an open is refused.
  //    Lock mode non-zero opens the value array for update first.
  qviRef<qvObj>* currentP(qvLockMode mode = 0) override;
  // 2.
  ~qvTreeMapValueIterator() override;
  // 4. The current value (null when there is none, when it is bound to
  //    null, or when an open is refused).
  qviRef<qvObj> current(qvLockMode mode = 0) override;
  // 9. Moves as the key iterator does and answers the value there.
  qviRef<qvObj> goToIndex(int index, qvLockMode mode = 0) override;
  // 12. Moves the current value's object near `element` and stores its new
  //     reference in the value array; keys are untouched. False when there
  //     is no current value (or it is null) or an update or the move is
  //     refused (nothing changed). Other references to the moved object,
  //     in this map or elsewhere, are not updated.
  bool moveCurrentTo(const qviHandle<qvObj>& element) override;
  // 13. / 15. Step as the key iterator does (past the end and back to the
  //     start alike) and answer the value there; null at either end.
  qviRef<qvObj> next(qvLockMode mode = 0) override;
  qviRef<qvObj> previous(qvLockMode mode = 0) override;
  // 17. Sets the current value to null; the key stays in the map and the
  //     iterator stays where it is. False when there is no current entry or
  //     the value array cannot be updated.
  bool remove() override;
  // 18. Binds the current key to `element`. False when there is no current
  //     entry or the value array cannot be updated.
  bool set(const qviHandle<qvObj>& element) override;

 private:
  qvTreeMapValueIterator(qviHandle<qvBTree> tree, int);
  // The current leaf's value array, opened for reading (mode 0) or update,
  // when the iterator stands on an entry; null otherwise.
  qviHandle<qvUnsortedArray> currentValues(qvLockMode mode);

  qvTreeMapLeafArrays arrays;
  // Pins the value array whose slot currentP handed out.
  qviHandle<qvUnsortedArray> handedOut;
};
