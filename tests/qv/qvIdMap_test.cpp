// The cache's identifier map against std::unordered_map: insertions and
// removals of dense runs of identifiers (as a container hands them out) and
// of scattered ones, growing past the size at which its tables are mapped
// from the system (replaced a few slots per insertion, the look-ups going
// to both tables meanwhile) and shrinking again (the table halving as it empties, as
// a sweep or an eviction pass asks) and taking its largest size back at once
// (as a run of loads asks), then cleared and used anew.
//
// QV_SOAK_STEPS=<n> runs longer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <unordered_map>
#include <vector>

#include "../../platform/qv/src/qvIdMap.h"

namespace {

using qvi_detail::Entry;
using qvi_detail::IdMap;

// The map never reads through its values: any distinct non-null pointer will do.
Entry* valueFor(uint64_t key) { return reinterpret_cast<Entry*>(uintptr_t((key << 4) | 8)); }

void expectSame(const IdMap& map, const std::unordered_map<uint64_t, Entry*>& model) {
  ASSERT_EQ(map.size(), model.size());
  size_t visited = 0;
  map.forEach([&](Entry*) { ++visited; });
  ASSERT_EQ(visited, model.size());
  for (const auto& [key, value] : model) ASSERT_EQ(map.find(key), value) << key;
}

TEST(IdMap, MatchesAModelThroughGrowthRemovalAndClear) {
  const char* soak = std::getenv("QV_SOAK_STEPS");
  const long steps = soak ? std::atol(soak) : 300000;
  std::mt19937_64 rng(20261222);
  IdMap map;
  std::unordered_map<uint64_t, Entry*> model;
  std::vector<uint64_t> keys;  // those in the model, for picking one
  bool sawGrowth = false;      // a large table replaced a few slots at a time
  uint64_t next = (uint64_t(1) << 48) | (uint64_t(7) << 32) | (uint64_t(1) << 16);
  for (int round = 0; round < 2; ++round) {
    for (long s = 0; s < steps; ++s) {
      // Grows for the first half of a round, shrinks in the second.
      const bool growing = s < steps / 2;
      const unsigned r = unsigned(rng() % 100);
      if (r < (growing ? 70u : 30u)) {
        uint64_t key = r % 4 == 0 ? (rng() | 1) : next++;  // mostly dense, some scattered
        if (model.count(key)) continue;
        map.insert(key, valueFor(key));
        model[key] = valueFor(key);
        keys.push_back(key);
      } else if (!keys.empty()) {
        size_t i = size_t(rng() % keys.size());
        uint64_t key = keys[i];
        keys[i] = keys.back();
        keys.pop_back();
        map.erase(key);
        model.erase(key);
        ASSERT_EQ(map.find(key), nullptr);
      }
      if (!keys.empty()) {
        uint64_t key = keys[size_t(rng() % keys.size())];
        ASSERT_EQ(map.find(key), valueFor(key)) << "while growing: " << map.growing();
      }
      sawGrowth = sawGrowth || map.growing();
      if (s % 1024 == 512) {
        // Back to the largest table so far at once, as a run of loads asks.
        const bool smaller = map.capacity() < map.peakCapacity();
        map.reserve(map.peakCapacity());
        ASSERT_EQ(map.capacity(), map.peakCapacity());
        if (smaller) {
          ASSERT_FALSE(map.growing());  // every entry moved at once
        }
      }
      if (s % 1024 == 0) {
        map.shrinkWhenSparse();
        // Sparse tables go: what stays has more than an eighth in use.
        ASSERT_TRUE(map.bytes() == 64 * 16 || map.size() * 8 * 16 > map.bytes()) << map.size() << " in " << map.bytes();
      }
      if (s % 4096 == 0) {
        expectSame(map, model);
        uint64_t absent = rng() | 1;
        if (!model.count(absent)) {
          ASSERT_EQ(map.find(absent), nullptr);
        }
      }
    }
    expectSame(map, model);
    EXPECT_TRUE(sawGrowth);
    EXPECT_GT(map.bytes(), map.size() * 16);
    map.clear();
    model.clear();
    keys.clear();
    expectSame(map, model);
  }
}

}  // namespace
