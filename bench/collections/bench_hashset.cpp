// Hash sets of N element objects (identity hashing, directory size 1) with
// bucket sizes 101 and 1009, against raw LMDB and SQLite on N keys:
//
//   add        add every element, one transaction, commit included  (peers: put)
//   contains   every element, shuffled, read-only transaction       (peers: get)
//   absent     N identifiers of objects that are not in the set      (peers: get)
//   iterate    one walk with next(0) over every element              (peers: cursor scan)
//   remove     every other element of the shuffled order, committed  (peers: remove)
//
// Then the peers' figures, the peak memory of the run and statistics() of
// the final set.
#include "benchCollections.h"
#include "hash/qvHashSet.h"

namespace {

// The missing identifiers of "absent" lie in the elements' container:
// identity hashing never opens them.
void hashset(qvBench::Context& ctx, int bucketSize) {
  using namespace benchCollections;
  CollectionRun run(ctx, "hashset", "hashset/b" + std::to_string(bucketSize), Peers::set);
  const qvId setId = timeSet<qvHashSet>(run, [&](qvTransaction& tx) {
    return new (tx.defaultDatabase()) qvHashSet(bucketSize, 1);
  });
  run.peersLine();
  run.reportMemory();
  run.printStatistics<qvHashSet>(setId);
}

void hashset101(qvBench::Context& ctx) { hashset(ctx, 101); }
void hashset1009(qvBench::Context& ctx) { hashset(ctx, 1009); }

}  // namespace

QV_BENCH_WORKLOAD(hashset_b101, "hash set, bucket size 101: add, contains, absent, iterate, remove half; LMDB, SQLite",
                  hashset101)
QV_BENCH_WORKLOAD(hashset_b1009, "hash set, bucket size 1009: add, contains, absent, iterate, remove half; LMDB, SQLite",
                  hashset1009)
