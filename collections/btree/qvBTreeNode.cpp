/*
 * Supplies the non-root side of the tree by handing nearly everything to qvBTree's common
 * routines, which climb through parentNode to the root or repair and split along that path. What
 * the node itself holds is that parent link and its array.
 */
#include "btree/qvBTreeNode.h"

#include "btree/qvLowKeyTable.h"

qvBTreeNode::qvBTreeNode(qviHandle<qvBTree>& creator) {
  forgetOwnLowKey();
  parentNode = creator;
  makeNodeArray(creator, true);
}

qvBTreeNode::~qvBTreeNode() {
  forgetOwnLowKey();
  // Deleting a node deletes its array.
  if (array_ != 0) qvDelete(qviHandle<qvObj>(array_));
}

bool qvBTreeNode::add(const qviHandle<qvObj>& element) { return addAtRoot(element); }

qviRef<qvAdmin> qvBTreeNode::admin() const { return adminAtRoot(); }

qviRef<qvCompare> qvBTreeNode::comparator() const { return comparatorAtRoot(); }

qviRef<qvObj> qvBTreeNode::get(const void* key) const { return getAtRoot(key); }

qviHandle<qvBTree> qvBTreeNode::childOf(const qviHandle<qvBTree>& p) const { return climbToChildOf(p); }

int qvBTreeNode::full(int mode) { return splitUpward(mode, &qvBTreeNode::make); }

// The entry to look for in the ancestors is oldLeaf; the walk starts at this node, whose slot 0
// replaces it.
int qvBTreeNode::newLow(qviHandle<qvBTree>& oldLeaf) { return repairUpward(oldLeaf, qvThis(0), false); }

qviHandle<qvBTree> qvBTreeNode::parent() const { return qviHandle<qvBTree>(parentNode); }

int qvBTreeNode::parent(const qviHandle<qvBTree>& p) { return storeParent(parentNode, p); }

// Here this leaf is the entry looked for, and x the node to drop; a leaf that empties passes
// itself as x.
int qvBTreeNode::removeNode(qviHandle<qvBTree>& x) { return repairUpward(qvThis(0), x, true); }

bool qvBTreeNode::isLeaf() const { return lowKey_ != 0; }

qviHandle<qvBTree> qvBTreeNode::root() const { return climbToRoot(); }

// A split passes the node being split as creator, so a new sibling has it as parent until the
// split sets the real one.
qviHandle<qvBTree> qvBTreeNode::make(const qviHandle<qvObj>& container, qviHandle<qvBTree>& creator) {
  qvBTreeNode* n = new (container) qvBTreeNode(creator);
  if (!n) return qviHandle<qvBTree>();
  return qviHandle<qvBTree>(static_cast<const qvObj*>(n));
}
