// qvTreeList: a persistent list, kept in a B-tree used as a chain of leaves.
//
// A list is a sequence of references to persistent objects, addressed by
// position; it may hold the same object more than once, and null references.
// Its order is the order of the leaves from the leftmost to the rightmost and,
// inside a leaf, the order of the leaf's array. Nothing is compared: there is
// no comparator and no key search; membership and removal go by identity.
// Positions are stored nowhere: every positional operation walks the leaves
// from the leftmost one, adding up their used sizes, so add(index), get, set
// and removeRange cost one open per leaf up to the position. addFirst and
// addLast go straight to the end leaves.
//
// The list object is the root of the tree; every other node is a
// qvTreeListNode. All arrays are unsorted. lowKey is a leaf marker: the root
// refers to itself while it is a leaf, and is an inner node (lowKey null) from
// its first split on. A list whose leaves have all been removed takes its
// marker back with its next element, so it behaves as a new one.
//
// A full leaf is split according to where the insertion goes: in the middle
// for add(index), keeping all but one entry on the left for addLast and
// moving all but one or two to the right for addFirst, so that lists built
// from either end keep their leaves full (see qvTreeListNode::splitPoint).
//
// The list owns its administrator, its root array and every node with its
// array; it references but never deletes its elements. Deleting the list
// (qvDelete) removes every element, deletes every node and array, the root
// array and the administrator, and each container this leaves empty, unnamed
// and not garbage-collectable.
//
// Every operation opens what it reads for reading and what it changes for
// update, and answers 0, false or null at the first refusal. Single-element
// changes (add, addFirst, addLast, set, remove) either happen whole or leave
// the list as it was; the bulk operations (removeRange, addAll, clear,
// removeAllDeleted) keep the changes made before a refusal.
//
// Stored layout (after qvBTree's array and lowKey), in order:
//   adminRef  qviRef<qvTreeAdmin>  8   the placement administrator
// Not thread-safe.
#pragma once

#include "btree/qvBTree.h"
#include "framework/qvTreeAdmin.h"

class qvTreeList : public qvBTree {
  QV_PERSISTENT(qvTreeList, qvBTree, qvTreeListTypeN, "qvTreeList")

 public:
  // A list whose nodes hold `capacity` entries. The administrator is created
  // near `adminContainer`, the root's array near `arrayContainer`; a null hint
  // stands for a new unnamed container (garbage-collectable when the list's
  // own container is) that the constructor creates near the list. A capacity
  // below 2 cannot split, and one above qvMaxRecordEntries cannot be stored:
  // either is refused with qvSignal(2, qvieBadArgument, ...) and the list
  // gets no array (every add answers 0).
  qvTreeList(int capacity, qviHandle<qvContObj> adminContainer, qviHandle<qvContObj> arrayContainer);
  // Removes every element (clear()), then deletes the root array and the
  // administrator, each with its container when that is left empty, unnamed
  // and not garbage-collectable.
  ~qvTreeList() override;

  // --- qvCollection operations (dispatch order) -----------------------------------
  // addLast(element) == 1.
  bool add(const qviHandle<qvObj>& element) override;
  // Appends every element of other's keyIterator() in order. false when
  // `other` is this list, cannot be opened, or an add fails (the elements
  // added before stay); true otherwise, also for an empty `other`.
  bool addAll(qviHandle<qvCollection>& other) override;
  // The adminRef field.
  qviRef<qvAdmin> admin() const override;
  // Null: a list has no comparator.
  qviRef<qvCompare> comparator() const override;
  // `key` points to a qviHandle<qvObj>: contains(*key). false for a null key.
  bool contains(const void* key) const override;
  // Whether some position holds a reference to the same object (identity).
  // Walks the leaves; false when one cannot be opened.
  bool contains(const qviHandle<qvObj>& element) const override;
  // Null: a list matches no raw key.
  qviRef<qvObj> get(const void* key) const override;
  // A new qvTreeListIterator standing before the first element; the caller
  // deletes it.
  qvCollectionIterator* iterator() const override;
  // Removes the first occurrence of element (identity). true when one was
  // removed; false when there is none or the removal was refused.
  bool remove(const qviHandle<qvObj>& element) override;
  // Removes every reference whose object has been deleted; null elements
  // stay. Stops at the first refused removal.
  void removeAllDeleted() override;

  // --- qvBTree operations of the root (dispatch order) -----------------------------
  // 2. Does nothing and answers 1 (lowKey is the leaf marker).
  int first(const qviHandle<qvObj>& h) override;
  // 3. The root split: pushes the entries down into two new nodes, split as
  //    the mode says (qvTreeListNode::splitPoint). 1, or 0 with the list as
  //    it was.
  int full(int mode) override;
  // 4. 1: the root has no parent whose entry could need replacing.
  int newLow(qviHandle<qvBTree>& oldLeaf) override;
  // 6. Null. 7. Changes nothing and answers 0.
  qviHandle<qvBTree> parent() const override;
  int parent(const qviHandle<qvBTree>& p) override;
  // 8. Deletes x when its array is empty (and the containers this leaves
  //    empty, unnamed and not GC); 1 on success, 0 for a non-empty x or a failure.
  int removeNode(qviHandle<qvBTree>& x) override;
  // 14. The first element (list order); null for an empty list.
  qviRef<qvObj> first() const override;

  // --- positional operations ---------------------------------------------------------
  // Inserts element so that it stands at `index` (0 <= index <= size()); the
  // elements from `index` on move one place back. 1 on success; 0 for an
  // index outside 0..size() or on failure, with the list unchanged.
  int add(int index, const qviHandle<qvObj>& element);
  // Inserts at position 0 / appends. 1 on success, 0 with the list unchanged.
  int addFirst(const qviHandle<qvObj>& element);
  int addLast(const qviHandle<qvObj>& element);
  // 0: the list takes no function key.
  int add(const qviHandle<qvObj>& element, qvKeyFunction f);
  // Inserts other's elements, in their order, from `index` on. false when
  // `other` is this list or at the first add that fails (the elements added
  // before stay); true otherwise.
  bool addAll(int index, qviHandle<qvCollection>& other);
  // The element at `index` (qvBTree::get(int)); null when there is none.
  using qvBTree::get;
  // Replaces the element at `index` (0 <= index < size()). 1 on success; 0
  // for an index outside the list or on failure. The old element is not returned.
  int set(int index, const qviHandle<qvObj>& element);
  // Removes positions from..to, both included, last to first. 0, removing
  // nothing, unless 0 <= from <= to < size(); 0 also when a removal is
  // refused (the positions above it are gone already). 1 on success.
  int removeRange(int from, int to);

  qviRef<qvTreeAdmin> adminReference() const { return adminRef; }

 private:
  struct Position;
  // The leaf holding position `index` and the index inside it: the first
  // leaf, from the leftmost, where index <= base + its last index (or, with
  // `atEnd`, base + its used size, so that the end of one leaf is filled
  // there and not at the start of the next). false when the walk ends first
  // or a leaf cannot be opened.
  bool findPosition(int index, bool atEnd, Position& out) const;
  // Where an insertion goes, and the split mode of a full leaf there.
  enum class Where { front = 2, back = 1, index = 0 };
  // The leaf and offset an insertion goes to: the start of the leftmost leaf,
  // the end of the rightmost (straight down the tree, no walk), or `index`
  // (findPosition). false on failure.
  bool locate(Where where, int index, Position& out) const;
  // The insertion of every add: locates, then inserts, or splits a full leaf
  // in the mode `where` gives and goes again. 1, or 0 with the list's
  // elements unchanged.
  int insert(const qviHandle<qvObj>& element, Where where, int index);
  // Gives an emptied inner root its leaf marker back before an element goes
  // into its array. false when the list cannot be updated.
  bool markEmptiedRoot();

  qviRef<qvTreeAdmin> adminRef;
};
