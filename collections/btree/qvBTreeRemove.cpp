// Removal without rebalancing: emptied nodes are deleted and the references
// to a changed leftmost leaf are repaired upward, in one loop.
#include <vector>
#include "framework/qvFollow.h"
#include "btree/qvUpdateScope.h"

#include "btree/qvBTree.h"
#include "framework/qvAdmin.h"

namespace {

template <class T>
bool openRead(const qviHandle<T>& h) {
  return qvEnsureRead(h);
}

qviHandle<qvUnsortedArray> arrayForUpdate(const qviHandle<qvBTree>& n) {
  qviHandle<qvUnsortedArray> a(n->array());
  if (!openRead(a) || !qvEnsureUpdate(a)) return qviHandle<qvUnsortedArray>();
  return a;
}

// Opens for update everything the upward repair will change, walking the
// same path without changing anything, so that a refusal comes before the
// first change. `removedFromX`: x's array already lost one entry of the
// repair (the state the walk starts in after removeNode's own removal).
bool prepareRepair(const qviHandle<qvBTree>& leaf, qviHandle<qvBTree> x, bool removeX) {
  bool xLostOne = false;
  qvLoopGuard up;
  for (;;) {
    if (!openRead(x) || up.revisits(x.id())) return false;
    qviHandle<qvBTree> p = x->parent();
    if (removeX) {
      if (!qvEnsureUpdate(x)) return false;
      if (p == 0) return true;
      if (!openRead(p)) return false;
      qviHandle<qvUnsortedArray> pa = arrayForUpdate(p);
      if (pa == 0) return false;
      if (pa->find(leaf) != 0) return true;
      x = p;
      removeX = false;
      xLostOne = true;
      continue;
    }
    if (p == 0) return true;
    qviHandle<qvUnsortedArray> xa(x->array());
    if (!openRead(xa)) return false;
    if (xa->usedSize() - (xLostOne ? 1 : 0) <= 0) {
      removeX = true;
      continue;
    }
    if (!openRead(p)) return false;
    qviHandle<qvUnsortedArray> pa = arrayForUpdate(p);
    if (pa == 0) return false;
    if (pa->find(leaf) != 0) return true;
    x = p;
    xLostOne = false;
  }
}

}  // namespace

int qvBTree::repairUpward(qviHandle<qvBTree> leaf, qviHandle<qvBTree> x, bool removeX) {
  qvUpdateScope scope;
  if (!prepareRepair(leaf, x, removeX)) return 0;
  // Emptied nodes are deleted once the tree no longer refers to them, so a
  // refused deletion can leave an unreferenced node but never a broken tree.
  std::vector<qviHandle<qvBTree>> emptied;
  auto finish = [&emptied](int answer) {
    for (const qviHandle<qvBTree>& n : emptied)
      if (!deleteNodeAndContainers(n)) answer = 0;
    return answer;
  };
  for (;;) {
    if (!openRead(x)) return finish(0);
    qviHandle<qvBTree> p = x->parent();
    if (removeX) {
      if (p == 0) return finish(0);  // the root is never removed here
      qviHandle<qvUnsortedArray> pa = arrayForUpdate(p);
      if (pa == 0) return finish(0);
      const int pos = pa->find(leaf);
      if (pos >= 0 && pa->removeIndex(pos) != 1) return finish(0);
      emptied.push_back(x);
      if (pos != 0) return finish(1);
      x = p;  // p's leftmost leaf has changed
      removeX = false;
      continue;
    }
    if (p == 0) return finish(1);  // the root keeps no entry for itself
    qviHandle<qvUnsortedArray> xa(x->array());
    if (!openRead(xa)) return finish(0);
    if (xa->isEmpty()) {
      removeX = true;  // the cascade by which an inner node that lost its last child goes
      continue;
    }
    qviHandle<qvUnsortedArray> pa = arrayForUpdate(p);
    if (pa == 0) return finish(0);
    const int pos = pa->find(leaf);
    if (pos < 0) return finish(1);
    if (pa->atPut(pos, xa->at(0)) != 1) return finish(0);
    if (pos != 0) return finish(1);
    x = p;
  }
}

int qvBTree::deleteNodeAndContainers(const qviHandle<qvBTree>& x) {
  if (!openRead(x)) return 0;
  qviHandle<qvContObj> nodeContainer(x.id().containerId());
  qviHandle<qvContObj> arrayContainer;
  if (x->array() != 0) arrayContainer = qviHandle<qvContObj>(x->array().id().containerId());
  if (qvDelete(x) != 1) return 0;
  qvAdmin::deleteIfEmptyUnnamedNonGC(nodeContainer);
  if (arrayContainer != 0 && arrayContainer != nodeContainer && arrayContainer.isValid())
    qvAdmin::deleteIfEmptyUnnamedNonGC(arrayContainer);
  return 1;
}

bool qvBTree::removeFromLeaf(const qviHandle<qvBTree>& leaf, int i) {
  return removeFromLeaf(leaf, qviHandle<qvUnsortedArray>(leaf->array()), qviHandle<qvUnsortedArray>(leaf->values()),
                        i);
}

bool qvBTree::removeFromLeaf(const qviHandle<qvBTree>& leaf, const qviHandle<qvUnsortedArray>& keys,
                             const qviHandle<qvUnsortedArray>& values, int i) {
  qvUpdateScope scope;
  qviHandle<qvUnsortedArray> a = keys;
  if (!openRead(a) || !qvEnsureUpdate(a) || i < 0 || i > a->lastIndex()) return false;
  const qviRef<qvObj> gone = a->at(i);
  const bool nonRoot = leaf->parent() != 0;
  if (nonRoot && a->usedSize() == 1) {
    // The leaf empties: it leaves the tree, and nothing changes when that
    // cannot be done.
    if (a->removeIndex(i) != 1) return false;
    qviHandle<qvBTree> l = leaf;
    if (l->removeNode(l) == 1 || !l.isValid()) return true;
    // Refused before the leaf left its parent: put the element back.
    qviHandle<qvBTree> p = l->parent();
    if (!openRead(p)) return true;
    qviHandle<qvUnsortedArray> pa(p->array());
    if (!openRead(pa) || pa->find(l) < 0) return true;
    a->insertBefore(qviHandle<qvObj>(gone), 0);
    return false;
  }
  // A tree map's leaf carries a value beside each key (values()): it goes
  // with its key, or neither goes.
  const qviHandle<qvUnsortedArray>& v = values;
  if (v != 0 && (!openRead(v) || !qvEnsureUpdate(v) || i > v->lastIndex())) return false;
  const qviRef<qvObj> goneValue = v != 0 ? v->at(i) : qviRef<qvObj>();
  if (i == 0 && !qvEnsureUpdate(leaf)) return false;  // the low key will change
  if (a->removeIndex(i) != 1) return false;
  if (v != 0 && v->removeIndex(i) != 1) {
    a->insertBefore(qviHandle<qvObj>(gone), i);
    return false;
  }
  if (i != 0) return true;
  if (leaf->first(qviHandle<qvObj>(a->first())) == 1) return true;
  a->insertBefore(qviHandle<qvObj>(gone), 0);  // keep the low key equal to slot 0
  if (v != 0) v->insertBefore(qviHandle<qvObj>(goneValue), 0);
  return false;
}
