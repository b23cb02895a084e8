// The hash iterator: order of visit, both directions, indexes, jumps by key,
// removal while walking, lock modes, moveCurrentTo.
#include <algorithm>
#include <random>
#include <set>

#include "hashset_support.h"

namespace {

using Iter = std::unique_ptr<qvCollectionIterator>;

std::vector<qvId> walkBackward(qvCollectionIterator& it) {
  std::vector<qvId> seen;
  while (it.next(0) != 0) {
  }
  for (qviRef<qvObj> r = it.previous(0); r != 0; r = it.previous(0)) seen.push_back(r.id());
  std::reverse(seen.begin(), seen.end());
  return seen;
}

qvId wantedKey;  // the element that keyIsWanted accepts
int keyIsWanted(unsigned int hi, unsigned int lo) {
  const qvId id(uint16_t(hi >> 16), uint16_t(hi), uint16_t(lo >> 16), uint16_t(lo));
  return id == wantedKey ? 0 : 1;
}

}  // namespace

class HashIteratorTest : public HashSetTest {
 protected:
  // A set with chains, several entries per bucket and empty buckets.
  qviHandle<qvHashSet> filled(int n, Hashing h = Hashing::poor) {
    qviHandle<qvHashSet> set = newSet(3, 4, h);
    items = makeItems(n);
    for (const auto& i : items) EXPECT_TRUE(set->add(i));
    EXPECT_EQ(set->expandDirectory(), 1);
    return set;
  }
  std::vector<qviHandle<qvObj>> items;
};

TEST_F(HashIteratorTest, OnAnEmptySet) {
  qviHandle<qvHashSet> set = newSet(3, 8);
  Iter it(set->iterator());
  EXPECT_EQ(it->currentIndex(), -1);
  EXPECT_FALSE(it->hasNext());
  EXPECT_FALSE(it->hasPrevious());
  EXPECT_EQ(it->nextIndex(), 0);
  EXPECT_EQ(it->next(0), 0);
  EXPECT_EQ(it->currentIndex(), 0);
  EXPECT_EQ(it->previous(0), 0);
  EXPECT_EQ(it->goToIndex(-1, 0), 0);
  EXPECT_FALSE(it->remove());
  qviRef<qvObj>* p = it->currentP(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 0);
  EXPECT_EQ(it->collection(), set);
}

TEST_F(HashIteratorTest, EachElementOnceInBothDirections) {
  qviHandle<qvHashSet> set = filled(40);
  ASSERT_LT(qvHashChecker(set).check().size(), 1u);
  Iter it(set->iterator());
  std::vector<qvId> forward;
  for (qviRef<qvObj> r = it->next(0); r != 0; r = it->next(0)) {
    EXPECT_EQ(it->currentIndex(), int(forward.size()));
    forward.push_back(r.id());
  }
  EXPECT_EQ(it->currentIndex(), 40);
  EXPECT_EQ(it->next(0), 0);  // and stays at the end
  EXPECT_EQ(it->currentIndex(), 40);
  std::vector<qvId> sorted = forward;
  std::sort(sorted.begin(), sorted.end(), [](const qvId& a, const qvId& b) { return a.packed() < b.packed(); });
  EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
  EXPECT_EQ(forward.size(), 40u);
  Iter back(set->iterator());
  EXPECT_EQ(walkBackward(*back), forward);
  EXPECT_EQ(back->currentIndex(), -1);
  // Indexes by jumping, in both directions.
  Iter jump(set->iterator());
  for (int i : {7, 3, 39, 0, 20}) {
    EXPECT_EQ(jump->goToIndex(i, 0).id(), forward[size_t(i)]);
    EXPECT_EQ(jump->currentIndex(), i);
  }
  EXPECT_EQ(jump->goToIndex(40, 0), 0);
}

TEST_F(HashIteratorTest, PreviousFromTheFirstGoesBackToTheStart) {
  qviHandle<qvHashSet> set = filled(10);
  Iter it(set->iterator());
  const qviRef<qvObj> first = it->next(0);
  EXPECT_EQ(it->previous(0), 0);
  EXPECT_EQ(it->currentIndex(), -1);
  EXPECT_EQ(it->current(0), 0);
  EXPECT_EQ(it->next(0), first);
}

TEST_F(HashIteratorTest, RemovingWhileWalkingForwardEmptiesTheSet) {
  for (Hashing h : {Hashing::identity, Hashing::poor, Hashing::single}) {
    qviHandle<qvHashSet> set = filled(30, h);
    Iter it(set->iterator());
    int removed = 0;
    for (qviRef<qvObj> r = it->next(0); r != 0; r = it->next(0)) {
      ASSERT_TRUE(it->remove()) << hashingName(h);
      EXPECT_FALSE(set->contains(qviHandle<qvObj>(r)));
      EXPECT_EQ(it->currentIndex(), -1);
      ++removed;
    }
    EXPECT_EQ(removed, 30) << hashingName(h);
    EXPECT_TRUE(set->isEmpty());
    EXPECT_EQ(joined(qvCheckHashSet(set)), "");
  }
}

TEST_F(HashIteratorTest, ChainsTakenOutAheadOfAWalkAreReadAsTheyAreThen) {
  // A forward walk resolves a bucket's chains when it enters the bucket;
  // removals through the set that shorten or dissolve chains ahead of it
  // must be seen: every element left is met once, none removed is met.
  for (Hashing h : {Hashing::poor, Hashing::identity}) {
    qviHandle<qvHashSet> set = filled(40, h);
    std::vector<qviHandle<qvObj>> ahead = items;
    std::shuffle(ahead.begin(), ahead.end(), std::mt19937(7));
    std::multiset<uint64_t> left, seen;
    for (const auto& i : items) left.insert(i.id().packed());
    Iter it(set->iterator());
    for (qviRef<qvObj> r = it->next(0); r != 0; r = it->next(0)) {
      ASSERT_EQ(left.count(r.id().packed()), 1u) << hashingName(h);
      seen.insert(r.id().packed());
      const uint32_t hr = set->hashOf(qviHandle<qvObj>(r));
      // One element not met yet goes, from another slot than the current one.
      for (auto& c : ahead) {
        if (c == 0 || seen.count(c.id().packed())) continue;
        const uint32_t hc = set->hashOf(c);
        if (set->directoryIndexOf(hc) == set->directoryIndexOf(hr) && set->slotOf(hc) == set->slotOf(hr)) continue;
        ASSERT_TRUE(set->remove(c));
        left.erase(c.id().packed());
        c = nullptr;
        break;
      }
    }
    EXPECT_EQ(seen, left) << hashingName(h);
    EXPECT_EQ(joined(qvCheckHashSet(set)), "");
  }
}

TEST_F(HashIteratorTest, RemovalStandsOnThePreviousElement) {
  // From the last element backwards (clear()'s pattern), and from random
  // positions: after each removal current() is the element before and next()
  // the one after.
  qviHandle<qvHashSet> set = filled(36, Hashing::single);  // one long chain
  for (qviHandle<qvHashSet> s : {set, filled(36)}) {
    std::vector<qvId> order = walk(s);
    std::mt19937 rng(3);
    while (!order.empty()) {
      Iter it(s->iterator());
      const int i = order.size() > 6 ? int(rng() % order.size()) : int(order.size()) - 1;
      ASSERT_EQ(it->goToIndex(i, 0).id(), order[size_t(i)]);
      ASSERT_TRUE(it->remove());
      order.erase(order.begin() + i);
      EXPECT_EQ(it->currentIndex(), i - 1);
      if (i > 0) {
        EXPECT_EQ(it->current(0).id(), order[size_t(i - 1)]);
      }
      const qviRef<qvObj> after = it->next(0);
      if (size_t(i) < order.size()) {
        EXPECT_EQ(after.id(), order[size_t(i)]);
      } else {
        EXPECT_EQ(after, 0);
      }
      ASSERT_EQ(walk(s), order);
    }
    EXPECT_EQ(joined(qvCheckHashSet(s)), "");
  }
}

TEST_F(HashIteratorTest, GoToIndexOfTheLastThenNRemovesEmpties) {
  for (Hashing h : {Hashing::identity, Hashing::poor}) {
    qviHandle<qvHashSet> set = filled(25, h);
    Iter it(set->iterator());
    ASSERT_NE(it->goToIndex(24, 0), 0);
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(it->remove()) << i;
    EXPECT_FALSE(it->remove());
    EXPECT_TRUE(set->isEmpty());
  }
}

TEST_F(HashIteratorTest, AWalkGoesOnAcrossTransactions) {
  // The iterator keeps the bucket, chain and element of its position from
  // one step to the next. After a commit, after an abort, and after an
  // aborted removal through the set (which may have dissolved the current
  // chain), the walk goes on from where it stood.
  for (Hashing h : {Hashing::identity, Hashing::poor}) {
    qviHandle<qvHashSet> set = filled(40, h);
    const std::vector<qvId> order = walk(set);
    commit();
    begin();
    Iter it(set->iterator());
    std::vector<qvId> seen;
    for (int step = 0;; ++step) {
      const qviRef<qvObj> r = it->next(0);
      if (r == 0) break;
      seen.push_back(r.id());
      if (step % 3 == 0) {
        commit();
      } else if (step % 3 == 1) {
        tx.reset();
      } else {
        ASSERT_TRUE(set->remove(qviHandle<qvObj>(r))) << hashingName(h);
        EXPECT_NE(it->current(0).id(), r.id());
        tx.reset();
        begin();
        EXPECT_EQ(it->current(0).id(), r.id()) << hashingName(h);
        tx.reset();
      }
      begin();
    }
    EXPECT_EQ(seen, order) << hashingName(h);
    EXPECT_EQ(it->currentIndex(), 40);
  }
}

TEST_F(HashIteratorTest, GoToByKeyInEveryFormKnowsItsIndex) {
  qviHandle<qvHashSet> set = filled(30, Hashing::spread);
  const std::vector<qvId> order = walk(set);
  const size_t at = 17;
  qviHandle<qvObj> target(order[at]);
  const int32_t number = NumberHash::numberOf(target);
  wantedKey = order[at];
  struct {
    const char* form;
    std::function<bool(qvCollectionIterator&)> go;
  } forms[] = {
      {"handle", [&](qvCollectionIterator& it) { return it.goTo(target); }},
      {"raw key", [&](qvCollectionIterator& it) { return it.goTo(static_cast<const void*>(&number)); }},
      {"function", [&](qvCollectionIterator& it) { return it.goTo(0u, keyIsWanted); }},
  };
  for (const auto& f : forms) {
    Iter it(set->iterator());
    it->next(0);
    it->next(0);
    ASSERT_TRUE(f.go(*it)) << f.form;
    EXPECT_EQ(it->current(0).id(), order[at]) << f.form;
    EXPECT_EQ(it->currentIndex(), int(at)) << f.form;
    EXPECT_EQ(it->next(0).id(), order[at + 1]) << f.form;
  }
  Iter it(set->iterator());
  const int32_t absent = 100000;
  EXPECT_FALSE(it->goTo(static_cast<const void*>(&absent)));
  EXPECT_EQ(it->next(0), 0);  // past the end after a failed search
  // Without a comparator the raw key matches nothing.
  qviHandle<qvHashSet> plain = filled(5, Hashing::identity);
  Iter none(plain->iterator());
  EXPECT_FALSE(none->goTo(static_cast<const void*>(&number)));
  EXPECT_FALSE(none->set(items[0]));
}

TEST_F(HashIteratorTest, LockModesOpenForUpdateAndAReaderIsRefused) {
  qvId setId = filled(12).id();
  commit();
  qvTransaction read(fed, qvTransaction::read);
  qviHandle<qvHashSet> set(setId);
  Iter it(set->iterator());
  EXPECT_NE(it->next(0), 0);
  EXPECT_NE(it->current(0), 0);
  EXPECT_EQ(it->current(1), 0);  // the holding array cannot be opened for update
  qviRef<qvObj>* p = it->currentP(1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 0);
  const int before = it->currentIndex();
  EXPECT_EQ(it->next(2), 0);  // moved, but refused the update
  EXPECT_EQ(it->currentIndex(), before + 1);
  EXPECT_NE(it->current(0), 0);
  const qviRef<qvObj> stepped = it->next(1);  // 1 is not next()'s readying value
  EXPECT_NE(stepped, 0);
  EXPECT_EQ(stepped, it->current(0));
  EXPECT_FALSE(it->remove());
}

TEST_F(HashIteratorTest, CurrentPWritesThroughWithLockMode1) {
  qviHandle<qvHashSet> set = filled(8, Hashing::single);  // all in one chain
  Iter it(set->iterator());
  it->goToIndex(3, 0);
  qviRef<qvObj>* p = it->currentP(1);
  ASSERT_NE(p, nullptr);
  const qviRef<qvObj> old = *p;
  // Replace the element by an equal-hashing one in place.
  qviHandle<qvObj> other = makeItems(1, 500)[0];
  *p = other;
  EXPECT_TRUE(set->contains(other));
  EXPECT_FALSE(set->contains(qviHandle<qvObj>(old)));
  EXPECT_EQ(joined(qvCheckHashSet(set)), "");
}

TEST_F(HashIteratorTest, MoveCurrentToWithoutAComparator) {
  qviHandle<qvHashSet> set = filled(20, Hashing::identity);
  qviHandle<qvContObj> elsewhere = newContainer();
  Iter it(set->iterator());
  it->goToIndex(9, 0);
  const qviRef<qvObj> old = it->current(0);
  const qviRef<qvObj> before = walk(set)[8];
  ASSERT_TRUE(it->moveCurrentTo(elsewhere));
  EXPECT_FALSE(old.isValid());
  EXPECT_FALSE(set->contains(qviHandle<qvObj>(old)));
  EXPECT_EQ(set->size(), 20);
  // The iterator stands on the element before the moved one, wherever the
  // re-add put things; its index is computed again.
  EXPECT_EQ(it->current(0), before);
  const std::vector<qvId> order = walk(set);
  const int index = it->currentIndex();
  ASSERT_GE(index, 0);
  EXPECT_EQ(order[size_t(index)], before.id());
  // The moved object is in the set under its new identifier.
  int found = 0;
  for (const qvId& id : order) {
    if (id.get_OC() == elsewhere.id().get_OC()) ++found;
  }
  EXPECT_EQ(found, 1);
  EXPECT_EQ(joined(qvCheckHashSet(set)), "");
}

TEST_F(HashIteratorTest, MoveCurrentToWithAComparatorKeepsThePlace) {
  qviHandle<qvHashSet> set = filled(20, Hashing::spread);
  qviHandle<qvContObj> elsewhere = newContainer();
  Iter it(set->iterator());
  it->goToIndex(5, 0);
  const qviRef<qvObj> old = it->current(0);
  const std::vector<qvId> orderBefore = walk(set);
  ASSERT_TRUE(it->moveCurrentTo(elsewhere));
  const qviRef<qvObj> moved = it->current(0);
  EXPECT_NE(moved, old);
  EXPECT_EQ(moved.id().get_OC(), elsewhere.id().get_OC());
  EXPECT_EQ(it->currentIndex(), 5);
  EXPECT_TRUE(set->contains(qviHandle<qvObj>(moved)));
  std::vector<qvId> orderAfter = walk(set);
  EXPECT_EQ(orderAfter[5], moved.id());
  orderAfter[5] = orderBefore[5];
  EXPECT_EQ(orderAfter, orderBefore);
  EXPECT_EQ(joined(qvCheckHashSet(set)), "");
  Iter fresh(set->iterator());
  EXPECT_FALSE(fresh->moveCurrentTo(elsewhere));  // no current element
}
