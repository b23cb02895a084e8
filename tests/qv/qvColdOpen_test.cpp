// Opens by identifier that follow a long run of uncached ones read the
// record before they look into the cache; whatever they read, they answer
// what the transaction holds. A random run against a model, in update
// transactions with a budget far below what they touch (so that most opens
// miss, and eviction writes changed objects back between the reads):
// objects are read, changed, created (cached, not yet stored), deleted
// (tombstones), and a container is deleted with its objects, and every open
// is checked against the model as it happens. The store ends up as the
// model says, and a read-only transaction reads it back the same way.
//
// QV_SOAK_STEPS=<n> runs longer.
#include <cstdlib>
#include <random>
#include <vector>

#include "TempFederation.h"

namespace {

class ColdItem : public qvObj {
  QV_PERSISTENT(ColdItem, qvObj, 9621, "ColdItem")

 public:
  explicit ColdItem(int64_t n) : number(n) {}
  int64_t number = 0;
};
QV_REGISTER_CLASS(ColdItem)

struct Item {
  qvId id;
  int64_t number = 0;
  bool gone = false;
  bool doomed = false;  // in the container deleted during the run
};

class ColdOpens : public FederationTest {
 protected:
  qvFederation::Options options() const override {
    qvFederation::Options o;
    o.cacheBudget = size_t(256) << 10;  // a few thousand small objects
    return o;
  }
};

// Opens `item` by its identifier alone (a fresh handle: the look-up, never
// a kept entry) and checks it against the model.
void expectItem(const Item& item, long step) {
  qviHandle<ColdItem> h(item.id);
  if (item.gone) {
    ASSERT_EQ(h.open(qvReadMode), 0) << "step " << step << ": a deleted object opened";
    qvClearSignal();
    return;
  }
  ASSERT_EQ(h.open(qvReadMode), 1) << "step " << step << ": " << qvLastSignal().details;
  ASSERT_EQ(h->number, item.number) << "step " << step;
}

TEST_F(ColdOpens, AnswerWhatTheTransactionHoldsWhateverTheyRead) {
  const char* soak = std::getenv("QV_SOAK_STEPS");
  const long steps = soak ? std::atol(soak) : 20000;
  constexpr int kStored = 20000;
  std::mt19937_64 rng(20270102);
  std::vector<Item> items;
  qvId side;
  {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvContObj> c = new (tx.defaultDatabase()) qvContObj();
    ASSERT_TRUE(c != 0);
    side = c.id();
    for (int i = 0; i < kStored; ++i) {
      const bool inSide = i % 10 == 0;
      qviHandle<ColdItem> h = inSide ? new (c) ColdItem(i) : new (tx.defaultContainer()) ColdItem(i);
      ASSERT_TRUE(h != 0);
      items.push_back(Item{h.id(), i, false, inSide});
    }
    ASSERT_TRUE(tx.commit()) << qvLastSignal().details;
  }
  // Many short transactions: each starts reading ahead afresh, and the
  // reads ahead that meet a cached object (changed, new, deleted) are
  // those that each transaction makes before it reads ahead less.
  size_t loads = 0;
  for (long s = 0; s < steps;) {
    qvTransaction tx(fed, qvTransaction::update);
    for (const long end = s + 500; s < end; ++s) {
      const unsigned r = unsigned(rng() % 100);
      const size_t at = size_t(rng() % items.size());
      Item& item = items[at];
      if (r < 60) {
        ASSERT_NO_FATAL_FAILURE(expectItem(item, s));
      } else if (r < 64) {
        // Runs of objects not opened for a while: the opens read ahead.
        size_t from = size_t(rng() % items.size());
        for (size_t k = 0; k < 40; ++k) ASSERT_NO_FATAL_FAILURE(expectItem(items[(from + k * 7) % items.size()], s));
      } else if (r < 84) {
        if (item.gone) continue;
        qviHandle<ColdItem> h(item.id);
        ASSERT_EQ(h.update(), 1) << qvLastSignal().details;
        h->number = item.number = int64_t(rng() % 1000000);
      } else if (r < 94) {
        qviHandle<ColdItem> h = new (tx.defaultContainer()) ColdItem(int64_t(s));
        ASSERT_TRUE(h != 0) << qvLastSignal().details;
        items.push_back(Item{h.id(), int64_t(s), false, false});  // `item` may have moved
      } else if (r < 99) {
        if (item.gone) continue;
        qviHandle<ColdItem> h(item.id);
        ASSERT_EQ(qvDelete(h), 1) << qvLastSignal().details;
        item.gone = true;
      } else if (!side.isNull()) {
        ASSERT_EQ(qvDelete(qviHandle<qvContObj>(side)), 1) << qvLastSignal().details;
        side = qvId();
        for (Item& i : items) i.gone = i.gone || i.doomed;
      }
      // The object just changed, created or deleted reads as the model says.
      ASSERT_NO_FATAL_FAILURE(expectItem(items.back(), s));
      ASSERT_NO_FATAL_FAILURE(expectItem(items[at], s));
    }
    loads += tx.loads();
    ASSERT_TRUE(tx.commit()) << qvLastSignal().details;
  }
  EXPECT_GT(loads, size_t(steps / 2)) << "most opens should have missed the cache";
  qvTransaction tx(fed, qvTransaction::read);
  for (long k = 0; k < long(items.size()); ++k) ASSERT_NO_FATAL_FAILURE(expectItem(items[size_t(k)], -1));
}

}  // namespace
