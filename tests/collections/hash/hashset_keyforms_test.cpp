// The key forms of the hash set besides the handle: raw keys through the
// comparator, and caller functions for match and hash (with the re-placing
// hash at splits). The Java forms run where a virtual machine is started.
#include <random>

#include "hashset_support.h"

namespace {

// The function form hashes an element from its identifier alone, so any
// element's hash can be computed from the two words the set passes.
uint32_t mixed(const qvId& id) {
  uint64_t x = id.packed() * 0x9E3779B97F4A7C15ull;
  return uint32_t(x >> 32);
}
qvId fromWords(unsigned int hi, unsigned int lo) {
  return qvId(uint16_t(hi >> 16), uint16_t(hi), uint16_t(lo >> 16), uint16_t(lo));
}

qvId wanted;  // the key that matches() compares against
int matches(unsigned int hi, unsigned int lo) { return fromWords(hi, lo) == wanted ? 0 : 1; }
int hashOfElement(unsigned int hi, unsigned int lo) { return int(mixed(fromWords(hi, lo))); }

}  // namespace

TEST_F(HashSetTest, RawKeysNeedTheComparator) {
  qviHandle<qvHashSet> set = newSet(3, 1, Hashing::poor);
  std::vector<qviHandle<qvObj>> items = makeItems(40);
  for (const auto& i : items) ASSERT_TRUE(set->add(i));
  for (int32_t n = 0; n < 40; ++n) {
    EXPECT_EQ(set->get(&n), items[size_t(n)]);
    EXPECT_TRUE(set->contains(static_cast<const void*>(&n)));
  }
  const int32_t absent = 40;
  EXPECT_EQ(set->get(&absent), 0);
  EXPECT_FALSE(set->contains(static_cast<const void*>(&absent)));

  qviHandle<qvHashSet> plain = newSet(3, 1);
  ASSERT_TRUE(plain->add(items[0]));
  const int32_t zero = 0;
  EXPECT_EQ(plain->get(&zero), 0);
  EXPECT_FALSE(plain->contains(static_cast<const void*>(&zero)));
}

TEST_F(HashSetTest, FunctionFormAgainstAModel) {
  // Adds with the caller's hash split buckets; g re-places the elements
  // already there. The checker uses the same hash.
  for (int bucketSize : {1, 3, 11}) {
    qviHandle<qvHashSet> set = newSet(bucketSize, 1);
    std::vector<qviHandle<qvObj>> pool = makeItems(soak(80));
    std::unordered_set<uint64_t> model;
    std::mt19937 rng{unsigned(bucketSize)};
    for (int step = 0; step < soak(300); ++step) {
      const qviHandle<qvObj>& e = pool[rng() % pool.size()];
      const bool present = model.count(e.id().packed()) != 0;
      wanted = e.id();
      switch (rng() % 4) {
        case 0:
        case 1:
          ASSERT_EQ(set->add(e, mixed(e.id()), matches, hashOfElement), !present);
          model.insert(e.id().packed());
          break;
        case 2:
          ASSERT_EQ(set->remove(mixed(e.id()), matches), present);
          model.erase(e.id().packed());
          break;
        default:
          ASSERT_EQ(set->contains(mixed(e.id()), matches), present);
          ASSERT_EQ(set->get(mixed(e.id()), matches) == e, present);
      }
    }
    qvHashChecker checker(set);
    checker.useHash([](const qviRef<qvObj>& s, uint32_t& h) {
      h = mixed(s.id());
      return true;
    });
    EXPECT_EQ(joined(checker.check()), "");
    EXPECT_EQ(checker.elements(), int(model.size()));
    EXPECT_EQ(set->size(), int(model.size()));
  }
}

TEST_F(HashSetTest, DeletedElementsAreNeverHandedToTheComparator) {
  // Elements whose objects were deleted stay in the set until
  // removeAllDeleted(); splits re-place them and look-ups pass them by.
  qviHandle<qvHashSet> set = newSet(3, 1, Hashing::spread);
  std::vector<qviHandle<qvObj>> items = makeItems(30);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(set->add(items[size_t(i)]));
  for (int i = 0; i < 10; i += 2) ASSERT_EQ(qvDelete(items[size_t(i)]), 1);
  for (int i = 10; i < 30; ++i) ASSERT_TRUE(set->add(items[size_t(i)]));  // splits
  for (int i = 1; i < 30; i += (i < 10 ? 2 : 1)) EXPECT_TRUE(set->contains(items[size_t(i)])) << i;
  EXPECT_EQ(set->size(), 30);
  EXPECT_EQ(joined(qvCheckHashSet(set)), "");
  set->removeAllDeleted();
  EXPECT_EQ(set->size(), 25);
  EXPECT_EQ(joined(qvCheckHashSet(set)), "");
}
