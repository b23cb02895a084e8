// qvCollectionIterator: the abstract transient iterator of every collection.
//
// An iterator is a heap object that a collection creates and the caller
// deletes. It holds only handles and positions; it is not persistent and does
// not register with its collection, so changes made through other paths while
// it lives may leave it on a stale position.
//
// Contract of every concrete iterator:
//   - a new iterator stands before the first element: currentIndex() is -1
//     and the first next() answers the first element;
//   - next() and previous() answer a null reference at either end;
//   - goToIndex(n - 1) on n elements makes the last one current;
//     goToIndex(-1) answers null and does no harm;
//   - remove() removes the current element and leaves the iterator on the
//     element before it, so n remove() after goToIndex(n - 1) empties the
//     collection;
//   - a reference to a deleted object is still answered (isValid() false);
//   - a map's keyIterator() yields its keys.
// Not thread-safe.
#pragma once

#include "qv.h"

class qvCollection;

class qvCollectionIterator {
 public:
  // --- operations, in dispatch order -------------------------------------------
  // 1. Address of the current element's stored reference; with none, the
  //    address of a shared null reference (never nullptr).
  virtual qviRef<qvObj>* currentP(qvLockMode mode = 0) = 0;
  // 2.
  virtual ~qvCollectionIterator() = default;
  // 3.
  virtual qviHandle<qvCollection> collection() = 0;
  // 4. Null when there is no current element.
  virtual qviRef<qvObj> current(qvLockMode mode = 0) = 0;
  // 5. current(0); the map key iterators answer the current key's value.
  virtual qviRef<qvObj> currentValue();
  // 6. The current position from 0 (-1 before the first), computed when
  //    unknown.
  virtual int currentIndex() = 0;
  // 7. True when an element matching the raw key was found and made current.
  virtual bool goTo(const void* key) = 0;
  // 8. The same for a handle key.
  virtual bool goTo(const qviHandle<qvObj>& element) = 0;
  // 9. Makes the element at `index` current; null when there is none.
  virtual qviRef<qvObj> goToIndex(int index, qvLockMode mode = 0) = 0;
  // 10.
  virtual bool hasNext() = 0;
  // 11. currentIndex() > 0.
  virtual bool hasPrevious();
  // 12. Moves the current element's object near `element` (a new identifier)
  //     and keeps the collection consistent; true on success.
  virtual bool moveCurrentTo(const qviHandle<qvObj>& element) = 0;
  // 13. The next element, made current; null after the last.
  virtual qviRef<qvObj> next(qvLockMode mode = 0) = 0;
  // 14. currentIndex() + 1.
  virtual int nextIndex();
  // 15. The previous element, made current; null before the first.
  virtual qviRef<qvObj> previous(qvLockMode mode = 0) = 0;
  // 16. currentIndex() - 1.
  virtual int previousIndex();
  // 17. Removes the current element (see the contract above).
  virtual bool remove() = 0;
  // 18. Replaces the current element; the base answers false and changes nothing.
  virtual bool set(const qviHandle<qvObj>& element);
  // 19. Function-pointer key form; `hash` is not used by this library's iterators.
  virtual bool goTo(unsigned int hash, int (*f)(unsigned int, unsigned int)) = 0;

  // Position of the current element from 0; -1 before the first; below -1
  // unknown (operations that lose track store -2).
  int cachedIndex;

 protected:
  qvCollectionIterator() = default;  // derived constructors set cachedIndex to -1
};
