// Handles kept from one transaction to the next reuse the cache entry they
// knew when it is still the live one, and never one that was evicted,
// dropped as stale, deleted, or belongs to a cache that is gone. A run of
// random transactions against a model: handles live across all of them
// while objects are updated (their arrays growing past their blocks),
// deleted, changed by another thread's transaction (whose cache then
// replaces this one's), and updates are aborted; every kept handle is read
// back against the model after every transaction. Handles opened through
// hints of any object and any earlier transaction read their own object.
#include <thread>
#include <vector>

#include "TempFederation.h"

namespace {

class KeptItem : public qvObj {
  QV_PERSISTENT(KeptItem, qvObj, 9611, "KeptItem")

 public:
  explicit KeptItem(int64_t n) : number(n) {}
  int64_t number = 0;
  qviVArray<int32_t> tags;
};
QV_REGISTER_CLASS(KeptItem)

struct Model {
  int64_t number = 0;
  int tags = 0;  // size of the array, each element equal to number
  bool gone = false;
};

struct KeptCase {
  size_t budget;
};

class KeptHandles : public FederationTest, public ::testing::WithParamInterface<KeptCase> {
 protected:
  qvFederation::Options options() const override {
    qvFederation::Options o;
    o.cacheBudget = GetParam().budget;
    return o;
  }
};

void write(const qviHandle<KeptItem>& h, Model& m, int64_t number, int tags) {
  ASSERT_EQ(h.open(qvUpdateMode), 1);
  h->number = number;
  ASSERT_TRUE(h->tags.resize(tags));
  for (int t = 0; t < tags; ++t) h->tags[t] = int32_t(number);
  m = Model{number, tags, false};
}

void expectModel(const qviHandle<KeptItem>& h, const Model& m, const char* when) {
  if (m.gone) {
    ASSERT_EQ(h.open(qvReadMode), 0) << when << ": a deleted object opened";
    qvClearSignal();
    return;
  }
  ASSERT_EQ(h.open(qvReadMode), 1) << when << ": " << qvLastSignal().details;
  ASSERT_EQ(h->number, m.number) << when;
  ASSERT_EQ(h->tags.size(), m.tags) << when;
  for (int t = 0; t < m.tags; ++t) ASSERT_EQ(h->tags[t], int32_t(m.number)) << when;
}

TEST_P(KeptHandles, ReadWhatTheModelHoldsAcrossTransactions) {
  constexpr int kObjects = 300;
  constexpr int kRounds = 150;
  std::mt19937 rng(20270102);
  std::vector<qviHandle<KeptItem>> kept(kObjects);
  std::vector<Model> model(kObjects);
  std::vector<const void*> hints(kObjects, nullptr);  // qviHandle::hint() of some handle of each
  {
    qvTransaction tx(fed, qvTransaction::update);
    for (int i = 0; i < kObjects; ++i) {
      kept[size_t(i)] = new (tx.defaultContainer()) KeptItem(i);
      write(kept[size_t(i)], model[size_t(i)], i, i % 3);
    }
    ASSERT_TRUE(tx.commit());
  }
  for (int round = 0; round < kRounds; ++round) {
    const bool update = rng() % 3 != 0;
    const bool abort = update && rng() % 5 == 0;
    std::vector<Model> next = model;  // what a commit makes of the model
    {
      qvTransaction tx(fed, update ? qvTransaction::update : qvTransaction::read);
      for (int step = 0; step < 40; ++step) {
        size_t i = size_t(rng() % kObjects);
        unsigned what = rng() % 10;
        if (update && what < 4 && !next[i].gone) {
          write(kept[i], next[i], int64_t(rng() % 100000), int(rng() % 40));  // up to 160 bytes: grows apart
        } else if (update && what == 4 && !next[i].gone) {
          ASSERT_EQ(qvDelete(kept[i]), 1);
          next[i].gone = true;
        } else if (what == 5) {
          kept[i] = qviHandle<KeptItem>(kept[i].id());  // a fresh handle beside the kept ones
        } else if (what == 6) {
          // A fresh handle opened through a hint taken at any time before,
          // of any object: it opens its own object or none, never the
          // hint's.
          const void* hint = hints[rng() % kObjects];
          qviHandle<KeptItem> fresh(kept[i].id());
          ASSERT_EQ(fresh.openHinted(qvReadMode, hint), next[i].gone ? 0 : 1);
          qvClearSignal();
          expectModel(fresh, next[i], "opened through a hint");
          hints[i] = fresh.hint();
        } else {
          expectModel(kept[i], next[i], "within a transaction");
        }
        if (HasFatalFailure()) return;
      }
      if (!update && rng() % 3 == 0) {
        // Another thread commits while this transaction runs: its cache is
        // newer, and replaces this one's when both have ended.
        size_t j = size_t(rng() % kObjects);
        if (!model[j].gone) {
          // It writes through a copy of this thread's handle, whose entry
          // lies in the cache this transaction is using: the other cache
          // must not take it for one of its own.
          ASSERT_EQ(kept[j].open(qvReadMode), 1);
          std::thread other([&, carried = kept[j]] {
            qvTransaction otx(fed, qvTransaction::update);
            write(carried, model[j], -int64_t(round), 5);
            ASSERT_TRUE(otx.commit());
          });
          other.join();
          expectModel(kept[j], next[j], "after another thread's commit, in an older snapshot");
          next[j] = model[j];
        }
      }
      EXPECT_TRUE(qvTesting::cacheAccountingHolds());
      if (abort) tx.abort();
      else ASSERT_TRUE(tx.commit());
    }
    if (!abort) model = next;
    qvTransaction tx(fed, qvTransaction::read);
    for (int i = 0; i < kObjects; ++i) {
      expectModel(kept[size_t(i)], model[size_t(i)], abort ? "after an abort" : "after a commit");
      if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(tx.commit());
  }
}

INSTANTIATE_TEST_SUITE_P(Budgets, KeptHandles,
                         ::testing::Values(KeptCase{size_t(64) << 20}, KeptCase{size_t(24) << 10}),
                         [](const auto& info) { return info.param.budget > (size_t(1) << 20) ? "roomy" : "evicting"; });

}  // namespace
