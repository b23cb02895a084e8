// Fault sweeps: for k = 1, 2, 3 ... the runtime refuses the k-th open,
// update or creation inside a run of adds (with splits of full chains),
// removes (with node deletion and upward repair) or a compaction, until a
// run completes with no refusal fired. After every run the tree is sound
// and holds exactly what the answers say: nothing lost, nothing doubled.
//
// TREESET_FAULT_SOAK=<elements> makes every run add or remove that many.
//
// Identity order: a comparator that reads its elements would itself be
// refused and answer a wrong order, which no collection can detect.
#include <random>

#include "FaultSweep.h"
#include "treeset_support.h"

namespace {

struct Sweep {
  int capacity;
  int prefill;   // elements added and committed before the runs
  int elements;  // elements a run adds or removes
};

class TreeSetFaultSweep : public FaultSweepTest<TreeTest>, public ::testing::WithParamInterface<Sweep> {
 protected:
  void prepare(Sweep& s) {
    s.elements = soakSetting("TREESET_FAULT_SOAK", s.elements);
    qviHandle<qvTreeSet> set = newSet(s.capacity, false);
    setId_ = set.id();
    items_ = makeItems(s.prefill + s.elements);
    // A shuffled prefill gives sparse and full nodes at every level.
    std::vector<int> order(size_t(s.prefill));
    for (int i = 0; i < s.prefill; ++i) order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int i : order) {
      ASSERT_TRUE(set->add(qviHandle<qvObj>(items_[size_t(i)])));
      committed_.insert(i);
    }
    set = qviHandle<qvTreeSet>();
    commit();
  }

  // Runs `op` with the k-th call refused, checks the outcome, aborts.
  // Answers whether the refusal fired.
  template <class Op>
  bool runWithRefusal(long k, Op op) {
    return runRefusing(k, false, [&](auto refused) {
      std::set<int> model = committed_;
      qviHandle<qvTreeSet> set(setId_);
      refused([&] { op(set, model); });
      EXPECT_EQ(problemsOf(set), "") << "refusing call " << k;
      EXPECT_EQ(contentsOf(set), expectedOf(model, items_, false)) << "refusing call " << k;
    });
  }

  template <class Op>
  void sweep(Op op) {
    sweepRefusals([&](long k) { return runWithRefusal(k, op); }, 10);
    begin();
  }

  qvId setId_;
  std::vector<qviRef<qvObj>> items_;
  std::set<int> committed_;
};

TEST_P(TreeSetFaultSweep, AddsLoseNothing) {
  Sweep s = GetParam();
  prepare(s);
  sweep([&](qviHandle<qvTreeSet>& set, std::set<int>& model) {
    for (int i = s.prefill; i < s.prefill + s.elements; ++i)
      if (set->add(qviHandle<qvObj>(items_[size_t(i)]))) model.insert(i);
  });
}

TEST_P(TreeSetFaultSweep, RemovesLoseNothing) {
  Sweep s = GetParam();
  prepare(s);
  sweep([&](qviHandle<qvTreeSet>& set, std::set<int>& model) {
    // Ascending identity order empties the leftmost leaves one after another.
    for (int i = 0; i < s.elements && i < s.prefill; ++i)
      if (set->remove(qviHandle<qvObj>(items_[size_t(i)]))) model.erase(i);
  });
}

TEST_P(TreeSetFaultSweep, CompactionLosesNothing) {
  Sweep s = GetParam();
  prepare(s);
  // Thin the tree out first, committed, so the compaction has work on every level.
  begin();
  {
    qviHandle<qvTreeSet> set(setId_);
    for (int i = 0; i < s.prefill; ++i)
      if (i % 3 != 0 && set->remove(qviHandle<qvObj>(items_[size_t(i)]))) committed_.erase(i);
    ASSERT_EQ(problemsOf(set), "");
  }
  commit();
  sweep([&](qviHandle<qvTreeSet>& set, std::set<int>&) { set->compact(); });
}

INSTANTIATE_TEST_SUITE_P(Shapes, TreeSetFaultSweep,
                         ::testing::Values(Sweep{3, 16, 3}, Sweep{4, 40, 8}),
                         [](const ::testing::TestParamInfo<Sweep>& i) {
                           return "cap" + std::to_string(i.param.capacity);
                         });

}  // namespace
