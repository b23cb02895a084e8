// Hash sets of N element objects (identity hashing, directory size 1) with
// bucket sizes 101 and 1009, against raw LMDB and SQLite on N keys:
//
//   add        add every element, one transaction, commit included  (peers: put)
//   contains   every element, shuffled, read-only transaction       (peers: get)
//   absent     N identifiers of objects that are not in the set      (peers: get)
//   iterate    one walk with next(0) over every element              (peers: cursor scan)
//   remove     every other element of the shuffled order, committed  (peers: put)
//
// Then the peak memory of the run and statistics() of the final set.
#include <cstdio>
#include <memory>

#include "framework/qvCoItr.h"
#include "hash/qvHashSet.h"
#include "qv.h"
#include "qvBench.h"
#include "qvPeers.h"

namespace {

class BenchHashElem : public qvObj {
  QV_PERSISTENT(BenchHashElem, qvObj, 9411, "BenchHashElem")

 public:
  explicit BenchHashElem(int64_t v) : value(v) {}
  int64_t value = 0;
};
QV_REGISTER_CLASS(BenchHashElem)

void fail(const char* what) {
  std::fprintf(stderr, "qvbench hashset: %s: %s\n", what, qvLastSignal().details.c_str());
  std::exit(1);
}

std::vector<qvId> createElements(qvFederation& fed, long n) {
  std::vector<qvId> ids;
  ids.reserve(size_t(n));
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<qvContObj> c = new (tx.defaultDatabase()) qvContObj();
  if (c == 0) fail("container");
  for (long i = 0; i < n; ++i) {
    qviHandle<BenchHashElem> h = new (c) BenchHashElem(i);
    if (h == 0) fail("create element");
    ids.push_back(h.id());
  }
  if (!tx.commit()) fail("commit elements");
  return ids;
}

struct Peers {
  double put, get, scan;
};

Peers lmdbPeer(const qvBench::Context& ctx, const std::vector<uint64_t>& order, const std::string& name) {
  qvBench::LmdbKeys lmdb(ctx.path(name));
  Peers p{};
  p.put = lmdb.put(ctx.n);
  p.get = lmdb.get(order);
  p.scan = lmdb.scan();
  return p;
}

Peers sqlitePeer(const qvBench::Context& ctx, const std::vector<uint64_t>& order, const std::string& name) {
  qvBench::SqliteKeys sqlite(ctx.path(name));
  Peers p{};
  p.put = sqlite.put(ctx.n);
  p.get = sqlite.get(order);
  p.scan = sqlite.scan();
  return p;
}

void hashset(qvBench::Context& ctx, int bucketSize) {
  const std::string group = "hashset/b" + std::to_string(bucketSize);
  const std::vector<uint64_t> order = ctx.shuffled(ctx.n);
  const Peers lmdb = lmdbPeer(ctx, order, group.substr(8) + "-lmdb");
  const Peers sqlite = sqlitePeer(ctx, order, group.substr(8) + ".sqlite");

  qvBench::MemoryPeak peak;
  qvFederation fed = qvFederation::open(ctx.path(group.substr(8) + ".qvfd"));
  if (!fed.isOpen()) fail("open federation");
  const std::vector<qvId> ids = createElements(fed, ctx.n);

  qvId setId;
  qvBench::Stopwatch addTime;
  {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvHashSet> set = new (tx.defaultDatabase()) qvHashSet(bucketSize, 1);
    if (set == 0) fail("create set");
    setId = set.id();
    for (const qvId& id : ids) {
      if (!set->add(qviHandle<qvObj>(id))) fail("add");
    }
    set = nullptr;
    if (!tx.commit()) fail("commit adds");
  }
  const double add = addTime.nsPer(ctx.n);

  double contains, absent, iterate;
  {
    qvTransaction tx(fed, qvTransaction::read);
    qviHandle<qvHashSet> set(setId);
    if (set.open(qvReadMode) != 1) fail("open set");
    qvBench::Stopwatch sw;
    for (uint64_t k : order) {
      if (!set->contains(qviHandle<qvObj>(ids[k]))) fail("contains");
    }
    contains = sw.nsPer(ctx.n);
    // Identifiers of objects that do not exist, in the elements' container:
    // identity hashing never opens them.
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
    qviHandle<qvHashSet> set(setId);
    for (size_t i = 0; i < order.size(); i += 2) {
      if (!set->remove(qviHandle<qvObj>(ids[order[i]]))) fail("remove");
    }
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
                            {"sqlite_scan_ns", sqlite.scan}});
  peak.report(ctx, group);
  {
    qvTransaction tx(fed, qvTransaction::read);
    qviHandle<qvHashSet> set(setId);
    std::printf("%s statistics:\n", group.c_str());
    set->statistics();
  }
}

void hashset101(qvBench::Context& ctx) { hashset(ctx, 101); }
void hashset1009(qvBench::Context& ctx) { hashset(ctx, 1009); }

}  // namespace

QV_BENCH_WORKLOAD(hashset_b101, "hash set, bucket size 101: add, contains, absent, iterate, remove half; LMDB, SQLite",
                  hashset101)
QV_BENCH_WORKLOAD(hashset_b1009, "hash set, bucket size 1009: add, contains, absent, iterate, remove half; LMDB, SQLite",
                  hashset1009)
