// Tree maps of capacity 64 (identity order) binding N key objects to value
// objects, against raw LMDB and SQLite on N keys in the same run:
//
//   put      bind every key in creation order, one transaction, commit included  (peers: put)
//   get      the value of every key, shuffled, read-only                         (peers: get)
//   iterate  one walk of the key iterator with currentValue()                    (peers: cursor scan)
//   remove   every other key of the shuffled order, committed                    (peers: remove)
//
// Then the peers' figures, the map's depth and leaf count, and the peak
// memory of the run.
#include "benchCollections.h"
#include "tree/qvTreeMap.h"

namespace {

using benchCollections::Figures;

constexpr int kCapacity = 64;

// Depth and leaf count of the map.
Figures shape(const qviHandle<qvTreeMap>& map, long n) {
  long leaves = 0;
  for (qviHandle<qvBTree> leaf(map->atFirst()); leaf != 0; leaf = qviHandle<qvBTree>(leaf->next())) ++leaves;
  return {{"depth", double(map->depth())},
          {"leaves", double(leaves)},
          {"keys_per_leaf", double(n) / double(leaves > 0 ? leaves : 1)}};
}

void treemap64(qvBench::Context& ctx) {
  using namespace benchCollections;
  CollectionRun run(ctx, "treemap", "treemap/cap" + std::to_string(kCapacity), Peers::map);
  Figures treeShape;
  timeMap<qvTreeMap>(
      run,
      [](qvTransaction& tx) {
        qviHandle<qvContObj> none;
        return new (tx.defaultDatabase()) qvTreeMap(kCapacity, none, none);
      },
      [&](const qviHandle<qvTreeMap>& map) { treeShape = shape(map, ctx.n); });
  run.peersLine();
  run.line("shape", treeShape);
  run.reportMemory();
}

}  // namespace

QV_BENCH_WORKLOAD(treemap_cap64, "tree map, capacity 64: put, get, iterate, remove half; LMDB, SQLite", treemap64)
