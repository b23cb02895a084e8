// qvCollection: the abstract persistent base of every collection.
//
// A collection holds references to persistent objects (its elements); it
// never owns or deletes them. Failures are answers (false, 0, null), never
// exceptions; a refused open or update ends an operation at once and nothing
// done before it is rolled back (the caller's transaction is the unit of
// recovery).
//
// The bulk operations are written once here, against the element operations
// and the iterator interface (qvCoItr.h). They read `other` only through its
// keyIterator() and contains(), so a map takes part as its key set. An
// argument that is no collection is refused (openOther).
//
// Stored layout: no fields of its own.
#pragma once

#include "qv.h"
#include "store/qvTypeNumbers.h"

class qvCompare;
class qvAdmin;
class qvCollectionIterator;

// The most entries one stored node array, hash bucket or hash directory
// holds: a record of 8 MiB of references, well below what one stored record
// may hold (qvMaxRecordBytes), so that a node or bucket that is read or
// written whole stays cheap. Larger capacities, bucket sizes and directory
// sizes are refused at construction with qvieBadArgument.
inline constexpr int qvMaxRecordEntries = 1 << 20;

class qvCollection : public qvObj {
  QV_PERSISTENT(qvCollection, qvObj, qvCollectionTypeN, "qvCollection")

 public:
  qvCollection() = default;

  // --- operations, in dispatch order ---------------------------------------------
  // 1. With a comparator its equal(a, b); otherwise whether a and b designate
  //    the same object.
  virtual bool equal(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) const;
  // 2. True when the element was added.
  virtual bool add(const qviHandle<qvObj>& element) = 0;
  // 3. Adds every key of `other`; false when `other` is this collection or
  //    cannot be opened. Answers whether any add answered true.
  virtual bool addAll(qviHandle<qvCollection>& other);
  // 4. The stored administrator reference.
  virtual qviRef<qvAdmin> admin() const = 0;
  // 5. Removes every element, last to first, through keyIterator() (a map
  //    drops whole entries); stops at the first removal that is refused.
  virtual void clear();
  // 6. The comparator; null when the collection orders by identity.
  virtual qviRef<qvCompare> comparator() const = 0;
  // 7. Whether every key of `other` is contained (true for an empty `other`;
  //    false when `other` cannot be opened).
  virtual bool containsAll(qviHandle<qvCollection>& other) const;
  // 8. Whether get(key) is not null.
  virtual bool contains(const void* key) const;
  // 9.
  virtual bool contains(const qviHandle<qvObj>& element) const = 0;
  // 10. The stored element matching the raw key; null when none.
  virtual qviRef<qvObj> get(const void* key) const = 0;
  // 11. A new iterator over the elements; the caller deletes it.
  virtual qvCollectionIterator* iterator() const = 0;
  // 12. A new iterator over the keys (iterator() unless replaced).
  virtual qvCollectionIterator* keyIterator() const;
  // 13.
  virtual bool isEmpty() const = 0;
  // 14. Re-opens in `mode` the containers holding the collection's parts;
  //     1 on success, 0 on failure.
  virtual int refresh(qvMode mode) const = 0;
  // 15. True when an element was removed.
  virtual bool remove(const qviHandle<qvObj>& element) = 0;
  // 16. Removes every key of `other` (this collection itself: clear()).
  //     Answers whether anything was removed; false when `other` cannot be
  //     opened.
  virtual bool removeAll(qviHandle<qvCollection>& other);
  // 17. Removes every element whose object has been deleted (walking
  //     iterator()); stops at the first removal that is refused.
  virtual void removeAllDeleted();
  // 18. Removes every element that `other` does not contain, walking this
  //     collection's keyIterator() from the last element, so a map is
  //     retained by its keys. Answers whether anything was removed; false
  //     (nothing removed) when `other` cannot be opened. Stops at the first
  //     removal that is refused.
  virtual bool retainAll(qviHandle<qvCollection>& other);
  // 19. The number of elements (counted: nothing is stored).
  virtual int size() const = 0;
  // 20. A new iterator over the values (iterator() unless replaced).
  virtual qvCollectionIterator* valueIterator() const;

  // The other collection of a bulk operation (addAll, containsAll,
  // removeAll, retainAll), open for reading; nullptr when it cannot be
  // opened, or when the object is no collection: that is refused with
  // qvSignal(2, qvieBadArgument, ...) and the operation answers false.
  const qvCollection* openOther(const qviHandle<qvCollection>& other) const;
};
