// The descents' memo of inner nodes: read transactions whose descents go
// through it answer as the model does, also when the cache is so small
// that the entries it remembered are evicted and loaded elsewhere between
// two descents, and when the rows of one read transaction are taken over by
// the next; changes committed or aborted by this thread or another between
// them leave no row of the state before; update transactions, which change
// the nodes, keep none.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "../tree/treeset_support.h"
#include "btree/qvDescentMemo.h"

namespace {

using DescentMemo = TreeTest;

TEST_F(DescentMemo, ReadTransactionsAnswerAsTheModelAcrossChangesAndStaleHints) {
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
    // Adds and removes at random in one update transaction (on this thread
    // or another), following `changed` when it commits.
    auto changeAtRandom = [&](std::set<int>& changed, int round, bool commitIt) {
      qvTransaction up(fed, qvTransaction::update);
      qviHandle<qvTreeSet> s(set.id());
      for (int op = 0; op < 400; ++op) {
        const int n = int(rng() % universe);
        qviHandle<qvObj> h(items[n]);
        if (rng() % 100 < (round < 3 ? 80u : 30u)) ASSERT_EQ(s->add(h), changed.insert(n).second) << n;
        else ASSERT_EQ(s->remove(h), changed.erase(n) == 1) << n;
        const int m = int(rng() % universe);
        ASSERT_EQ(s->contains(qviHandle<qvObj>(items[m])), changed.count(m) == 1) << m;
      }
      EXPECT_EQ(qvDescentMemo::rows(), 0u) << "an update transaction keeps no memo";
      ASSERT_EQ(problemsOf(s), "");
      if (commitIt) {
        ASSERT_TRUE(up.commit());
      }
    };
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      // A budget far below the tree's size every other round: the hints of
      // one descent are mostly stale at the next.
      fed.setCacheBudget(round % 2 ? size_t(64) << 10 : size_t(64) << 20);
      const unsigned how = round < 2 ? 0 : unsigned(rng() % 4);
      if (how == 0) {
        changeAtRandom(model, round, true);
      } else if (how == 1) {  // aborted: the model stays
        std::set<int> scratch = model;
        changeAtRandom(scratch, round, false);
      } else if (how == 2) {  // committed by another thread
        std::set<int> changed = model;
        std::thread other([&] { changeAtRandom(changed, round, true); });
        other.join();
        model = changed;
      }  // 3: nothing changes; the next reads take the rows over again
      for (int reader = 0; reader < 2; ++reader) {
        begin(qvTransaction::read);
        if (reader == 1 && model.size() > size_t(c.capacity)) {
          EXPECT_GT(qvDescentMemo::rows(), 0u) << "taken over from the read before";
        }
        for (int n = 0; n < universe; ++n)
          ASSERT_EQ(set->contains(qviHandle<qvObj>(items[n])), model.count(n) == 1)
              << "reader " << reader << " element " << n;
        ASSERT_EQ(contentsOf(set), expectedOf(model, items, c.byNumber));
        tx.reset();
      }
    }
    fed.setCacheBudget(size_t(64) << 20);
  }
}

}  // namespace
