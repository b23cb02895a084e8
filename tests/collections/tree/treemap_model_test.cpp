// Randomized puts, replacements and removes in every key form against a
// std::map model, with the map checker and both iterators compared after
// every batch and compactions between; then the map read back in another
// process. TREEMAP_SOAK=<operations> runs longer.
#include <random>

#include "treemap_support.h"

namespace {

using Case = TreeCase;

// The function form: compares an element's identifier with gTarget's.
uint64_t gTarget = 0;
int byTargetId(unsigned int dbOc, unsigned int pageSlot) {
  const uint64_t id = (uint64_t(dbOc) << 32) | pageSlot;
  return id < gTarget ? -1 : (id > gTarget ? 1 : 0);
}

class TreeMapModel : public TreeMapTest, public ::testing::WithParamInterface<Case> {
 protected:
  // Checks the whole map against the model.
  void expectMatches(const qviHandle<qvTreeMap>& map, const std::string& when) {
    ASSERT_EQ(mapProblemsOf(map), "") << when;
    ASSERT_EQ(entriesOf(map), expectedOf(model, keys, vals, GetParam().byNumber)) << when;
    ASSERT_EQ(map->size(), int(model.size())) << when;
  }

  std::vector<qviRef<qvObj>> keys, vals;
  std::map<int, int> model;
};

TEST_P(TreeMapModel, MatchesModelAfterEveryBatch) {
  const Case c = GetParam();
  const int operations = soakSetting("TREEMAP_SOAK", 2000);
  const int universe = 300;
  keys = makeItems(universe);
  vals = makeItems(universe);
  qviHandle<qvTreeMap> map = newMap(c.capacity, c.byNumber);
  ASSERT_NE(map, 0);
  std::mt19937 rng(4321 + c.capacity + (c.byNumber ? 100 : 0));
  for (int op = 0; op < operations; ++op) {
    const int n = int(rng() % universe);
    qviHandle<qvObj> k(keys[size_t(n)]);
    const unsigned dice = rng() % 100;
    // Puts dominate early so the tree grows deep, removes later so it shrinks.
    const bool putting = dice < (op < operations / 2 ? 65u : 35u);
    const std::string at = "key " + std::to_string(n) + " at op " + std::to_string(op);
    if (putting) {
      const int v = rng() % 5 == 0 ? -1 : int(rng() % universe);
      qviHandle<qvObj> value = v < 0 ? qviHandle<qvObj>() : qviHandle<qvObj>(vals[size_t(v)]);
      int answer;
      if (!c.byNumber && dice % 3 == 0) {
        gTarget = k.id().packed();
        answer = map->put(k, value, &byTargetId);
      } else {
        answer = map->put(k, value);
      }
      ASSERT_EQ(answer, 1) << "put " << at;
      model[n] = v;
    } else {
      const bool present = model.erase(n) == 1;
      bool answer;
      if (c.byNumber && dice % 2 == 0) {
        const int32_t raw = n;
        answer = map->remove(&raw);
      } else if (!c.byNumber && dice % 3 == 0) {
        gTarget = k.id().packed();
        answer = map->remove(&byTargetId);
      } else {
        answer = map->remove(k);
      }
      ASSERT_EQ(answer, present) << "remove " << at;
    }
    const auto m = model.find(n);
    ASSERT_EQ(map->containsKey(k), m != model.end()) << at;
    ASSERT_EQ(map->get(k), m == model.end() || m->second < 0 ? qviRef<qvObj>() : vals[size_t(m->second)]) << at;
    if (op % 100 == 99 || op == operations - 1) expectMatches(map, "after op " + std::to_string(op));
    if (op % 700 == 350) {
      map->compact();
      expectMatches(map, "after the compaction at op " + std::to_string(op));
    }
  }

  // Commit, then read the map back in a child process that opens the
  // federation itself (nothing of this process's environment crosses fork).
  const std::vector<Entry> expected = expectedOf(model, keys, vals, c.byNumber);
  const qvId mapId = map.id();
  map = qviHandle<qvTreeMap>();
  keys.clear();
  vals.clear();
  commit();
  const std::string path = fed.directory();
  fed = qvFederation();
  const bool same = checkInChild(path, [&] {
    qviHandle<qvTreeMap> m(mapId);
    return m.open(qvReadMode) == 1 && qvCheckTreeMap(m).empty() && entriesOf(m) == expected &&
           m->size() == int(expected.size()) && !::testing::Test::HasFailure();
  });
  EXPECT_TRUE(same) << "the child read back a different map";
  fed = qvFederation::open(path);
  begin();
}

INSTANTIATE_TEST_SUITE_P(Capacities, TreeMapModel,
                         ::testing::Values(Case{2, false}, Case{3, false}, Case{4, false}, Case{5, false},
                                           Case{64, false}, Case{2, true}, Case{3, true}, Case{4, true},
                                           Case{5, true}, Case{64, true}),
                         [](const ::testing::TestParamInfo<Case>& i) { return treeCaseName(i.param); });

}  // namespace
