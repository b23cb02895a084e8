// Fault sweeps: for k = 1, 2, 3 ... the runtime refuses the k-th open,
// update or creation inside a run of puts (new keys with splits, doublings
// and entries re-created in new bucket containers, and replaced values), of
// unbinds, or of clear()'s removals through the key iterator, until a run
// completes with no refusal fired. After every run the map is sound, holds
// exactly the bindings its answers promise, and no entry object is left
// outside the structure. One refused run is committed and read back in
// another process.
//
// Identity hashing (of keys side by side in one page, whose hashes differ
// only in low bits and so need a deep directory, or of keys on pages of
// their own), and a comparator that hashes identifiers without reading the
// keys (one that reads them would itself be refused and answer
// a wrong hash, which no collection can detect); refusing to open the
// comparator must fail the call, not misplace a key.
#include "FaultSweep.h"
#include "hashmap_support.h"

namespace {

enum class Keys { adjacent, apart, mixed };

struct Sweep {
  int bucketSize;
  int directorySize;
  int prefill;  // bindings made and committed before the runs
  int keys;     // new keys the put run binds
  Keys hashing;  // identity of adjacent or spread-out keys, or IdMixHash
};

const char* keysName(Keys k) { return k == Keys::adjacent ? "adjacent" : k == Keys::apart ? "apart" : "mixed"; }

}  // namespace

class HashMapFaultSweep : public FaultSweepTest<HashMapTest>, public ::testing::WithParamInterface<Sweep> {
 protected:
  using Run = std::function<void(qviHandle<qvHashMap>&, MapModel&)>;

  // A committed map binding the first `prefill` keys, each to a value.
  void prepare(const Sweep& s) {
    qviHandle<qvHashMap> map;
    if (s.hashing == Keys::mixed) {
      qviHandle<qvCompare> cmp(new (tx->defaultContainer()) IdMixHash());
      map = qviHandle<qvHashMap>(new (tx->defaultContainer()) qvHashMap(cmp, s.bucketSize, s.directorySize));
    } else {
      map = newMap(s.bucketSize, s.directorySize);
    }
    mapId_ = map.id();
    // A page holds at most 128 objects: every 128th item starts a page.
    const int stride = s.hashing == Keys::apart ? 128 : 1;
    const auto items = makeItems((s.prefill + s.keys) * stride);
    for (size_t i = 0; i < items.size(); i += size_t(stride)) keys_.push_back(items[i].id());
    for (const auto& h : makeItems(3, 1000)) values_.push_back(h.id());
    for (int i = 0; i < s.prefill; ++i) {
      const qvId v = values_[size_t(i) % values_.size()];
      ASSERT_TRUE(map->put(qviHandle<qvObj>(keys_[size_t(i)]), qviHandle<qvObj>(v)));
      committed_[keys_[size_t(i)].packed()] = v.packed();
    }
    map = nullptr;
    commit();
  }

  // Runs `op` with the k-th call refused and checks the outcome; commits
  // when `keep`, aborts otherwise. Answers whether the refusal fired.
  bool runWithRefusal(long k, const Run& op, bool keep = false) {
    return runRefusing(k, keep, [&](auto refused) {
      MapModel model = committed_;
      qviHandle<qvHashMap> map(mapId_);
      refused([&] { op(map, model); });
      EXPECT_TRUE(bindingsMatch(map, model)) << "refusing call " << k;
      EXPECT_EQ(entryObjects(), long(model.size())) << "entry objects outside the map, refusing call " << k;
      if (keep) committed_ = model;
    });
  }

  // Sweeps k upwards until a run meets no refusal; answers the last k.
  long sweep(const Run& op) {
    return sweepRefusals([&](long k) { return runWithRefusal(k, op); }, 5);
  }

  qvId mapId_;
  std::vector<qvId> keys_;
  std::vector<qvId> values_;
  MapModel committed_;
};

TEST_P(HashMapFaultSweep, PutsLoseNoBinding) {
  const Sweep s = GetParam();
  prepare(s);
  const Run puts = [&](qviHandle<qvHashMap>& map, MapModel& model) {
    for (int i = 0; i < s.prefill + s.keys; ++i) {
      // New keys grow the map; bound ones get another value in place.
      const qvId k = keys_[size_t(i)], v = values_[size_t(i + 1) % values_.size()];
      if (map->put(qviHandle<qvObj>(k), qviHandle<qvObj>(v))) model[k.packed()] = v.packed();
    }
  };
  const long last = sweep(puts);
  // A run cut short by a refusal, committed: what it did persists as answered.
  runWithRefusal(last / 2, puts, true);
  fed = qvFederation();  // nothing of the federation stays open across fork()
  EXPECT_EQ(checkedInChild(dir.location("fed"), mapId_, committed_), 0)
      << "the committed map read back in another process differs";
}

TEST_P(HashMapFaultSweep, UnbindsLoseNoBinding) {
  const Sweep s = GetParam();
  prepare(s);
  sweep([&](qviHandle<qvHashMap>& map, MapModel& model) {
    for (int i = 0; i < s.prefill; ++i) {
      const qviHandle<qvObj> k(keys_[size_t(i)]);
      // Every value is non-null, so unbind's answer tells a removal apart.
      const bool removed = i % 2 ? map->remove(k) : map->unbind(k) != 0;
      if (removed) model.erase(k.id().packed());
    }
  });
}

TEST_P(HashMapFaultSweep, ClearThroughKeysLosesNoBinding) {
  const Sweep s = GetParam();
  prepare(s);
  sweep([&](qviHandle<qvHashMap>& map, MapModel& model) {
    // clear()'s pattern: from the last key backwards, stopping at the first
    // refusal; what went is exactly what the walk no longer yields.
    std::unique_ptr<qvCollectionIterator> keys(map->keyIterator());
    const int n = int(model.size());
    keys->goToIndex(n - 1, 0);
    for (int i = 0; i < n; ++i) {
      const qviRef<qvObj> going = keys->current(0);
      if (going == 0 || !keys->remove()) break;
      model.erase(going.id().packed());
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Shapes, HashMapFaultSweep,
                         ::testing::Values(Sweep{1, 1, 6, 10, Keys::apart}, Sweep{3, 1, 10, 14, Keys::apart},
                                           Sweep{2, 4, 8, 12, Keys::adjacent}, Sweep{1, 1, 8, 16, Keys::mixed},
                                           Sweep{3, 2, 12, 24, Keys::mixed}),
                         [](const ::testing::TestParamInfo<Sweep>& i) {
                           return "b" + std::to_string(i.param.bucketSize) + "_d" + std::to_string(i.param.directorySize) +
                                  "_" + keysName(i.param.hashing);
                         });
