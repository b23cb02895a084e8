// Walks over many leaves and buckets: on a server they load what comes
// next in batches; on every engine, and with a cache too small for the
// batches, they meet every element once, in order, with its value.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "TempFederation.h"
#include "framework/qvCoItr.h"
#include "hash/qvHashSet.h"
#include "tree/qvTreeList.h"
#include "tree/qvTreeMap.h"
#include "tree/qvTreeSet.h"

namespace qvi_detail {
uint64_t pgRoundTrips();
}

namespace {

class WalkItem : public qvObj {
  QV_PERSISTENT(WalkItem, qvObj, 9801, "WalkItem")

 public:
  explicit WalkItem(int n) : number(n) {}
  int32_t number = 0;
};
QV_REGISTER_CLASS(WalkItem)

constexpr int kItems = 4000;

struct Built {
  std::vector<qvId> items;  // in identifier order
  qvId set, map, hash, list;
};

Built build(qvFederation& fed) {
  Built b;
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<qvContObj> none;
  qviHandle<qvTreeSet> set = new (tx.defaultDatabase()) qvTreeSet(64, none, none);
  qviHandle<qvTreeMap> map = new (tx.defaultDatabase()) qvTreeMap(64, none, none);
  qviHandle<qvHashSet> hash = new (tx.defaultDatabase()) qvHashSet(16, 1);
  qviHandle<qvTreeList> list = new (tx.defaultDatabase()) qvTreeList(64, none, none);
  qviHandle<qvContObj> c = new (tx.defaultDatabase()) qvContObj();
  for (int i = 0; i < kItems; ++i) {
    b.items.push_back(qviHandle<qvObj>(new (c) WalkItem(i)).id());
    EXPECT_EQ(list->addLast(qviHandle<qvObj>(b.items.back())), 1);
  }
  // Shuffled, so that leaves and buckets are not laid out in walk order.
  std::vector<qvId> order = b.items;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (const qvId& id : order) {
    qviHandle<qvObj> e(id);
    EXPECT_TRUE(set->add(e));
    EXPECT_EQ(map->put(e, e), 1);
    EXPECT_TRUE(hash->add(e));
  }
  b.set = set.id(), b.map = map.id(), b.hash = hash.id(), b.list = list.id();
  EXPECT_TRUE(tx.commit());
  return b;
}

// The round trips `walk` takes on a server (0 on a directory).
template <class Walk>
uint64_t roundTrips(Walk&& walk) {
  uint64_t before = qvTestOnPg() ? qvi_detail::pgRoundTrips() : 0;
  walk();
  return qvTestOnPg() ? qvi_detail::pgRoundTrips() - before : 0;
}

TEST(WalkBatches, EveryElementOnceInOrderWithFewRoundTrips) {
  TempDir dir;
  qvFederation::Options options;
  options.keepCache = false;  // each walk starts cold
  qvFederation fed = qvFederation::open(dir.location("fed"), options);
  ASSERT_TRUE(fed.isOpen());
  Built b = build(fed);
  // The default budget, and one that cuts the batches short and evicts
  // what the walk has passed.
  for (size_t budget : {size_t(64) << 20, size_t(24) << 10}) {
    SCOPED_TRACE(budget);
    fed.setCacheBudget(budget);
    {
      qvTransaction tx(fed, qvTransaction::read);
      qviHandle<qvTreeSet> set(b.set);
      std::vector<qvId> seen;
      uint64_t rt = roundTrips([&] {
        std::unique_ptr<qvCollectionIterator> it(set->iterator());
        for (qviRef<qvObj> e = it->next(0); e != 0; e = it->next(0)) seen.push_back(e.id());
      });
      EXPECT_EQ(seen, b.items);
      // About 80 leaves: two round trips each when loaded one by one.
      if (budget > (size_t(1) << 20)) {
        EXPECT_LT(rt, 30u);
      }
    }
    {
      qvTransaction tx(fed, qvTransaction::read);
      qviHandle<qvTreeSet> set(b.set);
      std::vector<qvId> seen;
      uint64_t rt = roundTrips([&] {
        std::unique_ptr<qvCollectionIterator> it(set->iterator());
        EXPECT_TRUE(it->goTo(qviHandle<qvObj>(b.items.back())));  // a descent to the last leaf
        seen.push_back(it->current(0).id());
        for (qviRef<qvObj> e = it->previous(0); e != 0; e = it->previous(0)) seen.push_back(e.id());
      });
      std::reverse(seen.begin(), seen.end());
      EXPECT_EQ(seen, b.items) << "backwards";
      if (budget > (size_t(1) << 20)) {
        EXPECT_LT(rt, 60u);
      }
    }
    {
      qvTransaction tx(fed, qvTransaction::read);
      qviHandle<qvTreeSet> set(b.set);
      uint64_t rt = roundTrips([&] { EXPECT_EQ(set->size(), kItems); });
      if (budget > (size_t(1) << 20)) {
        EXPECT_LT(rt, 30u);
      }
    }
    {
      // The list's search by identity and its positions walk the leaves.
      qvTransaction tx(fed, qvTransaction::read);
      qviHandle<qvTreeList> list(b.list);
      uint64_t rt = roundTrips([&] {
        EXPECT_TRUE(list->contains(qviHandle<qvObj>(b.items.back())));
        EXPECT_EQ(list->set(kItems - 1, qviHandle<qvObj>(b.items.back())), 0) << "read-only";
        EXPECT_EQ(list->get(kItems - 2).id(), b.items[kItems - 2]);
      });
      if (budget > (size_t(1) << 20)) {
        EXPECT_LT(rt, 40u);
      }
    }
    {
      qvTransaction tx(fed, qvTransaction::read);
      qviHandle<qvTreeMap> map(b.map);
      std::unique_ptr<qvCollectionIterator> it(map->iterator());
      size_t i = 0;
      for (qviRef<qvObj> k = it->next(0); k != 0; k = it->next(0), ++i) {
        ASSERT_LT(i, b.items.size());
        EXPECT_EQ(k.id(), b.items[i]);
        EXPECT_EQ(it->currentValue().id(), b.items[i]);
      }
      EXPECT_EQ(i, b.items.size());
    }
    {
      qvTransaction tx(fed, qvTransaction::read);
      qviHandle<qvHashSet> hash(b.hash);
      std::vector<qvId> seen;
      uint64_t rt = roundTrips([&] {
        std::unique_ptr<qvCollectionIterator> it(hash->iterator());
        for (qviRef<qvObj> e = it->next(0); e != 0; e = it->next(0)) seen.push_back(e.id());
      });
      std::sort(seen.begin(), seen.end(), [](const qvId& x, const qvId& y) { return x.packed() < y.packed(); });
      EXPECT_EQ(seen, b.items) << "every element once";
      // Some 400 buckets of 16 slots, and their chains.
      if (budget > (size_t(1) << 20)) {
        EXPECT_LT(rt, 60u);
      }
    }
  }
}

}  // namespace
