// Tree sets of N element objects in identity order, node capacities 64 and
// 512, elements added in random order, against raw LMDB and SQLite doing the
// same to N keys in the same orders:
//
//   add        add every element (shuffled), one transaction, commit included  (peers: put, shuffled)
//   contains   every element, shuffled, read-only transaction                  (peers: get)
//   absent     N identifiers of objects that are not in the set                 (peers: get)
//   iterate    one walk with next(0) over every element                         (peers: cursor scan)
//   remove     every other element of the shuffled order, committed             (peers: remove)
//
// Then the peers' figures with the tree's depth, and the peak memory of the run.
#include "benchCollections.h"
#include "tree/qvTreeSet.h"

namespace {

void treeset(qvBench::Context& ctx, int capacity) {
  using namespace benchCollections;
  CollectionRun run(ctx, "treeset", "treeset/cap" + std::to_string(capacity), Peers::set, AddOrder::shuffled);
  int depth = 0;
  timeSet<qvTreeSet>(
      run,
      [&](qvTransaction& tx) {
        qviHandle<qvContObj> none;
        return new (tx.defaultDatabase()) qvTreeSet(capacity, none, none);
      },
      [&](const qviHandle<qvTreeSet>& set) { depth = set->depth(); });
  run.peersLine({{"depth", double(depth)}});
  run.reportMemory();
}

void treeset64(qvBench::Context& ctx) { treeset(ctx, 64); }
void treeset512(qvBench::Context& ctx) { treeset(ctx, 512); }

}  // namespace

QV_BENCH_WORKLOAD(treeset_cap64, "tree set, capacity 64: add, contains, absent, iterate, remove half; LMDB, SQLite",
                  treeset64)
QV_BENCH_WORKLOAD(treeset_cap512, "tree set, capacity 512: add, contains, absent, iterate, remove half; LMDB, SQLite",
                  treeset512)
