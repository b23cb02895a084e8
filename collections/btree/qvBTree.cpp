#include "btree/qvBTree.h"
#include "framework/qvFollow.h"
#include "btree/qvUpdateScope.h"

#include <memory>
#include <utility>
#include <vector>

#include "btree/qvBTreeNode.h"
#include "btree/qvDescentMemo.h"
#include "framework/qvKeyForms.h"
#include "btree/qvLeafSearch.h"
#include "btree/qvLeafLoadAhead.h"
#include "qv/qvBatchLoad.h"
#include "qv/qvPrefetch.h"
#include "btree/qvLowKeyTable.h"
#include "framework/qvAdmin.h"
#include "framework/qvTreeAdmin.h"
#include "tree/qvTreeIterator.h"

namespace {

template <class T>
bool openRead(const qviHandle<T>& h) {
  return qvEnsureRead(h);
}

// openRead, resolving the handle through `hint` (qviHandle::hint(), or
// nullptr) first, so that the open needs no look-up when the hint holds.
template <class T>
bool openRead(const qviHandle<T>& h, const void* hint) {
  if (hint) static_cast<const qviHandle<qvObj>&>(h).openHinted(qvNoOpen, hint);
  return openRead(h);
}

// The node's array opened for reading; a null handle on failure.
template <class A = qvUnsortedArray>
qviHandle<A> readArray(const qviHandle<qvBTree>& n) {
  qviHandle<A> a(n->array());
  if (!openRead(a)) return qviHandle<A>();
  return a;
}

// A short stack of handles that lives on the C++ stack while it is short
// (trees are rarely more than a few levels deep) and spills to the heap.
class Edge {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  const qviHandle<qvBTree>& front() const { return at(0); }
  const qviHandle<qvBTree>& back() const { return at(size_ - 1); }
  void pop_back() { --size_; if (size_ < kInline) inline_[size_] = qviHandle<qvBTree>(); else heap_.pop_back(); }
  void clear() { while (size_) pop_back(); }
  void push_back(qviHandle<qvBTree>&& h) {
    if (size_ < kInline) inline_[size_] = std::move(h); else heap_.push_back(std::move(h));
    ++size_;
  }
  // The top handle, to be taken: the walk moves it into its current node
  // and pops what is left (the identifier stays) at its next level.
  qviHandle<qvBTree>& backToTake() { return size_ - 1 < kInline ? inline_[size_ - 1] : heap_[size_ - 1 - kInline]; }

 private:
  static constexpr size_t kInline = 4;
  const qviHandle<qvBTree>& at(size_t i) const { return i < kInline ? inline_[i] : heap_[i - kInline]; }
  qviHandle<qvBTree> inline_[kInline];
  std::vector<qviHandle<qvBTree>> heap_;
  size_t size_ = 0;
};

// Walks down from `start` to a leaf; at every inner node
// `choose(array, known, chosen, row)` answers the entry to follow (-1 fails
// the walk). `known` is the open leaf chosen one level up, which stands in
// this level's slot 0; a choice that opened its leaf may hand it back in
// `chosen`. The child is found by climbing from the chosen leaf; the climbed
// left edge is remembered, so a walk that keeps choosing slot 0 climbs each
// edge only once (a sorted load at capacity 2 or 3 makes trees thousands of
// levels deep). With `useMemo`, in a read transaction, each inner node's
// row of the descent memo (qvDescentMemo.h, its low keys passed to `choose`
// as `row`, null without one) gives the array's and the children's cache
// entries as hints and the child of an entry met before without the climb;
// `via` is the memo's entry that led to `start` (null: none), which learns
// the row of `start`.
template <class Choose>
qviHandle<qvBTree> walkDown(const qviHandle<qvBTree>& start, Choose&& choose, bool useMemo = false,
                            qvDescentMemo::Child* via = nullptr) {
  qviHandle<qvBTree> cur = start;
  qviHandle<qvBTree> known;  // the leaf chosen one level up: this level's slot 0
  Edge edge;                 // edge[0] a leaf ... edge.back() a child of cur
  // Every later node comes from the edge, whose climb opened it, or from
  // the memo, opened here.
  if (!openRead(cur)) return qviHandle<qvBTree>();
  qvLoopGuard down;
  for (;;) {
    if (down.revisits(cur.id())) return qviHandle<qvBTree>();
    const qvBTree* c = cur.ptr();  // open: answered from the handle's resolution
    // Every node class counts a node with a low key (or marker) as a leaf;
    // only an empty root without one needs the class's own rule.
    if (!c || c->lowKey() != 0) {
      if (useMemo) qvDescentMemo::noteDescentEnd(c ? via : nullptr);
      return c ? cur : qviHandle<qvBTree>();
    }
    qvDescentMemo::Row* row = useMemo ? qvDescentMemo::find(cur.id()) : nullptr;
    // Read as unsorted: the tree list's arrays are; only a key search
    // (descend) treats them as sorted.
    qviHandle<qvUnsortedArray> arr(c->array());
    if (!openRead(arr, row ? row->arrayHint : nullptr)) return qviHandle<qvBTree>();
    const qvUnsortedArray* a = arr.ptr();
    if (!a) return qviHandle<qvBTree>();
    if (a->isEmpty()) return c->isLeaf() ? cur : qviHandle<qvBTree>();
    if (row && row->size != a->usedSize()) row = nullptr;  // never in a read transaction
    else if (useMemo && !row) row = qvDescentMemo::make(cur.id(), a->usedSize());
    if (row) row->arrayHint = arr.hint();
    if (via) via->row = row;
    qvDescentMemo::Child* children = row ? row->children : nullptr;
    qviHandle<qvBTree> leaf;
    int i = choose(*a, known, leaf, row);
    if (i < 0 || i > a->lastIndex()) return qviHandle<qvBTree>();
    via = children ? &children[i] : nullptr;
    if (via && !via->id.isNull()) {
      qviHandle<qvBTree> child(via->id);
      if (!openRead(child, via->hint)) return qviHandle<qvBTree>();
      via->hint = child.hint();
      edge.clear();
      known = qviHandle<qvBTree>();
      cur = std::move(child);
      continue;
    }
    if (leaf == 0 || leaf != a->at(i)) leaf = qviHandle<qvBTree>(a->at(i));
    if (!edge.empty() && edge.back() == cur) edge.pop_back();
    if (edge.empty() || edge.front() != leaf) {
      edge.clear();
      qviHandle<qvBTree> n = std::move(leaf);
      qvLoopGuard up;
      for (;;) {
        if (!openRead(n) || up.revisits(n.id())) return qviHandle<qvBTree>();
        const qvBTree* np = n.ptr();
        if (!np) return qviHandle<qvBTree>();
        qviHandle<qvBTree> p = np->parent();
        edge.push_back(std::move(n));
        if (p == cur) break;
        if (p == 0) return qviHandle<qvBTree>();  // the leaf is not below cur
        n = std::move(p);
      }
    }
    known = edge.front();  // open, and slot 0 of the next level
    // The top of the edge is the next node; the next level pops it.
    cur = edge.size() == 1 ? edge.back() : std::move(edge.backToTake());
    if (via) {
      via->id = cur.id();
      via->hint = cur.hint();
    }
  }
}

// The descent through the memo's rows alone, from the row of `start`: as
// long as a row answers its search and knows the child it leads to, the
// next row is searched without opening the node. Answers the node where the
// rows end, opened (the leaf, or an inner node to go on from), with `via`
// the memo's entry that led to it (null when the walk did not leave
// `start`); `start` itself when the memo has no row for it; null when a
// comparison fails or the node cannot be opened.
template <class Key>
qviHandle<qvBTree> followRows(const qviHandle<qvBTree>& start, const Key& key, qvDescentMemo::Child*& via) {
  via = nullptr;
  qvDescentMemo::Row* row = qvDescentMemo::find(start.id());
  // Rows only link a node to its child, but a damaged tree could make them
  // a circle: the walk that goes on from where they end checks its path.
  for (int steps = 0; row && steps < (1 << 16); ++steps) {
    // A binary search's probes depend on each other: the row's lines are
    // asked for together, so that it waits for one miss, not one a probe.
    row->prefetchLows();
    if (row->size <= 0) break;
    const int p = qvLeafSearch::searchRow(*row, key);
    if (p == -1) return qviHandle<qvBTree>();
    if (p < 0) break;
    qvDescentMemo::Child& next = row->children[p > 0 ? p - 1 : 0];
    if (next.id.isNull()) break;
    via = &next;
    row = next.row;
  }
  if (!via) return start;
  // The node (mostly a leaf) and its array are read next, and opening each
  // through its hint checks its slab's header: all their misses overlap.
  qviPrefetchHinted(via->hint, 2);  // a node's fields reach into its entry's second line
  qviPrefetchHinted(via->arrayHint, 10);
  qviHandle<qvBTree> n(via->id);
  if (!openRead(n, via->hint)) return qviHandle<qvBTree>();
  via->hint = n.hint();
  return n;
}

// A walk's choice of an entry by its index alone.
template <class Index>
auto byIndex(Index&& index) {
  return [index](const qvUnsortedArray& a, const qviHandle<qvBTree>&, qviHandle<qvBTree>&, qvDescentMemo::Row*) {
    return index(a);
  };
}

// The leaves that a search of the inner node's array `a` would open one
// probe at a time, in one batch, unless the first one it probes is cached
// already (a warm descent then asks nothing more of the cache). For a
// descent where batched loads pay.
void loadProbedLeaves(const qvUnsortedArray& a) {
  if (a.usedSize() < 3 || qviIsCached(a.at(a.lastIndex() / 2).id())) return;
  std::vector<qvId> leaves;
  leaves.reserve(size_t(a.usedSize()));
  for (int i = 0; i <= a.lastIndex(); ++i) leaves.push_back(a.at(i).id());
  qviLoadMany(leaves.data(), leaves.size());
}

// The descent in one key form: the last child whose leftmost leaf's low key
// is not greater than the key, or the first child. The comparator, if any,
// is open: the key form compares through it at every level.
template <class Key>
qviHandle<qvBTree> descend(const qviHandle<qvBTree>& start, const Key& key) {
  qvDescentMemo::Child* via = nullptr;
  const qviHandle<qvBTree> from = followRows(start, key, via);
  if (from == 0) return from;
  // Where the rows led to a leaf (a warm descent's usual end), the descent
  // is over: the walk would only open it again to find that out.
  if (via) {
    const qvBTree* n = from.ptr();  // open: answered from the handle's resolution
    if (n && n->lowKey() != 0) {
      qvDescentMemo::noteDescentEnd(via);
      return from;
    }
  }
  return walkDown(
      from,
      [&](const qvUnsortedArray& a, const qviHandle<qvBTree>& known, qviHandle<qvBTree>& chosen, qvDescentMemo::Row* row) {
        if (qviBatchedLoadsPay()) loadProbedLeaves(a);
        int p = qvLeafSearch::searchLeaves<true>(static_cast<const qvSortedArray&>(a), key, known, chosen, row);
        if (p < 0) return -1;
        return p > 0 ? p - 1 : 0;
      },
      true, via);
}

// Re-opens the container of `id` in `mode` unless it is `skip`.
int refreshContainerOf(const qvId& id, const qvId& skip, qvMode mode) {
  if (id.isNull() || id.containerId() == skip) return 1;
  qviHandle<qvContObj> c(id.containerId());
  qvContObj* p = c.ptr();
  if (!p) return 0;
  unsigned char flag = 0;
  return p->refreshOpen(mode, &flag, mode == 0) ? 1 : 0;
}

}  // namespace

// --- operations of qvCollection ------------------------------------------------

bool qvBTree::contains(const void*) const { return false; }

bool qvBTree::contains(const qviHandle<qvObj>& element) const {
  qviHandle<qvBTree> leaf = potentialParentOf(element);
  if (leaf == 0) return false;
  qviHandle<qvUnsortedArray> a = readArray(leaf);
  return a != 0 && a->contains(element);
}

qvCollectionIterator* qvBTree::iterator() const {
  qviHandle<qvBTree> me = qvThis(0);
  return new qvTreeIterator(me);
}

bool qvBTree::isEmpty() const {
  qviHandle<qvUnsortedArray> a = readArray(qvThis(0));
  return a == 0 || a->isEmpty();
}

int qvBTree::refresh(qvMode mode) const {
  qviHandle<qvBTree> r = root();
  if (!openRead(r)) return 0;
  const qvId home = r.id().containerId();
  if (!refreshContainerOf(r->admin().id(), home, mode)) return 0;
  // Level by level from the leaves up; the root's own level comes last.
  qvLoopGuard up;
  for (qviHandle<qvBTree> level(r->atFirst()); level != 0 && level != r;) {
    if (!openRead(level) || up.revisits(level.id())) return 0;
    qvLoopGuard along;
    for (qviHandle<qvBTree> n = level; n != 0; n = qviHandle<qvBTree>(n->next())) {
      if (!openRead(n) || along.revisits(n.id())) return 0;
      if (!refreshContainerOf(n.id(), home, mode) || !refreshContainerOf(n->array().id(), home, mode))
        return 0;
    }
    level = level->parent();
  }
  return refreshContainerOf(r->array().id(), home, mode);
}

bool qvBTree::remove(const qviHandle<qvObj>& element) {
  qviHandle<qvBTree> leaf = potentialParentOf(element);
  if (leaf == 0) return false;
  qviHandle<qvUnsortedArray> a = readArray(leaf);
  if (a == 0) return false;
  int i = a->find(element);
  return i >= 0 && removeFromLeaf(leaf, i);
}

int qvBTree::size() const {
  qviHandle<qvBTree> r = root();
  if (!openRead(r)) return -1;
  int total = 0;
  qvLoopGuard along;
  qvLeafLoadAhead ahead;
  for (qviHandle<qvBTree> leaf(r->atFirst()); leaf != 0; leaf = qviHandle<qvBTree>(leaf->next())) {
    qviHandle<qvUnsortedArray> a;
    if (!openRead(leaf) || along.revisits(leaf.id()) || (a = readArray(leaf)) == 0) return -1;
    total += a->usedSize();
    ahead.beforeStepFrom(leaf);
  }
  return total;
}

qviHandle<qvSortedArray> qvBTree::readLeafKeys(const qviHandle<qvBTree>& leaf) {
  qvDescentMemo::Child* end = qvDescentMemo::descentEnd(leaf.id());
  qviHandle<qvSortedArray> a(leaf->array());
  if (end && end->arrayHint) static_cast<const qviHandle<qvObj>&>(a).openHinted(qvNoOpen, end->arrayHint);
  if (!openRead(a)) return qviHandle<qvSortedArray>();
  if (end) end->arrayHint = a.hint();
  return a;
}

// --- operations added by the tree ------------------------------------------------

qviHandle<qvBTree> qvBTree::childOf(const qviHandle<qvBTree>&) const { return qvThis(0); }

int qvBTree::first(const qviHandle<qvObj>& h) {
  qviHandle<qvBTree> me = qvThis(0);
  if (!qvEnsureUpdate(me)) return 0;
  lowKey_ = h;
  qvLowKeyTable::remember(me.id(), h.id());
  return 1;
}

// A copy or a move makes an identifier stand for this node's contents that
// did not before (a move leaves the old one standing for nothing).
int qvBTree::qvCopyInit() {
  qvLowKeyTable::forgetAll();
  return 1;
}

int qvBTree::qvPreMoveInit() {
  qvLowKeyTable::forgetAll();
  return 1;
}

int qvBTree::qvPostMoveInit() {
  qvLowKeyTable::forgetAll();
  return 1;
}

int qvBTree::full(int) { return splitRoot(&qvBTreeNode::make); }

qviRef<qvBTree> qvBTree::next() const {
  qviHandle<qvBTree> p = parent();
  if (!openRead(p)) return qviRef<qvBTree>();
  qviHandle<qvBTree> cur(atFirst());
  qviHandle<qvUnsortedArray> pa = readArray(p);
  if (cur == 0 || pa == 0) return qviRef<qvBTree>();
  qvLoopGuard up;
  while (pa->last() == cur) {  // p's subtree ends with this one
    if (up.revisits(p.id())) return qviRef<qvBTree>();
    cur = qviHandle<qvBTree>(p->atFirst());
    if (cur == 0) return qviRef<qvBTree>();  // after() of nothing would answer a wrong neighbour
    p = p->parent();
    if (!openRead(p) || (pa = readArray(p)) == 0) return qviRef<qvBTree>();
  }
  qviHandle<qvBTree> n(pa->after(cur));  // the leftmost leaf of the next subtree
  // The next subtree's top is as high above its leftmost leaf as this node.
  for (int up = depth() - 1; up > 0 && n != 0; --up) {
    if (!openRead(n)) return qviRef<qvBTree>();
    n = n->parent();
  }
  return n;
}

bool qvBTree::isLeaf() const {
  if (lowKey_ != 0) return true;
  qviHandle<qvUnsortedArray> a(array_);
  return openRead(a) && a->isEmpty();
}

int qvBTree::removeKeyValueAt(int i) const {
  qviHandle<qvUnsortedArray> a(array_);
  return openRead(a) ? a->removeIndex(i) : 0;
}

qviHandle<qvBTree> qvBTree::root() const { return qvThis(0); }

qviRef<qvUnsortedArray> qvBTree::values() const { return qviRef<qvUnsortedArray>(); }

qviRef<qvObj> qvBTree::first() const {
  if (isLeaf()) return lowKey_;
  qviHandle<qvUnsortedArray> a(array_);
  if (!openRead(a)) return qviRef<qvObj>();
  qviHandle<qvBTree> leaf(a->first());
  return openRead(leaf) ? leaf->first() : qviRef<qvObj>();
}

int qvBTree::indexOf(const qviHandle<qvObj>& h, int from) const {
  std::unique_ptr<qvCollectionIterator> it(keyIterator());
  if (!it) return -1;
  if (from < 1) return it->goTo(h) ? it->currentIndex() : -1;
  it->goToIndex(from, 0);
  if (it->currentIndex() != from) return -1;  // past the end, or the walk was refused
  for (;;) {
    // Read through currentP, which tells a null element (a tree list may
    // hold one) from no element at all.
    const qviRef<qvObj>* e = it->currentP(0);
    if (e != &nullQvObjRef && equal(qviHandle<qvObj>(*e), h)) return it->currentIndex();
    if (!it->hasNext()) return -1;
    it->next(0);
  }
}

// --- non-virtual operations ------------------------------------------------------

qviHandle<qvBTree> qvBTree::potentialParentOf(const qviHandle<qvObj>& key) const {
  qviHandle<qvBTree> me = qvThis(0);
  if (lowKey_ != 0) return me;
  // Opened once for the whole descent. One that cannot be read fails it:
  // sending the key to the first child instead would let an addition put it
  // out of order.
  qviHandle<qvCompare> cmp(comparator());
  if (cmp != 0 && !openRead(cmp)) return qviHandle<qvBTree>();
  return descend(me, qvKeyForm::Handle{key, cmp});
}

qviHandle<qvBTree> qvBTree::potentialParentOf(const void* key) const {
  qviHandle<qvBTree> me = qvThis(0);
  if (lowKey_ != 0) return me;
  qviHandle<qvCompare> cmp(comparator());
  // Without a comparator the search answers 0: the leftmost leaf.
  if (cmp == 0) return walkDown(me, byIndex([](const qvUnsortedArray&) { return 0; }));
  if (!openRead(cmp)) return qviHandle<qvBTree>();
  return descend(me, qvKeyForm::RawKey{key, cmp});
}

qviHandle<qvBTree> qvBTree::potentialParentOf(qvKeyFunction f) const {
  return descend(qvThis(0), qvKeyForm::Function{f});
}

qviHandle<qvBTree> qvBTree::potentialParentOf(jobject& key, jobject& persistor, JNIEnv* env) const {
  return descend(qvThis(0), qvKeyForm::Java{key, persistor, env});
}

qviRef<qvBTree> qvBTree::atFirst() const {
  if (isLeaf()) return qvThis(0);
  qviHandle<qvUnsortedArray> a(array_);
  return openRead(a) ? qviRef<qvBTree>(a->first()) : qviRef<qvBTree>();
}

qviRef<qvBTree> qvBTree::atLast() const {
  return walkDown(qvThis(0), byIndex([](const qvUnsortedArray& a) { return a.lastIndex(); }));
}

qviRef<qvBTree> qvBTree::previous() const {
  qviHandle<qvBTree> p = parent();
  qviHandle<qvBTree> cur(atFirst());
  qviHandle<qvUnsortedArray> pa;
  if (!openRead(p) || cur == 0 || (pa = readArray(p)) == 0) return qviRef<qvBTree>();
  // A subtree and its first child share their leftmost leaf: climb while
  // this node's subtree starts p's.
  qvLoopGuard up;
  while (pa->first() == cur) {
    if (up.revisits(p.id())) return qviRef<qvBTree>();
    p = p->parent();
    if (!openRead(p) || (pa = readArray(p)) == 0) return qviRef<qvBTree>();
  }
  qviHandle<qvBTree> before(pa->before(cur));
  if (!openRead(before)) return qviRef<qvBTree>();
  qviHandle<qvBTree> sibling = before->childOf(p);
  return openRead(sibling) ? sibling->atLast() : qviRef<qvBTree>();
}

qviRef<qvObj> qvBTree::last() const {
  qviHandle<qvBTree> leaf(atLast());
  qviHandle<qvUnsortedArray> a;
  if (!openRead(leaf) || (a = readArray(leaf)) == 0) return qviRef<qvObj>();
  return a->last();
}

int qvBTree::depth(int d) const {
  // Counts the levels from the leftmost leaf up to this node, one open each.
  qviHandle<qvBTree> me = qvThis(0);
  qviHandle<qvBTree> n(atFirst());
  if (n == 0) return -1;
  qvLoopGuard up;
  while (n != me) {
    if (!openRead(n) || up.revisits(n.id())) return -1;
    n = n->parent();
    if (n == 0) return -1;  // the leftmost leaf does not lead back here
    ++d;
  }
  return d;
}

int qvBTree::maxNumberOfChildren() const {
  qviHandle<qvUnsortedArray> a(array_);
  return openRead(a) ? a->size() : 0;
}

bool qvBTree::isFull() const {
  qviHandle<qvUnsortedArray> a(array_);
  return openRead(a) && a->isFull();
}

qviRef<qvObj> qvBTree::get(int i) const {
  std::unique_ptr<qvCollectionIterator> it(iterator());
  return it ? it->goToIndex(i, 0) : qviRef<qvObj>();
}

int qvBTree::lastIndexOf(const qviHandle<qvObj>& h, int upTo) const {
  int found = -1;
  for (int i = indexOf(h, 0); i != -1 && i <= upTo; i = indexOf(h, i + 1)) found = i;
  return found;
}

int qvBTree::lastIndexOf(const qviHandle<qvObj>& h) const { return lastIndexOf(h, size() - 1); }

int qvBTree::treeIndex(const qviHandle<qvBTree>& leaf) const {
  if (!openRead(leaf)) return -1;
  int total = 0;
  qvLoopGuard along;
  for (qviHandle<qvBTree> n(leaf->previous()); n != 0; n = qviHandle<qvBTree>(n->previous())) {
    qviHandle<qvUnsortedArray> a;
    if (!openRead(n) || along.revisits(n.id()) || (a = readArray(n)) == 0) return -1;
    total += a->usedSize();
  }
  return total;
}

bool qvBTree::removeFirst() {
  qviRef<qvObj> f = first();
  return f != 0 && remove(qviHandle<qvObj>(f));
}

bool qvBTree::removeLast() {
  qviRef<qvObj> l = last();
  return l != 0 && remove(qviHandle<qvObj>(l));
}

// --- shared walks ------------------------------------------------------------------

qviHandle<qvBTree> qvBTree::climbToChildOf(const qviHandle<qvBTree>& p) const {
  qviHandle<qvBTree> cur = qvThis(0);
  qvLoopGuard guard;
  for (;;) {
    if (guard.revisits(cur.id())) return qviHandle<qvBTree>();
    qviHandle<qvBTree> up = cur->parent();
    if (up == 0 || up == p) return cur;
    if (!openRead(up)) return qviHandle<qvBTree>();
    cur = up;
  }
}

qviHandle<qvBTree> qvBTree::climbToRoot() const {
  qviHandle<qvBTree> cur = qvThis(0);
  qvLoopGuard guard;
  for (;;) {
    if (guard.revisits(cur.id())) return qviHandle<qvBTree>();
    qviHandle<qvBTree> up = cur->parent();
    if (up == 0) return cur;
    if (!openRead(up)) return qviHandle<qvBTree>();
    cur = up;
  }
}

bool qvBTree::addAtRoot(const qviHandle<qvObj>& element) const {
  qviHandle<qvBTree> r = root();
  return openRead(r) && r->add(element);
}

qviRef<qvAdmin> qvBTree::adminAtRoot() const {
  qviHandle<qvBTree> r = root();
  return openRead(r) ? r->admin() : qviRef<qvAdmin>();
}

qviRef<qvCompare> qvBTree::comparatorAtRoot() const {
  qviHandle<qvBTree> r = root();
  return openRead(r) ? r->comparator() : qviRef<qvCompare>();
}

qviRef<qvObj> qvBTree::getAtRoot(const void* key) const {
  qviHandle<qvBTree> r = root();
  return openRead(r) ? r->get(key) : qviRef<qvObj>();
}

bool qvBTree::makeNodeArray(qviHandle<qvBTree>& creator, bool sorted) {
  if (!openRead(creator)) return false;
  qviHandle<qvTreeAdmin> admin = creator->treeAdminOf();
  if (admin == 0) return false;
  qviHandle<qvContObj> container(admin->provideVArrayContainer());
  if (container == 0) return false;
  const int capacity = creator->maxNumberOfChildren();
  qvUnsortedArray* a = sorted ? new (container) qvSortedArray(capacity) : new (container) qvUnsortedArray(capacity);
  if (!a) return false;
  array_ = qviRef<qvUnsortedArray>(static_cast<const qvObj*>(a));
  return true;
}

void qvBTree::forgetOwnLowKey() const {
  const qvId me = qvThis(0).id();
  if (me.isNull()) qvLowKeyTable::forgetAll();
  else qvLowKeyTable::forget(me);
}

int qvBTree::storeParent(qviRef<qvBTree>& field, const qviHandle<qvBTree>& p) {
  if (!qvEnsureUpdate(qvThis(0))) return 0;
  field = p;
  return 1;
}

qviHandle<qvTreeAdmin> qvBTree::treeAdmin() const {
  qviHandle<qvBTree> r = root();
  if (!openRead(r)) return qviHandle<qvTreeAdmin>();
  qviHandle<qvTreeAdmin> a(r->admin());
  return openRead(a) ? a : qviHandle<qvTreeAdmin>();
}
