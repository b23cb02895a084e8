// Hash maps of N keys, each bound to a value object (identity hashing,
// directory size 1, bucket size 101), against raw LMDB and SQLite on N keys:
//
//   put      bind every key, one transaction, commit included   (peers: put)
//   get      the value of every key, shuffled, read-only        (peers: get)
//   iterate  one walk of the key iterator with currentValue()   (peers: cursor scan)
//   remove   every other key of the shuffled order, committed   (peers: put)
//
// Then the peers' figures, the peak memory of the run and statistics() of
// the final map.
//
// The map has one entry object per key besides its buckets and chains, so
// its working set is several times a set's: QV_BENCH_CACHE_MIB=<m> opens the
// federation with a cache budget of m MiB instead of the runtime's default,
// to see how much of a run is spent reading back evicted objects.
#include <cstdlib>

#include "benchCollections.h"
#include "hash/qvHashMap.h"

namespace {

constexpr int kBucketSize = 101;

qvFederation::Options options(const qvBench::Context& ctx) {
  qvFederation::Options o = benchCollections::federationOptions(ctx);
  if (const char* mib = std::getenv("QV_BENCH_CACHE_MIB")) o.cacheBudget = size_t(std::atol(mib)) << 20;
  return o;
}

void hashmap101(qvBench::Context& ctx) {
  using namespace benchCollections;
  CollectionRun run(ctx, "hashmap", "hashmap/b" + std::to_string(kBucketSize), Peers::map, options(ctx));
  const qvId mapId = timeMap<qvHashMap>(
      run, [](qvTransaction& tx) { return new (tx.defaultDatabase()) qvHashMap(kBucketSize, 1); });
  run.peersLine();
  run.reportMemory();
  run.printStatistics<qvHashMap>(mapId);
}

}  // namespace

QV_BENCH_WORKLOAD(hashmap_b101, "hash map, bucket size 101: put, get, iterate, remove half; LMDB, SQLite", hashmap101)
