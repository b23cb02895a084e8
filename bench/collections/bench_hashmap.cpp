// Hash maps of N keys, each bound to a value object (identity hashing,
// directory size 1, bucket size 101), against raw LMDB and SQLite on N keys:
//
//   put      bind every key, one transaction, commit included   (peers: put)
//   get      the value of every key, shuffled, read-only        (peers: get)
//   iterate  one walk of the key iterator with currentValue()   (peers: cursor scan)
//   remove   every other key of the shuffled order, committed   (peers: remove)
//
// Then the peers' figures, the peak memory of the run and statistics() of
// the final map.
//
// The map has one entry object per key besides its buckets and chains, so
// its working set is several times a set's and does not fit the runtime's
// default cache budget; QV_BENCH_CACHE_MIB=<m> (benchCollections.h) shows
// how much of a run is spent reading back evicted objects. The "held"
// workload runs the same with a budget that holds the whole map (and gives
// SQLite the same page cache), so that its get_warm is the map's cost with
// no engine call.
#include <algorithm>

#include "benchCollections.h"
#include "hash/qvHashMap.h"

namespace {

constexpr int kBucketSize = 101;

// What holds a map of n keys in the cache, with room to spare: an entry
// costs about 80 bytes, its share of the chains and buckets about 40, and
// the cache's identifier map about 30 more.
size_t heldBudget(long n) { return std::max<size_t>(size_t(64) << 20, size_t(n) * 256); }

void hashmap(qvBench::Context& ctx, const std::string& group, size_t cacheBudget) {
  using namespace benchCollections;
  CollectionRun run(ctx, "hashmap", group, Peers::map, AddOrder::creation, cacheBudget);
  const qvId mapId = timeMap<qvHashMap>(
      run, [](qvTransaction& tx) { return new (tx.defaultDatabase()) qvHashMap(kBucketSize, 1); });
  run.peersLine();
  run.reportMemory();
  run.printStatistics<qvHashMap>(mapId);
}

void hashmap101(qvBench::Context& ctx) { hashmap(ctx, "hashmap/b" + std::to_string(kBucketSize), 0); }
void hashmap101Held(qvBench::Context& ctx) {
  hashmap(ctx, "hashmap/b" + std::to_string(kBucketSize) + "-held", heldBudget(ctx.n));
}

}  // namespace

QV_BENCH_WORKLOAD(hashmap_b101, "hash map, bucket size 101: put, get, iterate, remove half; LMDB, SQLite", hashmap101)
QV_BENCH_WORKLOAD(hashmap_b101_held,
                  "hash map, bucket size 101, with a cache budget that holds it: put, get, iterate, remove half",
                  hashmap101Held)
