// qvBTreeNode: a non-root node of a tree set.
//
// A node reaches its tree's administrator and comparator through its parents
// (the root holds the only references), and answers add, admin, comparator
// and get(const void*) by forwarding to the root, so that any node can stand
// in for its tree.
//
// Stored layout (after qvBTree's array and lowKey), in order:
//   parentNode  qviRef<qvBTree>  8   the node whose array represents this node's
//                                    subtree (through its leftmost leaf)
// Not thread-safe.
#pragma once

#include "btree/qvBTree.h"

class qvBTreeNode : public qvBTree {
  QV_PERSISTENT(qvBTreeNode, qvBTree, qvBTreeNodeTypeN, "qvBTreeNode")

 public:
  // Sets the parent to `creator` and, in the container that the tree's
  // administrator provides for arrays, creates a qvSortedArray of the
  // creator's capacity. When the administrator provides none (or the array
  // cannot be created) the node has no array, and the split that made it
  // fails when it opens that array. lowKey stays null until the split sets it.
  explicit qvBTreeNode(qviHandle<qvBTree>& creator);
  // Deletes the node's array with it.
  ~qvBTreeNode() override;

  // --- qvCollection operations forwarded to the root ---------------------------
  bool add(const qviHandle<qvObj>& element) override;
  qviRef<qvAdmin> admin() const override;
  qviRef<qvCompare> comparator() const override;
  qviRef<qvObj> get(const void* key) const override;
  using qvBTree::get;

  // --- qvBTree operations of a non-root node (dispatch order) ----------------
  // 1. This node when its parent is p, otherwise the parent's childOf(p).
  qviHandle<qvBTree> childOf(const qviHandle<qvBTree>& p) const override;
  // 3. Splits this full node into itself and a new right sibling, or, when
  //    the parent is full, splits the parent instead (the caller repeats its
  //    insertion). 1 when a node was split, 0 on failure, with the tree as it
  //    was (the parent's array is opened for update before any entry moves).
  int full(int mode) override;
  // 4. See qvBTree. The cascade to the root is a loop.
  int newLow(qviHandle<qvBTree>& oldLeaf) override;
  // 6. / 7.
  qviHandle<qvBTree> parent() const override;
  int parent(const qviHandle<qvBTree>& p) override;
  // 8. Removes x's entry (this leaf) from x's parent, repairs the ancestors
  //    when that entry was slot 0, deletes x and the containers left empty.
  int removeNode(qviHandle<qvBTree>& x) override;
  // 9. A non-root node is a leaf exactly when lowKey is not null.
  bool isLeaf() const override;
  // 11. The root, by climbing the parents.
  qviHandle<qvBTree> root() const override;

  // The node factory of set trees, for splits.
  static qviHandle<qvBTree> make(const qviHandle<qvObj>& container, qviHandle<qvBTree>& creator);

 private:
  qviRef<qvBTree> parentNode;
};
