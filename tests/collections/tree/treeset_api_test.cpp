// The tree set's element operations in every key form, its refusal of a
// capacity that cannot split, the bulk operations of the collection base on
// it, and its destruction.
#include <map>

#include "treeset_support.h"

namespace {

// The function-pointer key form: compares an element (by identifier) with
// the number in gKey.
int32_t gKey = 0;
// Rebuilds the element's identifier by cutting each argument into two 16-bit halves, so 0x00010002
// gives 1 and 2, then reads the element's number and answers the sign of its comparison with gKey.
// gKey must be set before each call that uses this function.
int compareWithKey(unsigned int dbOc, unsigned int pageSlot) {
  const qvId id(uint16_t(dbOc >> 16), uint16_t(dbOc), uint16_t(pageSlot >> 16), uint16_t(pageSlot));
  return NumberOrder::sign(NumberOrder::numberOf(qviHandle<qvObj>(id)), gKey);
}

// Gives each test 100 fresh items, with items[n] carrying the number n, so a test may delete some
// of them without affecting the others.
class TreeSetApi : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    items = makeItems(100);
  }
  qviHandle<qvObj> h(int n) { return qviHandle<qvObj>(items[size_t(n)]); }
  std::vector<qviRef<qvObj>> items;
};

TEST_F(TreeSetApi, DuplicatesAreRefusedAndTheFirstStays) {
  for (bool byNumber : {false, true}) {
    qviHandle<qvTreeSet> s = newSet(4, byNumber);
    EXPECT_TRUE(s->add(h(7)));
    EXPECT_FALSE(s->add(h(7)));
    EXPECT_EQ(s->size(), 1);
  }
  qviHandle<qvTreeSet> s = newSet(4, true);
  for (int n = 0; n < 20; ++n) ASSERT_TRUE(s->add(h(n)));
  // A different object with the number 5, equal to items[5] under the order by number. The set
  // must refuse it and keep handing out the object stored first.
  qviHandle<qvObj> twin(static_cast<const qvObj*>(new (newContainer()) TreeItem(5)));
  EXPECT_FALSE(s->add(twin));
  EXPECT_TRUE(s->contains(twin));  // equal under the order
  const int32_t five = 5;
  EXPECT_EQ(s->get(static_cast<const void*>(&five)), items[5]);
  EXPECT_EQ(s->size(), 20);
}

TEST_F(TreeSetApi, EveryKeyFormFindsAndRemoves) {
  qviHandle<qvTreeSet> s = newSet(3, true);
  // Holds the even numbers from 0 to 58, so the loop below meets a present and an absent key in
  // turn, with gaps throughout the tree.
  for (int n = 0; n < 60; n += 2) ASSERT_TRUE(s->add(h(n)));
  for (int n = 0; n < 60; ++n) {
    const bool present = n % 2 == 0;
    const int32_t raw = n;
    gKey = n;
    EXPECT_EQ(s->contains(h(n)), present) << n;
    EXPECT_EQ(s->contains(static_cast<const void*>(&raw)), present) << n;
    EXPECT_EQ(s->contains(&compareWithKey), present) << n;
    EXPECT_EQ(s->get(static_cast<const void*>(&raw)), present ? items[size_t(n)] : qviRef<qvObj>()) << n;
    EXPECT_EQ(s->get(&compareWithKey), present ? items[size_t(n)] : qviRef<qvObj>()) << n;
  }
  // Adding through the function form places the element by the function.
  for (int n = 1; n < 60; n += 4) {
    // Decides where the element goes, as the function never sees the handle being added. It has to
    // equal the element's own number, or the set would end up out of order.
    gKey = n;
    EXPECT_TRUE(s->add(h(n), &compareWithKey)) << n;
    EXPECT_FALSE(s->add(h(n), &compareWithKey)) << n;
  }
  EXPECT_EQ(problemsOf(s), "");
  // Removal in each form.
  const int32_t raw = 10;
  EXPECT_TRUE(s->remove(static_cast<const void*>(&raw)));
  EXPECT_FALSE(s->remove(static_cast<const void*>(&raw)));
  gKey = 12;
  EXPECT_TRUE(s->remove(&compareWithKey));
  EXPECT_FALSE(s->remove(&compareWithKey));
  // The handle form, after 10 went by raw key and 12 by function.
  EXPECT_TRUE(s->remove(h(14)));
  EXPECT_FALSE(s->contains(h(10)) || s->contains(h(12)) || s->contains(h(14)));
  EXPECT_EQ(problemsOf(s), "");
}

TEST_F(TreeSetApi, RawKeysWithoutComparatorFindNothing) {
  qviHandle<qvTreeSet> s = newSet(4, false);
  for (int n = 0; n < 10; ++n) ASSERT_TRUE(s->add(h(n)));
  qviHandle<qvObj> key = h(3);
  // The address of a handle to an element that is in the set. Without a comparator nothing can
  // interpret it, so all three calls must come back empty-handed.
  const void* raw = &key;
  EXPECT_FALSE(s->contains(raw));
  EXPECT_EQ(s->get(raw), 0);
  EXPECT_FALSE(s->remove(raw));
  EXPECT_EQ(s->size(), 10);
  // An empty set answers without descending.
  qviHandle<qvTreeSet> e = newSet(4, true);
  const int32_t n = 3;
  EXPECT_FALSE(e->contains(h(3)));
  EXPECT_EQ(e->get(static_cast<const void*>(&n)), 0);
}

// The constructor still yields an object, so the refusal shows in the signal and in a set that
// accepts no elements. Such a set must still answer queries and be deletable.
TEST_F(TreeSetApi, CapacityBelowTwoIsRefusedVisibly) {
  for (int capacity : {1, 0, -3}) {
    // Without this, the signal left by the previous capacity would satisfy the checks for the next
    // one.
    qvClearSignal();
    qviHandle<qvTreeSet> s = newSet(capacity, false);
    ASSERT_NE(s, 0);
    EXPECT_EQ(qvLastSignal().error, qvieBadArgument) << capacity;
    EXPECT_EQ(qvLastSignal().level, 2);
    EXPECT_FALSE(s->add(h(1)));
    EXPECT_FALSE(s->add(h(2)));
    EXPECT_FALSE(s->contains(h(1)));
    EXPECT_TRUE(s->isEmpty());
    EXPECT_LE(s->size(), 0);
    EXPECT_EQ(qvDelete(s), 1);
  }
}

TEST_F(TreeSetApi, BulkOperations) {
  // The two sets differ in order and capacity on purpose: bulk operations must work between sets
  // that are sorted differently.
  qviHandle<qvTreeSet> a = newSet(3, true), b = newSet(4, false), empty = newSet(4, true);
  qviHandle<qvCollection> ca = a, cb = b, ce = empty;
  for (int n = 0; n < 30; ++n) ASSERT_TRUE(a->add(h(n)));
  for (int n = 20; n < 40; ++n) ASSERT_TRUE(b->add(h(n)));
  // The answer tells whether the set changed, and adding its own elements changes nothing. The
  // map's addAll() differs here, as it answers true for keys already present.
  EXPECT_FALSE(a->addAll(ca));  // itself
  EXPECT_EQ(a->size(), 30);
  EXPECT_TRUE(empty->containsAll(ce));
  EXPECT_TRUE(a->containsAll(ce));
  EXPECT_FALSE(a->containsAll(cb));
  EXPECT_FALSE(empty->retainAll(ca));  // nothing to retain from
  empty->clear();
  EXPECT_EQ(empty->size(), 0);
  EXPECT_FALSE(a->retainAll(ca));  // its own contents
  EXPECT_TRUE(a->retainAll(cb));   // keeps 20..29
  EXPECT_EQ(a->size(), 10);
  EXPECT_EQ(problemsOf(a), "");
  // Adds 30 to 39 to the 20 to 29 kept above, which makes the two sets equal in content for the
  // checks that follow.
  EXPECT_TRUE(a->addAll(cb));  // 20..39
  EXPECT_EQ(a->size(), 20);
  EXPECT_TRUE(b->containsAll(ca));
  EXPECT_TRUE(a->removeAll(cb));
  EXPECT_EQ(a->size(), 0);
  EXPECT_TRUE(b->removeAll(cb));  // with itself: cleared
  EXPECT_EQ(b->size(), 0);
  EXPECT_FALSE(b->removeAll(cb));
  // References to deleted elements go; the others stay.
  for (int n = 0; n < 20; ++n) ASSERT_TRUE(a->add(h(n)));
  // Deletes the seven items 0, 3, ... 18 while the set still refers to them, so 13 of 20 remain.
  // These items are gone for the rest of the test.
  for (int n = 0; n < 20; n += 3) ASSERT_EQ(qvDelete(h(n)), 1);
  a->removeAllDeleted();
  EXPECT_EQ(a->size(), 13);
  EXPECT_EQ(problemsOf(a), "");
  a->clear();
  EXPECT_EQ(a->size(), 0);
  EXPECT_TRUE(a->isLeaf());
  EXPECT_EQ(problemsOf(a), "");
}

// Containers of the default database with the objects they hold.
std::map<uint64_t, long> containerCensus() {
  // Maps each container to its object count, so a comparison also finds an object left behind in a
  // container that existed before.
  std::map<uint64_t, long> out;
  for (const qvContainerInfo& c : qviListContainers(1)) out[c.id.packed()] = c.objects;
  return out;
}

TEST_F(TreeSetApi, DestructionLeavesNothingOfTheSetBehind) {
  // Created before the census because the set refers to the comparator without owning it: it must
  // survive the deletion and be counted on both sides.
  qviHandle<qvCompare> order = newOrder();
  const std::map<uint64_t, long> before = containerCensus();
  qviHandle<qvContObj> none;
  qviHandle<qvTreeSet> s(static_cast<const qvObj*>(new (tx->defaultContainer()) qvTreeSet(order, 3, none, none)));
  // As 7 and 80 share no factor, this adds each number from 0 to 79 exactly once in scattered
  // order: 0, 7, ... 77, 4, 11 and so on.
  for (int n = 0; n < 80; ++n) ASSERT_TRUE(s->add(h((n * 7) % 80)));
  // Ensures that there are inner nodes below the root, so the deletion has more than one level to
  // clear.
  ASSERT_GE(s->depth(), 3);
  EXPECT_GT(containerCensus().size(), before.size() + 2);  // nodes and arrays spread out
  ASSERT_EQ(qvDelete(s), 1);
  EXPECT_EQ(containerCensus(), before);  // only the set's own container object went
  EXPECT_TRUE(order.isValid());
  for (const auto& e : items) EXPECT_TRUE(e.isValid());
}

// Containers passed in by the caller, one named and one garbage-collectable, must outlast the set
// even when its deletion leaves them empty.
TEST_F(TreeSetApi, DestructionKeepsNamedAndCollectableContainers) {
  qviHandle<qvContObj> named(static_cast<const qvObj*>(new (tx->defaultDatabase()) qvContObj("keep", 0, 1, 0)));
  qviHandle<qvContObj> gc(static_cast<const qvObj*>(new (tx->defaultDatabase()) qvGCContObj(nullptr, 0, 1, 0)));
  ASSERT_NE(named, 0);
  ASSERT_NE(gc, 0);
  qviHandle<qvTreeSet> s(static_cast<const qvObj*>(new (tx->defaultContainer()) qvTreeSet(4, named, gc)));
  for (int n = 0; n < 30; ++n) ASSERT_TRUE(s->add(h(n)));
  ASSERT_EQ(qvDelete(s), 1);
  EXPECT_TRUE(named.isValid());
  EXPECT_TRUE(gc.isValid());
  qviHandle<qvContObj> n2 = named;
  ASSERT_EQ(n2.open(qvReadMode), 1);
  EXPECT_EQ(n2->objectCount(), 0);  // the administrator went, its container stays
  // A set in a garbage-collectable container makes collectable containers.
  qviHandle<qvContObj> home(static_cast<const qvObj*>(new (tx->defaultDatabase()) qvGCContObj(nullptr, 0, 1, 0)));
  qviHandle<qvContObj> none;
  // Neither container is given, so the set has to make its own and take their kind from the one it
  // is placed in. The array's and the administrator's containers are checked separately.
  qviHandle<qvTreeSet> g(static_cast<const qvObj*>(new (home) qvTreeSet(4, none, none)));
  ASSERT_EQ(g.open(qvReadMode), 1);
  EXPECT_TRUE(qvtIsKindOf(qviHandle<qvObj>(g->array().id().containerId()).typeN(), qvGCContObjTypeN));
  EXPECT_TRUE(qvtIsKindOf(qviHandle<qvObj>(g->admin().id().containerId()).typeN(), qvGCContObjTypeN));
}

}  // namespace
