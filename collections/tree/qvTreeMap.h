// qvTreeMap: the ordered map, a tree set whose leaves carry a value beside
// every key.
//
// Keys are ordered, searched, split, removed and compacted exactly as the
// set's elements are; every change made to a leaf's key array at index i is
// made to the leaf's value array at index i as well, so a value is never
// searched for: it stands at the index the key search found. The root is the
// map object itself (its valueArray holds the values while it is a leaf and
// stays, empty, while it is an inner node); every other node is a
// qvTreeMapNode. Keys and values are references to persistent objects of any
// class; the map never opens, owns or deletes them. A value may be null; a key
// may not.
//
// As a collection the map is the set of its keys: add(key) binds a key to a
// null value (or, given a qvHashMapEntry, binds its key to its value),
// contains() and the bulk operations work on keys, iterator() and
// keyIterator() walk the keys and valueIterator() the values, in key order.
//
// Every operation opens what it reads for reading and what it changes for
// update, and answers 0, false or null at the first refusal. A key and its
// value are inserted, replaced and removed together: a refusal part-way
// leaves both arrays of the leaf as they were. Key forms: handle (the map's
// order), raw key (the comparator's raw-key order; never found without a
// comparator), function pointer and Java key (qvCompare's class functions;
// the key handle passed to put must agree with them).
//
// Stored layout (after qvTreeSet's adminRef and comparatorRef), in order:
//   valueArray  qviRef<qvUnsortedArray>  8   the root's values while it is a leaf
// Not thread-safe.
#pragma once

#include "java/qvJniTypes.h"
#include "tree/qvTreeSet.h"

class qvTreeMapNode;

class qvTreeMap : public qvTreeSet {
  QV_PERSISTENT(qvTreeMap, qvTreeSet, qvTreeMapTypeN, "qvTreeMap")

 public:
  // A map ordered by identity / by `comparator`, as the tree set's
  // constructors (placement of the administrator and the root's key array),
  // with the root's value array of `capacity` slots near the key array.
  // Capacities below 2 or above qvMaxRecordEntries are refused as the set's.
  // A null key, a null raw key or a null key function is refused by every operation with
  // qvSignal(2, qvieBadArgument, ...) and a 0, false or null answer.
  qvTreeMap(int capacity, qviHandle<qvContObj> adminContainer, qviHandle<qvContObj> arrayContainer);
  qvTreeMap(qviHandle<qvCompare>& comparator, int capacity, qviHandle<qvContObj> adminContainer,
            qviHandle<qvContObj> arrayContainer);
  // Removes every entry (clear()), deletes the value array and its container
  // when left empty, unnamed and not GC; then the set's teardown.
  ~qvTreeMap() override;

  // --- qvCollection operations replaced (dispatch order) ------------------------
  // put(element, null), or put(key, value) of a qvHashMapEntry (a present
  // key gets the new value, null included). True when the put succeeded.
  bool add(const qviHandle<qvObj>& element) override;
  // Puts every binding of `other`: a hash map's entries, a tree map's keys
  // with their values, any other collection's elements with null values.
  // True when `other` is not empty and every put succeeded (keys already
  // present count: their values were put again); false for an empty
  // `other` or when some binding could not be put. Adding a map to itself
  // changes nothing.
  bool addAll(qviHandle<qvCollection>& other) override;
  // The value bound to the raw key; null when absent, bound to null, or
  // without a comparator.
  qviRef<qvObj> get(const void* key) const override;
  // A new qvTreeMapKeyIterator; the caller deletes it.
  qvCollectionIterator* iterator() const override;
  // Removes the key's entry (key and value). True when one was removed.
  bool remove(const qviHandle<qvObj>& key) override;
  // Removes the entries whose key object was deleted, then sets to null
  // every value whose object was deleted (those entries stay).
  void removeAllDeleted() override;
  // A new qvTreeMapValueIterator; the caller deletes it.
  qvCollectionIterator* valueIterator() const override;

  // --- qvBTree operations replaced (dispatch order) -----------------------------
  // 3. The root split, carrying the values of a leaf root down into the two
  //    new leaves (the root's value array stays, empty). 1, or 0 with the
  //    root and its entries and values unchanged.
  int full(int mode) override;
  // 10. Removes key i and value i of the root: 1, or 0 with both unchanged.
  int removeKeyValueAt(int i) const override;
  // 12. The root's value array.
  qviRef<qvUnsortedArray> values() const override;
  // 13. compact() is the tree's: it moves each value with its key (values()).

  // --- the set's own operations replaced (dispatch order) -----------------------
  bool remove(const void* key) override;
  qviRef<qvObj> get(jobject& key, jobject& persistor, JNIEnv* env) const override;
  bool remove(jobject& key, jobject& persistor, JNIEnv* env) override;
  qviRef<qvObj> get(qvKeyFunction f) const override;

  // --- map operations -------------------------------------------------------------
  // Binds `key` to `value` (a null handle binds null). A present key keeps
  // its stored reference and gets the new value (the old one is not
  // answered). 1 when inserted or replaced; 0 on failure or for a null key.
  // The function and Java forms find the key's place with f or the Java key;
  // `key` is the object stored and must agree with them.
  int put(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value);
  int put(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value, qvKeyFunction f);
  int put(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value, jobject& jkey, jobject& persistor,
          JNIEnv* env);
  // The value bound to the key; null when absent or bound to null (tell the
  // two apart with containsKey).
  qviRef<qvObj> get(const qviHandle<qvObj>& key) const;
  using qvTreeSet::get;
  bool remove(qvKeyFunction f);
  // Whether the key is bound (the set's key search).
  bool containsKey(const void* key) const { return contains(key); }
  bool containsKey(const qviHandle<qvObj>& key) const { return contains(key); }
  // Whether some key is bound to the very object `value` designates
  // (identity; no comparator). Walks every entry; false for a null handle.
  bool containsValue(const qviHandle<qvObj>& value) const;

 private:
  friend class qvTreeMapNode;

  void createValueArray(int capacity);

  // One implementation per operation over the key forms of qvKeyForms.h.
  template <class Key>
  int putWith(const Key& key, const qviHandle<qvObj>& keyObject, const qviHandle<qvObj>& value);
  template <class Key>
  qviRef<qvObj> getWith(const Key& key) const;
  // The removal of the entry matching `key` in the leaf it belongs in below
  // `from` (the root, or a node for the tree's own removals).
  template <class Key>
  static bool removeWith(const qvBTree& from, const Key& key);
  static bool removeKey(const qvBTree& from, const qviHandle<qvObj>& key);
  // removeKeyValueAt of a node whose arrays these are (values null for an
  // inner node): key i and value i go together or not at all.
  static int removeKeyAndValue(const qviRef<qvUnsortedArray>& keys, const qviRef<qvUnsortedArray>& values, int i);

  qviRef<qvUnsortedArray> valueArray;
};
