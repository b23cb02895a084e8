// Fault sweeps: for k = 1, 2, 3 ... the runtime refuses the k-th open,
// update or creation inside a run of puts (new keys with splits of full
// chains, and replaced values), removes (with node deletion and upward
// repair) or a compaction, until a run completes with no refusal fired.
// After every run the map is sound and holds exactly the bindings its
// answers say: a put that answered 0 left the key absent or with its old
// value, nothing was lost, no key stands without its value. One refused run
// of each kind is committed and read back in another process.
//
// Identity order: a comparator that reads its keys would itself be refused
// and answer a wrong order, which no collection can detect.
#include <random>

#include "FaultSweep.h"
#include "treemap_support.h"

namespace {

struct Sweep {
  int capacity;
  int prefill;   // keys put and committed before the runs
  int elements;  // keys a run puts or removes
};

class TreeMapFaultSweep : public FaultSweepTest<TreeMapTest>, public ::testing::WithParamInterface<Sweep> {
 protected:
  void prepare(const Sweep& s) {
    qviHandle<qvTreeMap> map = newMap(s.capacity, false);
    mapId_ = map.id();
    keys_ = makeItems(s.prefill + s.elements);
    vals_ = makeItems(s.prefill + s.elements);
    // A shuffled prefill gives sparse and full nodes at every level.
    std::vector<int> order(size_t(s.prefill));
    for (int i = 0; i < s.prefill; ++i) order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    for (int i : order) {
      ASSERT_EQ(map->put(qviHandle<qvObj>(keys_[size_t(i)]), qviHandle<qvObj>(vals_[size_t(i)])), 1);
      committed_[i] = i;
    }
    map = qviHandle<qvTreeMap>();
    commit();
  }

  // Runs `op` with the k-th call refused and checks the outcome; then
  // aborts, or commits when `keep` (the model becomes the committed state).
  // Answers whether the refusal fired.
  template <class Op>
  bool runWithRefusal(long k, Op op, bool keep = false) {
    return runRefusing(k, keep, [&](auto refused) {
      std::map<int, int> model = committed_;
      qviHandle<qvTreeMap> map(mapId_);
      refused([&] { op(map, model); });
      EXPECT_EQ(mapProblemsOf(map), "") << "refusing call " << k;
      EXPECT_EQ(entriesOf(map), expectedOf(model, keys_, vals_, false)) << "refusing call " << k;
      if (keep) committed_ = model;
    });
  }

  // The sweep; then the run refused halfway through the sweep once more,
  // committed and read back in a child process.
  template <class Op>
  void sweep(Op op) {
    const long k = sweepRefusals([&](long k) { return runWithRefusal(k, op); }, 10);
    if (HasFailure()) {
      begin();
      return;
    }
    EXPECT_TRUE(runWithRefusal(k / 2, op, true));
    readBackInAnotherProcess();
    begin();
  }

  void readBackInAnotherProcess() {
    const std::vector<Entry> expected = expectedOf(committed_, keys_, vals_, false);
    const std::string path = fed.directory();
    fed = qvFederation();
    EXPECT_TRUE(checkInChild(path, [&] {
      qviHandle<qvTreeMap> m(mapId_);
      return m.open(qvReadMode) == 1 && qvCheckTreeMap(m).empty() && entriesOf(m) == expected &&
             !::testing::Test::HasFailure();
    })) << "the child read back a different map";
    fed = qvFederation::open(path);
  }

  qviHandle<qvObj> key(int i) const { return qviHandle<qvObj>(keys_[size_t(i)]); }
  qviHandle<qvObj> val(int i) const { return qviHandle<qvObj>(vals_[size_t(i)]); }

  qvId mapId_;
  std::vector<qviRef<qvObj>> keys_, vals_;
  std::map<int, int> committed_;
};

TEST_P(TreeMapFaultSweep, PutsLoseNothing) {
  const Sweep s = GetParam();
  prepare(s);
  sweep([&](qviHandle<qvTreeMap>& map, std::map<int, int>& model) {
    for (int i = s.prefill; i < s.prefill + s.elements; ++i) {
      // A new key, then a present one bound anew (to the new key's value).
      if (map->put(key(i), val(i)) == 1) model[i] = i;
      const int present = (i * 7) % s.prefill;
      if (map->put(key(present), val(i)) == 1) model[present] = i;
    }
  });
}

TEST_P(TreeMapFaultSweep, RemovesLoseNothing) {
  const Sweep s = GetParam();
  prepare(s);
  sweep([&](qviHandle<qvTreeMap>& map, std::map<int, int>& model) {
    // Ascending identity order empties the leftmost leaves one after another.
    for (int i = 0; i < s.elements && i < s.prefill; ++i)
      if (map->remove(key(i))) model.erase(i);
  });
}

TEST_P(TreeMapFaultSweep, CompactionLosesNothing) {
  const Sweep s = GetParam();
  prepare(s);
  // Thin the map out first, committed, so the compaction has work on every level.
  begin();
  {
    qviHandle<qvTreeMap> map(mapId_);
    for (int i = 0; i < s.prefill; ++i)
      if (i % 3 != 0 && map->remove(key(i))) committed_.erase(i);
    ASSERT_EQ(mapProblemsOf(map), "");
  }
  commit();
  sweep([&](qviHandle<qvTreeMap>& map, std::map<int, int>&) { map->compact(); });
}

// Each run costs every call of the ones before it, so the shapes are small;
// TREEMAP_FAULT_SOAK=<keys per run> sweeps longer runs.
INSTANTIATE_TEST_SUITE_P(Shapes, TreeMapFaultSweep,
                         ::testing::Values(Sweep{3, 20, soakSetting("TREEMAP_FAULT_SOAK", 4)},
                                           Sweep{4, 40, soakSetting("TREEMAP_FAULT_SOAK", 10)}),
                         [](const ::testing::TestParamInfo<Sweep>& i) {
                           return "cap" + std::to_string(i.param.capacity);
                         });

}  // namespace
