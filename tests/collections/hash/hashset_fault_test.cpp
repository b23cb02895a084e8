// Fault sweeps: for k = 1, 2, 3 ... the runtime refuses the k-th open,
// update or creation inside a run of adds (with splits, doublings and
// chains) or removes, until a run completes with no refusal fired. After
// every run the set is sound and holds exactly what the answers say.
//
// Identity hashing: a comparator that reads its elements would itself be
// refused and answer a wrong hash, which no collection can detect.
#include "FaultSweep.h"
#include "hashset_support.h"

namespace {

struct Sweep {
  int bucketSize;
  int directorySize;
  int prefill;  // elements added and committed before the runs
  int elements;  // elements the run adds (or removes)
};

}  // namespace

class HashSetFaultSweep : public FaultSweepTest<HashSetTest>, public ::testing::WithParamInterface<Sweep> {
 protected:
  // A committed set holding the first `prefill` of `n` elements.
  void prepare(const Sweep& s) {
    qviHandle<qvHashSet> set = newSet(s.bucketSize, s.directorySize);
    setId_ = set.id();
    for (const auto& h : makeItems(s.prefill + s.elements)) pool_.push_back(h.id());
    for (int i = 0; i < s.prefill; ++i) {
      ASSERT_TRUE(set->add(qviHandle<qvObj>(pool_[size_t(i)])));
      committed_.insert(pool_[size_t(i)].packed());
    }
    set = nullptr;
    commit();
  }

  // Runs `op` with the k-th call refused, checks the outcome, aborts. Answers
  // whether the refusal fired.
  template <class Op>
  bool runWithRefusal(long k, Op op) {
    return runRefusing(k, false, [&](auto refused) {
      std::unordered_set<uint64_t> model = committed_;
      qviHandle<qvHashSet> set(setId_);
      refused([&] { op(set, model); });
      EXPECT_TRUE(matchesModel(set, model)) << "refusing call " << k;
    });
  }

  template <class Op>
  void sweep(Op op) {
    sweepRefusals([&](long k) { return runWithRefusal(k, op); }, 5);
  }

  qvId setId_;
  std::vector<qvId> pool_;
  std::unordered_set<uint64_t> committed_;
};

TEST_P(HashSetFaultSweep, AddsLoseNothing) {
  const Sweep s = GetParam();
  prepare(s);
  sweep([&](qviHandle<qvHashSet>& set, std::unordered_set<uint64_t>& model) {
    for (int i = s.prefill; i < s.prefill + s.elements; ++i) {
      const qvId e = pool_[size_t(i)];
      if (set->add(qviHandle<qvObj>(e))) model.insert(e.packed());
    }
    // A present element into a full bucket still splits first.
    set->add(qviHandle<qvObj>(pool_[0]));
  });
}

TEST_P(HashSetFaultSweep, RemovesLoseNothing) {
  const Sweep s = GetParam();
  prepare(s);
  sweep([&](qviHandle<qvHashSet>& set, std::unordered_set<uint64_t>& model) {
    for (int i = 0; i < s.prefill; ++i) {
      const qvId e = pool_[size_t(i)];
      if (set->remove(qviHandle<qvObj>(e))) model.erase(e.packed());
    }
  });
}

TEST_P(HashSetFaultSweep, IteratorRemovalLosesNothing) {
  const Sweep s = GetParam();
  prepare(s);
  sweep([&](qviHandle<qvHashSet>& set, std::unordered_set<uint64_t>& model) {
    // clear()'s pattern: from the last element backwards, stopping at the
    // first refusal; what went is exactly what the walk no longer yields.
    std::unique_ptr<qvCollectionIterator> it(set->iterator());
    const int n = int(model.size());
    it->goToIndex(n - 1, 0);
    for (int i = 0; i < n; ++i) {
      const qviRef<qvObj> going = it->current(0);
      if (going == 0 || !it->remove()) break;
      model.erase(going.id().packed());
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Shapes, HashSetFaultSweep,
                         ::testing::Values(Sweep{1, 1, 4, 7}, Sweep{3, 1, 8, 10}, Sweep{2, 4, 6, 8}),
                         [](const ::testing::TestParamInfo<Sweep>& i) {
                           return "b" + std::to_string(i.param.bucketSize) + "_d" + std::to_string(i.param.directorySize);
                         });
