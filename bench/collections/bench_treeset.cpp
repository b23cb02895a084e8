// Tree sets of N element objects in identity order, node capacities 64 and
// 512, elements added in random order, against raw LMDB and SQLite on N keys:
//
//   add        add every element (shuffled), one transaction, commit included  (peers: put)
//   contains   every element, shuffled, read-only transaction                  (peers: get)
//   absent     N identifiers of objects that are not in the set                 (peers: get)
//   iterate    one walk with next(0) over every element                         (peers: cursor scan)
//   remove     every other element of the shuffled order, committed             (peers: put)
//
// Then the peak memory of the run and the tree's depth.
#include <cstdio>
#include <memory>

#include "framework/qvCoItr.h"
#include "qv.h"
#include "qvBench.h"
#include "qvPeers.h"
#include "tree/qvTreeSet.h"

namespace {

class BenchTreeElem : public qvObj {
  QV_PERSISTENT(BenchTreeElem, qvObj, 9511, "BenchTreeElem")

 public:
  explicit BenchTreeElem(int64_t v) : value(v) {}
  int64_t value = 0;
};
QV_REGISTER_CLASS(BenchTreeElem)

void fail(const char* what) {
  std::fprintf(stderr, "qvbench treeset: %s: %s\n", what, qvLastSignal().details.c_str());
  std::exit(1);
}

std::vector<qvId> createElements(qvFederation& fed, long n) {
  std::vector<qvId> ids;
  ids.reserve(size_t(n));
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<qvContObj> c = new (tx.defaultDatabase()) qvContObj();
  if (c == 0) fail("container");
  for (long i = 0; i < n; ++i) {
    qviHandle<BenchTreeElem> h = new (c) BenchTreeElem(i);
    if (h == 0) fail("create element");
    ids.push_back(h.id());
  }
  if (!tx.commit()) fail("commit elements");
  return ids;
}

struct Peers {
  double put, get, scan;
};

template <class Peer>
Peers measure(Peer& peer, const qvBench::Context& ctx, const std::vector<uint64_t>& order) {
  Peers p{};
  p.put = peer.put(ctx.n);
  p.get = peer.get(order);
  p.scan = peer.scan();
  return p;
}

void treeset(qvBench::Context& ctx, int capacity) {
  const std::string group = "treeset/cap" + std::to_string(capacity);
  const std::string tag = "cap" + std::to_string(capacity);
  const std::vector<uint64_t> order = ctx.shuffled(ctx.n);
  Peers lmdb, sqlite;
  {
    qvBench::LmdbKeys peer(ctx.path(tag + "-lmdb"), 24, ctx.mapSize);
    lmdb = measure(peer, ctx, order);
  }
  {
    qvBench::SqliteKeys peer(ctx.path(tag + ".sqlite"));
    sqlite = measure(peer, ctx, order);
  }

  qvBench::MemoryPeak peak;
  qvFederation::Options options;
  options.mapSize = ctx.mapSize;
  qvFederation fed = qvFederation::open(ctx.path(tag + ".qvfd"), options);
  if (!fed.isOpen()) fail("open federation");
  const std::vector<qvId> ids = createElements(fed, ctx.n);

  qvId setId;
  qvBench::Stopwatch addTime;
  {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvContObj> none;
    qviHandle<qvTreeSet> set = new (tx.defaultDatabase()) qvTreeSet(capacity, none, none);
    if (set == 0) fail("create set");
    setId = set.id();
    for (uint64_t k : order)
      if (!set->add(qviHandle<qvObj>(ids[k]))) fail("add");
    set = nullptr;
    if (!tx.commit()) fail("commit adds");
  }
  const double add = addTime.nsPer(ctx.n);

  double contains, absent, iterate;
  int depth = 0;
  {
    qvTransaction tx(fed, qvTransaction::read);
    qviHandle<qvTreeSet> set(setId);
    if (set.open(qvReadMode) != 1) fail("open set");
    depth = set->depth();
    qvBench::Stopwatch sw;
    for (uint64_t k : order)
      if (!set->contains(qviHandle<qvObj>(ids[k]))) fail("contains");
    contains = sw.nsPer(ctx.n);
    // Identifiers of objects that do not exist; identity order never opens them.
    qvBench::Stopwatch sw2;
    for (uint64_t k : order) {
      const qvId e = ids[k];
      const qvId missing(e.get_DB(), e.get_OC(), uint16_t(e.get_page() + 40000), e.get_slot());
      if (set->contains(qviHandle<qvObj>(missing))) fail("absent found");
    }
    absent = sw2.nsPer(ctx.n);
    qvBench::Stopwatch sw3;
    std::unique_ptr<qvCollectionIterator> it(set->iterator());
    long walked = 0;
    while (it->next(0) != 0) ++walked;
    iterate = sw3.nsPer(ctx.n);
    if (walked != ctx.n) fail("walk");
  }

  qvBench::Stopwatch removeTime;
  {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvTreeSet> set(setId);
    for (size_t i = 0; i < order.size(); i += 2)
      if (!set->remove(qviHandle<qvObj>(ids[order[i]]))) fail("remove");
    set = nullptr;
    if (!tx.commit()) fail("commit removes");
  }
  const double remove = removeTime.nsPer((ctx.n + 1) / 2);

  ctx.line(group, "add", {{"ns_per_op", add}, {"vs_lmdb", add / lmdb.put}, {"vs_sqlite", add / sqlite.put}});
  ctx.line(group, "contains",
           {{"ns_per_op", contains}, {"vs_lmdb", contains / lmdb.get}, {"vs_sqlite", contains / sqlite.get}});
  ctx.line(group, "absent", {{"ns_per_op", absent}, {"vs_lmdb", absent / lmdb.get}, {"vs_sqlite", absent / sqlite.get}});
  ctx.line(group, "iterate",
           {{"ns_per_op", iterate}, {"vs_lmdb", iterate / lmdb.scan}, {"vs_sqlite", iterate / sqlite.scan}});
  ctx.line(group, "remove", {{"ns_per_op", remove}, {"vs_lmdb", remove / lmdb.put}, {"vs_sqlite", remove / sqlite.put}});
  ctx.line(group, "peers", {{"lmdb_put_ns", lmdb.put}, {"lmdb_get_ns", lmdb.get}, {"lmdb_scan_ns", lmdb.scan},
                            {"sqlite_put_ns", sqlite.put}, {"sqlite_get_ns", sqlite.get},
                            {"sqlite_scan_ns", sqlite.scan}, {"depth", double(depth)}});
  peak.report(ctx, group);
}

void treeset64(qvBench::Context& ctx) { treeset(ctx, 64); }
void treeset512(qvBench::Context& ctx) { treeset(ctx, 512); }

}  // namespace

QV_BENCH_WORKLOAD(treeset_cap64, "tree set, capacity 64: add, contains, absent, iterate, remove half; LMDB, SQLite",
                  treeset64)
QV_BENCH_WORKLOAD(treeset_cap512, "tree set, capacity 512: add, contains, absent, iterate, remove half; LMDB, SQLite",
                  treeset512)
