// Tree maps of capacity 64 (identity order) binding N key objects to value
// objects, against raw LMDB and SQLite on N keys in the same run:
//
//   put      bind every key in creation order, one transaction, commit included  (peers: put)
//   get      the value of every key, shuffled, read-only                         (peers: get)
//   iterate  one walk of the key iterator with currentValue()                    (peers: cursor scan)
//   remove   every other key of the shuffled order, committed                    (peers: put)
//
// Then the map's depth and leaf count, and the peak memory of the run.
#include <cstdio>
#include <memory>

#include "framework/qvCoItr.h"
#include "qv.h"
#include "qvBench.h"
#include "qvPeers.h"
#include "tree/qvTreeMap.h"

namespace {

class BenchTreeMapObject : public qvObj {
  QV_PERSISTENT(BenchTreeMapObject, qvObj, 9441, "BenchTreeMapObject")

 public:
  explicit BenchTreeMapObject(int64_t v) : value(v) {}
  int64_t value = 0;
};
QV_REGISTER_CLASS(BenchTreeMapObject)

constexpr int kCapacity = 64;
const char* const group = "treemap/cap64";

void fail(const char* what) {
  std::fprintf(stderr, "qvbench treemap: %s: %s\n", what, qvLastSignal().details.c_str());
  std::exit(1);
}

// N objects in a container of their own, committed.
std::vector<qvId> createObjects(qvFederation& fed, long n, int64_t first) {
  std::vector<qvId> ids;
  ids.reserve(size_t(n));
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<qvContObj> c = new (tx.defaultDatabase()) qvContObj();
  if (c == 0) fail("container");
  for (long i = 0; i < n; ++i) {
    qviHandle<BenchTreeMapObject> h = new (c) BenchTreeMapObject(first + i);
    if (h == 0) fail("create object");
    ids.push_back(h.id());
  }
  if (!tx.commit()) fail("commit objects");
  return ids;
}

struct Peers {
  double put, get, scan;
};

template <class Keys>
Peers peer(const qvBench::Context& ctx, const std::vector<uint64_t>& order, const std::string& name) {
  Keys keys(ctx.path(name));
  Peers p{};
  p.put = keys.put(ctx.n);
  p.get = keys.get(order);
  p.scan = keys.scan();
  return p;
}

struct Figures {
  double put, get, iterate, remove;
  long depth, leaves;
};

double putAll(qvFederation& fed, const std::vector<qvId>& keys, const std::vector<qvId>& values, qvId& mapId) {
  qvBench::Stopwatch sw;
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<qvContObj> none;
  qviHandle<qvTreeMap> map = new (tx.defaultDatabase()) qvTreeMap(kCapacity, none, none);
  if (map == 0) fail("create map");
  mapId = map.id();
  for (size_t i = 0; i < keys.size(); ++i)
    if (map->put(qviHandle<qvObj>(keys[i]), qviHandle<qvObj>(values[i])) != 1) fail("put");
  map = nullptr;
  if (!tx.commit()) fail("commit puts");
  return sw.nsPer(long(keys.size()));
}

void readAll(qvFederation& fed, const std::vector<qvId>& keys, const std::vector<qvId>& values,
             const std::vector<uint64_t>& order, const qvId& mapId, Figures& f) {
  qvTransaction tx(fed, qvTransaction::read);
  qviHandle<qvTreeMap> map(mapId);
  if (map.open(qvReadMode) != 1) fail("open map");
  qvBench::Stopwatch sw;
  for (uint64_t k : order)
    if (map->get(qviHandle<qvObj>(keys[k])).id() != values[k]) fail("get");
  f.get = sw.nsPer(long(order.size()));
  qvBench::Stopwatch sw2;
  std::unique_ptr<qvCollectionIterator> it(map->keyIterator());
  long walked = 0;
  for (qviRef<qvObj> k = it->next(0); k != 0; k = it->next(0)) {
    if (it->currentValue() == 0) fail("a key without its value");
    ++walked;
  }
  f.iterate = sw2.nsPer(walked);
  if (walked != long(keys.size())) fail("walk");
  f.depth = map->depth();
  f.leaves = 0;
  for (qviHandle<qvBTree> leaf(map->atFirst()); leaf != 0; leaf = qviHandle<qvBTree>(leaf->next())) ++f.leaves;
}

double removeHalf(qvFederation& fed, const std::vector<qvId>& keys, const std::vector<uint64_t>& order,
                  const qvId& mapId) {
  qvBench::Stopwatch sw;
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<qvTreeMap> map(mapId);
  for (size_t i = 0; i < order.size(); i += 2)
    if (!map->remove(qviHandle<qvObj>(keys[order[i]]))) fail("remove");
  map = nullptr;
  if (!tx.commit()) fail("commit removes");
  return sw.nsPer(long((order.size() + 1) / 2));
}

void line(const qvBench::Context& ctx, const char* workload, double ns, double lmdb, double sqlite) {
  ctx.line(group, workload, {{"ns_per_op", ns}, {"vs_lmdb", ns / lmdb}, {"vs_sqlite", ns / sqlite}});
}

void treemap64(qvBench::Context& ctx) {
  const std::vector<uint64_t> order = ctx.shuffled(ctx.n);
  const Peers lmdb = peer<qvBench::LmdbKeys>(ctx, order, "treemap-lmdb");
  const Peers sqlite = peer<qvBench::SqliteKeys>(ctx, order, "treemap.sqlite");

  qvBench::MemoryPeak peak;
  qvFederation fed = qvFederation::open(ctx.path("treemap.qvfd"));
  if (!fed.isOpen()) fail("open federation");
  const std::vector<qvId> keys = createObjects(fed, ctx.n, 0);
  const std::vector<qvId> values = createObjects(fed, ctx.n, ctx.n);
  qvId mapId;
  Figures f{};
  f.put = putAll(fed, keys, values, mapId);
  readAll(fed, keys, values, order, mapId, f);
  f.remove = removeHalf(fed, keys, order, mapId);

  line(ctx, "put", f.put, lmdb.put, sqlite.put);
  line(ctx, "get", f.get, lmdb.get, sqlite.get);
  line(ctx, "iterate", f.iterate, lmdb.scan, sqlite.scan);
  line(ctx, "remove", f.remove, lmdb.put, sqlite.put);
  ctx.line(group, "peers", {{"lmdb_put_ns", lmdb.put}, {"lmdb_get_ns", lmdb.get}, {"lmdb_scan_ns", lmdb.scan},
                            {"sqlite_put_ns", sqlite.put}, {"sqlite_get_ns", sqlite.get},
                            {"sqlite_scan_ns", sqlite.scan}});
  ctx.line(group, "shape", {{"depth", double(f.depth)}, {"leaves", double(f.leaves)},
                            {"keys_per_leaf", double(ctx.n) / double(f.leaves > 0 ? f.leaves : 1)}});
  peak.report(ctx, group);
}

}  // namespace

QV_BENCH_WORKLOAD(treemap_cap64, "tree map, capacity 64: put, get, iterate, remove half; LMDB, SQLite", treemap64)
