// Randomized adds and removes against a std::set model, with the invariant
// checker and a full iteration after every batch; then the same tree read
// back in another process. TREESET_SOAK=<operations> runs longer.
#include <random>

#include "treeset_support.h"

namespace {

using Case = TreeCase;

class TreeSetModel : public TreeTest, public ::testing::WithParamInterface<Case> {};

TEST_P(TreeSetModel, MatchesModelAfterEveryBatch) {
  const Case c = GetParam();
  const int operations = soakSetting("TREESET_SOAK", 3000);
  const int universe = 400;
  std::vector<qviRef<qvObj>> items = makeItems(universe);
  qviHandle<qvTreeSet> set = newSet(c.capacity, c.byNumber);
  ASSERT_NE(set, 0);
  std::set<int> model;
  std::mt19937 rng(1234 + c.capacity);
  for (int op = 0; op < operations; ++op) {
    const int n = int(rng() % universe);
    qviHandle<qvObj> h(items[n]);
    // Adds dominate early so the tree grows deep, removes later so it shrinks.
    const bool adding = (rng() % 100) < (op < operations / 2 ? 70u : 35u);
    if (adding) {
      ASSERT_EQ(set->add(h), model.insert(n).second) << "add " << n << " at op " << op;
    } else {
      ASSERT_EQ(set->remove(h), model.erase(n) == 1) << "remove " << n << " at op " << op;
    }
    ASSERT_EQ(set->contains(h), model.count(n) == 1);
    if (op % 100 == 99 || op == operations - 1) {
      ASSERT_EQ(problemsOf(set), "") << "after op " << op;
      ASSERT_EQ(contentsOf(set), expectedOf(model, items, c.byNumber)) << "after op " << op;
      ASSERT_EQ(set->size(), int(model.size()));
    }
    if (op == operations / 2) {
      set->compact();
      ASSERT_EQ(problemsOf(set), "") << "after compact";
      ASSERT_EQ(contentsOf(set), expectedOf(model, items, c.byNumber));
    }
  }
  // Commit, then read the tree back in a child process that opens the
  // federation itself (nothing of this process's environment crosses fork).
  const std::vector<qvId> expected = expectedOf(model, items, c.byNumber);
  const qvId setId = set.id();
  set = qviHandle<qvTreeSet>();
  items.clear();
  commit();
  const std::string path = fed.directory();
  fed = qvFederation();
  EXPECT_TRUE(checkInChild(path, [&] {
    qviHandle<qvTreeSet> s(setId);
    return s.open(qvReadMode) == 1 && qvCheckBTree(s).empty() && contentsOf(s) == expected &&
           s->size() == int(expected.size());
  })) << "the child read back a different tree";
  fed = qvFederation::open(path);
  begin();
}

INSTANTIATE_TEST_SUITE_P(Capacities, TreeSetModel,
                         ::testing::Values(Case{2, false}, Case{3, false}, Case{4, false}, Case{5, false},
                                           Case{64, false}, Case{2, true}, Case{3, true}, Case{4, true},
                                           Case{5, true}, Case{64, true}),
                         [](const ::testing::TestParamInfo<Case>& i) { return treeCaseName(i.param); });

}  // namespace
