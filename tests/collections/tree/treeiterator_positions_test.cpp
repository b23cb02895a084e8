// The tree iterator's positions at both ends, jumps by key and by index,
// removal with its repositioning, lock modes and moving an element.
#include <random>

#include "treeset_support.h"

namespace {

// Checks a tree iterator against positions worked out by arithmetic or kept in a plain vector. The
// fixture makes 120 numbered objects, and the tests put them into sets of mostly small node
// capacity, so that steps and removals cross leaf borders. A position runs from -1, before the
// first element, to the set's size, past the end; both are real places from which the iterator can
// step back in. After changes, problemsOf must report nothing about the tree. The function-form
// search takes its key from the global below, which must be set before the jump.
int32_t gKey = 0;
// Each word carries two 16-bit fields: the shift yields the upper one and the cast to uint16_t
// drops it to leave the lower. The element comes first in the comparison and gKey second.
int compareWithKey(unsigned int dbOc, unsigned int pageSlot) {
  const qvId id(uint16_t(dbOc >> 16), uint16_t(dbOc), uint16_t(pageSlot >> 16), uint16_t(pageSlot));
  return NumberOrder::sign(NumberOrder::numberOf(qviHandle<qvObj>(id)), gKey);
}

class TreeIteratorTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    items = makeItems(120);
  }
  // The index is not checked, so n must be below the number of items made. Object n also carries
  // the number n, which lets tests use one value for both.
  qviHandle<qvObj> h(int n) { return qviHandle<qvObj>(items[size_t(n)]); }
  // A set ordered by number holding the even numbers below `limit`.
  qviHandle<qvTreeSet> evens(int capacity, int limit) {
    qviHandle<qvTreeSet> s = newSet(capacity, true);
    // Number n lands at index n / 2, the rule behind the expected values: limit 100 gives 50
    // elements, with 98 at index 49. The limit may not exceed 120, the number of items.
    for (int n = 0; n < limit; n += 2) EXPECT_TRUE(s->add(h(n)));
    return s;
  }
  // Stored numbers start at 0, so -1 can stand for a null reference, whose number must not be
  // read.
  static int num(const qviRef<qvObj>& r) { return r == 0 ? -1 : NumberOrder::numberOf(qviHandle<qvObj>(r)); }
  static std::unique_ptr<qvTreeIterator> iter(const qviHandle<qvTreeSet>& s) {
    // The caller owns the new iterator, so it goes straight into a unique_ptr. The downcast is
    // unchecked and relies on a tree set handing out a tree iterator.
    return std::unique_ptr<qvTreeIterator>(static_cast<qvTreeIterator*>(s->iterator()));
  }
  std::vector<qviRef<qvObj>> items;
};

TEST_F(TreeIteratorTest, EmptyCollection) {
  qviHandle<qvTreeSet> s = newSet(4, true);
  auto it = iter(s);
  EXPECT_FALSE(it->hasNext());
  EXPECT_FALSE(it->hasPrevious());
  EXPECT_EQ(it->next(0), 0);
  EXPECT_EQ(it->previous(0), 0);
  // next() moved to 0, which is past the end of an empty set, and previous() moved back to -1.
  EXPECT_EQ(it->currentIndex(), -1);
  EXPECT_EQ(it->nextIndex(), 0);
  // With no current element the pointer itself is still not null; it points to a null reference.
  ASSERT_NE(it->currentP(0), nullptr);
  EXPECT_EQ(*it->currentP(0), 0);
  EXPECT_EQ(it->goToIndex(-1, 0), 0);
  EXPECT_EQ(it->goToIndex(0, 0), 0);
  // Index 0 equals the size here, so the jump returns null yet still moves the iterator past the
  // end.
  EXPECT_EQ(it->currentIndex(), 0);
  EXPECT_FALSE(it->remove());
  EXPECT_FALSE(it->goTo(h(4)));
  EXPECT_EQ(it->collection(), s);
}

TEST_F(TreeIteratorTest, WalksBothWaysAcrossLeaves) {
  // Capacities 2 to 4 spread the 50 elements over many leaves, while 64 has room for all of them
  // in one.
  for (int capacity : {2, 3, 4, 64}) {
    qviHandle<qvTreeSet> s = evens(capacity, 100);  // 50 elements
    auto it = iter(s);
    for (int i = 0; i < 50; ++i) {
      EXPECT_TRUE(it->hasNext());
      EXPECT_EQ(num(it->next(0)), 2 * i);
      EXPECT_EQ(it->currentIndex(), i);
      EXPECT_EQ(num(it->current(0)), 2 * i);
    }
    EXPECT_FALSE(it->hasNext());
    EXPECT_EQ(it->next(0), 0);  // past the end
    EXPECT_EQ(it->currentIndex(), 50);
    EXPECT_EQ(it->next(0), 0);  // no further change
    EXPECT_EQ(it->currentIndex(), 50);
    EXPECT_EQ(it->current(0), 0);
    // The first step back from position 50 must return index 49, number 98, without skipping it.
    for (int i = 49; i >= 0; --i) {
      EXPECT_EQ(num(it->previous(0)), 2 * i) << capacity;
      EXPECT_EQ(it->currentIndex(), i);
    }
    EXPECT_FALSE(it->hasPrevious());
    EXPECT_EQ(it->previous(0), 0);  // before the first: the start
    EXPECT_EQ(it->currentIndex(), -1);
    EXPECT_EQ(it->previous(0), 0);
    // The repeated previous() must not have moved below -1, or this step would not reach the first
    // element.
    EXPECT_EQ(num(it->next(0)), 0);
  }
}

TEST_F(TreeIteratorTest, GoToByKeyInEveryForm) {
  qviHandle<qvTreeSet> s = evens(4, 100);
  auto it = iter(s);
  ASSERT_TRUE(it->goTo(h(40)));
  EXPECT_EQ(num(it->current(0)), 40);
  EXPECT_EQ(it->currentIndex(), 20);  // computed on demand
  EXPECT_EQ(num(it->next(0)), 42);
  EXPECT_EQ(it->currentIndex(), 21);
  const int32_t raw = 60;
  // The cast picks the raw-key overload, where the key is a pointer to the number: 60 is at index
  // 30.
  ASSERT_TRUE(it->goTo(static_cast<const void*>(&raw)));
  EXPECT_EQ(it->currentIndex(), 30);
  gKey = 88;
  ASSERT_TRUE(it->goTo(0u, &compareWithKey));
  EXPECT_EQ(num(it->current(0)), 88);
  // An absent key leaves the iterator at its lower bound in its leaf: the
  // next greater element when it lies there, otherwise past the leaf's end,
  // from where next() reaches the first element of the following leaf.
  for (int absent = 1; absent < 99; absent += 2) {
    EXPECT_FALSE(it->goTo(h(absent))) << absent;
    const int here = num(it->current(0));
    if (here >= 0) {
      EXPECT_EQ(here, absent + 1) << absent;
    } else {
      EXPECT_EQ(num(it->next(0)), absent + 1) << absent;
    }
  }
  // 99 is above the largest element, 98, so there is no following leaf for next() to reach.
  EXPECT_FALSE(it->goTo(h(99)));
  EXPECT_EQ(it->current(0), 0);
  EXPECT_EQ(it->next(0), 0);
}

TEST_F(TreeIteratorTest, GoToIndex) {
  qviHandle<qvTreeSet> s = evens(3, 60);  // 30 elements
  auto it = iter(s);
  for (int i : {0, 7, 29, 15}) {
    EXPECT_EQ(num(it->goToIndex(i, 0)), 2 * i);
    EXPECT_EQ(it->currentIndex(), i);
  }
  EXPECT_EQ(it->goToIndex(30, 0), 0);
  EXPECT_EQ(it->currentIndex(), 30);
  // Index 30 is the size, so one step back gives index 29, number 58.
  EXPECT_EQ(num(it->previous(0)), 58);
  EXPECT_EQ(it->goToIndex(-1, 0), 0);
  EXPECT_EQ(it->currentIndex(), -1);
  EXPECT_EQ(num(it->next(0)), 0);
}

TEST_F(TreeIteratorTest, RemoveRepositionsOnThePreviousElement) {
  qviHandle<qvTreeSet> s = evens(3, 60);
  auto it = iter(s);
  EXPECT_FALSE(it->remove());  // before the first
  it->goToIndex(30, 0);
  EXPECT_FALSE(it->remove());  // past the end
  EXPECT_EQ(s->size(), 30);
  it->goToIndex(10, 0);
  ASSERT_TRUE(it->remove());  // 20 goes
  // Removing index 10 steps back to index 9, number 18, so next() returns 22 and a loop that
  // removes while walking skips nothing.
  EXPECT_EQ(num(it->current(0)), 18);
  EXPECT_EQ(num(it->next(0)), 22);
  EXPECT_EQ(problemsOf(s), "");
  // The first element: the iterator stands at the start.
  it->goToIndex(0, 0);
  ASSERT_TRUE(it->remove());
  EXPECT_EQ(it->current(0), 0);
  EXPECT_EQ(it->currentIndex(), -1);
  EXPECT_EQ(num(it->next(0)), 2);
  EXPECT_EQ(problemsOf(s), "");
}

TEST_F(TreeIteratorTest, RemovingALeafsOnlyElementDeletesTheLeaf) {
  qviHandle<qvTreeSet> s = newSet(4, true);
  for (int n : {10, 20, 30, 40, 50, 60}) ASSERT_TRUE(s->add(h(n)));  // [10 20] [30 40 50 60]
  ASSERT_TRUE(s->remove(h(40)));
  ASSERT_TRUE(s->remove(h(50)));
  ASSERT_TRUE(s->remove(h(60)));  // [10 20] [30]
  // The handle is taken before the removal so that the leaf's deletion can be seen through it
  // afterwards.
  qviHandle<qvBTree> second(qviHandle<qvBTree>(s->atFirst())->next());
  auto it = iter(s);
  ASSERT_TRUE(it->goTo(h(30)));
  ASSERT_TRUE(it->remove());
  EXPECT_FALSE(second.isValid());
  EXPECT_EQ(num(it->current(0)), 20);  // the last element of the previous leaf
  EXPECT_EQ(problemsOf(s), "");
  // The leftmost leaf: the iterator stands at the start of the following leaf.
  qviHandle<qvTreeSet> t = newSet(4, true);
  for (int n : {10, 20, 30, 40, 50, 60}) ASSERT_TRUE(t->add(h(n)));  // [10 20] [30 40 50 60]
  ASSERT_TRUE(t->remove(h(20)));                                      // [10] [30 40 50 60]
  qviHandle<qvBTree> first(t->atFirst());
  auto it2 = iter(t);
  ASSERT_EQ(num(it2->goToIndex(0, 0)), 10);
  ASSERT_TRUE(it2->remove());
  EXPECT_FALSE(first.isValid());
  // There is no earlier element to step back to, so the position is -1 and next() must find 30 in
  // the surviving leaf.
  EXPECT_EQ(it2->current(0), 0);
  EXPECT_EQ(it2->currentIndex(), -1);
  EXPECT_EQ(num(it2->next(0)), 30);
  EXPECT_EQ(problemsOf(t), "");
}

TEST_F(TreeIteratorTest, RemovingFromTheEndEmptiesTheCollection) {
  for (int capacity : {2, 3, 5}) {
    qviHandle<qvTreeSet> s = evens(capacity, 80);
    const int n = s->size();
    auto it = iter(s);
    ASSERT_EQ(num(it->goToIndex(n - 1, 0)), 78);
    // Each removal lands on the previous element, so 40 removals in a row need no move between
    // them; the last leaves the iterator at the start.
    for (int i = 0; i < n; ++i) ASSERT_TRUE(it->remove()) << i;
    EXPECT_EQ(s->size(), 0);
    EXPECT_TRUE(s->isLeaf());
    EXPECT_EQ(problemsOf(s), "");
  }
}

TEST_F(TreeIteratorTest, RandomWalkMatchesAVector) {
  qviHandle<qvTreeSet> s = evens(3, 120);
  std::vector<int> model;
  for (int n = 0; n < 120; n += 2) model.push_back(n);
  auto it = iter(s);
  int pos = -1;  // -1 start, model.size() past the end
  std::mt19937 rng(5);
  for (int step = 0; step < 600; ++step) {
    switch (rng() % 4) {
      case 0: {
        // The expected answer is computed before the move. At the last element or past the end it
        // is null, and pos stops at the size.
        const int want = pos + 1 < int(model.size()) ? model[size_t(pos + 1)] : -1;
        EXPECT_EQ(num(it->next(0)), want) << step;
        if (pos < int(model.size())) ++pos;
        break;
      }
      case 1: {
        const int want = pos - 1 >= 0 && pos - 1 < int(model.size()) ? model[size_t(pos - 1)] : -1;
        EXPECT_EQ(num(it->previous(0)), want) << step;
        if (pos >= 0) --pos;
        break;
      }
      case 2:
        // The range includes the size itself, so jumps past the end are covered as well.
        pos = int(rng() % (model.size() + 1));
        it->goToIndex(pos, 0);
        break;
      default:
        // Both end positions are left out because remove() refuses there, and at least five
        // elements stay so that the walk goes on.
        if (pos >= 0 && pos < int(model.size()) && model.size() > 5) {
          ASSERT_TRUE(it->remove());
          model.erase(model.begin() + pos);
          // Mirrors the step back after a removal: taking index 0 leaves pos at -1.
          --pos;
        }
    }
    ASSERT_EQ(it->currentIndex(), pos) << step;
  }
  EXPECT_EQ(problemsOf(s), "");
}

TEST_F(TreeIteratorTest, LockModeOneNeedsAnUpdatableArray) {
  qviHandle<qvTreeSet> s = evens(4, 20);
  const qvId setId = s.id();
  // The iterator then works in a new transaction in which nothing has yet updated the leaf's
  // array.
  commit();
  begin();
  s = qviHandle<qvTreeSet>(setId);
  auto it = iter(s);
  ASSERT_EQ(num(it->next(0)), 0);
  qviHandle<qvBTree> leaf = s->potentialParentOf(h(0));
  qvFault::refuseObject(leaf->array().id(), qvFault::update);
  EXPECT_EQ(it->current(1), 0);
  EXPECT_EQ(*it->currentP(1), 0);
  // The refused update must not lose the position: reading with mode 0 still gives the element.
  EXPECT_EQ(num(it->current(0)), 0);
  qvFault::clear();
  EXPECT_EQ(num(it->current(1)), 0);
  qviRef<qvObj>* p = it->currentP(1);
  EXPECT_EQ(num(*p), 0);
}

TEST_F(TreeIteratorTest, MoveCurrentToKeepsTheCollectionConsistent) {
  for (bool byNumber : {true, false}) {
    items = makeItems(30);  // moved objects get new identifiers: fresh ones each round
    qviHandle<qvTreeSet> s = newSet(3, byNumber);
    for (int n = 0; n < 30; ++n) ASSERT_TRUE(s->add(h(n)));
    qviHandle<qvContObj> target = newContainer();
    auto it = iter(s);
    // Only presence is asserted, since without number order the element at index 0 need not be
    // number 0.
    ASSERT_NE(it->goToIndex(0, 0), 0);  // the leftmost leaf's low key
    // Saved before the move, because afterwards the iterator's element has a new identifier and
    // the old one must no longer be valid.
    const qvId old = it->current(0).id();
    ASSERT_TRUE(it->moveCurrentTo(target));
    EXPECT_FALSE(qviHandle<qvObj>(old).isValid());
    EXPECT_EQ(s->size(), 30);
    EXPECT_EQ(problemsOf(s), "") << byNumber;
    ASSERT_NE(it->goToIndex(13, 0), 0);
    ASSERT_TRUE(it->moveCurrentTo(target));
    EXPECT_EQ(s->size(), 30);
    EXPECT_EQ(problemsOf(s), "") << byNumber;
  }
}

}  // namespace
