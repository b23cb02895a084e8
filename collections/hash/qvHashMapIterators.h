// The iterators of a hashed map: entries, keys and values.
//
// All three walk the map's entries in the order of qvHashIterator (directory
// entries by increasing index, each bucket once, slots from 0, chains in
// stored order) and keep its positions and indexes; they differ in what
// they hand out and in what remove() and set() change:
//
//   qvHashMapIterator       the qvHashMapEntry references; remove() takes
//                           the entry out and deletes it
//   qvHashMapKeyIterator    each entry's keyRef; currentValue() its
//                           valueRef; remove() as the entry iterator
//   qvHashMapValueIterator  each entry's valueRef, null for a key bound to
//                           null (walk with hasNext(), not until null);
//                           remove() clears the value and keeps the entry;
//                           set(x) makes x the value
//
// Lock modes. The entry iterator readies as qvHashIterator does (the
// bucket's slots or the chain). The key and value iterators hand out a
// reference held in the entry, so their readying value (2 for next(), 1 for
// previous(); any non-zero value for current() and currentP()) opens the
// entry for update instead. A refused open or update answers null
// (currentP: the shared null address); next() and previous() have then
// already moved.
//
// moveCurrentTo(target) keeps every binding whole. The entry iterator moves
// the entry object (an entry's place depends on its key, not on its
// identifier); the value iterator moves the value object and stores its new
// reference in the entry; the key iterator moves the key object and stores
// its new reference in the entry when the map has a comparator (the hash
// does not depend on the identifier), and otherwise removes the binding and
// binds the moved key to the same value again, standing afterwards where
// remove() left it. False when there is no current element or the move is
// refused (nothing changed then).
//
// Transient: created on the heap by the map's iterator(), keyIterator() and
// valueIterator() and deleted by the caller. They do not register with the
// map: after changes through other paths a walk may stand on a stale
// position. Not thread-safe.
#pragma once

#include "hash/qvHashIterator.h"
#include "hash/qvHashMap.h"
#include "hash/qvHashMapStreamed.h"

class qvHashMapIterator : public qvHashIterator {
 public:
  // Stands before the first entry of `map`.
  explicit qvHashMapIterator(const qviHandle<qvHashMap>& map);

  // --- operations replaced, in dispatch order -----------------------------------
  // 12. See the header comment.
  bool moveCurrentTo(const qviHandle<qvObj>& target) override;

 protected:
  // The current entry, open for read (for update when `forUpdate`); null
  // when there is none or it cannot be opened.
  qviHandle<qvHashMapEntry> currentEntry(bool forUpdate);
  // The key or value of the entry `entryRef`, opened for update when
  // `forUpdate`; null when `entryRef` is null or cannot be opened.
  qviRef<qvObj> keyOrValue(const qviRef<qvObj>& entryRef, bool wantKey, bool forUpdate);
  // The address of the current entry's keyRef or valueRef (see
  // currentEntry); the entry stays pinned until the next call. nullptr when
  // there is no current entry.
  qviRef<qvObj>* keyOrValueP(bool wantKey, bool forUpdate);
  // Moves the object of the current entry's keyRef or valueRef near
  // `target` and stores its new reference in the entry.
  bool moveInEntry(bool wantKey, const qviHandle<qvObj>& target);
  // Deletes the entry that remove() takes out (one that no longer exists
  // needs nothing).
  bool disposeRemoved(const qviRef<qvObj>& stored) override;
  // The entry `next` handed out, after its objects were asked for: when
  // the walk has just entered a bucket, that bucket's chains and entries
  // come into the cache in one engine call (see loadBucketAhead()).
  qviRef<qvObj> steppedForward(const qviRef<qvObj>& entry);

 private:
  // When batched loads pay (a server engine), brings the entries held in
  // the current bucket's chains into the cache in one engine call, so that
  // the walk opens them from the cache (the set's walk brings the buckets
  // and what their slots hold). Once per bucket. A hint: what it does not
  // bring is opened as usual.
  void loadBucketAhead();

 protected:
  // The stored key and value of the entry `entryRef` when the walk reads
  // streamed bindings (qvHashMapStreamed.h); false when the entry is to be
  // opened. In a read transaction, over a map whose entries the cache
  // does not hold (qvHashMap::readsEntriesInPlace()), an entry that is not
  // cached brings the stored entries of its container (its bucket's) in
  // one streamed pass, and the walk hands out the next ones of that bucket
  // from there without opening them. What was streamed is dropped when the
  // walk goes on in another transaction.
  bool streamedBinding(const qviRef<qvObj>& entryRef, qviRef<qvObj>& key, qviRef<qvObj>& value);

 private:
  qviHandle<qvHashMapEntry> pinnedEntry_;
  qvHashMapStreamed streamed_;
  uint32_t streamedIn_ = 0;  // the transaction streamed_ and the counts below belong to
  bool streams_ = false;
  // More entries than a bucket and its chains hold in any structure the
  // map builds (bucket size times the longest chain).
  static constexpr size_t kStreamLimit = 8192;
  int aheadAt_ = -1;     // the directory index whose bucket was last considered,
  uint32_t aheadIn_ = 0;  // in this transaction (qvCurrentTransactionNumber())
};

class qvHashMapKeyIterator : public qvHashMapIterator {
 public:
  explicit qvHashMapKeyIterator(const qviHandle<qvHashMap>& map);

  // --- operations replaced, in dispatch order -----------------------------------
  // 1. The address of the current entry's keyRef.
  qviRef<qvObj>* currentP(qvLockMode mode = 0) override;
  // 4. The current entry's keyRef.
  qviRef<qvObj> current(qvLockMode mode = 0) override;
  // 5. The current entry's valueRef; null when there is no current entry.
  //    Right after next() or previous(), while the iterator has not moved,
  //    the entry whose key that step handed out is read again through its
  //    handle: it exists only while it binds its key, so it is the current
  //    entry unless the map was changed by other means since (then its own
  //    value is answered). Otherwise, and when that entry has gone, the
  //    position is found again as current() does.
  qviRef<qvObj> currentValue() override;
  // 12. See the header comment.
  bool moveCurrentTo(const qviHandle<qvObj>& target) override;
  // 13. The next entry's keyRef.
  qviRef<qvObj> next(qvLockMode mode = 0) override;
  // 15. The previous entry's keyRef.
  qviRef<qvObj> previous(qvLockMode mode = 0) override;

 private:
  bool rebindMoved(const qviHandle<qvObj>& target);
  // Notes the entry a step handed the key of, with the position it left.
  qviRef<qvObj> stepped(const qviRef<qvObj>& entry);
  bool standsWhereStepped() const;

  qviRef<qvObj> steppedEntry_;
  int steppedAt_[4] = {-1, -1, -1, -2};  // dictionaryIndex, slotIndex, chainIndex, cachedIndex
};

class qvHashMapValueIterator : public qvHashMapIterator {
 public:
  explicit qvHashMapValueIterator(const qviHandle<qvHashMap>& map);

  // --- operations replaced, in dispatch order -----------------------------------
  // 1. The address of the current entry's valueRef.
  qviRef<qvObj>* currentP(qvLockMode mode = 0) override;
  // 4. The current entry's valueRef (null for a key bound to null).
  qviRef<qvObj> current(qvLockMode mode = 0) override;
  // 12. Moves the value object; see the header comment.
  bool moveCurrentTo(const qviHandle<qvObj>& target) override;
  // 13. The next entry's valueRef.
  qviRef<qvObj> next(qvLockMode mode = 0) override;
  // 15. The previous entry's valueRef.
  qviRef<qvObj> previous(qvLockMode mode = 0) override;
  // 17. Sets the current entry's value to null; the entry and its key stay.
  //     True also when there is no current entry (nothing changes); false
  //     when the entry cannot be opened for update.
  bool remove() override;
  // 18. Makes `element` the current entry's value. False when there is no
  //     current entry or it cannot be opened for update.
  bool set(const qviHandle<qvObj>& element) override;
};
