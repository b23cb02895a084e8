// Hash maps of N keys, each bound to a value object (identity hashing,
// directory size 1, bucket size 101), against raw LMDB and SQLite on N keys:
//
//   put      bind every key, one transaction, commit included   (peers: put)
//   get      the value of every key, shuffled, read-only        (peers: get)
//   iterate  one walk of the key iterator with currentValue()   (peers: cursor scan)
//   remove   every other key of the shuffled order, committed   (peers: put)
//
// Then the peak memory of the run and statistics() of the final map.
//
// The map has one entry object per key besides its buckets and chains, so
// its working set is several times a set's: QV_BENCH_CACHE_MIB=<m> opens the
// federation with a cache budget of m MiB instead of the runtime's default,
// to see how much of a run is spent reading back evicted objects.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "framework/qvCoItr.h"
#include "hash/qvHashMap.h"
#include "qv.h"
#include "qvBench.h"
#include "qvPeers.h"

namespace {

class BenchMapObject : public qvObj {
  QV_PERSISTENT(BenchMapObject, qvObj, 9432, "BenchMapObject")

 public:
  explicit BenchMapObject(int64_t v) : value(v) {}
  int64_t value = 0;
};
QV_REGISTER_CLASS(BenchMapObject)

constexpr int bucketSize = 101;
const char* const group = "hashmap/b101";

void fail(const char* what) {
  std::fprintf(stderr, "qvbench hashmap: %s: %s\n", what, qvLastSignal().details.c_str());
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
    qviHandle<BenchMapObject> h = new (c) BenchMapObject(first + i);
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
};

Figures measure(qvBench::Context& ctx, qvFederation& fed, const std::vector<uint64_t>& order, qvId& mapId) {
  const std::vector<qvId> keys = createObjects(fed, ctx.n, 0);
  const std::vector<qvId> values = createObjects(fed, ctx.n, ctx.n);
  Figures f{};
  {
    qvBench::Stopwatch sw;
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvHashMap> map = new (tx.defaultDatabase()) qvHashMap(bucketSize, 1);
    if (map == 0) fail("create map");
    mapId = map.id();
    for (long i = 0; i < ctx.n; ++i) {
      if (!map->put(qviHandle<qvObj>(keys[size_t(i)]), qviHandle<qvObj>(values[size_t(i)]))) fail("put");
    }
    map = nullptr;
    if (!tx.commit()) fail("commit puts");
    f.put = sw.nsPer(ctx.n);
  }
  {
    qvTransaction tx(fed, qvTransaction::read);
    qviHandle<qvHashMap> map(mapId);
    if (map.open(qvReadMode) != 1) fail("open map");
    qvBench::Stopwatch sw;
    for (uint64_t k : order) {
      if (map->get(qviHandle<qvObj>(keys[k])).id() != values[k]) fail("get");
    }
    f.get = sw.nsPer(ctx.n);
    qvBench::Stopwatch sw2;
    std::unique_ptr<qvCollectionIterator> it(map->keyIterator());
    long walked = 0;
    for (qviRef<qvObj> k = it->next(0); k != 0; k = it->next(0)) {
      if (it->currentValue() == 0) fail("a key without its value");
      ++walked;
    }
    f.iterate = sw2.nsPer(ctx.n);
    if (walked != ctx.n) fail("walk");
  }
  {
    qvBench::Stopwatch sw;
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvHashMap> map(mapId);
    for (size_t i = 0; i < order.size(); i += 2) {
      if (!map->remove(qviHandle<qvObj>(keys[order[i]]))) fail("remove");
    }
    map = nullptr;
    if (!tx.commit()) fail("commit removes");
    f.remove = sw.nsPer((ctx.n + 1) / 2);
  }
  return f;
}

void line(const qvBench::Context& ctx, const char* workload, double ns, double lmdb, double sqlite) {
  ctx.line(group, workload, {{"ns_per_op", ns}, {"vs_lmdb", ns / lmdb}, {"vs_sqlite", ns / sqlite}});
}

void hashmap101(qvBench::Context& ctx) {
  const std::vector<uint64_t> order = ctx.shuffled(ctx.n);
  const Peers lmdb = peer<qvBench::LmdbKeys>(ctx, order, "hashmap-lmdb");
  const Peers sqlite = peer<qvBench::SqliteKeys>(ctx, order, "hashmap.sqlite");

  qvBench::MemoryPeak peak;
  qvFederation::Options options;
  if (const char* mib = std::getenv("QV_BENCH_CACHE_MIB")) options.cacheBudget = size_t(std::atol(mib)) << 20;
  qvFederation fed = qvFederation::open(ctx.path("hashmap.qvfd"), options);
  if (!fed.isOpen()) fail("open federation");
  qvId mapId;
  const Figures f = measure(ctx, fed, order, mapId);

  line(ctx, "put", f.put, lmdb.put, sqlite.put);
  line(ctx, "get", f.get, lmdb.get, sqlite.get);
  line(ctx, "iterate", f.iterate, lmdb.scan, sqlite.scan);
  line(ctx, "remove", f.remove, lmdb.put, sqlite.put);
  ctx.line(group, "peers", {{"lmdb_put_ns", lmdb.put}, {"lmdb_get_ns", lmdb.get}, {"lmdb_scan_ns", lmdb.scan},
                            {"sqlite_put_ns", sqlite.put}, {"sqlite_get_ns", sqlite.get},
                            {"sqlite_scan_ns", sqlite.scan}});
  peak.report(ctx, group);
  qvTransaction tx(fed, qvTransaction::read);
  std::printf("%s statistics:\n", group);
  qviHandle<qvHashMap>(mapId)->statistics();
}

}  // namespace

QV_BENCH_WORKLOAD(hashmap_b101, "hash map, bucket size 101: put, get, iterate, remove half; LMDB, SQLite", hashmap101)
