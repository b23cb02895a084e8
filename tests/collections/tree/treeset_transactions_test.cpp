// Look-ups across a run of transactions, some committed and some aborted,
// against a std::set model of the committed state and of the open
// transaction's own changes. Every look-up descends the tree, so a low key
// remembered from an earlier step, an earlier transaction or an aborted one
// would send a key to the wrong leaf. TREESET_TX_SOAK=<rounds> runs longer.
#include <random>

#include "treeset_support.h"

namespace {

using Case = TreeCase;

// The elements of one leaf, in order.
std::vector<qvId> contentsOfLeaf(const qviHandle<qvBTree>& leaf) {
  std::vector<qvId> out;
  qviHandle<qvUnsortedArray> a(leaf->array());
  if (a.open(qvReadMode) != 1) return out;
  for (int i = 0; i <= a->lastIndex(); ++i) out.push_back(a->at(i).id());
  return out;
}

class TreeSetTransactions : public TreeTest, public ::testing::WithParamInterface<Case> {
 protected:
  // Every number of the universe is found exactly when the model holds it.
  void expectMembership(const qvId& setId, const std::set<int>& model, const char* when) {
    qviHandle<qvTreeSet> set(setId);
    for (int n = 0; n < int(items.size()); ++n)
      ASSERT_EQ(set->contains(qviHandle<qvObj>(items[size_t(n)])), model.count(n) == 1) << n << " " << when;
  }

  std::vector<qviRef<qvObj>> items;
};

TEST_P(TreeSetTransactions, AbortedAndCommittedRoundsMatchTheModel) {
  const Case c = GetParam();
  const int rounds = soakSetting("TREESET_TX_SOAK", 24);
  const int universe = 300;
  items = makeItems(universe);
  qviHandle<qvTreeSet> made = newSet(c.capacity, c.byNumber);
  ASSERT_NE(made, 0);
  const qvId setId = made.id();
  made = qviHandle<qvTreeSet>();
  commit();

  std::set<int> committed;
  std::mt19937 rng(77 + c.capacity);
  for (int round = 0; round < rounds; ++round) {
    begin();
    qviHandle<qvTreeSet> set(setId);
    std::set<int> model = committed;
    // A look-up of every element first, so that the descents have read
    // every leaf before the changes start.
    expectMembership(setId, model, "at the start of the round");
    const bool adding = round < rounds / 2;
    for (int op = 0; op < 150; ++op) {
      const int n = int(rng() % universe);
      qviHandle<qvObj> h(items[size_t(n)]);
      if ((rng() % 100) < (adding ? 70u : 30u)) {
        ASSERT_EQ(set->add(h), model.insert(n).second) << "add " << n;
      } else {
        ASSERT_EQ(set->remove(h), model.erase(n) == 1) << "remove " << n;
      }
      // Keys elsewhere in the tree, whose leaves' low keys may just have moved.
      for (int k = 0; k < 4; ++k) {
        const int m = int(rng() % universe);
        ASSERT_EQ(set->contains(qviHandle<qvObj>(items[size_t(m)])), model.count(m) == 1) << m << " after op " << op;
      }
    }
    ASSERT_EQ(problemsOf(set), "");
    set = qviHandle<qvTreeSet>();
    const bool keep = rng() % 3 != 0;
    if (keep) {
      commit();
      committed = model;
    } else {
      tx.reset();  // aborted: the round's changes are gone
    }
    begin(qvTransaction::read);
    expectMembership(setId, committed, keep ? "after a commit" : "after an abort");
    tx.reset();
  }
  begin();
}

// A set deleted in a transaction and a new one built in the same
// transaction: the new nodes may reuse the old ones' identifiers.
TEST_P(TreeSetTransactions, ANewSetAfterADeletedOneInTheSameTransaction) {
  const Case c = GetParam();
  items = makeItems(200);
  std::mt19937 rng(5 + c.capacity);
  for (int round = 0; round < 3; ++round) {
    qviHandle<qvTreeSet> set = newSet(c.capacity, c.byNumber);
    ASSERT_NE(set, 0);
    std::set<int> model;
    for (int k = 0; k < 150; ++k) {
      const int n = int(rng() % items.size());
      ASSERT_EQ(set->add(qviHandle<qvObj>(items[size_t(n)])), model.insert(n).second);
    }
    expectMembership(set.id(), model, "in a new set");
    ASSERT_EQ(qvDelete(set), 1);
  }
}

// An iterator holds its leaf's array open between steps: the next step
// must notice a transaction that ended and a leaf that went meanwhile.
TEST_P(TreeSetTransactions, IteratorStepsAcrossTransactionsAndAfterItsLeafWent) {
  const Case c = GetParam();
  items = makeItems(60);
  qviHandle<qvTreeSet> set = newSet(c.capacity, c.byNumber);
  ASSERT_NE(set, 0);
  std::set<int> model;
  for (int n = 0; n < 60; ++n) ASSERT_TRUE(set->add(qviHandle<qvObj>(items[size_t(n)])));
  for (int n = 0; n < 60; ++n) model.insert(n);
  const std::vector<qvId> all = expectedOf(model, items, c.byNumber);
  const qvId setId = set.id();
  set = qviHandle<qvTreeSet>();
  commit();

  begin();
  std::unique_ptr<qvCollectionIterator> it(qviHandle<qvTreeSet>(setId)->iterator());
  for (size_t k = 0; k < 5; ++k) ASSERT_EQ(it->next(0).id(), all[k]);
  commit();
  begin(qvTransaction::read);
  for (size_t k = 5; k < 10; ++k) ASSERT_EQ(it->next(0).id(), all[k]) << "in the next transaction";
  tx.reset();

  // Every element of the iterator's current leaf removed through the set:
  // the leaf and its array are deleted, and the step answers no element.
  begin();
  qviHandle<qvTreeSet> s(setId);
  qviHandle<qvBTree> leaf = s->potentialParentOf(qviHandle<qvObj>(all[9]));
  ASSERT_NE(leaf, 0);
  ASSERT_NE(leaf->parent(), 0);
  const std::vector<qvId> gone = contentsOfLeaf(leaf);
  for (const qvId& e : gone) ASSERT_TRUE(s->remove(qviHandle<qvObj>(e)));
  ASSERT_FALSE(leaf.isValid());
  EXPECT_EQ(it->next(0), 0);
  ASSERT_EQ(problemsOf(s), "");
}

INSTANTIATE_TEST_SUITE_P(Shapes, TreeSetTransactions,
                         ::testing::Values(Case{3, false}, Case{3, true}, Case{8, false}, Case{8, true}),
                         [](const ::testing::TestParamInfo<Case>& i) { return treeCaseName(i.param); });

}  // namespace
