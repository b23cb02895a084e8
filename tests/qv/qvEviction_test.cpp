// Eviction keeps what is used often: objects opened all the time stay cached
// through a walk over more objects than the budget holds, and leave once
// nothing uses them any more; the cache stays within its budget throughout.
#include <vector>

#include "TempFederation.h"
#include "qvTestClasses.h"

namespace {

class Eviction : public FederationTest {
 protected:
  static constexpr size_t kBudget = size_t(1) << 20;
  static constexpr int kHot = 64;
  static constexpr int kCold = 8000;  // about 4 MiB cached: four budgets
  qvFederation::Options options() const override {
    qvFederation::Options o;
    o.cacheBudget = kBudget;
    return o;
  }

  void SetUp() override {
    FederationTest::SetUp();
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvContObj> c = new (tx.defaultDatabase()) qvContObj();
    for (int i = 0; i < kHot; ++i) hot.push_back(qviHandle<Thing>(new (c) Thing(i)).id());
    for (int i = 0; i < kCold; ++i) {
      qviHandle<SubThing> t = new (c) SubThing(i);
      ASSERT_TRUE(t != 0) << qvLastSignal().details;
      t->values.resize(100);
      cold.push_back(t.id());
    }
    ASSERT_TRUE(tx.commit()) << qvLastSignal().details;
  }

  // Opens cold objects [from, to); every `hotEvery` of them, every hot
  // object too (0: never). Checks the budget as it goes.
  void walk(qvTransaction& tx, int from, int to, int hotEvery) {
    for (int i = from; i < to; ++i) {
      qviHandle<SubThing> t(cold[size_t(i % kCold)]);
      ASSERT_EQ(t.open(qvReadMode), 1) << qvLastSignal().details;
      ASSERT_EQ(t->number, i % kCold);
      if (hotEvery && i % hotEvery == 0) {
        ASSERT_EQ(openHot(), kHot);
      }
      if (i % 500 == 0) {
        ASSERT_LE(tx.cacheBytes(), kBudget + (64 << 10));
      }
    }
  }
  // Opens every hot object; answers how many opened.
  int openHot() {
    int opened = 0;
    for (const qvId& id : hot) {
      qviHandle<Thing> t(id);
      opened += t.open(qvReadMode) == 1 && t->number == int(&id - hot.data());
    }
    return opened;
  }
  // How many of the hot objects had to be read from the store again.
  size_t hotLoads(qvTransaction& tx) {
    size_t before = tx.loads();
    EXPECT_EQ(openHot(), kHot);
    return tx.loads() - before;
  }

  std::vector<qvId> hot, cold;
};

TEST_F(Eviction, WhatIsUsedOftenOutlivesAWalkAndLeavesWhenUnused) {
  qvTransaction tx(fed, qvTransaction::read);
  // Used all through eight budgets' worth of loads: hot.
  walk(tx, 0, 2 * kCold, 32);
  ASSERT_EQ(hotLoads(tx), 0u);
  // A walk over one and a half budgets that never touches them: a plain
  // second chance would have let every one go.
  walk(tx, 0, kCold * 3 / 8, 0);
  EXPECT_EQ(hotLoads(tx), 0u) << "objects used all the time were evicted by a walk";
  // Unused through many budgets' worth of loads, they go like any other.
  walk(tx, 0, 5 * kCold, 0);
  EXPECT_EQ(hotLoads(tx), size_t(kHot)) << "objects no longer used stay cached";
}

}  // namespace
