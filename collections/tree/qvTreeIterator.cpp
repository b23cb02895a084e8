#include "tree/qvTreeIterator.h"
#include "framework/qvFollow.h"
#include "btree/qvUpdateScope.h"

#include "framework/qvKeyForms.h"

qviRef<qvObj> nullQvObjRef;

namespace {

// Opened for read and of the handle's class.
template <class T>
bool openRead(const qviHandle<T>& h) {
  return qvOpenedAs(h, T::qvTypeN) != nullptr;
}

qviHandle<qvUnsortedArray> readArray(const qviHandle<qvBTree>& n) {
  if (!openRead(n)) return qviHandle<qvUnsortedArray>();
  qviHandle<qvUnsortedArray> a(n->array());
  return openRead(a) ? a : qviHandle<qvUnsortedArray>();
}

// Lock mode 1 readies the array's contents for writing through currentP.
bool applyLock(const qviHandle<qvUnsortedArray>& a, qvLockMode mode) {
  return mode != 1 || a.update() == 1;
}

bool usable(const qviHandle<qvBTree>& n) { return n != 0 && n.isValid(); }

// Whether `leaf` still stands in its parent's array (a removal of it that
// was refused before it left).
bool stillInTree(const qviHandle<qvBTree>& leaf) {
  if (!leaf.isValid() || !openRead(leaf)) return false;
  qviHandle<qvBTree> p = leaf->parent();
  if (!openRead(p)) return false;
  qviHandle<qvUnsortedArray> pa(p->array());
  return openRead(pa) && pa->find(leaf) >= 0;
}

}  // namespace

qvTreeIterator::qvTreeIterator(qviHandle<qvBTree>& tree) : nodeIndex(-1) {
  cachedIndex = -1;
  if (openRead(tree)) node = qviHandle<qvBTree>(tree->atFirst());
}

qvTreeIterator::~qvTreeIterator() = default;

qviHandle<qvUnsortedArray> qvTreeIterator::nodeArray() const {
  // The current leaf's array handle is kept while the iterator stays on the
  // leaf: re-opening a resolved handle costs no look-up.
  if (arrayOf_ == node.id() && pinned != 0 && pinned.open(qvReadMode) == 1)
    return pinned;
  qviHandle<qvUnsortedArray> a = readArray(node);
  pinned = a;
  arrayOf_ = a != 0 ? node.id() : qvId();
  return a;
}

qviHandle<qvUnsortedArray> qvTreeIterator::leafArray(qvLockMode mode) const {
  qviHandle<qvUnsortedArray> a = nodeArray();
  if (a == 0 || !applyLock(a, mode)) return qviHandle<qvUnsortedArray>();
  return a;
}

qviRef<qvObj>* qvTreeIterator::currentP(qvLockMode mode) {
  qviHandle<qvUnsortedArray> a = nodeArray();
  if (a == 0 || nodeIndex < 0 || nodeIndex > a->lastIndex() || !applyLock(a, mode)) return &nullQvObjRef;
  // `pinned`, the current leaf's array, keeps the address valid while the
  // iterator stays here.
  return const_cast<qviRef<qvObj>*>(&a->at(nodeIndex));
}

qviHandle<qvCollection> qvTreeIterator::collection() {
  if (!openRead(node)) return qviHandle<qvCollection>();
  return qviHandle<qvCollection>(node->root());
}

qviRef<qvObj> qvTreeIterator::current(qvLockMode mode) {
  qviHandle<qvUnsortedArray> a = nodeArray();
  if (a == 0 || nodeIndex < 0 || nodeIndex > a->lastIndex() || !applyLock(a, mode)) return nullQvObjRef;
  return a->at(nodeIndex);
}

int qvTreeIterator::currentIndex() {
  if (cachedIndex < -1 && usable(node) && openRead(node)) {
    qviHandle<qvBTree> r = node->root();
    if (!openRead(r)) return cachedIndex;
    const int before = r->treeIndex(node);
    if (before >= 0) cachedIndex = nodeIndex + before;
  }
  return cachedIndex;
}

namespace {

// goTo in one key form: the iterator stands at the key's lower bound in the
// leaf it belongs in; true when the element there matches.
template <class Key>
bool goToWith(qviHandle<qvBTree>& node, int32_t& nodeIndex, int& cachedIndex, const Key& key) {
  if (qvKeyForm::refused(key, node.id())) return false;
  if (!usable(node) || !openRead(node) || !node->notEmpty()) return false;
  qviHandle<qvBTree> r = node->root();
  if (!openRead(r)) return false;
  qviHandle<qvBTree> leaf = key.descend(*r);
  qviHandle<qvSortedArray> a(readArray(leaf));
  if (a == 0) return false;
  const int p = key.search(*a, 1);
  if (p < 0) return false;
  node = leaf;
  nodeIndex = p;
  cachedIndex = -2;
  return p <= a->lastIndex() && key.equal(qviHandle<qvObj>(a->at(p)));
}

}  // namespace

bool qvTreeIterator::goTo(const void* key) {
  if (!openRead(node)) return false;
  qviHandle<qvCompare> cmp(node->comparator());
  if (!openRead(cmp)) {
    // Without a comparator a raw key matches nothing; the search stands at
    // the start of the leftmost leaf.
    if (!usable(node) || !node->notEmpty()) return false;
    qviHandle<qvBTree> r = node->root();
    if (!openRead(r)) return false;
    node = qviHandle<qvBTree>(r->atFirst());
    nodeIndex = 0;
    cachedIndex = -2;
    return false;
  }
  return goToWith(node, nodeIndex, cachedIndex, qvKeyForm::RawKey{key, cmp});
}

bool qvTreeIterator::goTo(const qviHandle<qvObj>& element) {
  if (!openRead(node)) return false;
  qviHandle<qvCompare> cmp(node->comparator());
  if (cmp != 0 && !openRead(cmp)) return false;
  return goToWith(node, nodeIndex, cachedIndex, qvKeyForm::Handle{element, cmp});
}

bool qvTreeIterator::goTo(unsigned int, qvKeyFunction f) {
  return goToWith(node, nodeIndex, cachedIndex, qvKeyForm::Function{f});
}

bool qvTreeIterator::goTo(jobject& key, jobject& persistor, JNIEnv* env) {
  return goToWith(node, nodeIndex, cachedIndex, qvKeyForm::Java{key, persistor, env});
}

qviRef<qvObj> qvTreeIterator::goToIndex(int index, qvLockMode mode) {
  if (!usable(node) || !openRead(node)) return nullQvObjRef;
  qviHandle<qvBTree> r = node->root();
  if (!openRead(r)) return nullQvObjRef;
  node = qviHandle<qvBTree>(r->atFirst());
  cachedIndex = -1;
  if (index < 0) {
    nodeIndex = -1;
    return nullQvObjRef;
  }
  int base = 0;
  qvLoopGuard along;
  for (;;) {
    qviHandle<qvUnsortedArray> a = nodeArray();
    if (a == 0 || along.revisits(node.id())) return nullQvObjRef;
    if (index <= a->lastIndex() + base) {
      cachedIndex = index;
      if (!applyLock(a, mode)) return nullQvObjRef;
      nodeIndex = index - base;
      return a->at(nodeIndex);
    }
    base += a->usedSize();
    ahead_.beforeStepFrom(node);
    qviHandle<qvBTree> n(node->next());
    if (n == 0) {
      nodeIndex = a->usedSize();
      break;
    }
    node = n;
  }
  cachedIndex = base;  // past the end: the size, counted on the way
  return nullQvObjRef;
}

bool qvTreeIterator::hasNext() {
  if (const qvUnsortedArray* held = heldArray(); held && nodeIndex < held->lastIndex()) return true;
  qviHandle<qvUnsortedArray> a = nodeArray();
  if (a == 0 || a->isEmpty()) return false;
  if (nodeIndex < a->lastIndex()) return true;
  return node->next() != 0;
}

bool qvTreeIterator::hasPrevious() { return nodeIndex > 0 || currentIndex() > 0; }

bool qvTreeIterator::moveCurrentTo(const qviHandle<qvObj>& target) {
  if (!usable(node) || !openRead(node)) return false;
  qviHandle<qvCollection> coll = collection();
  if (!openRead(coll)) return false;
  if (coll->comparator() == 0) {
    // Under identity order the position follows the identifier: out, move, in.
    qviHandle<qvObj> h(current(0));
    if (h == 0 || !remove()) return false;
    if (h.move(target) != 1) {
      coll->add(h);  // put it back under its old identifier
      cachedIndex = -2;
      return false;
    }
    coll->add(h);
    cachedIndex = -2;
    return true;
  }
  qviRef<qvObj> cur = current(1);
  qviHandle<qvUnsortedArray> a = leafArray(1);
  if (cur == 0 || a == 0) return false;
  const bool isLow = node->lowKey() == cur;
  if (isLow && !qvEnsureUpdate(node)) return false;
  qviHandle<qvObj> h(cur);
  if (h.move(target) != 1) return false;
  if (a->atPut(nodeIndex, qviRef<qvObj>(h)) != 1) return false;
  return !isLow || node->first(h) == 1;
}

qviRef<qvObj> qvTreeIterator::next(qvLockMode mode) {
  // The common step: on to the next element of the leaf already open.
  if (const qvUnsortedArray* held = mode == 1 ? nullptr : heldArray(); held && nodeIndex < held->lastIndex()) {
    ++nodeIndex;
    if (cachedIndex >= -1) ++cachedIndex;
    return held->at(nodeIndex);
  }
  qviHandle<qvUnsortedArray> a = nodeArray();
  if (a == 0 || a->isEmpty()) return nullQvObjRef;
  if (nodeIndex < a->lastIndex()) {
    ++nodeIndex;
    if (cachedIndex >= -1) ++cachedIndex;
    if (!applyLock(a, mode)) return nullQvObjRef;
    return a->at(nodeIndex);
  }
  ahead_.beforeStepFrom(node);
  qviHandle<qvBTree> n(node->next());
  if (n == 0) {
    if (nodeIndex == a->lastIndex()) {  // steps past the end, once
      if (cachedIndex >= -1) ++cachedIndex;
      ++nodeIndex;
    }
    return nullQvObjRef;
  }
  if (node.id() != lastArrived_) hops_ = qvLoopGuard();
  if (hops_.revisits(n.id())) return nullQvObjRef;
  lastArrived_ = n.id();
  if (cachedIndex >= -1) ++cachedIndex;
  node = n;
  nodeIndex = 0;
  qviHandle<qvUnsortedArray> na = nodeArray();
  if (na == 0 || na->isEmpty() || !applyLock(na, mode)) return nullQvObjRef;
  return na->at(0);
}

qviRef<qvObj> qvTreeIterator::previous(qvLockMode mode) {
  if (nodeIndex == -1 || node == 0) return nullQvObjRef;
  qviHandle<qvUnsortedArray> a = nodeArray();
  if (a == 0 || a->isEmpty()) return nullQvObjRef;
  if (nodeIndex == 0) {
    behind_.beforeStepFrom(node);
    qviHandle<qvBTree> p(node->previous());
    if (p == 0) {
      --nodeIndex;
      --cachedIndex;
      return nullQvObjRef;
    }
    qviHandle<qvUnsortedArray> pa = readArray(p);
    if (pa == 0) return nullQvObjRef;
    node = p;
    a = pa;
    nodeIndex = a->lastIndex() + 1;
  }
  --cachedIndex;
  if (!applyLock(a, mode)) return nullQvObjRef;
  --nodeIndex;
  if (nodeIndex > a->lastIndex()) nodeIndex = a->lastIndex();
  return a->at(nodeIndex);
}

bool qvTreeIterator::remove() {
  qvUpdateScope scope;
  if (!usable(node) || nodeIndex < 0) return false;
  qviHandle<qvUnsortedArray> a = nodeArray();
  if (a == 0 || nodeIndex > a->lastIndex()) return false;
  const bool leafEmpties = a->usedSize() == 1 && node->parent() != 0;
  Place after;
  if (!placeAfterRemoval(leafEmpties, after)) return false;
  // The low key changes with slot 0: open the leaf first, so that a refusal
  // comes before the element goes.
  if (nodeIndex == 0 && !qvEnsureUpdate(node)) return false;
  // A leaf that empties must leave the tree; when that is refused, its only
  // element (and a tree map's value with it) goes back.
  qviHandle<qvUnsortedArray> v(node->values());
  if (leafEmpties && v != 0 && (!openRead(v) || !qvEnsureUpdate(v) || v->isEmpty())) return false;
  const qviRef<qvObj> gone = a->at(nodeIndex);
  const qviRef<qvObj> goneValue = leafEmpties && v != 0 ? v->at(0) : qviRef<qvObj>();
  if (node->removeKeyValueAt(nodeIndex) != 1) return false;
  if (leafEmpties) {
    qviHandle<qvBTree> leaf = node;
    if (leaf->removeNode(leaf) != 1 && stillInTree(leaf)) {
      a->insertBefore(qviHandle<qvObj>(gone), 0);
      if (v != 0) v->insertBefore(qviHandle<qvObj>(goneValue), 0);
      return false;
    }
  } else if (nodeIndex == 0) {
    node->first(qviHandle<qvObj>(a->first()));
  }
  node = after.node;
  nodeIndex = after.nodeIndex;
  cachedIndex = after.cachedIndex;
  return true;
}

bool qvTreeIterator::placeAfterRemoval(bool leafEmpties, Place& out) const {
  // Stepping back within the leaf reads nothing.
  if (!leafEmpties && nodeIndex > 0) {
    out = Place{node, nodeIndex - 1, cachedIndex - 1};
    return true;
  }
  // The last element of the previous leaf; a null previous() is told from a
  // refused one by asking whether this is the leftmost leaf.
  qviHandle<qvBTree> p(node->previous());
  if (p != 0) {
    qviHandle<qvUnsortedArray> pa = readArray(p);
    if (pa == 0) return false;
    out = Place{p, pa->lastIndex(), cachedIndex - 1};
    return true;
  }
  qviHandle<qvBTree> r = node->root();
  if (!openRead(r) || qviHandle<qvBTree>(r->atFirst()) != node) return false;
  if (!leafEmpties) {
    out = Place{node, -1, cachedIndex - 1};  // at the start of the same leaf
    return true;
  }
  // The leftmost leaf goes: the start of the following leaf, or of the root
  // when it was the only one.
  qviHandle<qvBTree> n(node->next());
  if (n == 0 && qviHandle<qvBTree>(r->atLast()) != node) return false;
  out = Place{n != 0 ? n : r, -1, -1};
  return true;
}
