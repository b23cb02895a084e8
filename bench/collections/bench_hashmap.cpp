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
// how much of a run is spent reading back evicted objects.
#include "benchCollections.h"
#include "hash/qvHashMap.h"

namespace {

constexpr int kBucketSize = 101;

void hashmap101(qvBench::Context& ctx) {
  using namespace benchCollections;
  CollectionRun run(ctx, "hashmap", "hashmap/b" + std::to_string(kBucketSize), Peers::map);
  const qvId mapId = timeMap<qvHashMap>(
      run, [](qvTransaction& tx) { return new (tx.defaultDatabase()) qvHashMap(kBucketSize, 1); });
  run.peersLine();
  run.reportMemory();
  run.printStatistics<qvHashMap>(mapId);
}

}  // namespace

QV_BENCH_WORKLOAD(hashmap_b101, "hash map, bucket size 101: put, get, iterate, remove half; LMDB, SQLite", hashmap101)
