// Objects of the runtime against raw LMDB on the same keys: creation, open
// by identifier cold and warm, open through handles kept from the
// transaction before, and the memory a large transaction keeps.
#include <cstdio>

#include "qv.h"
#include "qvBench.h"
#include "qvPeers.h"

namespace {

// A small object: 8 bytes of dispatch pointer, 8 of value; its record is
// 24 bytes, the peers' values too.
class BenchSmall : public qvObj {
  QV_PERSISTENT(BenchSmall, qvObj, 9001, "BenchSmall")

 public:
  explicit BenchSmall(int64_t v) : value(v) {}
  int64_t value = 0;
};
QV_REGISTER_CLASS(BenchSmall)

void fail(const char* what) {
  std::fprintf(stderr, "qvbench objects: %s: %s\n", what, qvLastSignal().details.c_str());
  std::exit(1);
}

// Creates ctx.n objects in one new container, in one transaction, and
// commits; answers ns per object. Keeps their identifiers in `ids` when given.
double createAll(qvFederation& fed, const qvBench::Context& ctx, std::vector<qvId>* ids, qvId& container) {
  if (ids) ids->resize(size_t(ctx.n));
  qvBench::Stopwatch sw;
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<qvContObj> c = new (tx.defaultDatabase()) qvContObj();
  if (c == 0) fail("container");
  container = c.id();
  for (long i = 0; i < ctx.n; ++i) {
    qviHandle<BenchSmall> h = new (c) BenchSmall(i);
    if (h == 0) fail("create");
    if (ids) (*ids)[size_t(i)] = h.id();
  }
  if (!tx.commit()) fail("commit");
  return sw.nsPer(ctx.n);
}

// Opens every object of `ids` in the current transaction, in the vector's
// order; answers ns per open. The identifiers are read one after the other,
// as raw LMDB's get reads its keys, so that both time the look-up alone and
// not a random read of the harness's own vector.
double openAll(const std::vector<qvId>& ids, int64_t& sum) {
  qvBench::Stopwatch sw;
  for (const qvId& id : ids) {
    qviHandle<BenchSmall> h(id);
    if (h.open(qvReadMode) != 1) fail("open");
    sum += h->value;
  }
  return sw.nsPer(long(ids.size()));
}

// Opens, in a transaction after the one that resolved them, the handles of
// `kept` in the vector's order: each still knows its entry, which the cache
// kept.
double openKept(const std::vector<qviHandle<BenchSmall>>& kept, int64_t& sum) {
  qvBench::Stopwatch sw;
  for (const qviHandle<BenchSmall>& h : kept) {
    if (h.open(qvReadMode) != 1) fail("open kept");
    sum += h->value;
  }
  return sw.nsPer(long(kept.size()));
}

// The cache holds every object, so that the second pass is warm.
qvFederation::Options roomy(const qvBench::Context& ctx, long n) {
  qvFederation::Options o;
  o.mapSize = ctx.mapSize;
  o.cacheBudget = std::max(o.cacheBudget, size_t(n) * 256);
  return o;
}

void objects(qvBench::Context& ctx) {
  std::vector<uint64_t> order = ctx.shuffled(ctx.n);
  qvBench::LmdbKeys lmdb(ctx.path("lmdb"), 24, ctx.mapSize);
  double lmdbPut = lmdb.put(ctx.n);
  double lmdbGet = lmdb.get(order);

  qvFederation fed = qvFederation::open(ctx.path("objects.qvfd"), roomy(ctx, ctx.n));
  if (!fed.isOpen()) fail("open federation");
  std::vector<qvId> ids;
  qvId container;
  double create = createAll(fed, ctx, &ids, container);
  // The identifiers in the order of LMDB's gets.
  std::vector<qvId> shuffled(order.size());
  for (size_t i = 0; i < order.size(); ++i) shuffled[i] = ids[order[i]];
  ids.clear();
  ids.shrink_to_fit();
  int64_t sum = 0;
  double cold, warm, kept;
  std::vector<qviHandle<BenchSmall>> handles(shuffled.begin(), shuffled.end());
  {
    qvTransaction tx(fed, qvTransaction::read);
    cold = openAll(shuffled, sum);
    warm = openAll(shuffled, sum);
    for (const qviHandle<BenchSmall>& h : handles)
      if (h.open(qvReadMode) != 1) fail("resolve");
  }
  {
    qvTransaction tx(fed, qvTransaction::read);
    kept = openKept(handles, sum);
  }
  if (sum != int64_t(ctx.n) * (ctx.n - 1) / 2 * 3) fail("values read back");
  ctx.line("objects", "create", {{"ns_per_op", create}, {"vs_lmdb", create / lmdbPut}});
  ctx.line("objects", "open-cold", {{"ns_per_op", cold}, {"vs_lmdb", cold / lmdbGet}});
  ctx.line("objects", "open-warm", {{"ns_per_op", warm}, {"vs_lmdb", warm / lmdbGet}});
  ctx.line("objects", "open-kept", {{"ns_per_op", kept}, {"vs_lmdb", kept / lmdbGet}});
  ctx.line("objects", "lmdb", {{"put_ns", lmdbPut}, {"get_ns", lmdbGet}, {"check", double(lmdb.checksum() % 1000)}});
}

// The default cache budget: creating N objects in one transaction and
// walking them in another keep private memory near the budget.
void objectsMemory(qvBench::Context& ctx) {
  qvFederation::Options defaults;
  defaults.mapSize = ctx.mapSize;
  qvFederation fed = qvFederation::open(ctx.path("memory.qvfd"), defaults);
  if (!fed.isOpen()) fail("open federation");
  qvBench::MemoryPeak peak;
  qvId container;
  createAll(fed, ctx, nullptr, container);
  int64_t sum = 0;
  {
    qvTransaction tx(fed, qvTransaction::read);
    qviItr<BenchSmall> it;
    if (!it.scan(qviHandle<qvObj>(container), qvReadMode)) fail("scan");
    while (it.next()) sum += it->value;
  }
  if (sum != int64_t(ctx.n) * (ctx.n - 1) / 2) fail("values walked");
  peak.report(ctx, "objects");
}

}  // namespace

QV_BENCH_WORKLOAD(objects, "create N small objects, open them by identifier cold and warm, through kept handles; raw LMDB put/get of N keys",
                  objects)
QV_BENCH_WORKLOAD(objects_memory, "create N objects and walk them with the default 64 MiB cache budget: peak memory",
                  objectsMemory)
