// Eviction keeps what is used often: objects opened all the time stay cached
// through a walk over more objects than the budget holds, and leave once
// nothing uses them any more; the cache stays within its budget throughout.
// Objects of a class declared used once go before other small ones.
#include <vector>

#include "TempFederation.h"
#include "qv/qvBatchLoad.h"
#include "qvTestClasses.h"

// A small object that serves one operation at a time, as a map's entry.
class OnceThing : public qvObj {
  QV_PERSISTENT(OnceThing, qvObj, 1020, "OnceThing")

 public:
  static constexpr bool qvUsedOnce = true;
  explicit OnceThing(int n = 0) : number(n) {}

  int32_t number = 0;
};
QV_REGISTER_CLASS(OnceThing)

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
    for (int i = 0; i < kHot; ++i) once.push_back(qviHandle<OnceThing>(new (c) OnceThing(i)).id());
    for (int i = 0; i < kCold; ++i) {
      qviHandle<SubThing> t = new (c) SubThing(i);
      ASSERT_TRUE(t != 0) << qvLastSignal().details;
      t->values.resize(100);
      cold.push_back(t.id());
    }
    ASSERT_TRUE(tx.commit()) << qvLastSignal().details;
  }

  // Opens cold objects [from, to); every `hotEvery` of them, every hot and
  // every used-once object too (0: never). Checks the budget as it goes.
  void walk(qvTransaction& tx, int from, int to, int hotEvery) {
    for (int i = from; i < to; ++i) {
      qviHandle<SubThing> t(cold[size_t(i % kCold)]);
      ASSERT_EQ(t.open(qvReadMode), 1) << qvLastSignal().details;
      ASSERT_EQ(t->number, i % kCold);
      if (hotEvery && i % hotEvery == 0) {
        ASSERT_EQ(openHot(), kHot);
        ASSERT_EQ(openOnce(), kHot);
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
  // Opens every used-once object; answers how many opened.
  int openOnce() {
    int opened = 0;
    for (const qvId& id : once) {
      qviHandle<OnceThing> t(id);
      opened += t.open(qvReadMode) == 1 && t->number == int(&id - once.data());
    }
    return opened;
  }
  // How many of the hot (or used-once) objects had to be read from the
  // store again.
  size_t hotLoads(qvTransaction& tx) {
    size_t before = tx.loads();
    EXPECT_EQ(openHot(), kHot);
    return tx.loads() - before;
  }
  size_t onceLoads(qvTransaction& tx) {
    size_t before = tx.loads();
    EXPECT_EQ(openOnce(), kHot);
    return tx.loads() - before;
  }

  // How many of `ids` are cached.
  static int cachedOf(const std::vector<qvId>& ids) {
    int n = 0;
    for (const qvId& id : ids) n += qviIsCached(id);
    return n;
  }

  std::vector<qvId> hot, once, cold;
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

TEST_F(Eviction, UsedOnceObjectsGoBeforeOtherSmallOnes) {
  qvTransaction tx(fed, qvTransaction::read);
  // Both kinds small, each loaded and used again in one pass only, the
  // ordinary ones first on the clock: when the hand takes the first
  // used-once object, every ordinary one is still cached.
  for (int use = 0; use < 2; ++use) {
    ASSERT_EQ(openHot(), kHot);
    ASSERT_EQ(openOnce(), kHot);
  }
  int walked = 0;
  while (walked < 2 * kCold && cachedOf(once) == kHot) walk(tx, walked, walked + 1, 0), ++walked;
  ASSERT_LT(cachedOf(once), kHot) << "nothing used once was evicted by a walk over two budgets";
  EXPECT_EQ(cachedOf(hot), kHot) << "small objects used once went before the used-once class's";
  // Used all the time, the used-once class's objects climb and stay as any
  // other's.
  walk(tx, 0, 2 * kCold, 32);
  walk(tx, 0, kCold * 3 / 8, 0);
  EXPECT_EQ(onceLoads(tx), 0u) << "used-once objects used all the time were evicted by a walk";
}

}  // namespace
