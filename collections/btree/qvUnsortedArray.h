// qvUnsortedArray: the persistent entry array of a tree node.
//
// A fixed number of slots (the capacity, chosen at creation) of which slots
// 0..lastIndex() are used, packed from slot 0 with no gaps; every slot above
// lastIndex() holds the null reference. A node never grows its array: a full
// node is split instead. Each array is owned by exactly one tree node (or tree
// root) and deleted with it.
//
// Reading: the caller opens the array for reading (handle.open(1)) before
// calling a query. Modifiers open the array for update themselves and answer 0
// (or -1 where an index is answered), changing nothing, when that is refused.
// None of the adding operations checks the capacity: callers test notFull()
// first and split the node when it is full.
//
// Stored layout (after the dispatch pointer), in order:
//   lastUsed  int32                      4   index of the last used slot; -1 when empty
//                                            (the query lastIndex() answers it)
//   (padding)                            4
//   entries   qviVArray<qviRef<qvObj>>   8   the slots, 8 bytes each, stored with the
//                                            record; its size is the capacity
// Not thread-safe.
#pragma once

#include <cstdint>

#include "qv.h"
#include "store/qvTypeNumbers.h"

class qvUnsortedArray : public qvObj {
  QV_PERSISTENT(qvUnsortedArray, qvObj, qvUnsortedArrayTypeN, "qvUnsortedArray")

 public:
  // Allocates `capacity` null slots, with lastIndex() -1; leaves the array
  // open for update. REQUIRES: created in runtime storage (placement new).
  explicit qvUnsortedArray(int capacity);

  // --- queries ---------------------------------------------------------------
  int size() const { return entries.size(); }  // the capacity
  int usedSize() const { return lastUsed + 1; }
  int lastIndex() const { return lastUsed; }
  bool isEmpty() const { return lastUsed == -1; }
  bool notEmpty() const { return lastUsed != -1; }
  bool notFull() const { return size() > lastUsed + 1; }
  bool isFull() const { return !notFull(); }

  // The reference in slot i. REQUIRES: 0 <= i < size(). The non-const form
  // signals (qvieUpdateVArray) when the array is not open for update.
  qviRef<qvObj>& operator[](int i) { return entries[i]; }
  const qviRef<qvObj>& operator[](int i) const { return entries[i]; }
  // Unchecked read of slot i. REQUIRES: 0 <= i < size().
  const qviRef<qvObj>& at(int i) const { return entries.elem(i); }
  // Starts loading the cache lines of the used slots and reads nothing.
  // For an operation about to move slots (an insertion or a removal shifts
  // every slot after its position): issued before the search that finds
  // the position, the lines of a leaf met cold arrive while it runs instead
  // of one after another during the shift.
  void prefetchUsed() const {
    if (lastUsed < 0) return;
    const char* p = reinterpret_cast<const char*>(&entries.elem(0));
    const char* end = reinterpret_cast<const char*>(&entries.elem(lastUsed)) + sizeof(qviRef<qvObj>);
    for (; p < end; p += 64) __builtin_prefetch(p);
    __builtin_prefetch(end - 1);
  }

  // Slot 0 / slot lastIndex(); the null reference for an empty array.
  qviRef<qvObj> first() const;
  qviRef<qvObj> last() const;

  // Lowest index in 0..lastIndex() whose reference designates the same object
  // as h (identifiers compared); -1 when none.
  int find(const qviHandle<qvObj>& h) const;
  // As find, scanning upward from `from`; -1 when not found.
  int indexOf(const qviHandle<qvObj>& h, int from) const;
  // Scanning from `from` (clipped to lastIndex()) down to 0; -1 when not found.
  int lastIndexOf(const qviHandle<qvObj>& h, int from) const;
  int lastIndexOf(const qviHandle<qvObj>& h) const { return lastIndexOf(h, lastUsed); }
  bool contains(const qviHandle<qvObj>& h) const { return find(h) >= 0; }
  // An array without order cannot match a raw key: -1 / false.
  int find(const void* key) const;
  bool contains(const void* key) const { return find(key) >= 0; }

  // The entry after h; an absent h counts as standing before slot 0, so the
  // first entry is answered. Null when h is the last entry or the array is empty.
  qviRef<qvObj> after(const qviHandle<qvObj>& h) const;
  // The entry before h; null when h is first or absent.
  qviRef<qvObj> before(const qviHandle<qvObj>& h) const;

  // --- modifiers (open the array for update first) -------------------------
  // Appends the reference at lastIndex() + 1. 1, or 0 when refused.
  int addLast(const qviRef<qvObj>& r);
  int addLast(const qviHandle<qvObj>& h) { return addLast(qviRef<qvObj>(h)); }
  // addLast, answering the new entry's index; -1 when refused.
  int add(const qviRef<qvObj>& r);
  // Moves slots i..lastIndex() up by one and stores h in slot i.
  // REQUIRES: 0 <= i <= lastIndex() + 1 (otherwise 0 and nothing changes).
  int insertBefore(const qviHandle<qvObj>& h, int i);
  // Stores r in slot i; lastIndex() becomes i when i is above it.
  // REQUIRES: 0 <= i < size() (otherwise 0 and nothing changes).
  int atPut(int i, const qviRef<qvObj>& r);
  // Moves slots i+1..lastIndex() down, nulls the vacated slot. 0 when i is
  // outside 0..lastIndex() (nothing changes) or the update is refused.
  int removeIndex(int i);
  // removeIndex(0) / removal of slot lastIndex(); 0 on an empty array.
  int removeFirst();
  int removeLast();
  // removeIndex(find(h)); 0 when h is absent.
  int remove(const qviHandle<qvObj>& h);
  // Nulls slots 0..lastIndex() and sets lastIndex() to -1. Nothing happens
  // when the update is refused (test with isEmpty()).
  void removeAll();
  // Replaces the used slots by refs[0..n-1] (the rest null) in one update.
  // REQUIRES: 0 <= n <= size(), refs not inside this array. 1, or 0 when refused.
  int replaceAll(const qviRef<qvObj>* refs, int n);
  // Keeps slots 0..n-1 and nulls the rest in one update. REQUIRES:
  // 0 <= n <= usedSize() (otherwise 0). 1, or 0 when refused.
  int truncate(int n);
  // Changes the capacity to n (new slots null). REQUIRES: n >= usedSize().
  // The variable-size array's result; false when refused.
  int resize(int n);

 protected:
  // Opens the array for update (once per tree operation, see qvUpdateScope.h).
  bool openForUpdate();

  int32_t lastUsed = -1;
  qviVArray<qviRef<qvObj>> entries;
};
