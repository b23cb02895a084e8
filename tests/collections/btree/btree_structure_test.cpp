// The tree's shape under splits, removals and compaction, on small trees
// ordered by number so that every leaf's contents can be named.
#include "../tree/treeset_support.h"

namespace {

class BTreeShape : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    items = makeItems(200);
  }
  qviHandle<qvTreeSet> setOf(int capacity, std::initializer_list<int> numbers) {
    qviHandle<qvTreeSet> s = newSet(capacity, true);
    for (int n : numbers) EXPECT_TRUE(s->add(h(n))) << n;
    return s;
  }
  qviHandle<qvObj> h(int n) { return qviHandle<qvObj>(items[size_t(n)]); }

  static std::vector<int> numbersOf(const qviHandle<qvBTree>& leaf) {
    std::vector<int> out;
    qviHandle<qvUnsortedArray> a(leaf->array());
    if (a.open(qvReadMode) != 1) return out;
    for (int i = 0; i <= a->lastIndex(); ++i) out.push_back(NumberOrder::numberOf(qviHandle<qvObj>(a->at(i))));
    return out;
  }
  static std::vector<qviHandle<qvBTree>> leavesOf(const qviHandle<qvBTree>& tree) {
    std::vector<qviHandle<qvBTree>> out;
    for (qviHandle<qvBTree> l(tree->atFirst()); l != 0; l = qviHandle<qvBTree>(l->next())) {
      EXPECT_EQ(l.open(qvReadMode), 1);
      out.push_back(l);
    }
    return out;
  }
  static std::vector<std::vector<int>> shape(const qviHandle<qvBTree>& tree) {
    std::vector<std::vector<int>> out;
    for (const auto& l : leavesOf(tree)) out.push_back(numbersOf(l));
    return out;
  }
  static std::vector<qvId> entriesOf(const qviHandle<qvBTree>& n) {
    std::vector<qvId> out;
    qviHandle<qvUnsortedArray> a(n->array());
    EXPECT_EQ(a.open(qvReadMode), 1);
    for (int i = 0; i <= a->lastIndex(); ++i) out.push_back(a->at(i).id());
    return out;
  }

  std::vector<qviRef<qvObj>> items;
};

using Shape = std::vector<std::vector<int>>;

TEST_F(BTreeShape, EmptyTree) {
  qviHandle<qvTreeSet> s = newSet(4, true);
  EXPECT_TRUE(s->isLeaf());
  EXPECT_EQ(s->depth(), 1);
  EXPECT_EQ(s->size(), 0);
  EXPECT_EQ(s->first(), 0);
  EXPECT_EQ(s->last(), 0);
  EXPECT_EQ(s->next(), 0);
  EXPECT_EQ(s->potentialParentOf(h(5)), s);
  EXPECT_FALSE(s->contains(h(5)));
  EXPECT_EQ(s->get(0), 0);
}

TEST_F(BTreeShape, RootSplitHalves) {
  // capacity, contents, expected leaves after the root's full(0)
  const std::vector<std::pair<int, Shape>> table = {{4, {{1, 2}, {3, 4}}}, {5, {{1, 2}, {3, 4, 5}}}, {2, {{1}, {2}}}};
  for (const auto& [m, want] : table) {
    qviHandle<qvTreeSet> s = newSet(m, true);
    for (int n = 1; n <= m; ++n) ASSERT_TRUE(s->add(h(n)));
    ASSERT_TRUE(s->isFull());
    ASSERT_EQ(s->full(0), 1);
    EXPECT_FALSE(s->isLeaf());
    EXPECT_EQ(s->lowKey(), 0);
    EXPECT_EQ(s->depth(), 2);
    EXPECT_EQ(shape(s), want) << "capacity " << m;
    for (const auto& l : leavesOf(s)) {
      EXPECT_EQ(l->parent(), s);
      EXPECT_EQ(l->lowKey(), qviRef<qvObj>(h(numbersOf(l).front())));
      EXPECT_EQ(l->maxNumberOfChildren(), m);
    }
    std::vector<qvId> leafIds;
    for (const auto& l : leavesOf(s)) leafIds.push_back(l.id());
    EXPECT_EQ(entriesOf(s), leafIds);
    EXPECT_EQ(problemsOf(s), "");
  }
  // Through add: the fifth ascending element splits a capacity-4 root.
  qviHandle<qvTreeSet> s = setOf(4, {1, 2, 3, 4, 5});
  EXPECT_EQ(shape(s), (Shape{{1, 2}, {3, 4, 5}}));
}

TEST_F(BTreeShape, LeafSplitUnderRoomyParent) {
  qviHandle<qvTreeSet> s = setOf(4, {10, 20, 30, 40, 50, 60});  // [10 20] [30 40 50 60]
  ASSERT_EQ(shape(s), (Shape{{10, 20}, {30, 40, 50, 60}}));
  qviHandle<qvBTree> full = leavesOf(s)[1];
  ASSERT_EQ(full->full(0), 1);
  EXPECT_EQ(shape(s), (Shape{{10, 20}, {30, 40}, {50, 60}}));
  EXPECT_EQ(full->lowKey(), qviRef<qvObj>(h(30)));
  EXPECT_EQ(entriesOf(s)[1], full.id());  // the new leaf right after the old one
  EXPECT_EQ(problemsOf(s), "");
  // Adding below everything makes the element the leftmost leaf's low key;
  // the parents refer to the leaf, not its key, and do not change.
  const std::vector<qvId> rootBefore = entriesOf(s);
  ASSERT_TRUE(s->add(h(5)));
  EXPECT_EQ(leavesOf(s)[0]->lowKey(), qviRef<qvObj>(h(5)));
  EXPECT_EQ(entriesOf(s), rootBefore);
}

TEST_F(BTreeShape, FullChainSplitsTopDownOnePerCall) {
  // Ascending adds at capacity 2 leave the right edge full at every level.
  qviHandle<qvTreeSet> s = newSet(2, true);
  qviHandle<qvBTree> leaf;
  for (int n = 1; n < 100 && leaf == 0; ++n) {
    ASSERT_TRUE(s->add(h(n)));
    qviHandle<qvBTree> last(s->atLast());
    ASSERT_EQ(last.open(qvReadMode), 1);
    qviHandle<qvBTree> p = last->parent();
    if (s->depth() == 3 && last->isFull() && p.open(qvReadMode) == 1 && p->isFull() && s->isFull()) leaf = last;
  }
  ASSERT_NE(leaf, 0) << "no state with a full leaf, parent and root";
  qviHandle<qvBTree> parent = leaf->parent();
  const int leaves = int(leavesOf(s).size());
  ASSERT_EQ(leaf->full(0), 1);  // the root first
  EXPECT_EQ(s->depth(), 4);
  EXPECT_EQ(int(leavesOf(s).size()), leaves);
  EXPECT_TRUE(leaf->isFull());
  EXPECT_EQ(leaf->full(0), 1);  // then the parent
  EXPECT_EQ(s->depth(), 4);
  EXPECT_EQ(int(leavesOf(s).size()), leaves);
  EXPECT_EQ(leaf->full(0), 1);  // then the leaf itself
  EXPECT_EQ(int(leavesOf(s).size()), leaves + 1);
  EXPECT_FALSE(leaf->isFull());
  EXPECT_EQ(problemsOf(s), "");
}

TEST_F(BTreeShape, InnerSplitMovesChildren) {
  // Look, over growing loads, for a full inner node under a parent with room.
  qviHandle<qvTreeSet> s;
  qviHandle<qvBTree> inner, p;
  for (int load = 10; load <= 80 && inner == 0; load += 5) {
    s = newSet(3, true);
    for (int n = 1; n <= load; ++n) ASSERT_TRUE(s->add(h((n * 37) % 101)));
    for (qviHandle<qvBTree> level(qviHandle<qvBTree>(s->atFirst())->parent()); level != 0 && level != s && inner == 0;
         level = level->parent()) {
      for (qviHandle<qvBTree> n = level; n != 0 && inner == 0; n = qviHandle<qvBTree>(n->next())) {
        ASSERT_EQ(n.open(qvReadMode), 1);
        qviHandle<qvBTree> up = n->parent();
        ASSERT_EQ(up.open(qvReadMode), 1);
        if (n->isFull() && !up->isFull()) inner = n, p = up;
      }
    }
  }
  ASSERT_NE(inner, 0);
  const std::vector<qvId> all = entriesOf(inner);
  const std::vector<qvId> moved(all.begin() + 1, all.end());  // m / 2 = 1 stays
  ASSERT_EQ(inner->full(0), 1);
  qviHandle<qvBTree> sib(inner->next());
  ASSERT_EQ(sib.open(qvReadMode), 1);
  EXPECT_EQ(entriesOf(sib), moved);
  EXPECT_EQ(entriesOf(inner), std::vector<qvId>{all.front()});
  for (const qvId& e : moved) {
    qviHandle<qvBTree> l(e);
    ASSERT_EQ(l.open(qvReadMode), 1);
    qviHandle<qvBTree> c = l->childOf(sib);
    ASSERT_EQ(c.open(qvReadMode), 1);
    EXPECT_EQ(c->parent(), sib);
  }
  // The new node's entry in the parent is its first child's leftmost leaf,
  // right after the split node's.
  const std::vector<qvId> pe = entriesOf(p);
  const size_t at = size_t(std::find(pe.begin(), pe.end(), all.front()) - pe.begin());
  ASSERT_LT(at + 1, pe.size());
  EXPECT_EQ(pe[at + 1], moved.front());
  EXPECT_EQ(problemsOf(s), "");
}

TEST_F(BTreeShape, DescentAndNeighbours) {
  qviHandle<qvTreeSet> s = setOf(4, {10, 20, 30, 40, 50, 60});  // [10 20] [30 40 50 60]
  std::vector<qviHandle<qvBTree>> l = leavesOf(s);
  const std::vector<std::pair<int, int>> table = {{30, 1}, {25, 0}, {5, 0}, {65, 1}, {10, 0}};
  for (auto [key, leaf] : table) EXPECT_EQ(s->potentialParentOf(h(key)), l[size_t(leaf)]) << key;
  const int32_t raw = 45;
  EXPECT_EQ(s->potentialParentOf(static_cast<const void*>(&raw)), l[1]);
  // A comparator that cannot be read fails the descent: sending the key to
  // the first leaf instead would let an addition put it out of order there.
  qvFault::refuseObject(s->comparator().id(), qvFault::open);
  EXPECT_EQ(s->potentialParentOf(h(30)), 0);
  EXPECT_EQ(s->potentialParentOf(static_cast<const void*>(&raw)), 0);
  qvFault::clear();
  EXPECT_EQ(s->potentialParentOf(h(30)), l[1]);
  EXPECT_EQ(l[1]->next(), 0);
  EXPECT_EQ(l[0]->previous(), 0);
  EXPECT_EQ(l[1]->previous(), l[0]);
  EXPECT_EQ(s->treeIndex(l[0]), 0);
  EXPECT_EQ(s->treeIndex(l[1]), 2);
  // Deeper: next() from the last child of a parent reaches the first leaf
  // of the following subtree, and the walk covers every element in order.
  qviHandle<qvTreeSet> d = newSet(3, true);
  for (int n = 1; n <= 60; ++n) ASSERT_TRUE(d->add(h(n)));
  ASSERT_GE(d->depth(), 3);
  std::vector<int> walked;
  for (const auto& leaf : leavesOf(d))
    for (int n : numbersOf(leaf)) walked.push_back(n);
  std::vector<int> want;
  for (int n = 1; n <= 60; ++n) want.push_back(n);
  EXPECT_EQ(walked, want);
  std::vector<qviHandle<qvBTree>> dl = leavesOf(d);
  for (size_t i = 1; i < dl.size(); ++i) EXPECT_EQ(dl[i]->previous(), dl[i - 1]);
  EXPECT_EQ(d->first(), qviRef<qvObj>(h(1)));
  EXPECT_EQ(d->last(), qviRef<qvObj>(h(60)));
  EXPECT_EQ(d->indexOf(h(17), 0), 16);
  EXPECT_EQ(d->indexOf(h(17), 10), 16);
  EXPECT_EQ(d->indexOf(h(17), 20), -1);
  EXPECT_EQ(d->lastIndexOf(h(17)), 16);
  EXPECT_EQ(d->lastIndexOf(h(17), 15), -1);
  EXPECT_EQ(d->get(59), qviRef<qvObj>(h(60)));
  EXPECT_EQ(d->get(60), 0);
}

TEST_F(BTreeShape, RemovingALeftmostLeafRepairsEveryAncestor) {
  qviHandle<qvTreeSet> s = newSet(3, false);
  for (int n = 0; n < 60; ++n) ASSERT_TRUE(s->add(h(n)));  // identity order: ascending ids
  ASSERT_GE(s->depth(), 3);
  qviHandle<qvBTree> first(s->atFirst());
  ASSERT_EQ(first.open(qvReadMode), 1);
  qviHandle<qvBTree> second(first->next());
  for (int n : numbersOf(first)) ASSERT_TRUE(s->remove(h(n)));
  EXPECT_FALSE(first.isValid());
  EXPECT_EQ(qviHandle<qvBTree>(s->atFirst()), second);
  // Every ancestor along the left edge now refers to the next leaf.
  for (qviHandle<qvBTree> n = second->parent(); n != 0; n = n->parent()) {
    ASSERT_EQ(n.open(qvReadMode), 1);
    EXPECT_EQ(entriesOf(n).front(), second.id());
  }
  EXPECT_EQ(problemsOf(s), "");
  // The only leaf of an inner node goes with that node: ascending loads at
  // capacity 3 leave single-child inner nodes behind.
  qviHandle<qvTreeSet> t = newSet(3, true);
  for (int n = 1; n <= 30; ++n) ASSERT_TRUE(t->add(h(n)));
  qviHandle<qvBTree> lone;
  for (const auto& leaf : leavesOf(t)) {
    qviHandle<qvBTree> p = leaf->parent();
    if (lone == 0 && p.open(qvReadMode) == 1 && p != t && entriesOf(p).size() == 1) lone = leaf;
  }
  ASSERT_NE(lone, 0);
  qviHandle<qvBTree> lonely = lone->parent();
  for (int n : numbersOf(lone)) ASSERT_TRUE(t->remove(h(n)));
  EXPECT_FALSE(lone.isValid());
  EXPECT_FALSE(lonely.isValid());
  EXPECT_EQ(problemsOf(t), "");
  // Removing everything leaves an empty leaf root.
  for (int n = 1; n <= 30; ++n) t->remove(h(n));
  EXPECT_TRUE(t->isLeaf());
  EXPECT_EQ(t->lowKey(), 0);
  EXPECT_EQ(t->depth(), 1);
  EXPECT_EQ(t->size(), 0);
  EXPECT_EQ(problemsOf(t), "");
}

TEST_F(BTreeShape, CompactionFillsLeavesFromTheRight) {
  qviHandle<qvTreeSet> s = setOf(4, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
  ASSERT_EQ(shape(s), (Shape{{10, 20}, {30, 40}, {50, 60}, {70, 80, 90, 100}}));
  for (int n : {41, 42}) ASSERT_TRUE(s->add(h(n)));
  for (int n : {10, 60, 90, 100}) ASSERT_TRUE(s->remove(h(n)));
  ASSERT_EQ(shape(s), (Shape{{20}, {30, 40, 41, 42}, {50}, {70, 80}}));
  std::vector<qviHandle<qvBTree>> before = leavesOf(s);
  s->compact();
  EXPECT_EQ(shape(s), (Shape{{20, 30, 40, 41}, {42, 50, 70, 80}}));
  EXPECT_FALSE(before[2].isValid());
  EXPECT_FALSE(before[3].isValid());
  EXPECT_EQ(s->depth(), 2);
  EXPECT_EQ(problemsOf(s), "");
}

TEST_F(BTreeShape, CompactionCollapsesSingleChildRoots) {
  qviHandle<qvTreeSet> s = newSet(4, true);
  for (int n = 1; n <= 120; ++n) ASSERT_TRUE(s->add(h(n)));
  ASSERT_GE(s->depth(), 3);
  for (int n = 1; n <= 116; ++n) ASSERT_TRUE(s->remove(h(n)));
  ASSERT_EQ(problemsOf(s), "");
  const int depthBefore = s->depth();
  ASSERT_GE(depthBefore, 3);
  // The root keeps its height with a single child until compaction.
  qviHandle<qvBTree> only(s->atFirst());
  ASSERT_EQ(only.open(qvReadMode), 1);
  qviHandle<qvBTree> bypassed = only->childOf(s);
  s->compact();
  EXPECT_EQ(s->depth(), 2);
  EXPECT_FALSE(bypassed.isValid());
  EXPECT_EQ(shape(s), (Shape{{117, 118, 119, 120}}));
  EXPECT_EQ(problemsOf(s), "");
  // A root over a single leaf keeps depth 2.
  s->compact();
  EXPECT_EQ(s->depth(), 2);
  EXPECT_EQ(problemsOf(s), "");
}

}  // namespace
