/*
 * Implements a list node by handing most tree work to inherited helpers, which climb through
 * parentNode to reach the root, split a node or repair ancestors. The constructor's leaf flag sets
 * lowKey_, and isLeaf() later reads it to choose the factory for a split's new sibling. Because
 * the factories are passed as callbacks, the shared split code can create nodes of the list's own
 * class.
 */
#include "tree/qvTreeListNode.h"

#include "framework/qvFollow.h"
#include "btree/qvUpdateScope.h"

namespace {
// Opened for read and of the handle's class.
template <class T>
bool openRead(const qviHandle<T>& h) {
  return qvOpenedAs(h, T::qvTypeN) != nullptr;
}
}  // namespace

qvTreeListNode::qvTreeListNode(qviHandle<qvBTree>& creator) : qvTreeListNode(creator, false) {}

qvTreeListNode::qvTreeListNode(qviHandle<qvBTree>& creator, bool leaf) {
  parentNode = creator;
  // A new object is open for update, so the marker costs no further open.
  if (leaf) lowKey_ = qviRef<qvObj>(qvThis(0));
  makeNodeArray(creator, false);
}

qvTreeListNode::~qvTreeListNode() {
  if (array_ != 0) qvDelete(qviHandle<qvObj>(array_));
}

bool qvTreeListNode::add(const qviHandle<qvObj>& element) { return addAtRoot(element); }

qviRef<qvAdmin> qvTreeListNode::admin() const { return adminAtRoot(); }

qviRef<qvCompare> qvTreeListNode::comparator() const { return qviRef<qvCompare>(); }

qviRef<qvObj> qvTreeListNode::get(const void*) const { return qviRef<qvObj>(); }

qviHandle<qvBTree> qvTreeListNode::childOf(const qviHandle<qvBTree>& p) const { return climbToChildOf(p); }

int qvTreeListNode::first(const qviHandle<qvObj>&) { return 1; }

int qvTreeListNode::full(int mode) {
  qviHandle<qvBTree> p = parent();
  if (!openRead(p)) return 0;
  // A parent without room is split first, in the middle: where this node's
  // insertion goes says nothing about where the parent's next entry goes.
  if (p->isFull()) return splitUpward(0, &qvTreeListNode::makeInner);
  const int left = splitPoint(mode, maxNumberOfChildren(), false);
  // The new sibling must be of the same kind as this node, since its marker alone decides whether
  // its array is read as elements or as children.
  return splitNonRoot(p, isLeaf() ? &qvTreeListNode::makeLeaf : &qvTreeListNode::makeInner, left);
}

// The two repairs pass their nodes in opposite order: here the argument is the old entry and this
// node the new one, while removeNode passes this node first and x second.
int qvTreeListNode::newLow(qviHandle<qvBTree>& oldLeaf) { return repairUpward(oldLeaf, qvThis(0), false); }

qviHandle<qvBTree> qvTreeListNode::parent() const { return qviHandle<qvBTree>(parentNode); }

int qvTreeListNode::parent(const qviHandle<qvBTree>& p) { return storeParent(parentNode, p); }

int qvTreeListNode::removeNode(qviHandle<qvBTree>& x) { return repairUpward(qvThis(0), x, true); }

bool qvTreeListNode::isLeaf() const { return lowKey_ != 0; }

qviHandle<qvBTree> qvTreeListNode::root() const { return climbToRoot(); }

qviRef<qvObj> qvTreeListNode::first() const { return firstElementBelow(*this); }

int qvTreeListNode::splitPoint(int mode, int capacity, bool inRoot) {
  int left;
  // With capacity 8, mode 0 keeps 4 entries on the left, mode 1 keeps 7, and a prepend keeps 1, or
  // 2 in the root.
  switch (mode) {
    case 0: left = capacity / 2; break;
    case 1: left = capacity - 1; break;
    default: left = inRoot ? 2 : 1; break;
  }
  if (left > capacity - 1) left = capacity - 1;
  // The lower bound comes last so that it wins: capacity 1 is first cut to 0, then raised to 1.
  return left < 1 ? 1 : left;
}

qviHandle<qvBTree> qvTreeListNode::makeLeaf(const qviHandle<qvObj>& container, qviHandle<qvBTree>& creator) {
  qvTreeListNode* n = new (container) qvTreeListNode(creator, true);
  return n ? qviHandle<qvBTree>(static_cast<const qvObj*>(n)) : qviHandle<qvBTree>();
}

qviHandle<qvBTree> qvTreeListNode::makeInner(const qviHandle<qvObj>& container, qviHandle<qvBTree>& creator) {
  qvTreeListNode* n = new (container) qvTreeListNode(creator, false);
  return n ? qviHandle<qvBTree>(static_cast<const qvObj*>(n)) : qviHandle<qvBTree>();
}

qviRef<qvObj> qvTreeListNode::firstElementBelow(const qvBTree& n) {
  qviHandle<qvBTree> leaf(n.atFirst());
  if (!openRead(leaf)) return qviRef<qvObj>();
  qviHandle<qvUnsortedArray> a(leaf->array());
  // A null answer is ambiguous: slot 0 may hold a null element, or the array could not be opened.
  return openRead(a) ? a->first() : qviRef<qvObj>();
}
