// Node split and root growth.
//
// Both splits first open for update every object they will change (the node,
// its parent's array, the children that change parent) and create the new
// nodes, so that a refusal there leaves the tree untouched; new nodes that
// cannot be completed are deleted again, so no orphan is left. The changes
// to the tree come last, and each pushes its inverse on an undo list that a
// later refusal plays back.
#include <functional>
#include "framework/qvFollow.h"
#include "btree/qvUpdateScope.h"
#include <vector>

#include "btree/qvBTree.h"
#include "btree/qvBTreeNode.h"
#include "framework/qvTreeAdmin.h"

namespace {

template <class T>
bool openRead(const qviHandle<T>& h) {
  return qvEnsureRead(h);
}

class UndoList {
 public:
  void push(std::function<void()> f) { steps_.push_back(std::move(f)); }
  // Plays the inverses back, newest first, and answers 0 for the caller.
  int fail() {
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
    steps_.clear();
    return 0;
  }

 private:
  std::vector<std::function<void()>> steps_;
};

std::vector<qviRef<qvObj>> entriesOf(const qvUnsortedArray& a, int from, int to) {
  std::vector<qviRef<qvObj>> out;
  for (int i = from; i < to; ++i) out.push_back(a.at(i));
  return out;
}

// The child of `n` that each entry (a leaf) stands for, each opened for
// update; false when one cannot be found or updated.
bool childrenForUpdate(const std::vector<qviRef<qvObj>>& entries, const qviHandle<qvBTree>& n,
                       std::vector<qviHandle<qvBTree>>& out) {
  for (const qviRef<qvObj>& e : entries) {
    qviHandle<qvBTree> leaf(e);
    if (!openRead(leaf)) return false;
    qviHandle<qvBTree> c = leaf->childOf(n);
    if (c == 0 || !qvEnsureUpdate(c)) return false;
    out.push_back(c);
  }
  return true;
}

// Gives each child a new parent, registering the way back to `old`.
bool reparent(const std::vector<qviHandle<qvBTree>>& kids, const qviHandle<qvBTree>& to,
              const qviHandle<qvBTree>& old, UndoList& undo) {
  for (const qviHandle<qvBTree>& c : kids) {
    if (c->parent(to) != 1) return false;
    undo.push([c, old] { c->parent(old); });
  }
  return true;
}

// Fills the array `ref` with `entries` in one update; false when refused.
bool fill(const qviRef<qvUnsortedArray>& ref, const std::vector<qviRef<qvObj>>& entries) {
  qviHandle<qvUnsortedArray> a(ref);
  return openRead(a) && qvEnsureUpdate(a) && a->replaceAll(entries.data(), int(entries.size())) == 1;
}

// A leaf's second array (a tree map's values, values()), opened for update
// and holding as many entries as the leaf's array; null for a tree without
// one. `ok` turns false when it cannot be opened or does not match.
qviHandle<qvUnsortedArray> valuesForUpdate(const qvBTree& leaf, int used, bool& ok) {
  qviHandle<qvUnsortedArray> v(leaf.values());
  ok = v == 0 || (openRead(v) && qvEnsureUpdate(v) && v->usedSize() == used);
  return v;
}

// A new node made by `make` in the administrator's node container, holding
// `entries` (and, for a tree map's leaf, `values` in its value array), with
// its low key set when it is a leaf. Null (and nothing left behind) on failure.
qviHandle<qvBTree> newPart(const qviHandle<qvTreeAdmin>& admin, qvBTree::NodeMaker make,
                           qviHandle<qvBTree>& creator, const std::vector<qviRef<qvObj>>& entries,
                           bool leaf, const std::vector<qviRef<qvObj>>* values = nullptr) {
  qviHandle<qvContObj> c(admin->provideNodeContainer());
  if (c == 0) return qviHandle<qvBTree>();
  qviHandle<qvBTree> n = make(c, creator);
  if (n == 0) return n;
  bool ok = fill(n->array(), entries) && (!values || fill(n->values(), *values)) &&
            (!leaf || n->first(qviHandle<qvObj>(entries.front())) == 1);
  if (ok) return n;
  qvBTree::deleteNodeAndContainers(n);
  return qviHandle<qvBTree>();
}

}  // namespace

int qvBTree::splitRoot(NodeMaker make, int leftCount) {
  qvUpdateScope scope;
  qviHandle<qvBTree> me = qvThis(0);
  qviHandle<qvUnsortedArray> ra(array_);
  qviHandle<qvTreeAdmin> admin = treeAdmin();
  if (!openRead(ra) || !qvEnsureUpdate(ra) || admin == 0) return 0;
  const int half = leftCount > 0 ? leftCount : ra->size() / 2;
  const int used = ra->usedSize();
  if (half < 1 || used <= half) return 0;  // a capacity below 2 cannot split
  const bool leaf = isLeaf();
  if (leaf && !qvEnsureUpdate(qvThis(0))) return 0;  // the root's low key goes
  const std::vector<qviRef<qvObj>> old = entriesOf(*ra, 0, used);
  const std::vector<qviRef<qvObj>> left(old.begin(), old.begin() + half), right(old.begin() + half, old.end());
  std::vector<qviHandle<qvBTree>> leftKids, rightKids;
  if (!leaf && (!childrenForUpdate(left, me, leftKids) || !childrenForUpdate(right, me, rightKids))) return 0;
  // A tree map's leaf root hands its values down with its keys.
  bool valuesOk = true;
  qviHandle<qvUnsortedArray> rv = leaf ? valuesForUpdate(*this, used, valuesOk) : qviHandle<qvUnsortedArray>();
  if (!valuesOk) return 0;
  const std::vector<qviRef<qvObj>> oldValues = rv != 0 ? entriesOf(*rv, 0, used) : std::vector<qviRef<qvObj>>();
  const std::vector<qviRef<qvObj>> leftValues(oldValues.begin(), oldValues.begin() + (rv != 0 ? half : 0));
  const std::vector<qviRef<qvObj>> rightValues(oldValues.begin() + (rv != 0 ? half : 0), oldValues.end());

  qviHandle<qvBTree> L = newPart(admin, make, me, left, leaf, rv != 0 ? &leftValues : nullptr);
  if (L == 0) return 0;
  qviHandle<qvBTree> Q = newPart(admin, make, me, right, leaf, rv != 0 ? &rightValues : nullptr);
  UndoList undo;
  undo.push([L] { deleteNodeAndContainers(L); });
  if (Q == 0) return undo.fail();
  undo.push([Q] { deleteNodeAndContainers(Q); });
  if (!reparent(leftKids, L, me, undo) || !reparent(rightKids, Q, me, undo)) return undo.fail();

  // For an inner root the new entries are its former entries 0 and half, the
  // leftmost leaves of the two new subtrees.
  const qviRef<qvObj> top[2] = {leaf ? qviRef<qvObj>(L) : left.front(), leaf ? qviRef<qvObj>(Q) : right.front()};
  if (ra->replaceAll(top, 2) != 1) return undo.fail();
  undo.push([ra, old] { ra->replaceAll(old.data(), int(old.size())); });
  if (rv != 0) {  // the root's value array stays, empty
    if (rv->truncate(0) != 1) return undo.fail();
    undo.push([rv, oldValues] { rv->replaceAll(oldValues.data(), int(oldValues.size())); });
  }
  if (leaf && first(qviHandle<qvObj>()) != 1) return undo.fail();
  return 1;
}

int qvBTree::splitNonRoot(const qviHandle<qvBTree>& p, NodeMaker make, int leftCount) {
  qvUpdateScope scope;
  qviHandle<qvBTree> me = qvThis(0);
  qviHandle<qvTreeAdmin> admin = treeAdmin();
  qviHandle<qvUnsortedArray> na(array_), pa(p->array());
  // The parent's array is opened for update before any entry moves.
  if (admin == 0 || !openRead(na) || !qvEnsureUpdate(na) || !openRead(pa) || !qvEnsureUpdate(pa)) return 0;
  const int half = leftCount > 0 ? leftCount : na->size() / 2;
  const int used = na->usedSize();
  if (half < 1 || used <= half || pa->isFull()) return 0;
  const int pos = pa->find(qviHandle<qvObj>(atFirst()));
  if (pos < 0) return 0;
  const bool leaf = isLeaf();
  const std::vector<qviRef<qvObj>> moved = entriesOf(*na, half, used);
  std::vector<qviHandle<qvBTree>> kids;
  if (!leaf && !childrenForUpdate(moved, me, kids)) return 0;
  // A tree map's leaf hands the values of the moved keys over with them.
  bool valuesOk = true;
  qviHandle<qvUnsortedArray> nv = leaf ? valuesForUpdate(*this, used, valuesOk) : qviHandle<qvUnsortedArray>();
  if (!valuesOk) return 0;
  const std::vector<qviRef<qvObj>> allValues = nv != 0 ? entriesOf(*nv, 0, used) : std::vector<qviRef<qvObj>>();
  const std::vector<qviRef<qvObj>> movedValues(allValues.begin() + (nv != 0 ? half : 0), allValues.end());

  qviHandle<qvBTree> S = newPart(admin, make, me, moved, leaf, nv != 0 ? &movedValues : nullptr);
  if (S == 0) return 0;
  UndoList undo;
  undo.push([S] { deleteNodeAndContainers(S); });
  if (S->parent(p) != 1 || !reparent(kids, S, me, undo)) return undo.fail();
  const qviRef<qvObj> sFirst = leaf ? qviRef<qvObj>(S) : moved.front();
  if (pa->insertBefore(qviHandle<qvObj>(sFirst), pos + 1) != 1) return undo.fail();
  undo.push([pa, pos] { pa->removeIndex(pos + 1); });
  if (nv != 0) {
    if (nv->truncate(half) != 1) return undo.fail();
    undo.push([nv, allValues] { nv->replaceAll(allValues.data(), int(allValues.size())); });
  }
  // This node keeps its low key: its first element has not moved.
  if (na->truncate(half) != 1) return undo.fail();
  return 1;
}

int qvBTree::splitUpward(int mode, NodeMaker make) {
  qviHandle<qvBTree> me = qvThis(0);
  qviHandle<qvBTree> n = me;
  qvLoopGuard up;
  for (;;) {
    if (up.revisits(n.id())) return 0;
    qviHandle<qvBTree> p = n->parent();
    if (p == 0) return n->full(mode);  // the chain reaches the root
    if (!openRead(p)) return 0;
    if (!p->isFull()) return n == me ? splitNonRoot(p, make) : n->full(mode);
    n = p;
  }
}
