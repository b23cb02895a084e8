// The map's key and value iterators over maps of several leaves: values
// handed out at every position and in both directions, the value
// iterator's remove and set (keys untouched), writing through currentP,
// moveCurrentTo keeping the binding, and the bulk operations that walk keys.
#include "treemap_support.h"

namespace {

class TreeMapIterators : public TreeMapTest {
 protected:
  // n keys bound to n values in a map of capacity 3 (several leaves); by
  // identity, which follows the numbers.
  qviHandle<qvTreeMap> filled(int n, bool byNumber = false) {
    keys = makeItems(n);
    vals = makeItems(n);
    qviHandle<qvTreeMap> map = newMap(3, byNumber);
    for (int i = 0; i < n; ++i) EXPECT_EQ(map->put(key(i), val(i)), 1);
    EXPECT_GE(map->depth(), 3);
    return map;
  }
  qviHandle<qvObj> key(int i) const { return qviHandle<qvObj>(keys[size_t(i)]); }
  qviHandle<qvObj> val(int i) const { return qviHandle<qvObj>(vals[size_t(i)]); }
  std::unique_ptr<qvCollectionIterator> valuesOf(const qviHandle<qvTreeMap>& map) {
    return std::unique_ptr<qvCollectionIterator>(map->valueIterator());
  }

  std::vector<qviRef<qvObj>> keys, vals;
};

TEST_F(TreeMapIterators, KeyIteratorAnswersTheCurrentKeysValue) {
  qviHandle<qvTreeMap> map = filled(12);
  std::unique_ptr<qvCollectionIterator> it(map->keyIterator());
  EXPECT_EQ(it->currentValue(), 0) << "before the first key";
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(it->next(0), key(i));
    EXPECT_EQ(it->currentValue(), val(i));
  }
  EXPECT_EQ(it->next(0), 0);
  EXPECT_EQ(it->currentValue(), 0) << "past the end";
  ASSERT_EQ(it->previous(0), key(11));
  EXPECT_EQ(it->currentValue(), val(11));
  // After goTo of an absent key the iterator may stand past a leaf's last
  // key: no value is answered there.
  std::vector<qviRef<qvObj>> others = makeItems(1);
  it->goTo(qviHandle<qvObj>(others[0]));
  EXPECT_EQ(it->currentValue(), 0);
}

TEST_F(TreeMapIterators, ValueIteratorStepsLikeTheKeyIterator) {
  qviHandle<qvTreeMap> map = filled(12);
  std::unique_ptr<qvCollectionIterator> it = valuesOf(map);
  EXPECT_EQ(it->previous(0), 0);
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(it->hasNext());
    ASSERT_EQ(it->next(0), val(i));
    EXPECT_EQ(it->currentIndex(), i);
    EXPECT_EQ(it->current(0), val(i));
    EXPECT_EQ(it->currentValue(), val(i));
  }
  EXPECT_FALSE(it->hasNext());
  EXPECT_EQ(it->next(0), 0);
  EXPECT_EQ(it->currentIndex(), 12);
  for (int i = 11; i >= 0; --i) ASSERT_EQ(it->previous(0), val(i)) << i;
  EXPECT_EQ(it->previous(0), 0);
  EXPECT_EQ(it->currentIndex(), -1);
  for (int i : {7, 0, 11, 3}) EXPECT_EQ(it->goToIndex(i, 0), val(i)) << i;
  EXPECT_EQ(it->goToIndex(12, 0), 0);
  EXPECT_EQ(it->goToIndex(-1, 0), 0);
  ASSERT_TRUE(it->goTo(key(5)));
  EXPECT_EQ(it->current(0), val(5));
  EXPECT_EQ(it->currentIndex(), 5);
  EXPECT_EQ(it->next(0), val(6));
}

TEST_F(TreeMapIterators, ValueIteratorRemoveAndSetChangeValuesOnly) {
  qviHandle<qvTreeMap> map = filled(12);
  std::unique_ptr<qvCollectionIterator> it = valuesOf(map);
  EXPECT_FALSE(it->remove()) << "before the first entry";
  EXPECT_FALSE(it->set(val(0)));
  ASSERT_EQ(it->goToIndex(4, 0), val(4));
  ASSERT_TRUE(it->remove());
  EXPECT_EQ(it->current(0), 0) << "the iterator stays on the entry, now bound to null";
  EXPECT_EQ(it->next(0), val(5));
  ASSERT_TRUE(it->set(val(0)));
  EXPECT_EQ(map->size(), 12);
  EXPECT_TRUE(map->containsKey(key(4)));
  EXPECT_EQ(map->get(key(4)), 0);
  EXPECT_EQ(map->get(key(5)), val(0));
  // Write through the slot that currentP hands out (lock mode 2 readies it).
  ASSERT_EQ(it->goToIndex(9, 0), val(9));
  qviRef<qvObj>* slot = it->currentP(2);
  ASSERT_NE(slot, &nullQvObjRef);
  *slot = vals[1];
  EXPECT_EQ(map->get(key(9)), val(1));
  // Past the end there is nothing to set.
  it->goToIndex(12, 0);
  EXPECT_FALSE(it->set(val(2)));
  EXPECT_EQ(it->currentP(0), &nullQvObjRef);
  EXPECT_EQ(nullQvObjRef, 0);
  EXPECT_EQ(mapProblemsOf(map), "");
  std::vector<Entry> e = entriesOf(map);
  ASSERT_EQ(e.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(e[size_t(i)].first, key(i).id()) << "keys are untouched";
}

TEST_F(TreeMapIterators, NothingIsSetPastALeafsLastKey) {
  // Evens first, then odds: leaves of two and three keys.
  keys = makeItems(12);
  vals = makeItems(12);
  qviHandle<qvTreeMap> map = newMap(3, true);
  for (int i = 0; i < 24; i += 2) ASSERT_EQ(map->put(key(i % 12 + i / 12), val(i % 12 + i / 12)), 1);
  // Remove the last key x of a leaf of two or more that has a successor:
  // goTo(x) then stands one past that leaf's last key, where there is no
  // entry to change.
  qviHandle<qvUnsortedArray> a;
  int before_x = 0;  // keys in the leaves before that one
  for (qviHandle<qvBTree> leaf(map->atFirst()); leaf != 0; leaf = qviHandle<qvBTree>(leaf->next())) {
    ASSERT_EQ(leaf.open(qvReadMode), 1);
    a = qviHandle<qvUnsortedArray>(leaf->array());
    ASSERT_EQ(a.open(qvReadMode), 1);
    if (a->usedSize() >= 2 && leaf->next() != 0) break;
    before_x += a->usedSize();
    a = qviHandle<qvUnsortedArray>();
  }
  ASSERT_NE(a, 0);
  qviHandle<qvObj> x(a->last());
  ASSERT_TRUE(map->remove(x));
  const std::vector<Entry> before = entriesOf(map);
  std::unique_ptr<qvCollectionIterator> it = valuesOf(map);
  EXPECT_FALSE(it->goTo(x));
  EXPECT_EQ(it->current(0), 0);
  EXPECT_FALSE(it->set(val(0)));
  EXPECT_FALSE(it->remove());
  EXPECT_EQ(mapProblemsOf(map), "");
  EXPECT_EQ(entriesOf(map), before);
  EXPECT_EQ(it->next(0).id(), before[size_t(before_x + a->usedSize())].second) << "next() goes on into the following leaf";
}

TEST_F(TreeMapIterators, MovingAKeyUnderIdentityOrderKeepsItsValue) {
  qviHandle<qvTreeMap> map = filled(12);
  qviHandle<qvContObj> elsewhere = newContainer();
  std::unique_ptr<qvCollectionIterator> it(map->iterator());
  ASSERT_EQ(it->goToIndex(5, 0), key(5));
  const qvId oldId = key(5).id();
  ASSERT_TRUE(it->moveCurrentTo(elsewhere));
  EXPECT_FALSE(oldId.isValid());
  EXPECT_EQ(map->size(), 12);
  EXPECT_EQ(mapProblemsOf(map), "");
  // The moved key now sorts last (its new container is the newest).
  std::vector<Entry> e = entriesOf(map);
  ASSERT_EQ(e.size(), 12u);
  EXPECT_EQ(e.back().first.containerId(), elsewhere.id());
  EXPECT_EQ(e.back().second, val(5).id());
  EXPECT_EQ(map->get(qviHandle<qvObj>(e.back().first)), val(5));
}

TEST_F(TreeMapIterators, MovingAValueLeavesTheKeys) {
  qviHandle<qvTreeMap> map = filled(12);
  qviHandle<qvContObj> elsewhere = newContainer();
  std::unique_ptr<qvCollectionIterator> it = valuesOf(map);
  ASSERT_EQ(it->goToIndex(8, 0), val(8));
  const qvId oldValue = val(8).id();
  ASSERT_TRUE(it->moveCurrentTo(elsewhere));
  EXPECT_FALSE(oldValue.isValid());
  const qviRef<qvObj> moved = map->get(key(8));
  EXPECT_EQ(moved.id().containerId(), elsewhere.id());
  EXPECT_EQ(it->current(0), moved);
  std::vector<Entry> e = entriesOf(map);
  ASSERT_EQ(e.size(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(e[size_t(i)].first, key(i).id());
  EXPECT_EQ(mapProblemsOf(map), "");
}

TEST_F(TreeMapIterators, BulkOperationsWorkOnKeysAndTakeValuesAlong) {
  qviHandle<qvTreeMap> map = filled(20);
  qviHandle<qvContObj> none;
  qviHandle<qvCollection> evens(static_cast<const qvObj*>(new (tx->defaultContainer()) qvTreeSet(4, none, none)));
  for (int i = 0; i < 20; i += 2) ASSERT_TRUE(evens->add(key(i)));
  EXPECT_TRUE(map->containsAll(evens));
  EXPECT_TRUE(map->retainAll(evens));
  EXPECT_EQ(mapProblemsOf(map), "");
  std::vector<Entry> e = entriesOf(map);
  ASSERT_EQ(e.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(e[size_t(i)], Entry(key(2 * i).id(), val(2 * i).id()));
  EXPECT_EQ(map->indexOf(key(6), 0), 3);
  EXPECT_EQ(map->get(3), key(6)) << "positional get answers the key";
  map->clear();
  EXPECT_TRUE(map->isEmpty());
  EXPECT_EQ(map->size(), 0);
  EXPECT_EQ(map->depth(), 1) << "every node went";
  EXPECT_EQ(mapProblemsOf(map), "");
}

}  // namespace
