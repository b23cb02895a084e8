// The streamed bindings a map walk reads a bucket's container into: every
// entry stored there is found with its own key and value, nothing else is,
// and a fill past its limit says so. A look-up that missed would not show
// in a walk (the walk then opens the entry), so it is checked here.
#include "hash/qvHashMapEntry.h"
#include "hash/qvHashMapStreamed.h"
#include "hashmap_support.h"

namespace {

// Only a walk over a local store streams (on a server it batches its opens).
class HashMapStreamedTest : public HashMapTest {
 protected:
  void SetUp() override {
    if (qvTestOnPg()) GTEST_SKIP() << "streamed walks read a local store";
    HashMapTest::SetUp();
  }

  struct Stored {
    qvId container;
    std::vector<qvId> entries, keys, values, others;
  };

  // A committed container holding `n` entries, each binding an item of its
  // own to another (every seventh to null), between other objects.
  Stored committedEntries(int n) {
    Stored s;
    qviHandle<qvContObj> where = newContainer();
    s.container = where.id();
    auto keys = makeItems(n), values = makeItems(n, 100000);
    for (int i = 0; i < n; ++i) {
      if (i % 10 == 0) s.others.push_back(qviHandle<qvObj>(new (where) HashItem(i)).id());
      const qviHandle<qvObj> value = i % 7 ? values[size_t(i)] : qviHandle<qvObj>();
      s.entries.push_back(qviHandle<qvObj>(new (where) qvHashMapEntry(keys[size_t(i)], value)).id());
      s.keys.push_back(keys[size_t(i)].id());
      s.values.push_back(value.id());
    }
    commit();
    return s;
  }
};

TEST_F(HashMapStreamedTest, FindsEveryEntryOfItsContainerAndNothingElse) {
  // One entry, a few, and enough for probes to run into one another.
  for (int n : {1, 13, 700}) {
    SCOPED_TRACE(n);
    const Stored s = committedEntries(n);
    {
      qvTransaction read(fed, qvTransaction::read);
      qvHashMapStreamed streamed;
      ASSERT_TRUE(streamed.fill(s.container, 8192));
      EXPECT_TRUE(streamed.holds(s.container));
      EXPECT_EQ(streamed.size(), size_t(n));
      qviRef<qvObj> key, value;
      // In an order other than the identifiers', each asked twice in a row
      // (a walk asks for the key, then the value).
      for (int k = 0; k < n; ++k) {
        const size_t i = size_t((k * 37) % n);
        for (int again = 0; again < 2; ++again) {
          ASSERT_TRUE(streamed.find(s.entries[i], key, value)) << i;
          EXPECT_EQ(key.id(), s.keys[i]);
          EXPECT_EQ(value.id(), s.values[i]);
        }
      }
      for (const qvId &other : s.others) EXPECT_FALSE(streamed.find(other, key, value));
      for (const qvId &k : s.keys) EXPECT_FALSE(streamed.find(k, key, value));
      EXPECT_FALSE(streamed.find(s.container, key, value));
      streamed.clear();
      EXPECT_FALSE(streamed.holds(s.container));
      EXPECT_FALSE(streamed.find(s.entries[0], key, value));
    }
    begin();
  }
}

TEST_F(HashMapStreamedTest, AFillPastItsLimitHoldsTheFirstOnes) {
  const Stored s = committedEntries(40);
  qvTransaction read(fed, qvTransaction::read);
  qvHashMapStreamed streamed;
  EXPECT_FALSE(streamed.fill(s.container, 25));
  EXPECT_EQ(streamed.size(), 25u);
  qviRef<qvObj> key, value;
  // Created in a fresh container, the entries' identifiers rise in creation
  // order.
  for (size_t i = 0; i < s.entries.size(); ++i) EXPECT_EQ(streamed.find(s.entries[i], key, value), i < 25) << i;
  // A fill of another container replaces what was held.
  ASSERT_TRUE(streamed.fill(s.keys[0].containerId(), 8192));
  EXPECT_EQ(streamed.size(), 0u);
  EXPECT_FALSE(streamed.find(s.entries[0], key, value));
}

}  // namespace
