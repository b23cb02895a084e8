// qvTreeSet: the ordered set, kept in a B-tree whose root is the set itself.
//
// Elements are references to persistent objects, kept in ascending order
// under the set's comparator (identity order without one), no two equal under
// that order. The set owns its administrator, its root array and every node
// with its array; it references but never deletes the comparator and the
// elements. Deleting the set (qvDelete) removes every element, deletes every
// node and array, the administrator, and each container that this leaves
// empty, unnamed and not garbage-collectable.
//
// Every operation opens what it reads for reading and what it changes for
// update, and answers false or null at the first refusal; changes made before
// it stay (a split that succeeded stays even when the insertion then fails).
// Key forms: handle (the set's order), raw key (the comparator's raw-key order;
// never found without a comparator), function pointer and Java key (qvCompare's
// class functions; a failed Java call-back answers false or null). A null
// element, a null raw key, a null key function or a Java key without an environment is
// refused in every form with qvSignal(2, qvieBadArgument, ...) and a false
// or null answer; nothing changes.
//
// Stored layout (after qvBTree's array and lowKey), in order:
//   adminRef       qviRef<qvTreeAdmin>  8   the placement administrator
//   comparatorRef  qviRef<qvCompare>    8   the order; null for identity order
// Not thread-safe.
#pragma once

#include "btree/qvBTree.h"
#include "framework/qvTreeAdmin.h"
#include "java/qvJniTypes.h"

class qvTreeSet : public qvBTree {
  QV_PERSISTENT(qvTreeSet, qvBTree, qvTreeSetTypeN, "qvTreeSet")

 public:
  // A set ordered by identity / by `comparator`, whose nodes hold `capacity`
  // entries. The administrator is created near `adminContainer`, the root's
  // array near `arrayContainer`; a null hint stands for a new unnamed
  // container (garbage-collectable when the set's own container is) that the
  // constructor creates near the set. A capacity below 2 cannot split, and
  // one above qvMaxRecordEntries cannot be stored: either is refused with
  // qvSignal(2, qvieBadArgument, ...) and the set gets no array (every add
  // answers false). So is a comparator that is no qvCompare.
  qvTreeSet(int capacity, qviHandle<qvContObj> adminContainer, qviHandle<qvContObj> arrayContainer);
  qvTreeSet(qviHandle<qvCompare>& comparator, int capacity, qviHandle<qvContObj> adminContainer,
            qviHandle<qvContObj> arrayContainer);
  // Removes every element (clear()), then deletes the root array, the
  // administrator and the containers left empty, unnamed and not GC.
  ~qvTreeSet() override;

  // --- qvCollection operations (dispatch order) -------------------------------
  // True when h was inserted; false when an equal element is present or on failure.
  bool add(const qviHandle<qvObj>& h) override;
  qviRef<qvAdmin> admin() const override;
  qviRef<qvCompare> comparator() const override;
  bool contains(const void* key) const override;
  bool contains(const qviHandle<qvObj>& h) const override;
  // The stored element equal to the raw key; null when none or without comparator.
  qviRef<qvObj> get(const void* key) const override;
  bool remove(const qviHandle<qvObj>& h) override;

  // --- qvBTree operations of the root (dispatch order) ------------------------
  // 4. 1: the root has no parent whose entry could need replacing.
  int newLow(qviHandle<qvBTree>& oldLeaf) override;
  // 6. Null. 7. Changes nothing and answers 0.
  qviHandle<qvBTree> parent() const override;
  int parent(const qviHandle<qvBTree>& p) override;
  // 8. Deletes x when its array is empty (and the containers this leaves
  //    empty, unnamed and not GC); 1 on success, 0 for a non-empty x or a failure.
  int removeNode(qviHandle<qvBTree>& x) override;

  // --- the set's own operations, in dispatch order ----------------------------
  virtual bool remove(const void* key);
  virtual qviRef<qvObj> get(jobject& key, jobject& persistor, JNIEnv* env) const;
  virtual bool remove(jobject& key, jobject& persistor, JNIEnv* env);
  virtual qviRef<qvObj> get(qvKeyFunction f) const;

  // --- further key forms ---------------------------------------------------------
  // h is the element stored; the key form locates and compares it.
  bool add(const qviHandle<qvObj>& h, qvKeyFunction f);
  bool add(const qviHandle<qvObj>& h, jobject& key, jobject& persistor, JNIEnv* env);
  bool contains(qvKeyFunction f) const;
  bool contains(jobject& key, jobject& persistor, JNIEnv* env) const;
  bool remove(qvKeyFunction f);
  using qvBTree::get;

  qviRef<qvTreeAdmin> adminReference() const { return adminRef; }

 private:
  void construct(qviHandle<qvCompare>& comparator, int capacity, qviHandle<qvContObj> adminContainer,
                 qviHandle<qvContObj> arrayContainer);

  qviRef<qvTreeAdmin> adminRef;
  qviRef<qvCompare> comparatorRef;
};
