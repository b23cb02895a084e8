// qvTreeListNode: a non-root node of a tree list.
//
// A list node is a B-tree node whose array is unsorted: entries keep the
// order in which they were placed. A leaf's lowKey is not a key but the leaf
// marker, a reference to the leaf itself; an inner node's lowKey is null. The
// node reaches the list's administrator through its parents and answers add
// and admin by forwarding to the root; a list has no comparator and no raw
// keys, so comparator() and get(const void*) answer null.
//
// Splits depend on where the insertion that needs room happens (the mode
// given to full()), so that lists built from either end leave full leaves
// behind. splitPoint() gives the number of entries that stay on the left.
//
// Stored layout (after qvBTree's array and lowKey), in order:
//   parentNode  qviRef<qvBTree>  8   the node's parent: the qvTreeList root or
//                                    another qvTreeListNode
// Not thread-safe.
#pragma once

#include "btree/qvBTree.h"

class qvTreeListNode : public qvBTree {
  QV_PERSISTENT(qvTreeListNode, qvBTree, qvTreeListNodeTypeN, "qvTreeListNode")

 public:
  // Sets the parent to `creator` and, in the container that the list's
  // administrator provides for arrays, creates a qvUnsortedArray of the
  // creator's capacity. When the administrator provides none (or the array
  // cannot be created) the node has no array, and the split that made it
  // fails when it opens that array. lowKey stays null (an inner node).
  explicit qvTreeListNode(qviHandle<qvBTree>& creator);
  // Deletes the node's array with it.
  ~qvTreeListNode() override;

  // --- qvCollection operations ------------------------------------------------------
  // Forwarded to the root (the list's addLast).
  bool add(const qviHandle<qvObj>& element) override;
  // The root's administrator.
  qviRef<qvAdmin> admin() const override;
  // Null: a list has no comparator.
  qviRef<qvCompare> comparator() const override;
  // Null: a list matches no raw key.
  qviRef<qvObj> get(const void* key) const override;
  using qvBTree::get;

  // --- qvBTree operations of a non-root node (dispatch order) ------------------------
  // 1. This node when its parent is p, otherwise the child of p on the way up.
  qviHandle<qvBTree> childOf(const qviHandle<qvBTree>& p) const override;
  // 2. Does nothing and answers 1: a list leaf's lowKey is its marker, which
  //    the generic removals must leave alone.
  int first(const qviHandle<qvObj>& h) override;
  // 3. Splits this full node into itself and a new right sibling; the mode
  //    chooses the split point (splitPoint). When the parent is full, the
  //    highest full ancestor of the unbroken chain above is split instead,
  //    in mode 0, and the caller repeats its insertion. 1 when a node was
  //    split, 0 on failure with the tree as it was.
  int full(int mode) override;
  // 4. Replaces `oldLeaf` by this node's new slot 0 in the ancestors that
  //    referred to it, or removes this node when its array is empty.
  int newLow(qviHandle<qvBTree>& oldLeaf) override;
  // 6. / 7. The parent; setting it opens this node for update (0 when refused).
  qviHandle<qvBTree> parent() const override;
  int parent(const qviHandle<qvBTree>& p) override;
  // 8. Called on the leaf that represents x in x's parent: removes that
  //    entry (the parent's array is opened for update first), repairs the
  //    ancestors when it was slot 0, deletes x and the containers left empty.
  int removeNode(qviHandle<qvBTree>& x) override;
  // 9. A non-root node is a leaf exactly when lowKey (the marker) is not null.
  bool isLeaf() const override;
  // 11. The root, by climbing the parents.
  qviHandle<qvBTree> root() const override;
  // 14. Slot 0 of the leftmost leaf below this node (elements may be null);
  //     null when that leaf is empty or cannot be opened.
  qviRef<qvObj> first() const override;

  // The number of entries that stay on the left when a full node of
  // `capacity` entries splits for an insertion in `mode`: 0 (in the middle)
  // capacity / 2; 1 (append) capacity - 1; any other value (prepend) 2 in the
  // root and 1 in a node. The answer is kept between 1 and capacity - 1, so
  // that no split leaves a node empty (a prepend split of a capacity-2 root
  // would otherwise move nothing to the right).
  static int splitPoint(int mode, int capacity, bool inRoot);

  // Node factories for splits: a new leaf (its marker set) or inner node of
  // the list near `container`, with `creator` as its parent; null when refused.
  static qviHandle<qvBTree> makeLeaf(const qviHandle<qvObj>& container, qviHandle<qvBTree>& creator);
  static qviHandle<qvBTree> makeInner(const qviHandle<qvObj>& container, qviHandle<qvBTree>& creator);

  // The first element of the leftmost leaf below `n` (list order); null when
  // there is none. Shared by the root and the nodes.
  static qviRef<qvObj> firstElementBelow(const qvBTree& n);

 private:
  qvTreeListNode(qviHandle<qvBTree>& creator, bool leaf);

  qviRef<qvBTree> parentNode;
};
