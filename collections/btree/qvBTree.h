// qvBTree: the B-tree engine shared by the ordered collections.
//
// Every node of a tree is a persistent qvBTree: the root is the collection
// object itself (qvTreeSet, qvTreeMap, qvTreeList) and every other node a
// qvBTreeNode (or the map's and list's node classes). Elements live only in
// the leaves. An inner node keeps no separator keys: for each child it stores
// the leftmost leaf of that child's subtree, and every leaf of a set or map
// tree carries its first element as its low key, so routing compares a key
// with the low keys of those leaves and climbs from the chosen leaf to the
// child through the parent references.
//
// Leaf rule: a non-root node is a leaf exactly when lowKey() is not null; the
// root is a leaf when lowKey() is not null or its array is empty.
//
// Invariants kept by every operation (checked by qvBTreeChecker.h):
//   1. all leaves are at the same depth;
//   2. in set and map trees a leaf's array is sorted under the collection's
//      order with no two entries equal, and lowKey() is its slot 0;
//   3. an inner node's entry i is the leftmost leaf of its i-th child;
//   4. following parent() from any node reaches the root; a non-root inner
//      node's array is never empty;
//   5. every node's array has the root's capacity (maxNumberOfChildren());
//   6. every node and array lies in a container chosen by the administrator.
//
// Every operation opens what it reads for reading and what it changes for
// update, and gives up at the first refusal: the descent and the neighbour
// operations answer null, size() -1, isFull() false, refresh 0, a split or a
// node removal 0. Nothing done before the refusal is rolled back. Walks over
// the levels (descent, childOf, root, depth, atLast, the upward repairs,
// compaction) are loops, never one stack frame per level: a tree of capacity
// 2 or 3 loaded in order is about as deep as it is long.
//
// Stored layout (after the dispatch pointer; qvCollection adds no field), in order:
//   array   qviRef<qvUnsortedArray>  8   the node's entries (a qvSortedArray in
//                                        set and map trees)
//   lowKey  qviRef<qvObj>            8   a set or map leaf's first element; null in
//                                        an inner node (the list keeps a marker)
// Root and node classes add their fields after these.
// Not thread-safe.
#pragma once

#include "btree/qvSortedArray.h"
#include "btree/qvUnsortedArray.h"
#include "framework/qvCollection.h"
#include "framework/qvCompare.h"
#include "java/qvJniTypes.h"

class qvTreeAdmin;

class qvBTree : public qvCollection {
  QV_PERSISTENT(qvBTree, qvCollection, qvBTreeTypeN, "qvBTree")

 public:
  qvBTree() = default;

  // The object store's copy and move hooks: a node copied or moved empties
  // the descents' table of low keys (qvLowKeyTable.h). Answer 1.
  int qvCopyInit() override;
  int qvPreMoveInit() override;
  int qvPostMoveInit() override;

  // --- operations of qvCollection implemented here (dispatch order) ---------
  // false: a tree without a comparator cannot match a raw key (the tree set
  // replaces it).
  bool contains(const void* key) const override;
  // Descends with potentialParentOf(element) and tests the leaf's array by
  // identity; false when the descent fails.
  bool contains(const qviHandle<qvObj>& element) const override;
  // A new qvTreeIterator on this node's subtree; the caller deletes it.
  qvCollectionIterator* iterator() const override;
  // Whether the array is empty (true when it cannot be opened).
  bool isEmpty() const override;
  // Re-opens in `mode` every container holding a part of the tree other than
  // the root's own: the administrator's, every node's and array's. 1, or 0 at
  // the first refusal.
  int refresh(qvMode mode) const override;
  // Generic removal by identity: finds h in the leaf the descent answers,
  // removes it, repairs the low key or deletes the emptied non-root leaf.
  bool remove(const qviHandle<qvObj>& element) override;
  // The number of elements, counted over the leaves; -1 when a leaf or its
  // array cannot be opened.
  int size() const override;

  // --- operations added by the tree, in dispatch order ----------------------
  // 1. The child of p whose subtree holds this node (climbing parent()); the
  //    root answers itself.
  virtual qviHandle<qvBTree> childOf(const qviHandle<qvBTree>& p) const;
  // 2. Marks the node for update and sets lowKey to h. 1, or 0 when refused.
  virtual int first(const qviHandle<qvObj>& h);
  // 3. Splits this full node (the root split here; qvBTreeNode splits a
  //    non-root node, or first its full parent). The argument has no effect in
  //    set and map trees (callers pass 0). 1 when a node was split, 0 on failure.
  virtual int full(int mode);
  // 4. Repairs the entry standing for this node in its parent after this
  //    node's slot 0 was removed; `oldLeaf` was this node's leftmost leaf.
  virtual int newLow(qviHandle<qvBTree>& oldLeaf) = 0;
  // 5. The next node on the same level (for a leaf the next leaf); null for
  //    the last one or on failure.
  virtual qviRef<qvBTree> next() const;
  // 6. The parent; null for the root.
  virtual qviHandle<qvBTree> parent() const = 0;
  // 7. Sets the parent; 1, or 0 when refused (the root changes nothing: 0).
  virtual int parent(const qviHandle<qvBTree>& p) = 0;
  // 8. Deletes the empty node x (its array, and the containers this leaves
  //    empty, unnamed and not garbage-collectable), called on the leaf that
  //    represents x in x's parent. 1, or 0 at the first failure.
  virtual int removeNode(qviHandle<qvBTree>& x) = 0;
  // 9. The leaf rule (see above).
  virtual bool isLeaf() const;
  // 10. removeIndex(i) on this node's array and nothing else; 1 or 0.
  virtual int removeKeyValueAt(int i) const;
  // 11. The root of the tree (this node for the root); null on failure.
  virtual qviHandle<qvBTree> root() const;
  // 12. A second array beside the key array (the tree map's values); null here.
  virtual qviRef<qvUnsortedArray> values() const;
  // 13. Refills the nodes level by level from their right neighbours, then
  //     collapses root levels with a single child. Each refusal ends it where
  //     it stands; never leaves an element in two leaves.
  virtual void compact();
  // 14. The subtree's first element (a leaf's lowKey); null when empty.
  virtual qviRef<qvObj> first() const;
  // 15. The first position >= from at which an element equal to h stands
  //     (from < 1: the position of goTo(h)); -1 when none.
  virtual int indexOf(const qviHandle<qvObj>& h, int from) const;

  // --- non-virtual operations ------------------------------------------------
  // The leaf in which the key belongs (keys below every element go to the
  // leftmost leaf). Never decides whether the key is present. Null on
  // failure, and when the tree's comparator cannot be opened for reading (a
  // raw key without any comparator goes to the leftmost leaf). Opens the
  // nodes and arrays on the path; a leaf probed by an inner node's search is
  // opened unless this transaction's descents already read its low key
  // (qvLowKeyTable.h).
  qviHandle<qvBTree> potentialParentOf(const qviHandle<qvObj>& key) const;
  qviHandle<qvBTree> potentialParentOf(const void* key) const;
  qviHandle<qvBTree> potentialParentOf(qvKeyFunction f) const;
  qviHandle<qvBTree> potentialParentOf(jobject& key, jobject& persistor, JNIEnv* env) const;

  // The leftmost / rightmost leaf of this node's subtree; null on failure.
  qviRef<qvBTree> atFirst() const;
  qviRef<qvBTree> atLast() const;
  // The leaf before this one; null for the first leaf or on failure.
  qviRef<qvBTree> previous() const;
  // The subtree's last element; null when empty or on failure.
  qviRef<qvObj> last() const;
  // Number of levels of this subtree, 1 for a leaf; depth(d) adds d - 1.
  // -1 when a node cannot be opened.
  int depth() const { return depth(1); }
  int depth(int d) const;
  // The capacity of this node's array; 0 when it cannot be opened.
  int maxNumberOfChildren() const;
  // The array is open for reading and full; false when it cannot be opened.
  bool isFull() const;
  bool notEmpty() const { return !isEmpty(); }
  using qvCollection::get;
  // The element at position i (a tree iterator's goToIndex(i, 0)); null when none.
  qviRef<qvObj> get(int i) const;
  // The last position <= upTo (default size() - 1) at which h stands; -1 when none.
  int lastIndexOf(const qviHandle<qvObj>& h, int upTo) const;
  int lastIndexOf(const qviHandle<qvObj>& h) const;
  // The position of the leaf's first element in the whole collection; -1 on failure.
  int treeIndex(const qviHandle<qvBTree>& leaf) const;
  // remove(first()) / remove(last()) through the virtual remove; false when empty.
  bool removeFirst();
  bool removeLast();
  // The second phase of compact(): the inner levels, then the root collapse.
  void compactPart2();

  // The array of `leaf` (open) opened for reading, a null handle on
  // failure: through where the descent memo last saw it when the descent
  // that answered `leaf` went through the memo, so that a warm look-up
  // skips the identifier look-up.
  static qviHandle<qvSortedArray> readLeafKeys(const qviHandle<qvBTree>& leaf);

  // The stored references (read-only).
  const qviRef<qvUnsortedArray>& array() const { return array_; }
  const qviRef<qvObj>& lowKey() const { return lowKey_; }

  // Makes a new node of the tree's node class near `container` with `creator`
  // as its parent (its constructor makes the array); null when refused.
  using NodeMaker = qviHandle<qvBTree> (*)(const qviHandle<qvObj>& container, qviHandle<qvBTree>& creator);

 protected:
  // The child of p on the way up from this node, by parent(): the walk
  // behind every node class's childOf (the root when p is no ancestor).
  qviHandle<qvBTree> climbToChildOf(const qviHandle<qvBTree>& p) const;
  // The root reached by parent(): the walk behind every node class's root().
  qviHandle<qvBTree> climbToRoot() const;
  // The forwarding behind every node class: the same call on the root,
  // answering false / null when the root cannot be reached or opened.
  bool addAtRoot(const qviHandle<qvObj>& element) const;
  qviRef<qvAdmin> adminAtRoot() const;
  qviRef<qvCompare> comparatorAtRoot() const;
  qviRef<qvObj> getAtRoot(const void* key) const;
  // Creates the array of a node made on behalf of `creator`: the tree's
  // capacity, in the container the tree's administrator gives for arrays, a
  // qvSortedArray when `sorted` (set and map trees), else a qvUnsortedArray
  // (the list). Stores it in the array field and answers true; false, and no
  // array, when the creator, the administrator or a container cannot be had
  // or the creation is refused.
  bool makeNodeArray(qviHandle<qvBTree>& creator, bool sorted);
  // For the constructor of a new set or map node: its identifier may have
  // stood for an object that went without the descents' table of low keys
  // hearing of it (a deleted container), so the table forgets it. For the
  // destructor: a deleted node's low key is no longer anyone's, while every
  // other leaf's stays as it was (a tree that merges leaves as it shrinks
  // keeps the table it has built).
  void forgetOwnLowKey() const;
  // Marks this node for update and stores p in its parent field `field`.
  // 1, or 0 when the update is refused.
  int storeParent(qviRef<qvBTree>& field, const qviHandle<qvBTree>& p);
  // The upward repair shared by removeNode and newLow, as one loop:
  // removeX true: removes the empty node x, whose entry in its parent is
  //   `leaf`, deletes it with its containers, and when that entry was the
  //   parent's slot 0 goes on with the parent's repair;
  // removeX false: x's slot 0 was removed; replaces `leaf` (x's old leftmost
  //   leaf) by x's new slot 0 in the ancestors that referred to it, removing
  //   x instead when its array is empty.
  // Stops at the root. 1, or 0 at the first refusal.
  static int repairUpward(qviHandle<qvBTree> leaf, qviHandle<qvBTree> x, bool removeX);
  // The root split (full() of a root): pushes the entries down into two new
  // nodes made by `make`, keeping the root's identity. 1, or 0 on failure
  // with the root unchanged and the new nodes deleted again. `leftCount`
  // entries go to the left node (0: half the capacity); the tree list
  // chooses it by where its insertion goes. REQUIRES 0 <= leftCount and
  // leftCount below the used size (otherwise 0 and nothing changes).
  int splitRoot(NodeMaker make, int leftCount = 0);
  // The non-root split of this full node under its parent p (not full): the
  // upper half of the entries go to a new right sibling made by `make`. Every
  // object the split changes is opened for update before anything moves; a
  // later refusal undoes the steps already taken. `leftCount` entries stay
  // (0: half the capacity), as in splitRoot. 1 or 0.
  int splitNonRoot(const qviHandle<qvBTree>& p, NodeMaker make, int leftCount = 0);
  // full() of a non-root node: splits the highest node of the unbroken chain
  // of full ancestors above this one (the root with the root's full()), one
  // split per call. 1 or 0.
  int splitUpward(int mode, NodeMaker make);
  // The administrator of this tree (through the root), opened for reading;
  // null on failure.
  qviHandle<qvTreeAdmin> treeAdmin() const;

 public:
  // The same, for node constructors working on behalf of `this` tree.
  qviHandle<qvTreeAdmin> treeAdminOf() const { return treeAdmin(); }
  // Deletes node x (whose destructor deletes its arrays), then its container
  // and its array's container when left empty, unnamed and not GC. 1 or 0.
  static int deleteNodeAndContainers(const qviHandle<qvBTree>& x);
  // Removes the element at slot i of `leaf` and keeps the tree whole: a new
  // low key when slot 0 went, the leaf removed when it emptied (not the root).
  // false, with nothing changed, when the leaf's array cannot be updated.
  static bool removeFromLeaf(const qviHandle<qvBTree>& leaf, int i);
  // The same with the leaf's arrays as the caller holds them (the handles
  // its search read, so that they are not looked up again): `keys` its
  // array, `values` its values() (null when it has none).
  // REQUIRES: both designate those arrays of `leaf`.
  static bool removeFromLeaf(const qviHandle<qvBTree>& leaf, const qviHandle<qvUnsortedArray>& keys,
                             const qviHandle<qvUnsortedArray>& values, int i);

 protected:

  qviRef<qvUnsortedArray> array_;  // stored as "array"
  qviRef<qvObj> lowKey_;           // stored as "lowKey"
};
