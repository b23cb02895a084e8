// The bulk operations of qvCollection on hash sets, which run through the
// set's own operations and its iterator.
#include "hashset_support.h"

namespace {

// Takes the half-open range [from, to), so idsOf(items, 20, 60) names items 20 to 59. The packed
// identifiers are what matchesModel() compares.
std::unordered_set<uint64_t> idsOf(const std::vector<qviHandle<qvObj>>& items, size_t from, size_t to) {
  std::unordered_set<uint64_t> ids;
  for (size_t i = from; i < to; ++i) ids.insert(items[i].id().packed());
  return ids;
}

}  // namespace

class HashSetBulk : public HashSetTest, public ::testing::WithParamInterface<Hashing> {
 protected:
  void SetUp() override {
    HashSetTest::SetUp();
    items = makeItems(60);
    // The two filled sets differ in bucket size and directory size, so the bulk operations run
    // between unlike structures. Items 20 to 39 end up in both.
    a = newSet(3, 1, GetParam());
    b = newSet(11, 4, GetParam());
    empty = newSet(3, 1, GetParam());
    for (size_t i = 0; i < 40; ++i) ASSERT_TRUE(a->add(items[i]));   // a holds 0..39
    for (size_t i = 20; i < 60; ++i) ASSERT_TRUE(b->add(items[i]));  // b holds 20..59
  }
  qviHandle<qvCollection> asCollection(const qviHandle<qvHashSet>& s) { return qviHandle<qvCollection>(s); }

  std::vector<qviHandle<qvObj>> items;
  qviHandle<qvHashSet> a, b, empty;
};

TEST_P(HashSetBulk, AddAllContainsAllRemoveAllRetainAll) {
  qviHandle<qvCollection> ca = asCollection(a), cb = asCollection(b), ce = asCollection(empty);
  // The set is its own argument here: each element is already present, so the answer is that
  // nothing changed.
  EXPECT_FALSE(a->addAll(ca));
  EXPECT_FALSE(a->containsAll(cb));
  // An empty argument asks for nothing, so even the empty set contains all of it.
  EXPECT_TRUE(a->containsAll(ce));
  EXPECT_TRUE(empty->containsAll(ce));
  EXPECT_TRUE(a->addAll(cb));
  EXPECT_TRUE(matchesModel(a, idsOf(items, 0, 60)));
  EXPECT_FALSE(a->addAll(cb));  // nothing new
  EXPECT_TRUE(a->containsAll(cb));
  EXPECT_TRUE(a->removeAll(cb));
  EXPECT_TRUE(matchesModel(a, idsOf(items, 0, 20)));
  EXPECT_FALSE(a->removeAll(cb));
  // Refills a to 0..59, a superset of b, which the retainAll(ca) below needs in order to change
  // nothing.
  EXPECT_TRUE(a->addAll(cb));
  EXPECT_FALSE(b->retainAll(ca));  // a holds all of b: nothing goes
  EXPECT_FALSE(b->retainAll(cb));
  qviHandle<qvHashSet> some = newSet(3, 1, GetParam());
  for (size_t i = 30; i < 35; ++i) ASSERT_TRUE(some->add(items[i]));
  qviHandle<qvCollection> cs = asCollection(some);
  EXPECT_TRUE(a->retainAll(cs));
  EXPECT_TRUE(matchesModel(a, idsOf(items, 30, 35)));
  // Retaining against an empty collection drops everything; the second call finds nothing left to
  // drop and answers false.
  EXPECT_TRUE(a->retainAll(ce));
  EXPECT_TRUE(a->isEmpty());
  EXPECT_FALSE(a->retainAll(ce));
}

TEST_P(HashSetBulk, RemoveAllOfItselfAndClear) {
  qviHandle<qvCollection> ca = asCollection(a), ce = asCollection(empty);
  // The argument shrinks while its elements are being removed, and still none may be left over.
  EXPECT_TRUE(a->removeAll(ca));
  EXPECT_TRUE(a->isEmpty());
  EXPECT_FALSE(a->removeAll(ca));
  EXPECT_FALSE(empty->removeAll(ce));
  b->clear();
  EXPECT_TRUE(matchesModel(b, {}));
  empty->clear();
  EXPECT_TRUE(empty->isEmpty());
}

TEST_P(HashSetBulk, RemoveAllDeletedDropsExactlyTheDeleted) {
  a->removeAllDeleted();
  EXPECT_EQ(a->size(), 40);
  std::unordered_set<uint64_t> kept = idsOf(items, 0, 40);
  // Deletes items 0, 3, 6 and so on to 39, which is 14 of the 40, so 26 must remain.
  for (size_t i = 0; i < 40; i += 3) {
    kept.erase(items[i].id().packed());
    ASSERT_EQ(qvDelete(items[i]), 1);
  }
  a->removeAllDeleted();
  EXPECT_TRUE(matchesModel(a, kept));
}

INSTANTIATE_TEST_SUITE_P(Hashings, HashSetBulk, ::testing::Values(Hashing::identity, Hashing::poor),
                         [](const ::testing::TestParamInfo<Hashing>& i) { return std::string(hashingName(i.param)); });
