// Compaction: the leaves, then the inner levels, are refilled from their
// right neighbours one entry at a time; then root levels with a single child
// are collapsed. Each refusal ends the compaction where it stands, with
// every element in exactly one leaf.
#include <vector>
#include "framework/qvFollow.h"
#include "btree/qvUpdateScope.h"

#include "btree/qvBTree.h"

namespace {

template <class T>
bool openRead(const qviHandle<T>& h) {
  return qvEnsureRead(h);
}

qviHandle<qvUnsortedArray> arrayOf(const qviHandle<qvBTree>& n, qvMode mode) {
  qviHandle<qvUnsortedArray> a(n->array());
  if (!openRead(a) || (mode == qvUpdateMode && !qvEnsureUpdate(a))) return qviHandle<qvUnsortedArray>();
  return a;
}

enum class Fill { full, endOfLevel, stop };

// A tree map's leaf carries a value beside each key (values()): opened for
// update with `keys` when it has one. False when it cannot be, or when its
// used size differs from the keys'.
bool valuesOf(const qviHandle<qvBTree>& leaf, const qviHandle<qvUnsortedArray>& keys,
              qviHandle<qvUnsortedArray>& values) {
  values = qviHandle<qvUnsortedArray>(leaf->values());
  return values == 0 || (openRead(values) && qvEnsureUpdate(values) && values->usedSize() == keys->usedSize());
}

// Phase 1 for one leaf: moves elements from the following leaves into `cur`
// until it is full, a tree map's values with their keys.
Fill fillLeaf(const qviHandle<qvBTree>& cur, qviHandle<qvBTree>& right, int m) {
  qvUpdateScope scope;
  qviHandle<qvUnsortedArray> ca = arrayOf(cur, qvUpdateMode), ra = arrayOf(right, qvUpdateMode);
  qviHandle<qvUnsortedArray> cv, rv;
  if (ca == 0 || ra == 0 || !valuesOf(cur, ca, cv) || !valuesOf(right, ra, rv)) return Fill::stop;
  for (int u = ca->usedSize(); u < m; ++u) {
    // The right leaf's slot 0, whatever it holds: a list's element may be
    // null, and it moves like any other.
    if (ra->isEmpty()) return Fill::stop;
    const qviRef<qvObj> e = ra->at(0);
    if (ca->addLast(e) != 1) return Fill::stop;
    if (cv != 0 && (rv == 0 || rv->isEmpty() || cv->addLast(rv->at(0)) != 1)) {
      ca->removeLast();
      return Fill::stop;
    }
    // Appended first, removed second (by position, as the element may be
    // null or stand twice): a refused removal takes the element (and its
    // value) back.
    if (!qvBTree::removeFromLeaf(right, ra, rv, 0)) {
      ca->removeLast();
      if (cv != 0) cv->removeLast();
      return Fill::stop;
    }
    // The right leaf emptied and left the tree (deleted, or left behind
    // unreferenced when its deletion was refused).
    if (!right.isValid() || ra->isEmpty()) {
      right = qviHandle<qvBTree>(cur->next());
      if (!openRead(right) || (ra = arrayOf(right, qvUpdateMode)) == 0 || !valuesOf(right, ra, rv))
        return Fill::stop;
    }
  }
  return Fill::full;
}

// The arrays of `from` and its ancestors, up to the first that does not
// hold e, each opened for update, with e's position in it; false when one
// cannot be opened.
bool arraysHolding(qviHandle<qvBTree> from, const qviRef<qvObj>& e,
                   std::vector<std::pair<qviHandle<qvUnsortedArray>, int>>& out) {
  for (; from != 0; from = from->parent()) {
    if (!openRead(from)) return false;
    qviHandle<qvUnsortedArray> a = arrayOf(from, qvReadMode);
    if (a == 0) return false;
    const int pos = a->find(qviHandle<qvObj>(e));
    if (pos < 0) return true;
    if (!qvEnsureUpdate(a)) return false;
    out.emplace_back(a, pos);
  }
  return true;
}

// Phase 2 for one inner node: moves children from the following nodes of
// the level into `cur` until it is full.
Fill fillInner(const qviHandle<qvBTree>& cur, qviHandle<qvBTree>& right, int m) {
  qvUpdateScope scope;
  qviHandle<qvUnsortedArray> ca = arrayOf(cur, qvUpdateMode);
  qviHandle<qvUnsortedArray> ra = arrayOf(right, qvUpdateMode);
  if (ca == 0 || ra == 0) return Fill::stop;
  for (int u = ca->usedSize(); u < m; ++u) {
    if (ra->isEmpty()) return Fill::stop;
    const qviRef<qvObj> e = ra->at(0);
    qviHandle<qvBTree> leaf(e);
    if (!openRead(leaf) || !qvtIsKindOf(leaf.typeN(), qvBTreeTypeN)) return Fill::stop;
    qviHandle<qvBTree> child = leaf->childOf(right);
    if (child == 0 || !qvEnsureUpdate(child)) return Fill::stop;
    std::vector<std::pair<qviHandle<qvUnsortedArray>, int>> holders;
    if (ra->usedSize() > 1 && !arraysHolding(right->parent(), e, holders)) return Fill::stop;
    if (ca->addLast(e) != 1) return Fill::stop;
    if (ra->removeIndex(0) != 1) {
      ca->removeLast();
      return Fill::stop;
    }
    auto moveBack = [&] {
      child->parent(right);
      ra->insertBefore(leaf, 0);
      ca->removeLast();
      return Fill::stop;
    };
    if (child->parent(cur) != 1) return moveBack();
    if (ra->notEmpty()) {
      // right's leftmost leaf is now its new slot 0, for every ancestor that
      // referred to e through right (opened before anything moved).
      for (auto& [a, pos] : holders) a->atPut(pos, ra->at(0));
      continue;
    }
    if (leaf->removeNode(right) != 1 && right.isValid() && ra->isEmpty()) {
      qviHandle<qvBTree> rp = right->parent();
      qviHandle<qvUnsortedArray> rpa;
      // Still in the tree: nothing of the removal happened, so e goes back.
      if (!openRead(rp) || (rpa = arrayOf(rp, qvReadMode)) == 0) return Fill::stop;
      if (rpa->find(leaf) >= 0) return moveBack();
    }
    right = qviHandle<qvBTree>(cur->next());
    if (right == 0) return Fill::endOfLevel;
    if (!openRead(right) || (ra = arrayOf(right, qvUpdateMode)) == 0) return Fill::stop;
  }
  return Fill::full;
}

}  // namespace

void qvBTree::compact() {
  const int m = maxNumberOfChildren();
  if (m < 2) return;
  qviHandle<qvBTree> cur(atFirst());
  qvLoopGuard along;
  while (openRead(cur) && !along.revisits(cur.id())) {
    qviHandle<qvBTree> right(cur->next());
    if (openRead(right)) {
      qviHandle<qvUnsortedArray> ca = arrayOf(cur, qvReadMode);
      if (ca == 0) return;
      if (ca->usedSize() < m && fillLeaf(cur, right, m) == Fill::stop) return;
    }
    cur = right;
  }
  compactPart2();
}

namespace {

// The root collapse: while the root has a single inner child, the child's
// entries move up into the root and the child is deleted.
bool collapseOnce(const qviHandle<qvBTree>& root, const qviHandle<qvUnsortedArray>& ra) {
  qvUpdateScope scope;
  qviHandle<qvBTree> leaf(ra->at(0));
  if (!openRead(leaf)) return false;
  qviHandle<qvBTree> c = leaf->childOf(root);
  qviHandle<qvUnsortedArray> ca;
  if (c == 0 || !qvEnsureUpdate(c) || (ca = arrayOf(c, qvUpdateMode)) == 0 || !qvEnsureUpdate(root)) return false;
  std::vector<qviRef<qvObj>> entries;
  std::vector<qviHandle<qvBTree>> kids;
  for (int i = 0; i < ca->usedSize(); ++i) {
    qviHandle<qvBTree> e(ca->at(i));
    if (!openRead(e)) return false;
    qviHandle<qvBTree> k = e->childOf(c);
    if (k == 0 || !qvEnsureUpdate(k)) return false;
    entries.push_back(ca->at(i));
    kids.push_back(k);
  }
  const qviRef<qvObj> before = ra->at(0);
  if (ra->replaceAll(entries.data(), int(entries.size())) != 1) return false;
  for (size_t i = 0; i < kids.size(); ++i) {
    if (kids[i]->parent(root) == 1) continue;
    for (size_t j = 0; j < i; ++j) kids[j]->parent(c);
    ra->replaceAll(&before, 1);
    return false;
  }
  c->parent(qviHandle<qvBTree>());
  ca->removeAll();
  qviHandle<qvBTree> cc = c;
  return root->removeNode(cc) == 1;
}

}  // namespace

void qvBTree::compactPart2() {
  qviHandle<qvBTree> me = qvThis(0);
  const int m = maxNumberOfChildren();
  const int d = depth();
  if (m < 2 || d < 1) return;
  for (int level = 1; level < d; ++level) {
    qviHandle<qvBTree> cur(atFirst());
    for (int up = 0; up < level && cur != 0; ++up) {
      if (!openRead(cur)) return;
      cur = cur->parent();
    }
    qvLoopGuard along;
    while (openRead(cur)) {
      if (along.revisits(cur.id())) return;
      qviHandle<qvBTree> right(cur->next());
      if (right == 0) break;
      if (!openRead(right)) return;
      qviHandle<qvUnsortedArray> ca = arrayOf(cur, qvReadMode);
      if (ca == 0) return;
      if (ca->usedSize() < m) {
        Fill f = fillInner(cur, right, m);
        if (f == Fill::stop) return;
        if (f == Fill::endOfLevel) break;
      }
      cur = right;
    }
  }
  qviHandle<qvUnsortedArray> ra = arrayOf(me, qvUpdateMode);
  if (ra == 0) return;
  while (depth() >= 3 && ra->usedSize() == 1)
    if (!collapseOnce(me, ra)) return;
}
