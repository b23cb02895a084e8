// qvTreeMapNode: a non-root node of a tree map.
//
// A leaf node carries, beside its sorted key array, a value array in key
// order: value i belongs to key i, and both arrays always have the same used
// size. An inner node has no value array. Whether a node is a leaf is fixed
// when it is created (the leaf flag of the constructor); isLeaf() is then
// the set's rule, lowKey not null.
//
// A node reaches its map's administrator and comparator through its parents
// (the root map holds the only references) and answers add, admin,
// comparator and get(const void*) by forwarding to its parent, so that any
// node can stand in for its map. remove(key) is the map's removal started
// at this node; the tree's own removals (compaction) reach leaves through it.
//
// Deleting a node (qvDelete) deletes its key array and, when present, its
// value array; it never touches keys or values.
//
// Stored layout (after qvBTree's array and lowKey), in order:
//   valueArray  qviRef<qvUnsortedArray>  8   a leaf's values, parallel to array;
//                                            null in an inner node
//   parentNode  qviRef<qvBTree>          8   the root qvTreeMap or another
//                                            qvTreeMapNode
// Not thread-safe.
#pragma once

#include "btree/qvBTree.h"

class qvTreeMap;

class qvTreeMapNode : public qvBTree {
  QV_PERSISTENT(qvTreeMapNode, qvBTree, qvTreeMapNodeTypeN, "qvTreeMapNode")

 public:
  // Sets the parent to `creator` and, in the container that the map's
  // administrator provides for arrays, creates the key array (a
  // qvSortedArray of the creator's capacity) and, when `leaf` is non-zero,
  // the value array (a qvUnsortedArray of the same capacity) near it. When
  // the administrator provides no container, or a creation is refused, the
  // node lacks that array and the split that made it fails when it opens it.
  // `creator` is the root in a root split (it stays the parent) or the
  // splitting node in a node split (which then sets the real parent).
  qvTreeMapNode(qviHandle<qvBTree>& creator, unsigned char leaf);
  // Deletes the key array and the value array.
  ~qvTreeMapNode() override;

  // --- qvCollection operations (dispatch order) --------------------------------
  // add, admin, comparator and get(const void*) forward to the parent.
  bool add(const qviHandle<qvObj>& element) override;
  qviRef<qvAdmin> admin() const override;
  qviRef<qvCompare> comparator() const override;
  qviRef<qvObj> get(const void* key) const override;
  using qvBTree::get;
  // The map's removal of `key` (key and value), started at this node.
  bool remove(const qviHandle<qvObj>& key) override;

  // --- qvBTree operations (dispatch order) ----------------------------------------
  // 1. This node when its parent is p, otherwise the parent's childOf(p).
  qviHandle<qvBTree> childOf(const qviHandle<qvBTree>& p) const override;
  // 3. Splits this full node into itself and a new right sibling, keys and
  //    values together, or, when the parent is full, splits the parent
  //    instead (the caller repeats its insertion). 1 when a node was split;
  //    0 on failure, with every entry, value and parent link as it was.
  int full(int mode) override;
  // 4. The set node's repair; when this node has become empty it is
  //    removed and the answer is 1 whatever the removal answered.
  int newLow(qviHandle<qvBTree>& oldLeaf) override;
  // 6. The parent. 7. Marks this node for update and stores p; 1, or 0
  //    when refused.
  qviHandle<qvBTree> parent() const override;
  int parent(const qviHandle<qvBTree>& p) override;
  // 8. The set node's removal of the empty node x (x's value array goes
  //    with it).
  int removeNode(qviHandle<qvBTree>& x) override;
  // 9. lowKey is not null.
  bool isLeaf() const override;
  // 10. Removes key i and value i (a leaf) or entry i (an inner node): 1,
  //     or 0 with both arrays unchanged.
  int removeKeyValueAt(int i) const override;
  // 11. The root map, by climbing the parents.
  qviHandle<qvBTree> root() const override;
  // 12. The value array; null for an inner node.
  qviRef<qvUnsortedArray> values() const override;

  // The node factory of map trees: a node near `container` with `creator`
  // as parent, a leaf exactly when the creator is one (what a split moves).
  static qviHandle<qvBTree> make(const qviHandle<qvObj>& container, qviHandle<qvBTree>& creator);

 private:
  friend class qvTreeMap;

  qviRef<qvUnsortedArray> valueArray;
  qviRef<qvBTree> parentNode;
};
