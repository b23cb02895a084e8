/*
 * Gives a map's non-root nodes their own storage and hands the tree work to shared routines.
 * Questions about the whole map climb the parent links to the root, while splits and repairs run
 * through qvBTree helpers that receive this node, or the factory make, as arguments. Those climbs
 * depend on parentNode, so the constructor stores it before creating any array.
 */
#include "tree/qvTreeMapNode.h"

#include "btree/qvLowKeyTable.h"
#include "btree/qvUpdateScope.h"
#include "tree/qvTreeMap.h"

namespace {
template <class T>
bool openRead(const qviHandle<T>& h) {
  return qvEnsureRead(h);
}
}  // namespace

qvTreeMapNode::qvTreeMapNode(qviHandle<qvBTree>& creator, unsigned char leaf) {
  forgetOwnLowKey();
  parentNode = creator;
  if (!makeNodeArray(creator, true) || !leaf) return;
  // The values lie beside the keys they belong to.
  qvUnsortedArray* values = new (array_.id()) qvUnsortedArray(creator->maxNumberOfChildren());
  if (values) valueArray = qviRef<qvUnsortedArray>(static_cast<const qvObj*>(values));
}

// Either reference may be null, in an inner node or after a refused creation, so each is tested
// before deletion.
qvTreeMapNode::~qvTreeMapNode() {
  forgetOwnLowKey();
  if (valueArray != 0) qvDelete(qviHandle<qvObj>(valueArray));
  if (array_ != 0) qvDelete(qviHandle<qvObj>(array_));
}

// --- forwarded to the root (a loop up the parents, however deep the tree) ----------

bool qvTreeMapNode::add(const qviHandle<qvObj>& element) { return addAtRoot(element); }

qviRef<qvAdmin> qvTreeMapNode::admin() const { return adminAtRoot(); }

qviRef<qvCompare> qvTreeMapNode::comparator() const { return comparatorAtRoot(); }

qviRef<qvObj> qvTreeMapNode::get(const void* key) const { return getAtRoot(key); }

bool qvTreeMapNode::remove(const qviHandle<qvObj>& key) { return qvTreeMap::removeKey(*this, key); }

// --- tree operations ---------------------------------------------------------------------

qviHandle<qvBTree> qvTreeMapNode::childOf(const qviHandle<qvBTree>& p) const { return climbToChildOf(p); }

// Passing make lets the shared split create map nodes, so a new leaf sibling gets a value array.
int qvTreeMapNode::full(int mode) { return splitUpward(mode, &qvTreeMapNode::make); }

int qvTreeMapNode::newLow(qviHandle<qvBTree>& oldLeaf) { return repairUpward(oldLeaf, qvThis(0), false); }

qviHandle<qvBTree> qvTreeMapNode::parent() const { return qviHandle<qvBTree>(parentNode); }

int qvTreeMapNode::parent(const qviHandle<qvBTree>& p) { return storeParent(parentNode, p); }

// Shares repairUpward with newLow, but here this node comes first and the node to drop second.
int qvTreeMapNode::removeNode(qviHandle<qvBTree>& x) { return repairUpward(qvThis(0), x, true); }

// The low key decides, not valueArray: if a leaf's low key were null, removeKeyValueAt would pass
// no value array along with the keys.
bool qvTreeMapNode::isLeaf() const { return lowKey_ != 0; }

int qvTreeMapNode::removeKeyValueAt(int i) const {
  return qvTreeMap::removeKeyAndValue(array_, isLeaf() ? valueArray : qviRef<qvUnsortedArray>(), i);
}

qviHandle<qvBTree> qvTreeMapNode::root() const { return climbToRoot(); }

qviRef<qvUnsortedArray> qvTreeMapNode::values() const { return valueArray; }

qviHandle<qvBTree> qvTreeMapNode::make(const qviHandle<qvObj>& container, qviHandle<qvBTree>& creator) {
  // What a split moves is what the splitting node holds: a leaf's keys and
  // values, or an inner node's entries.
  const unsigned char leaf = openRead(creator) && creator->isLeaf() ? 1 : 0;
  qvTreeMapNode* n = new (container) qvTreeMapNode(creator, leaf);
  // A refused creation becomes a null handle.
  if (!n) return qviHandle<qvBTree>();
  return qviHandle<qvBTree>(static_cast<const qvObj*>(n));
}
