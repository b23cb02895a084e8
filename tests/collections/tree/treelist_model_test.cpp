// Randomized positional changes against a std::vector model: add(index)
// (also outside the list), addFirst, addLast, set, remove(element) and
// removeRange (also with bad bounds), with duplicates and null elements, a
// compaction and a clear on the way, and a commit every few batches; the list
// checker and a full comparison after every batch; then the list read back
// in another process.
// TREELIST_SOAK=<operations> runs longer.
#include <random>

#include "treelist_support.h"

namespace {

struct Case {
  int capacity;
  // The length the list grows to. Capacities 2 and 3 split into nodes of
  // one entry and grow a level with about every second leaf, so every
  // positional walk costs a climb of the whole depth: they stay shorter.
  int length;
};

class TreeListModel : public ListTest, public ::testing::WithParamInterface<Case> {};

// Positions a random operation aims at: mostly inside the list, sometimes
// just outside it or negative.
int aim(std::mt19937& rng, int size) {
  const unsigned roll = rng() % 20;
  if (roll == 0) return -1 - int(rng() % 3);
  if (roll == 1) return size + 1 + int(rng() % 3);
  return int(rng() % unsigned(size + 1));
}

TEST_P(TreeListModel, MatchesModelAfterEveryBatch) {
  const Case c = GetParam();
  const int capacity = c.capacity;
  const int operations = soakSetting("TREELIST_SOAK", 2500);
  // Few distinct elements, so that duplicates are common; index `universe`
  // stands for the null element.
  const int universe = 40;
  std::vector<qviRef<qvObj>> items = makeItems(universe);
  items.push_back(qviRef<qvObj>());
  qviHandle<qvTreeList> list = newList(capacity);
  ASSERT_NE(list, 0);
  std::vector<qvId> model;
  std::mt19937 rng(4321 + capacity);
  for (int op = 0; op < operations; ++op) {
    const int size = int(model.size());
    const qviHandle<qvObj> x(items[rng() % items.size()]);
    // The list grows towards its target length and then hovers around it.
    const unsigned roll = rng() % 100;
    const bool growing = size < c.length;
    if (roll < (growing ? 25u : 12u)) {
      const int at = aim(rng, size);
      const bool valid = at >= 0 && at <= size;
      ASSERT_EQ(list->add(at, x), valid ? 1 : 0) << "add(" << at << ") at op " << op;
      if (valid) model.insert(model.begin() + at, x.id());
    } else if (roll < (growing ? 40u : 20u)) {
      ASSERT_EQ(list->addFirst(x), 1) << "op " << op;
      model.insert(model.begin(), x.id());
    } else if (roll < (growing ? 60u : 30u)) {
      ASSERT_EQ(list->addLast(x), 1) << "op " << op;
      model.push_back(x.id());
    } else if (roll < 70u) {
      const int at = aim(rng, size) - 1;
      const bool valid = at >= 0 && at < size;
      ASSERT_EQ(list->set(at, x), valid ? 1 : 0) << "set(" << at << ") at op " << op;
      if (valid) model[size_t(at)] = x.id();
    } else if (roll < 85u) {
      auto found = std::find(model.begin(), model.end(), x.id());
      ASSERT_EQ(list->remove(x), found != model.end()) << "remove at op " << op;
      if (found != model.end()) model.erase(found);
    } else {
      // Short ranges mostly, so the list does not empty at once.
      const int from = aim(rng, size) - 1;
      const int to = from + int(rng() % 4) - 1;
      const bool valid = from >= 0 && to >= from && to < size;
      ASSERT_EQ(list->removeRange(from, to), valid ? 1 : 0) << "removeRange(" << from << ", " << to << ") at op " << op;
      if (valid) model.erase(model.begin() + from, model.begin() + to + 1);
    }
    if (!model.empty() && op % 7 == 0) {
      const int at = int(rng() % model.size());
      ASSERT_EQ(list->get(at).id(), model[size_t(at)]) << "get(" << at << ") at op " << op;
    }
    if (op % 50 == 49 || op == operations - 1) {
      ASSERT_EQ(listProblems(list, true), "") << "after op " << op;
      ASSERT_EQ(listContents(list), model) << "after op " << op;
      ASSERT_EQ(list->size(), int(model.size()));
      ASSERT_EQ(list->first().id(), model.empty() ? qvId() : model.front());
    }
    if (op % 250 == 249) {
      // Commit now and then: the next batch reads the list back from the store.
      commit();
      begin();
    }
    if (op == operations / 3) {
      // Null elements at the front of every leaf but the first move like
      // any other: afterwards every leaf but the last is full.
      int at = 0;
      const std::vector<int> before = leafFill(list);
      for (size_t i = 0; i + 1 < before.size(); ++i) {
        at += before[i];
        ASSERT_EQ(list->set(at, qviHandle<qvObj>()), 1);
        model[size_t(at)] = qvId();
      }
      list->compact();
      ASSERT_EQ(listProblems(list), "") << "after compact";
      ASSERT_EQ(listContents(list), model) << "after compact";
      const std::vector<int> fill = leafFill(list);
      for (size_t i = 0; i + 1 < fill.size(); ++i) ASSERT_EQ(fill[i], capacity) << "leaf " << i << " after compact";
    }
    if (op == 2 * operations / 3) {
      // An emptied list that has split takes elements as a new one does.
      list->clear();
      model.clear();
      ASSERT_EQ(listProblems(list), "") << "after clear";
      ASSERT_EQ(list->size(), 0);
    }
  }

  const std::vector<qvId> expected = listContents(list);
  ASSERT_EQ(expected, model);
  const qvId listId = list.id();
  list = qviHandle<qvTreeList>();
  items.clear();
  commit();
  const std::string path = fed.directory();
  fed = qvFederation();  // the child opens the federation itself
  EXPECT_TRUE(readsBackInChild(path, listId, expected)) << "the child read back a different list";
}

INSTANTIATE_TEST_SUITE_P(Capacities, TreeListModel,
                         ::testing::Values(Case{2, 30}, Case{3, 50}, Case{4, 150}, Case{5, 150}, Case{64, 1500}),
                         [](const ::testing::TestParamInfo<Case>& i) { return "cap" + std::to_string(i.param.capacity); });

}  // namespace
