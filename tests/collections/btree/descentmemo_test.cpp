// The descents' memo of inner nodes: read transactions whose descents go
// through it answer as the model does, also when the cache is so small
// that the entries it remembered are evicted and loaded elsewhere between
// two descents; update transactions, which change the nodes, keep none.
#include <gtest/gtest.h>

#include <random>

#include "../tree/treeset_support.h"
#include "btree/qvDescentMemo.h"

namespace {

using DescentMemo = TreeTest;

TEST_F(DescentMemo, ReadTransactionsAnswerAsTheModelWithHintsGoneStale) {
  for (const TreeCase c : {TreeCase{3, false}, TreeCase{4, true}, TreeCase{16, false}}) {
    SCOPED_TRACE(treeCaseName(c));
    tx.reset();
    begin();
    const int universe = 1500;
    std::vector<qviRef<qvObj>> items = makeItems(universe);
    qviHandle<qvTreeSet> set = newSet(c.capacity, c.byNumber);
    ASSERT_NE(set, 0);
    commit();
    std::set<int> model;
    std::mt19937 rng(7 + c.capacity);
    for (int round = 0; round < 6; ++round) {
      // A budget far below the tree's size every other round: the hints of
      // one descent are mostly stale at the next.
      fed.setCacheBudget(round % 2 ? size_t(64) << 10 : size_t(64) << 20);
      begin();
      for (int op = 0; op < 400; ++op) {
        const int n = int(rng() % universe);
        qviHandle<qvObj> h(items[n]);
        if (rng() % 100 < (round < 3 ? 80u : 30u)) ASSERT_EQ(set->add(h), model.insert(n).second) << n;
        else ASSERT_EQ(set->remove(h), model.erase(n) == 1) << n;
        const int m = int(rng() % universe);
        ASSERT_EQ(set->contains(qviHandle<qvObj>(items[m])), model.count(m) == 1) << m;
      }
      EXPECT_EQ(qvDescentMemo::rows(), 0u) << "an update transaction keeps no memo";
      ASSERT_EQ(problemsOf(set), "");
      commit();
      begin(qvTransaction::read);
      for (int pass = 0; pass < 2; ++pass)
        for (int n = 0; n < universe; ++n)
          ASSERT_EQ(set->contains(qviHandle<qvObj>(items[n])), model.count(n) == 1)
              << "round " << round << " pass " << pass << " element " << n;
      if (model.size() > size_t(c.capacity)) {
        EXPECT_GT(qvDescentMemo::rows(), 0u);
      }
      ASSERT_EQ(contentsOf(set), expectedOf(model, items, c.byNumber));
      tx.reset();
    }
    fed.setCacheBudget(size_t(64) << 20);
  }
}

}  // namespace
