// qvHashMap: a persistent map from keys to values, both references to
// persistent objects, at most one binding per key under the map's equality.
//
// The map is a qvHashSet whose elements are qvHashMapEntry objects, one per
// key, each holding the key and the value. Keys are hashed and matched as a
// set's elements are, through the entry's keyRef: by the comparator when the
// map has one, by identity otherwise. The other key forms (raw key, function
// pointer, Java) work as for the set. As a qvCollection the map is the set
// of its keys: add(key) binds the key to null, and the bulk operations
// (containsAll, removeAll, retainAll, clear) work on keys.
//
// Entries live near the bucket that holds them: a new entry is created in
// its bucket's container, and a split that moves an entry to a bucket in
// another container re-creates it there. The copy is made before the old
// entry goes; when it cannot be made, the old entry moves to its new bucket
// as it is, so a split never loses a binding. A reference to an entry is
// therefore not a lasting name for a binding: any insertion may replace it.
//
// Null keys are refused (put answers false, with a level-2 signal
// qvieBadArgument, as do the look-ups): the walks of the bulk operations end
// at the first null key a key iterator hands out.
//
// Growth, failures and the never-shrinking structure are the set's (see
// qvHashSet.h). Every failure is an answer: false or a null reference, with
// the bucket as it was before the step that was refused.
//
// Not thread-safe; every call runs in the caller's transaction.
//
// Stored layout: no fields of its own; the set's layout (qvHashSet.h).
#pragma once

#include "hash/qvHashMapEntry.h"
#include "hash/qvHashSet.h"
#include "java/qvJniTypes.h"

class qvHashMap : public qvHashSet {
  QV_PERSISTENT(qvHashMap, qvHashSet, qvHashMapTypeN, "qvHashMap")

 public:
  // As the set's constructors (qvHashSet.h). REQUIRES: created in runtime
  // storage by placement new.
  qvHashMap(int bucketSize, int directorySize, qviHandle<qvContObj> adminContainer = nullptr,
            qviHandle<qvContObj> bucketContainer = nullptr);
  qvHashMap(qviHandle<qvCompare>& comparator, int bucketSize, int directorySize,
            qviHandle<qvContObj> adminContainer = nullptr, qviHandle<qvContObj> bucketContainer = nullptr);

  // Deletes every entry (clear() through the key iterator), then the
  // structure as the set does. Keys and values are never deleted.
  ~qvHashMap() override;

  // --- operations of qvCollection replaced, in dispatch order ------------------
  // 2. put(key, null).
  bool add(const qviHandle<qvObj>& key) override;
  // 3. From a hashed map: its bindings (walking its entries); from a tree map
  //    its bindings (its key and value iterators side by side); from any
  //    other collection its elements, bound to null. Answers whether `other`
  //    is not empty, whatever the puts answered.
  bool addAll(qviHandle<qvCollection>& other) override;
  // 8. containsKey(key).
  bool contains(const void* key) const override;
  // 9. containsKey of the entry's key when `x` designates a qvHashMapEntry,
  //    containsKey(x) otherwise.
  bool contains(const qviHandle<qvObj>& x) const override;
  // 10. The value bound to the raw key; null without a comparator, when
  //     absent or bound to null.
  qviRef<qvObj> get(const void* key) const override;
  // 11. A new qvHashMapIterator (entries); the caller deletes it.
  qvCollectionIterator* iterator() const override;
  // 12. A new qvHashMapKeyIterator (keys).
  qvCollectionIterator* keyIterator() const override;
  // 15. Removes the binding of `x` (of the entry's key when `x` designates
  //     a qvHashMapEntry). True when an entry was removed, whatever its value.
  bool remove(const qviHandle<qvObj>& x) override;
  // 17. Removes the entries that no longer exist and those whose keys were
  //     deleted; clears the values that were deleted (the entry stays).
  void removeAllDeleted() override;
  // 20. A new qvHashMapValueIterator (values).
  qvCollectionIterator* valueIterator() const override;

  // --- the set's own operations replaced, in dispatch order -------------------
  // 21. Places `entry` in the bucket of `hash` without any check. When that
  //     bucket lies in another container than the entry, a copy of the entry
  //     is made near the bucket and replaces it; when no copy can be made the
  //     entry itself is placed. False when the placement is refused (the
  //     given entry then still exists, unplaced).
  bool rehash(const qviHandle<qvObj>& entry, unsigned int hash) override;
  // 22. The value bound to the Java key; `hash` is not used: the key is
  //     found with "cpp_hash" (see entry()).
  qviRef<qvObj> get(unsigned int hash, jobject& jkey, jobject& persistor, JNIEnv* env) const override;
  // 23. Whether the Java key is bound; `hash` must be its "cpp_hash".
  bool contains(unsigned int hash, jobject& jkey, jobject& persistor, JNIEnv* env) const override;
  // 24. Removes the binding of the Java key ("cpp_hash", "cpp_compare").
  bool remove(jobject& jkey, jobject& persistor, JNIEnv* env) override;
  // 25. Whether a key matching f (f answers 0) is bound under `hash`.
  bool contains(unsigned int hash, qvKeyFunction f) const override;
  // 26. The value bound to the key matching f under `hash`.
  qviRef<qvObj> get(unsigned int hash, qvKeyFunction f) const override;

  // --- bindings ------------------------------------------------------------------
  // Binds `key` to `value` (which may be null). A bound key keeps its stored
  // key object and gets the new value, with no split even when its bucket is
  // full; the replaced value is not answered. False for a null key, when the
  // entry cannot be updated, or when a new entry cannot be placed (a refused
  // update, creation, split or doubling).
  bool put(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value);
  // Java form: `jkey` finds and hashes the key ("cpp_hash", "cpp_compare");
  // `key` is the persistent key object stored. Entries re-placed by a split
  // are hashed with "cpp_hash2" of their keys. A failed call-back: false.
  bool put(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value, jobject& jkey, jobject& persistor,
           JNIEnv* env);
  // Function form: `hash` is the key's hash, f its match test (f answers 0
  // for it), g the hash applied to stored keys when a split re-places them.
  bool put(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value, unsigned int hash, qvKeyFunction f,
           qvKeyFunction g);

  // Inserts a new entry for a key known to be absent (no look-up), at
  // `hash`, splitting or doubling first when the bucket is full. The bucket
  // is the one `hash` selects whatever `bucket` held on entry; on success
  // `bucket` is set to the bucket that took the entry. False as put().
  bool addNewEntry(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value, qviHandle<qvHashBucket>& bucket,
                   unsigned int hash);
  bool addNewEntry(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value, qviHandle<qvHashBucket>& bucket,
                   unsigned int hash, jobject& jkey, jobject& persistor, JNIEnv* env);
  bool addNewEntry(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value, qviHandle<qvHashBucket>& bucket,
                   unsigned int hash, qvKeyFunction f, qvKeyFunction g);

  // The entry of the key; null when absent or when a bucket, chain or entry
  // cannot be opened for read. The raw-key form needs a comparator.
  qviHandle<qvHashMapEntry> entry(const qviHandle<qvObj>& key) const;
  qviHandle<qvHashMapEntry> entry(const void* key) const;
  qviHandle<qvHashMapEntry> entry(jobject& jkey, jobject& persistor, JNIEnv* env) const;
  qviHandle<qvHashMapEntry> entry(unsigned int hash, qvKeyFunction f) const;

  // The value bound to the key; null when absent or bound to null.
  qviRef<qvObj> get(const qviHandle<qvObj>& key) const;

  // Whether the key is bound (to any value, null included).
  bool containsKey(const qviHandle<qvObj>& key) const;
  bool containsKey(const void* key) const;

  // Whether some key is bound to a value equal to `value` under the map's
  // equal(): a linear walk of the values.
  bool containsValue(const qviHandle<qvObj>& value) const;

  // Whether look-ups and walks in the current transaction read the entries
  // the cache does not hold in place, without bringing them in: when the
  // entries (about a quarter of the slots the directory reaches) would
  // take more than half the cache, so that those brought in would push out
  // the buckets and chains that every look-up needs, and the store is
  // local (a read is no round trip; from a server the walks' batches bring
  // entries into the cache instead). A map that the cache holds keeps its
  // entries cached. Changes no answer.
  bool readsEntriesInPlace() const;

  // Removes the key's binding and answers its value; null when the key was
  // absent, when the removal was refused, or when it was bound to null
  // (remove() tells these apart).
  qviRef<qvObj> unbind(const qviHandle<qvObj>& key);
  qviRef<qvObj> unbind(unsigned int hash, qvKeyFunction f);

 private:
  // A key form's match test against an entry's stored key: 1, 0 or -1 as Match.
  using KeyMatch = qvHashCallRef<int(const qviRef<qvObj>& storedKey)>;
  // A key form's hash of an entry's stored key; false when it cannot be
  // computed (a failed call-back).
  using KeyHash = qvHashCallRef<bool(const qviRef<qvObj>& storedKey, uint32_t& hash)>;
  // Removes the binding found with `keyMatch` at `hash`; true when an entry
  // was removed, with its value in `value`.
  bool unbindWith(uint32_t hash, KeyMatch keyMatch, qviRef<qvObj>& value);
  qviHandle<qvHashMapEntry> entryWith(uint32_t hash, KeyMatch keyMatch) const;
  // Whether a binding matches, with its value in `value`; the entries are
  // not necessarily opened (see matchValueOf in qvHashMap.cpp).
  bool valueWith(uint32_t hash, KeyMatch keyMatch, qviRef<qvObj>& value) const;
  // A look-up at a key form's hash with its match test; what it answers.
  using LookUp = qvHashCallRef<bool(uint32_t hash, KeyMatch keyMatch)>;
  // Makes the handle (raw) key's form and answers lookUp's answer; false
  // when the key is null (with a signal), has no comparator (raw key) or
  // its form cannot be made.
  bool withKey(const qviHandle<qvObj>& key, LookUp lookUp) const;
  bool withKey(const void* key, LookUp lookUp) const;
  // The handle form's removal of `key`'s binding, its value in `value`.
  bool unbindKey(const qviHandle<qvObj>& key, qviRef<qvObj>& value);
  bool putWith(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value, uint32_t hash, KeyMatch keyMatch,
               KeyHash keyHash);
  bool addNewEntryWith(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value,
                       qviHandle<qvHashBucket>& bucket, uint32_t hash, KeyHash keyHash);
  bool placeNewEntry(qviHandle<qvHashBucket>& bucket, uint32_t hash, const qviHandle<qvObj>& key,
                     const qviHandle<qvObj>& value);
  // A new entry placed where the look-up `at` found nothing.
  bool placeNewEntry(Place& at, const qviHandle<qvObj>& key, const qviHandle<qvObj>& value);
  // The key of `x`: the entry's keyRef when `x` designates an entry, `x`
  // itself otherwise; false when that entry cannot be opened.
  static bool keyOf(const qviHandle<qvObj>& x, qviHandle<qvObj>& key);
  void putFromHashMap(const qvCollection& other);
  void putFromTreeMap(const qvCollection& other);
  void putFromCollection(const qvCollection& other);
  void deleteEntriesLeft();
};
