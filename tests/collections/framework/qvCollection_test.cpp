// The bulk operations and defaults of qvCollection, and the iterator base,
// on the small array collection of ArrayCollection.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ArrayCollection.h"
#include "TempFederation.h"
#include "qv/qvFault.h"

QV_REGISTER_CLASS(Item)
QV_REGISTER_CLASS(ArrayCollection)

// Orders items by their number, so that distinct objects can be equal.
class ByNumber : public qvCompare {
  QV_PERSISTENT(ByNumber, qvCompare, 9302, "ByNumber")

 public:
  ByNumber() = default;
  using qvCompare::compare;
  // Both handles must refer to Item objects, as they are converted without a check here. Comparing
  // instead of subtracting avoids overflow: numbers 3 and 4 give -1, and two objects numbered 3
  // give 0.
  int compare(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) const override {
    const int x = qviHandle<Item>(a)->number, y = qviHandle<Item>(b)->number;
    return x < y ? -1 : x > y ? 1 : 0;
  }
};
QV_REGISTER_CLASS(ByNumber)

namespace {

using Ids = std::vector<uint64_t>;

class CollectionTest : public FederationTest {
 protected:
  void SetUp() override {
    FederationTest::SetUp();
    tx = std::make_unique<qvTransaction>(fed, qvTransaction::update);
    ASSERT_TRUE(tx->isActive());
    // Twenty items serve maps too: items 0 to 9 can be keys, and items 10 to 19 are the values
    // bound to them.
    for (int i = 0; i < 20; ++i) items.push_back(newItem(i));
    ItrLog::reset();
  }
  void TearDown() override {
    qvFault::clear();
    // The item handles are released while their transaction still exists.
    items.clear();
    tx.reset();
  }

  qviHandle<Item> newItem(int n) { return qviHandle<Item>(new (tx->defaultContainer()) Item(n)); }

  // A set of items[k] for each k; a map binds each key items[k] to items[10 + k].
  qviHandle<ArrayCollection> newCollection(const std::vector<int>& keys, bool map = false) {
    qviHandle<ArrayCollection> c(new (tx->defaultContainer()) ArrayCollection(map));
    // For a map k must stay below 10, or items[10 + k] runs past the end. A repeated key fails the
    // expectation, because put() refuses a key that is present.
    for (int k : keys) EXPECT_TRUE(c->put(items[k], map ? items[10 + k] : items[k]));
    return c;
  }
  Ids idsOf(const std::vector<int>& keys) const {
    Ids out;
    for (int k : keys) out.push_back(items[k].id().packed());
    // content() lists keys by ascending packed identity, which need not be the order of creation,
    // so the expected identities are sorted the same way.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Structure intact, a map's pairs still together, every iterator deleted.
  void expectSound(const qviHandle<ArrayCollection>& c) {
    EXPECT_TRUE(c->wellFormed());
    if (c->mapLike()) {
      for (int i = 0; i < c->size(); ++i) {
        // Since key k is bound to item 10 + k, a difference other than 10 reveals that a removal
        // shifted the keys and the values differently.
        EXPECT_EQ(qviHandle<Item>(c->valueAt(i))->number, qviHandle<Item>(c->keyAt(i))->number + 10);
      }
    }
    // ItrLog::reset() leaves the live count alone, so a leaked iterator still shows up in later
    // checks.
    EXPECT_EQ(ItrLog::live, 0) << "an iterator was not deleted";
    EXPECT_EQ(ItrLog::nonZeroLockModes, 0) << "a bulk operation asked for a lock mode other than 0";
  }

  std::unique_ptr<qvTransaction> tx;
  std::vector<qviHandle<Item>> items;
};

enum class Op { addAll, removeAll, retainAll, containsAll, clear };

bool run(Op op, qviHandle<ArrayCollection>& self, qviHandle<qvCollection> other) {
  switch (op) {
    case Op::addAll: return self->addAll(other);
    case Op::removeAll: return self->removeAll(other);
    case Op::retainAll: return self->retainAll(other);
    case Op::containsAll: return self->containsAll(other);
    // clear() has no answer, so a constant true is reported; the tables expect true for it and the
    // sweep skips its answer.
    case Op::clear: self->clear(); return true;
  }
  return false;
}

struct BulkCase {
  const char* name;
  Op op;
  std::vector<int> self;
  bool selfIsMap;
  std::vector<int> other;  // ignored when otherIsSelf
  bool otherIsMap;
  bool otherIsSelf;
  bool answer;
  std::vector<int> after;
  // The positions asked of goToIndex(). A walk from the back starts at size - 1, so three elements
  // give 2 and an empty collection gives -1.
  std::vector<int> goToIndex;  // checked when not empty
};

// The rows with maps tell keys from values. When the other collection is a map with keys 0, 1, 2,
// its iterator() yields items 10, 11, 12; walking those would remove nothing from {0, 1, 2, 5},
// while the expected result is {5}. Likewise, a map that tested its own values in retainAll
// against {0, 2} would lose every pair instead of keeping two.
const BulkCase bulkCases[] = {
    {"addAll of itself changes nothing", Op::addAll, {0, 1, 2}, false, {}, false, true, false, {0, 1, 2}, {}},
    {"addAll adds what is missing", Op::addAll, {0, 1}, false, {1, 2, 3}, false, false, true, {0, 1, 2, 3}, {}},
    {"addAll of a subset adds nothing", Op::addAll, {0, 1, 2}, false, {1}, false, false, false, {0, 1, 2}, {}},
    {"addAll of a map adds its keys", Op::addAll, {}, false, {0, 2}, true, false, true, {0, 2}, {}},
    {"removeAll with itself empties", Op::removeAll, {0, 1, 2}, false, {}, false, true, true, {}, {}},
    {"removeAll with itself when empty", Op::removeAll, {}, false, {}, false, true, false, {}, {}},
    {"removeAll of another", Op::removeAll, {0, 1, 2, 3}, false, {1, 3, 5}, false, false, true, {0, 2}, {}},
    {"removeAll of a disjoint one", Op::removeAll, {0, 1}, false, {4, 5}, false, false, false, {0, 1}, {}},
    {"removeAll of a map's keys", Op::removeAll, {0, 1, 2, 5}, false, {0, 1, 2}, true, false, true, {5}, {}},
    {"map removeAll with itself", Op::removeAll, {0, 1, 2}, true, {}, false, true, true, {}, {}},
    {"containsAll of an empty other", Op::containsAll, {0, 1}, false, {}, false, false, true, {0, 1}, {}},
    {"containsAll of empty by empty", Op::containsAll, {}, false, {}, false, false, true, {}, {}},
    {"containsAll of a subset", Op::containsAll, {0, 1, 2}, false, {0, 2}, false, false, true, {0, 1, 2}, {}},
    {"containsAll with one missing", Op::containsAll, {0, 1}, false, {1, 2}, false, false, false, {0, 1}, {}},
    {"containsAll of a map's keys", Op::containsAll, {0, 1, 2}, false, {0, 1, 2}, true, false, true, {0, 1, 2}, {}},
    {"clear of an empty one", Op::clear, {}, false, {}, false, false, true, {}, {-1}},
    {"clear goes from the last", Op::clear, {0, 1, 2}, false, {}, false, false, true, {}, {2}},
    {"clear of a map drops the pairs", Op::clear, {0, 1, 2}, true, {}, false, false, true, {}, {2}},
    {"retainAll on an empty one", Op::retainAll, {}, false, {0, 1}, false, false, false, {}, {-1}},
    {"retainAll against an empty one", Op::retainAll, {0, 1, 2}, false, {}, false, false, true, {}, {2}},
    {"retainAll of itself", Op::retainAll, {0, 1, 2}, false, {}, false, true, false, {0, 1, 2}, {2}},
    {"retainAll keeps the common", Op::retainAll, {0, 1, 2, 3, 4}, false, {1, 3, 6}, false, false, true, {1, 3}, {}},
    {"retainAll of a superset", Op::retainAll, {1, 3}, false, {0, 1, 2, 3}, false, false, false, {1, 3}, {}},
    {"map retainAll against a set of keys", Op::retainAll, {0, 1, 2}, true, {0, 2}, false, false, true, {0, 2}, {}},
    {"map retainAll of all its keys", Op::retainAll, {0, 1, 2}, true, {0, 1, 2, 5}, false, false, false, {0, 1, 2}, {}},
    {"map retainAll of itself", Op::retainAll, {0, 1, 2}, true, {}, false, true, false, {0, 1, 2}, {}},
};

TEST_F(CollectionTest, BulkOperationCases) {
  for (const BulkCase& c : bulkCases) {
    SCOPED_TRACE(c.name);
    qviHandle<ArrayCollection> self = newCollection(c.self, c.selfIsMap);
    // For a self case the handle refers to the very same object, not to an equal copy, so the
    // operation changes the collection it is reading.
    qviHandle<qvCollection> other = c.otherIsSelf ? qviHandle<qvCollection>(self)
                                                  : qviHandle<qvCollection>(newCollection(c.other, c.otherIsMap));
    // The log is cleared after the collections are built, so that it holds just the calls of the
    // operation under test.
    ItrLog::reset();
    EXPECT_EQ(run(c.op, self, other), c.answer);
    EXPECT_EQ(self->content(), idsOf(c.after));
    if (!c.goToIndex.empty()) {
      EXPECT_EQ(ItrLog::goToIndexCalls, c.goToIndex);
    }
    expectSound(self);
  }
}

TEST_F(CollectionTest, RemoveAllDeletedDropsExactlyTheDeleted) {
  struct Case {
    std::vector<int> deleted;
    std::vector<int> after;
  } cases[] = {
      {{}, {0, 1, 2, 3, 4, 5}},
      {{1, 4}, {0, 2, 3, 5}},
      {{0, 5}, {1, 2, 3, 4}},
      {{0, 1, 2, 3, 4, 5}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.deleted));
    // Deleting destroys the items of the previous case, so each case starts with twenty new ones.
    items.clear();
    for (int i = 0; i < 20; ++i) items.push_back(newItem(i));
    qviHandle<ArrayCollection> set = newCollection({0, 1, 2, 3, 4, 5});
    const Ids expected = idsOf(c.after);
    // Deleting an object leaves its reference in the set, and removeAllDeleted() has to find it
    // there. The cases include the first and the last position: after removing position 0 the
    // iterator stands at -1, and next() must continue with the element that moved up.
    for (int k : c.deleted) ASSERT_EQ(qvDelete(items[k]), 1);
    set->removeAllDeleted();
    EXPECT_EQ(set->content(), expected);
    expectSound(set);
  }
}

TEST_F(CollectionTest, RefusedOtherAnswersFalseAndChangesNothing) {
  qviHandle<ArrayCollection> self = newCollection({0, 1, 2});
  qviHandle<qvCollection> gone = newCollection({1, 2});
  ASSERT_EQ(qvDelete(gone), 1);
  qviHandle<qvCollection> null;
  // One handle is set but its object is deleted, the other is null. Neither may be treated as an
  // empty collection: against an empty one, retainAll would drop everything and containsAll would
  // answer true, whereas here both must answer false and leave the three keys.
  for (qviHandle<qvCollection>* other : {&gone, &null}) {
    for (Op op : {Op::addAll, Op::removeAll, Op::retainAll, Op::containsAll}) {
      EXPECT_FALSE(run(op, self, *other));
      EXPECT_EQ(self->content(), idsOf({0, 1, 2}));
    }
  }
  expectSound(self);
}

TEST_F(CollectionTest, RawKeyContainsFollowsGet) {
  qviHandle<ArrayCollection> set = newCollection({0, 1});
  // The handles are declared as qviHandle<qvObj> because get() casts the raw key to exactly that
  // type; the address of a qviHandle<Item> would be read as the wrong type.
  qviHandle<qvObj> in = items[1], out = items[5];
  // The cast to const void* selects the raw-key overload rather than the one taking a handle.
  EXPECT_TRUE(set->contains(static_cast<const void*>(&in)));
  EXPECT_FALSE(set->contains(static_cast<const void*>(&out)));
}

TEST_F(CollectionTest, EqualUsesTheComparatorWhenThereIsOne) {
  qviHandle<ArrayCollection> set = newCollection({});
  qviHandle<Item> twin = newItem(3);  // another object equal to items[3] by number
  EXPECT_TRUE(set->equal(items[3], items[3]));
  // Without a comparator equality means identity, so two objects numbered 3 differ. Once ByNumber
  // is set they are equal.
  EXPECT_FALSE(set->equal(items[3], twin));
  qviHandle<ByNumber> byNumber(new (tx->defaultContainer()) ByNumber());
  set->setComparator(byNumber);
  EXPECT_TRUE(set->equal(items[3], twin));
  EXPECT_FALSE(set->equal(items[3], items[4]));
}

TEST_F(CollectionTest, KeyAndValueIteratorsDefaultToIterator) {
  qviHandle<ArrayCollection> set = newCollection({0});
  // Both iterators are created before the loop starts, and the caller owns them, hence the delete.
  // A new iterator stands before the first element, so next() yields the element at position 0.
  for (qvCollectionIterator* it : {set->iterator(), set->valueIterator()}) {
    EXPECT_EQ(it->next(0), qviRef<qvObj>(items[0]));
    delete it;
  }
}

TEST_F(CollectionTest, IteratorBaseOperations) {
  qviHandle<ArrayCollection> empty = newCollection({});
  std::unique_ptr<qvCollectionIterator> it(empty->iterator());
  // The index starts at -1 and nextIndex() is one more, so it is 0 even when there is no element
  // to move to.
  EXPECT_EQ(it->nextIndex(), 0);
  EXPECT_FALSE(it->hasNext());
  EXPECT_FALSE(it->hasPrevious());
  EXPECT_EQ(it->currentValue(), 0);
  EXPECT_EQ(it->next(0), 0);

  qviHandle<ArrayCollection> set = newCollection({0, 1, 2});
  it.reset(set->iterator());
  // previousIndex() is one less than the current index and is not clamped: -1 gives -2, and
  // position 0 gives -1. It is hasPrevious() that tells whether such a position exists.
  EXPECT_EQ(it->previousIndex(), -2);
  it->next(0);
  EXPECT_FALSE(it->hasPrevious());
  EXPECT_EQ(it->nextIndex(), 1);
  EXPECT_EQ(it->previousIndex(), -1);
  it->next(0);
  EXPECT_TRUE(it->hasPrevious());
  EXPECT_EQ(it->currentValue(), it->current(0));
  // Replacing an element through the iterator is refused, and the content must stay as it was.
  EXPECT_FALSE(it->set(items[7]));
  EXPECT_EQ(set->content(), idsOf({0, 1, 2}));
}

// Refuses the k-th open or update for k = 1, 2, ... until a run completes
// with nothing refused. Whatever the refusal, the answer says whether the
// collection changed, and the change stays between nothing and the full one.
TEST_F(CollectionTest, RefusalSweepKeepsAnswersHonest) {
  // The two share 1, 3 and 4, and 7 is in b alone, so each operation has work to do: retainAll
  // drops 0, 2, 5, removeAll drops 1, 3, 4, and addAll adds just 7.
  const std::vector<int> a = {0, 1, 2, 3, 4, 5}, b = {1, 3, 4, 7};
  struct Case {
    Op op;
    bool otherIsSelf;
    std::vector<int> full;  // the result without refusals
  } cases[] = {
      {Op::retainAll, false, {1, 3, 4}},
      {Op::removeAll, false, {0, 2, 5}},
      {Op::removeAll, true, {}},
      {Op::addAll, false, {0, 1, 2, 3, 4, 5, 7}},
      {Op::clear, false, {}},
  };
  for (const Case& c : cases) {
    for (long k = 1;; ++k) {
      SCOPED_TRACE("op " + std::to_string(int(c.op)) + " refusing call " + std::to_string(k));
      // Each round builds new collections, since a refusal in the round before may have left a
      // partial change.
      qviHandle<ArrayCollection> self = newCollection(a);
      qviHandle<qvCollection> other = c.otherIsSelf ? qviHandle<qvCollection>(self)
                                                    : qviHandle<qvCollection>(newCollection(b));
      const Ids before = self->content(), full = idsOf(c.full);
      // Armed after the setup, so that k counts the opens and updates of the operation itself.
      qvFault::refuseNth(qvFault::open | qvFault::update, k);
      const bool answer = run(c.op, self, other);
      // The flag is read before clear(), and clear() comes before content(), so that reading the
      // result cannot be refused.
      const bool fired = qvFault::fired();
      qvFault::clear();
      const Ids after = self->content();
      expectSound(self);
      if (c.op != Op::clear) {
        EXPECT_EQ(answer, after != before);
      }
      // Growing: before <= after <= full; shrinking: full <= after <= before.
      const Ids& small = c.op == Op::addAll ? before : full;
      const Ids& large = c.op == Op::addAll ? full : before;
      // std::includes needs sorted ranges, which content() and idsOf() both give. For retainAll,
      // {1, 2, 3, 4, 5} is an acceptable partial result: it contains {1, 3, 4} and lies within {0,
      // 1, 2, 3, 4, 5}.
      EXPECT_TRUE(std::includes(after.begin(), after.end(), small.begin(), small.end()));
      EXPECT_TRUE(std::includes(large.begin(), large.end(), after.begin(), after.end()));
      // No refusal fired, so the operation made fewer than k such calls and ran undisturbed. It
      // must then reach the full result, and the sweep for this operation ends.
      if (!fired) {
        EXPECT_EQ(after, full);
        break;
      }
      ASSERT_LT(k, 1000) << "the refusals never stop firing";
    }
  }
}

// Random bulk and element operations on two sets and a map, checked against
// std::set models after every step. QV_SOAK_STEPS sets a longer run.
TEST_F(CollectionTest, RandomizedAgainstModel) {
  const char* soak = std::getenv("QV_SOAK_STEPS");
  // Text that is not a number gives 0 from atoi, and then no step runs.
  const int steps = soak ? std::atoi(soak) : 20000;
  const unsigned seed = std::random_device{}();
  // The seed differs on every run, so it is added to failure messages; a failing sequence can be
  // repeated by putting that value in its place.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // Gives 0 to n - 1 and needs n above 0. The remainder is taken unsigned, so it cannot be
  // negative.
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };

  std::vector<qviHandle<ArrayCollection>> cs = {newCollection({}), newCollection({}), newCollection({}, true)};
  std::vector<std::set<uint64_t>> model(3);
  std::set<uint64_t> deleted;
  std::vector<qviHandle<Item>> pool;
  // A pool of 16 is small enough for repeated adds, removals of present keys and overlaps between
  // the collections to be frequent.
  for (int i = 0; i < 16; ++i) pool.push_back(newItem(100 + i));
  // The value is no key in any collection, so an operation that walked a map's values instead of
  // its keys would depart from the model.
  const qviHandle<Item> mapValue = newItem(99);

  for (int step = 0; step < steps; ++step) {
    // x and y may be equal, so operations of a collection with itself are covered too.
    const int x = pick(3), y = pick(3);
    auto& mx = model[x];
    const auto& my = model[y];
    qviHandle<qvCollection> other = cs[y];
    SCOPED_TRACE("step " + std::to_string(step));
    // Adds weigh most, so that the collections grow between the bulk steps.
    const int r = pick(13);
    // Of the 13 draws, 0 to 4 add, 5 and 6 remove, and 7 to 12 map to cases 2 to 7, one draw each.
    switch (r < 5 ? 0 : r < 7 ? 1 : r - 5) {
      case 0: {  // add; a map binds the key to a value outside the key pool
        qviHandle<Item> h = pool[pick(int(pool.size()))];
        const bool added = cs[x]->mapLike() ? cs[x]->put(h, mapValue) : cs[x]->add(h);
        EXPECT_EQ(added, mx.insert(h.id().packed()).second);
        break;
      }
      case 1: {
        qviHandle<Item> h = pool[pick(int(pool.size()))];
        EXPECT_EQ(cs[x]->remove(h), mx.erase(h.id().packed()) == 1);
        break;
      }
      case 2: {
        const size_t n = mx.size();
        // std::set::insert must not be given a range of the set itself, and adding a set to itself
        // changes nothing anyway.
        if (x != y) mx.insert(my.begin(), my.end());
        EXPECT_EQ(cs[x]->addAll(other), mx.size() != n);
        break;
      }
      case 3: {
        const size_t n = mx.size();
        // Erasing from the set while looping over it would invalidate the loop's iterator, so the
        // self case is a plain clear.
        if (x == y) mx.clear();
        else for (uint64_t id : my) mx.erase(id);
        EXPECT_EQ(cs[x]->removeAll(other), mx.size() != n);
        break;
      }
      case 4: {
        const size_t n = mx.size();
        // When x equals y, each identity is found in the same set, so nothing is erased and the
        // expected answer is false.
        std::erase_if(mx, [&](uint64_t id) { return !my.count(id); });
        EXPECT_EQ(cs[x]->retainAll(other), mx.size() != n);
        break;
      }
      case 5:
        EXPECT_EQ(cs[x]->containsAll(other), std::includes(mx.begin(), mx.end(), my.begin(), my.end()));
        break;
      case 6:
        if (pick(4) == 0) {
          cs[x]->clear();
          mx.clear();
        } else if (!cs[x]->mapLike()) {  // the maps of this library replace removeAllDeleted
          cs[x]->removeAllDeleted();
          std::erase_if(mx, [&](uint64_t id) { return deleted.count(id) != 0; });
        }
        break;
      case 7: {  // delete an element object; the collections still hold its reference
        const int i = pick(int(pool.size()));
        // The identity is recorded before the deletion. The models keep it, because the
        // collections hold the reference until an operation removes it.
        deleted.insert(pool[i].id().packed());
        ASSERT_EQ(qvDelete(pool[i]), 1);
        // The slot gets a live item at once, so later adds and removes pick existing objects.
        pool[i] = newItem(200 + step);
        break;
      }
    }
    // All three collections are checked, not just cs[x], so a bulk operation that altered its
    // argument is noticed too. The models iterate in ascending order, which is the order of
    // content().
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(cs[i]->wellFormed());
      ASSERT_EQ(cs[i]->content(), Ids(model[i].begin(), model[i].end()));
    }
    ASSERT_EQ(ItrLog::live, 0);
    ASSERT_EQ(ItrLog::nonZeroLockModes, 0);
  }
}

}  // namespace
