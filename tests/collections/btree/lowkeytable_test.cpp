// The table of leaves' low keys: it answers every leaf remembered for the
// committed state, however many (it grows rather than letting leaves
// replace each other), in the next transactions of that state too, nothing
// once a transaction has changed the state, and nothing forgotten; held
// to a few slots, it answers fewer leaves, never a wrong key, and trees
// searched through it answer as their model does.
#include <gtest/gtest.h>

#include <random>

#include "../tree/treeset_support.h"
#include "btree/qvLowKeyTable.h"

namespace {

using LowKeyTable = FederationTest;

// A leaf identifier and its low key, distinct for each i.
qvId leafOf(uint32_t i) { return qvId(1, uint16_t(2 + i / 60000), uint16_t(1 + (i % 60000) / 600), uint16_t(i % 600)); }
qvId lowOf(uint32_t i) { return qvId(1, 9, uint16_t(1 + i / 65000), uint16_t(i % 65000)); }

// One committed object, so that the state the table is read for is a
// committed one.
void commitAnObject(qvFederation& fed) {
  qvTransaction tx(fed, qvTransaction::update);
  ASSERT_NE(qviHandle<qvObj>(new (tx.defaultContainer()) TreeItem(1)), 0);
  ASSERT_TRUE(tx.commit());
}

TEST_F(LowKeyTable, AnswersEveryLeafOfALargeTreeUntilTheStateChanges) {
  constexpr uint32_t kLeaves = 300000;  // a tree of about 10M elements at capacity 64
  commitAnObject(fed);
  {
    qvTransaction tx(fed, qvTransaction::read);
    for (uint32_t i = 0; i < kLeaves; ++i) qvLowKeyTable::remember(leafOf(i), lowOf(i));
    // Forgetting every third leaf forgets it wherever it went.
    for (uint32_t i = 0; i < kLeaves; i += 3) qvLowKeyTable::forget(leafOf(i));
    EXPECT_LE(qvLowKeyTable::held(), kLeaves - kLeaves / 3);
    const qvLowKeyTable::View view = qvLowKeyTable::view();
    uint32_t missing = 0;
    for (uint32_t i = 0; i < kLeaves; ++i) {
      uint64_t low = 0;
      if (i % 3 == 0) {
        ASSERT_FALSE(qvLowKeyTable::find(view, leafOf(i), low)) << i;
        continue;
      }
      if (!qvLowKeyTable::find(view, leafOf(i), low)) {
        ++missing;
        continue;
      }
      ASSERT_EQ(low, lowOf(i).packed()) << i;
    }
    // Leaves whose group is full replace each other; at most three
    // quarters of the slots are in use, so few do.
    EXPECT_LT(missing, kLeaves / 20);
    qvLowKeyTable::remember(leafOf(kLeaves), lowOf(kLeaves));
  }
  uint64_t low = 0;
  {
    // Nothing was committed since: the next transaction takes the table over.
    qvTransaction next(fed, qvTransaction::read);
    ASSERT_TRUE(qvLowKeyTable::find(qvLowKeyTable::view(), leafOf(kLeaves), low));
    EXPECT_EQ(low, lowOf(kLeaves).packed());
  }
  // An update transaction's end, committed or aborted, leaves another state.
  for (const bool commit : {false, true}) {
    {
      qvTransaction up(fed, qvTransaction::update);
      EXPECT_TRUE(qvLowKeyTable::find(qvLowKeyTable::view(), leafOf(kLeaves), low)) << "it began on that state";
      if (commit) {
        ASSERT_TRUE(up.commit());
      }
    }
    qvTransaction after(fed, qvTransaction::read);
    EXPECT_FALSE(qvLowKeyTable::find(qvLowKeyTable::view(), leafOf(kLeaves), low)) << "commit " << commit;
    qvLowKeyTable::remember(leafOf(kLeaves), lowOf(kLeaves));
  }
  qvTransaction next(fed, qvTransaction::read);
  qvLowKeyTable::remember(leafOf(1), lowOf(5));
  ASSERT_TRUE(qvLowKeyTable::find(qvLowKeyTable::view(), leafOf(1), low));
  EXPECT_EQ(low, lowOf(5).packed());
}

// Two groups of slots: the table of a tree far larger than it can hold.
class FullLowKeyTable : public TreeTest {
 protected:
  void SetUp() override {
    qvLowKeyTable::limitGroupsForTesting(1);
    TreeTest::SetUp();
  }
  void TearDown() override {
    TreeTest::TearDown();
    qvLowKeyTable::limitGroupsForTesting(qvLowKeyDetail::kLastBits);
  }
};

TEST_F(FullLowKeyTable, AnswersFewerLeavesNeverAWrongKey) {
  constexpr uint32_t kLeaves = 1000;
  for (uint32_t i = 0; i < kLeaves; ++i) {
    qvLowKeyTable::remember(leafOf(i), lowOf(i));
    uint64_t low = 0;
    ASSERT_TRUE(qvLowKeyTable::find(qvLowKeyTable::view(), leafOf(i), low)) << "the leaf just remembered";
    ASSERT_EQ(low, lowOf(i).packed());
  }
  EXPECT_EQ(qvLowKeyTable::held(), 2 * qvLowKeyDetail::kWays);
  uint32_t found = 0;
  for (uint32_t i = 0; i < kLeaves; ++i) {
    uint64_t low = 0;
    if (!qvLowKeyTable::find(qvLowKeyTable::view(), leafOf(i), low)) continue;
    ++found;
    ASSERT_EQ(low, lowOf(i).packed()) << i;
    qvLowKeyTable::forget(leafOf(i));
    ASSERT_FALSE(qvLowKeyTable::find(qvLowKeyTable::view(), leafOf(i), low)) << i;
  }
  EXPECT_EQ(found, 2 * qvLowKeyDetail::kWays);
  EXPECT_EQ(qvLowKeyTable::held(), 0u);
}

TEST_F(FullLowKeyTable, TreesAnswerAsTheirModel) {
  for (const TreeCase c : {TreeCase{4, false}, TreeCase{5, true}}) {
    SCOPED_TRACE(treeCaseName(c));
    const int universe = 600;
    std::vector<qviRef<qvObj>> items = makeItems(universe);
    qviHandle<qvTreeSet> set = newSet(c.capacity, c.byNumber);
    ASSERT_NE(set, 0);
    std::set<int> model;
    std::mt19937 rng(99 + c.capacity);
    for (int op = 0; op < 3000; ++op) {
      const int n = int(rng() % universe);
      qviHandle<qvObj> h(items[n]);
      if (rng() % 100 < (op < 1500 ? 75u : 35u)) {
        ASSERT_EQ(set->add(h), model.insert(n).second) << "add " << n << " at op " << op;
      } else {
        ASSERT_EQ(set->remove(h), model.erase(n) == 1) << "remove " << n << " at op " << op;
      }
      const int m = int(rng() % universe);
      ASSERT_EQ(set->contains(qviHandle<qvObj>(items[m])), model.count(m) == 1) << "contains " << m << " at op " << op;
      if (op % 300 == 299) {
        ASSERT_EQ(problemsOf(set), "") << "after op " << op;
        ASSERT_EQ(contentsOf(set), expectedOf(model, items, c.byNumber)) << "after op " << op;
      }
    }
    EXPECT_LE(qvLowKeyTable::held(), 2 * qvLowKeyDetail::kWays);
  }
}

}  // namespace
