// Prefetching is a hint: it loads, opens and signals nothing, whatever it
// is given, and the opens after it answer as they would have.
#include <vector>

#include "TempFederation.h"
#include "qv/qvPrefetch.h"
#include "qvTestClasses.h"

namespace {

TEST(Prefetch, LoadsNothingAndLeavesOpensAsTheyWere) {
  TempDir dir;
  qvFederation::Options cold;
  cold.keepCache = false;
  qvFederation fed = qvFederation::open(dir.location("fed"), cold);
  ASSERT_TRUE(fed.isOpen());
  std::vector<qvId> ids;
  {
    qvTransaction tx(fed, qvTransaction::update);
    for (int i = 0; i < 20; ++i) ids.push_back(qviHandle<Thing>(new (tx.defaultContainer()) Thing(i)).id());
    ASSERT_TRUE(tx.commit());
  }
  qviPrefetch(ids.data(), ids.size());  // outside a transaction: nothing
  qvTransaction tx(fed, qvTransaction::read);
  qviHandle<Thing> cached(ids[3]);
  ASSERT_EQ(cached.open(qvReadMode), 1);
  // Cached, not cached, a null identifier, a container, one never given.
  std::vector<qvId> asked = ids;
  asked.insert(asked.end(), {qvId(), tx.defaultContainer().id(), qvId(1, 1, 4000, 1)});
  qvClearSignal();
  const size_t before = tx.loads();
  qviPrefetch(asked.data(), asked.size());
  qviPrefetch(nullptr, 0);
  EXPECT_EQ(tx.loads(), before);
  EXPECT_EQ(qvLastSignal().error, qvieNone);
  for (int i = 0; i < 20; ++i) {
    qviHandle<Thing> t(ids[size_t(i)]);
    ASSERT_EQ(t.open(qvReadMode), 1);
    EXPECT_EQ(t->number, i);
  }
  EXPECT_EQ(tx.loads(), before + 19) << "every object but the cached one loaded by its open";
}

}  // namespace
