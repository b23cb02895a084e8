// The list's operations at their edges: position bounds, duplicates and null
// elements, identity, bulk operations, removal of deleted references, an
// emptied list taken up again, the list iterator, and teardown.
#include "treelist_support.h"

namespace {

// Fixture with eight separate objects that the tests name by number, so that contents can be
// written as short index lists. In those lists -1 stands for a null element.
class TreeListOps : public ListTest {
 protected:
  // The base set-up has to come first. Each handle in h is then made from the item at the same
  // place, so h[i] and items[i] refer to one object.
  void SetUp() override {
    ListTest::SetUp();
    items = makeItems(8);
    for (const qviRef<qvObj>& r : items) h.emplace_back(r);
  }
  // A list of capacity `capacity` holding items[i] for each i (-1: null).
  qviHandle<qvTreeList> listOf(std::initializer_list<int> indices, int capacity = 4) {
    qviHandle<qvTreeList> list = newList(capacity);
    // The helper returns a value, so it can't use the ASSERT macros, which return without one. A
    // refused add is reported and the loop goes on.
    for (int i : indices) EXPECT_EQ(list->addLast(i < 0 ? qviHandle<qvObj>() : h[size_t(i)]), 1);
    return list;
  }
  // Gives the form listContents() answers, ready for direct comparison. A null becomes a default
  // id, while listContents() marks an unreadable entry with all 0xFFFF parts, so a failed read
  // can't pass for a null.
  std::vector<qvId> ids(std::initializer_list<int> indices) const {
    std::vector<qvId> out;
    for (int i : indices) out.push_back(i < 0 ? qvId() : h[size_t(i)].id());
    return out;
  }

  std::vector<qviRef<qvObj>> items;
  std::vector<qviHandle<qvObj>> h;
};

TEST_F(TreeListOps, NewListIsAnEmptyLeaf) {
  qviHandle<qvTreeList> list = newList(4);
  EXPECT_EQ(list->size(), 0);
  EXPECT_TRUE(list->isEmpty());
  // Reading from an empty list answers null, both for the first element and for position 0.
  EXPECT_EQ(list->first(), 0);
  EXPECT_EQ(list->get(0), 0);
  EXPECT_TRUE(list->isLeaf());
  EXPECT_EQ(list->comparator(), 0);
  EXPECT_NE(list->admin(), 0);
  EXPECT_EQ(listProblems(list, true), "");
}

TEST_F(TreeListOps, CapacityBelowTwoIsRefused) {
  qviHandle<qvTreeList> list = newList(1);
  // The constructor still yields an object. The refusal shows in the last signal, and in adds that
  // answer 0 and leave the size at 0.
  ASSERT_NE(list, 0);
  EXPECT_EQ(qvLastSignal().error, qvieBadArgument);
  EXPECT_EQ(list->addLast(h[0]), 0);
  EXPECT_EQ(list->add(0, h[0]), 0);
  EXPECT_EQ(list->size(), 0);
}

// Positions at and beyond both ends, on an empty list and on a list of
// capacity 2 whose leaves are all full.
TEST_F(TreeListOps, AddAcceptsPositionsZeroToSize) {
  struct Case {
    std::initializer_list<int> before;
    int index;
    int answer;
    std::initializer_list<int> after;
  };
  // Position 4 equals the size of {0, 1, 2, 3}, so the new element goes at the end. Position 5
  // would leave a gap and is refused with the list unchanged.
  const Case cases[] = {
      {{}, 0, 1, {7}},
      {{}, 1, 0, {}},
      {{}, -1, 0, {}},
      {{0, 1, 2, 3}, 4, 1, {0, 1, 2, 3, 7}},
      {{0, 1, 2, 3}, 5, 0, {0, 1, 2, 3}},
      {{0, 1, 2, 3}, 2, 1, {0, 1, 7, 2, 3}},
      {{0, 1, 2, 3}, 0, 1, {7, 0, 1, 2, 3}},
  };
  // Four elements just fill one leaf at capacity 4, so an accepted fifth splits the root. At
  // capacity 2 the list has already split before the add under test.
  for (int capacity : {2, 4}) {
    for (const Case& c : cases) {
      qviHandle<qvTreeList> list = listOf(c.before, capacity);
      EXPECT_EQ(list->add(c.index, h[7]), c.answer) << "add(" << c.index << ") at capacity " << capacity;
      EXPECT_EQ(listContents(list), ids(c.after)) << "add(" << c.index << ") at capacity " << capacity;
      EXPECT_EQ(listProblems(list), "");
    }
  }
}

TEST_F(TreeListOps, AddFirstOnAnEmptyListIsPositionZero) {
  qviHandle<qvTreeList> list = newList(4);
  EXPECT_EQ(list->addFirst(h[3]), 1);
  EXPECT_EQ(list->get(0), h[3]);
  EXPECT_EQ(list->first(), h[3]);
}

// Unlike add(), set() refuses the position equal to the size: with four elements, 3 is the last
// one accepted. A refusal leaves both contents and size as they were.
TEST_F(TreeListOps, SetReplacesInsideTheListOnly) {
  for (int index : {-1, 0, 3, 4}) {
    qviHandle<qvTreeList> list = listOf({0, 1, 2, 3}, 2);
    const bool inside = index >= 0 && index < 4;
    EXPECT_EQ(list->set(index, h[7]), inside ? 1 : 0) << "set(" << index << ")";
    std::vector<qvId> expected = ids({0, 1, 2, 3});
    if (inside) expected[size_t(index)] = h[7].id();
    EXPECT_EQ(listContents(list), expected) << "set(" << index << ")";
    EXPECT_EQ(list->size(), 4);
  }
}

// Both bounds are inclusive: 1..2 leaves {0, 3}, and 3..3 takes one element. A range that is
// reversed or reaches outside the list is refused whole, not clipped, so 0..4 removes nothing.
TEST_F(TreeListOps, RemoveRangeTakesBothEndsOrNothing) {
  struct Case {
    int from, to, answer;
    std::initializer_list<int> after;
  };
  const Case cases[] = {
      {1, 2, 1, {0, 3}},  {2, 1, 0, {0, 1, 2, 3}}, {-1, 0, 0, {0, 1, 2, 3}},
      {0, 4, 0, {0, 1, 2, 3}}, {0, 3, 1, {}},      {3, 3, 1, {0, 1, 2}},
      {0, 0, 1, {1, 2, 3}},
  };
  for (int capacity : {2, 4}) {
    for (const Case& c : cases) {
      qviHandle<qvTreeList> list = listOf({0, 1, 2, 3}, capacity);
      EXPECT_EQ(list->removeRange(c.from, c.to), c.answer) << c.from << ".." << c.to << " at capacity " << capacity;
      EXPECT_EQ(listContents(list), ids(c.after)) << c.from << ".." << c.to << " at capacity " << capacity;
      EXPECT_EQ(listProblems(list), "");
    }
  }
}

TEST_F(TreeListOps, DuplicatesAndNullsAreElements) {
  qviHandle<qvTreeList> list = listOf({1, -1, 2, 1, -1}, 2);
  EXPECT_EQ(list->size(), 5);
  EXPECT_EQ(listContents(list), ids({1, -1, 2, 1, -1}));
  EXPECT_EQ(list->indexOf(h[1], 0), 0);
  EXPECT_EQ(list->lastIndexOf(h[1]), 3);
  // A null handle is searched for like any other element and finds the first null, at position 1.
  EXPECT_EQ(list->indexOf(qviHandle<qvObj>(), 0), 1);
  // The second argument is where the backward search starts. From position 2 the occurrence at 3
  // is out of reach, which leaves the one at 0.
  EXPECT_EQ(list->lastIndexOf(h[1], 2), 0);
  // Only the first occurrence goes.
  EXPECT_TRUE(list->remove(h[1]));
  EXPECT_EQ(listContents(list), ids({-1, 2, 1, -1}));
  EXPECT_TRUE(list->remove(qviHandle<qvObj>()));
  EXPECT_EQ(listContents(list), ids({2, 1, -1}));
  EXPECT_FALSE(list->remove(h[5]));
  EXPECT_EQ(listProblems(list), "");
}

TEST_F(TreeListOps, ContainsGoesByIdentity) {
  // Another object with the same number is not the same element.
  qviHandle<qvObj> twin(static_cast<const qvObj*>(new (tx->defaultContainer()) TreeItem(1)));
  qviHandle<qvTreeList> list = listOf({0, 1, 2, 3, 4}, 2);
  EXPECT_TRUE(list->contains(h[4]));
  EXPECT_FALSE(list->contains(twin));
  EXPECT_FALSE(list->contains(qviHandle<qvObj>()));
  // A raw key points to a handle.
  const qviHandle<qvObj>& key = h[3];
  EXPECT_TRUE(list->contains(static_cast<const void*>(&key)));
  EXPECT_FALSE(list->contains(static_cast<const void*>(&twin)));
  EXPECT_FALSE(list->contains(static_cast<const void*>(nullptr)));
  // The same raw key that contains() has just found gets null here, so a list's get() by raw key
  // is no way to look up an element.
  EXPECT_EQ(list->get(static_cast<const void*>(&key)), 0);
}

TEST_F(TreeListOps, AddAllKeepsTheOtherOrder) {
  qviHandle<qvTreeList> list = listOf({0, 1, 2}, 2);
  qviHandle<qvCollection> other(listOf({5, -1, 6}, 2));
  qviHandle<qvCollection> self(list);
  // A list refuses to add itself, at the end or at a position. The contents checked after the next
  // addAll show that neither attempt left anything behind.
  EXPECT_FALSE(list->addAll(self));
  EXPECT_FALSE(list->addAll(1, self));
  EXPECT_TRUE(list->addAll(1, other));
  EXPECT_EQ(listContents(list), ids({0, 5, -1, 6, 1, 2}));
  EXPECT_TRUE(list->addAll(other));
  EXPECT_EQ(listContents(list), ids({0, 5, -1, 6, 1, 2, 5, -1, 6}));
  // Past the end the first add fails and nothing is added.
  EXPECT_FALSE(list->addAll(20, other));
  EXPECT_EQ(list->size(), 9);
  // An ordered source gives its own order.
  qviHandle<qvTreeSet> set = newSet(3, true);
  // Put in as 4, 2, 3, the elements come out of the set as 2, 3, 4, and the list must take that
  // order.
  for (int i : {4, 2, 3}) set->add(h[size_t(i)]);
  qviHandle<qvCollection> sorted(set);
  qviHandle<qvTreeList> fromSet = newList(3);
  EXPECT_TRUE(fromSet->addAll(0, sorted));
  EXPECT_EQ(listContents(fromSet), ids({2, 3, 4}));
  EXPECT_EQ(listProblems(list), "");
}

// Item 1 stands in the list twice and both references must go, along with item 3 at the very end.
// Seven entries less three leave four, the two nulls among them.
TEST_F(TreeListOps, RemoveAllDeletedKeepsNulls) {
  qviHandle<qvTreeList> list = listOf({0, -1, 1, 2, -1, 1, 3}, 2);
  EXPECT_EQ(qvDelete(h[1]), 1);
  EXPECT_EQ(qvDelete(h[3]), 1);
  list->removeAllDeleted();
  EXPECT_EQ(listContents(list), ids({0, -1, 2, -1}));
  EXPECT_EQ(listProblems(list), "");
}

// A list that has split and been emptied takes elements as a new list does,
// whichever way it was emptied.
TEST_F(TreeListOps, EmptiedListIsTakenUpAgain) {
  // Three ways to empty the list: all at once, as one full range, and element by element. The last
  // works because the six elements are distinct.
  const std::function<void(qviHandle<qvTreeList>&)> empty[] = {
      [](qviHandle<qvTreeList>& l) { l->clear(); },
      [](qviHandle<qvTreeList>& l) { EXPECT_EQ(l->removeRange(0, l->size() - 1), 1); },
      [this](qviHandle<qvTreeList>& l) {
        for (int i = 0; i < 6; ++i) EXPECT_TRUE(l->remove(h[size_t(i)]));
      },
  };
  for (const auto& emptyIt : empty) {
    for (int adder = 0; adder < 3; ++adder) {
      qviHandle<qvTreeList> list = listOf({0, 1, 2, 3, 4, 5}, 2);
      // Without a split beforehand the test would say nothing about going back from several nodes
      // to a single leaf.
      ASSERT_GT(list->depth(), 1);
      emptyIt(list);
      EXPECT_EQ(list->size(), 0);
      EXPECT_TRUE(list->isLeaf());
      const int added = adder == 0 ? list->addLast(h[6]) : adder == 1 ? list->addFirst(h[6]) : list->add(0, h[6]);
      EXPECT_EQ(added, 1);
      EXPECT_EQ(list->get(0), h[6]);
      EXPECT_TRUE(list->isLeaf());
      EXPECT_EQ(list->addLast(h[7]), 1);
      // The third element no longer fits a leaf of capacity 2, so the emptied root has to split a
      // second time.
      EXPECT_EQ(list->addLast(h[0]), 1);
      EXPECT_EQ(listContents(list), ids({6, 7, 0}));
      EXPECT_EQ(listProblems(list), "");
    }
  }
}

TEST_F(TreeListOps, IteratorGoToSearchesForwardByIdentity) {
  qviHandle<qvTreeList> list = listOf({0, 1, 2, 1, 3}, 2);
  std::unique_ptr<qvCollectionIterator> it(list->iterator());
  ASSERT_TRUE(it->goTo(h[1]));
  EXPECT_EQ(it->currentIndex(), 1);
  EXPECT_EQ(it->current(0), h[1]);
  ASSERT_TRUE(it->goTo(h[1]));  // the next occurrence
  EXPECT_EQ(it->currentIndex(), 3);
  EXPECT_FALSE(it->goTo(h[0]));  // behind the current position
  // The failed search ran off the end, so even item 3 at position 4 is no longer ahead.
  EXPECT_FALSE(it->hasNext());
  // The other key forms find nothing and do not move.
  std::unique_ptr<qvCollectionIterator> again(list->iterator());
  again->goToIndex(2, 0);
  EXPECT_FALSE(again->goTo(0u, [](unsigned, unsigned) { return 0; }));
  EXPECT_EQ(again->currentIndex(), 2);
  const qviHandle<qvObj>& key = h[3];
  // The raw key form does search: from position 2 it moves on to item 3 at position 4.
  EXPECT_TRUE(again->goTo(static_cast<const void*>(&key)));
  EXPECT_EQ(again->currentIndex(), 4);
  EXPECT_FALSE(again->goTo(static_cast<const void*>(nullptr)));
}

TEST_F(TreeListOps, IteratorSetReplacesTheCurrentElement) {
  qviHandle<qvTreeList> list = listOf({0, 1, 2, 3, 4}, 2);
  std::unique_ptr<qvCollectionIterator> it(list->iterator());
  EXPECT_FALSE(it->set(h[7]));  // before the first element
  it->goToIndex(3, 0);
  EXPECT_TRUE(it->set(h[7]));
  // set() doesn't advance, so this second call overwrites the element just written at position 3,
  // and the final contents show a null there.
  EXPECT_TRUE(it->set(qviHandle<qvObj>()));
  it->goToIndex(5, 0);
  EXPECT_FALSE(it->set(h[7]));  // past the end
  EXPECT_EQ(listContents(list), ids({0, 1, 2, -1, 4}));
}

TEST_F(TreeListOps, MoveCurrentToKeepsThePosition) {
  qviHandle<qvTreeList> list = listOf({0, 1, 2, 3}, 2);
  qviHandle<qvContObj> elsewhere = newContainer();
  // Copied before the move, because the object gets a new id in the other container and the old
  // one stops being valid.
  const qvId old = h[2].id();
  std::unique_ptr<qvCollectionIterator> it(list->iterator());
  EXPECT_FALSE(it->moveCurrentTo(elsewhere));  // no current element
  it->goToIndex(2, 0);
  ASSERT_TRUE(it->moveCurrentTo(elsewhere));
  // Read from the list itself, to show that its entry now holds the new reference at the same
  // position.
  const qviRef<qvObj> moved = list->get(2);
  EXPECT_NE(moved.id(), old);
  EXPECT_EQ(moved.id().containerId(), elsewhere.id());
  EXPECT_FALSE(qvId(old).isValid());
  EXPECT_EQ(it->currentIndex(), 2);
  EXPECT_EQ(list->size(), 4);
  EXPECT_EQ(listProblems(list), "");
  // A null element has no object to move.
  qviHandle<qvTreeList> withNull = listOf({0, -1}, 2);
  std::unique_ptr<qvCollectionIterator> n(withNull->iterator());
  n->goToIndex(1, 0);
  EXPECT_FALSE(n->moveCurrentTo(elsewhere));
}

// Deleting the list deletes every node, array, the administrator and the
// containers it made, and leaves the elements alone.
TEST_F(TreeListOps, DeletingTheListLeavesOnlyTheElements) {
  const size_t before = qviListContainers(1).size();
  qviHandle<qvTreeList> list = listOf({0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2}, 2);
  // The list must have made containers of its own, or the equal count after the delete would prove
  // nothing.
  ASSERT_GT(qviListContainers(1).size(), before);
  EXPECT_EQ(qvDelete(list), 1);
  EXPECT_EQ(qviListContainers(1).size(), before);
  for (const qviHandle<qvObj>& x : h) EXPECT_TRUE(x.isValid());
}

}  // namespace
