// A tree list of capacity 64 holding N element objects, against raw LMDB on
// N sequential keys:
//
//   append        addLast of every element, one transaction, commit included  (peer: put)
//   get           get(i) at 1,000 random positions, read-only transaction
//   iterate       one walk with next(0) over every element                    (peer: cursor scan)
//   removeRange   the middle tenth in one call, committed
//
// The list stores no counts: get(i) and removeRange walk the leaves from
// the leftmost one to the position. Their lines give the cost per leaf
// walked (leaves_walked counts the leaves up to and including the one that
// holds each position) beside the cost per call, rather than a ratio to a
// peer that finds a key in one descent. Then the leaf count and fill, and
// the peak memory of the run.
#include <cstdio>
#include <memory>

#include "framework/qvCoItr.h"
#include "qv.h"
#include "qvBench.h"
#include "qvPeers.h"
#include "tree/qvList.h"

namespace {

constexpr int kCapacity = 64;
constexpr long kRandomGets = 1000;

class BenchListElem : public qvObj {
  QV_PERSISTENT(BenchListElem, qvObj, 9431, "BenchListElem")

 public:
  explicit BenchListElem(int64_t v) : value(v) {}
  int64_t value = 0;
};
QV_REGISTER_CLASS(BenchListElem)

void fail(const char* what) {
  std::fprintf(stderr, "qvbench treelist: %s: %s\n", what, qvLastSignal().details.c_str());
  std::exit(1);
}

std::vector<qvId> createElements(qvFederation& fed, long n) {
  std::vector<qvId> ids;
  ids.reserve(size_t(n));
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<qvContObj> c = new (tx.defaultDatabase()) qvContObj();
  if (c == 0) fail("container");
  for (long i = 0; i < n; ++i) {
    qviHandle<BenchListElem> h = new (c) BenchListElem(i);
    if (h == 0) fail("create element");
    ids.push_back(h.id());
  }
  if (!tx.commit()) fail("commit elements");
  return ids;
}

// The used size of every leaf, left to right.
std::vector<long> leafSizes(const qviHandle<qvTreeList>& list) {
  std::vector<long> sizes;
  for (qviHandle<qvBTree> leaf(list->atFirst()); leaf != 0; leaf = qviHandle<qvBTree>(leaf->next())) {
    qviHandle<qvUnsortedArray> a(leaf->array());
    if (leaf.open(qvReadMode) != 1 || a.open(qvReadMode) != 1) fail("leaf");
    sizes.push_back(a->usedSize());
  }
  return sizes;
}

// How many leaves a walk to `position` opens: the leaves up to and including
// the one that holds it.
long leavesUpTo(const std::vector<long>& sizes, long position) {
  long base = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    base += sizes[i];
    if (position < base) return long(i) + 1;
  }
  return long(sizes.size());
}

void treelist(qvBench::Context& ctx) {
  const std::string group = "treelist/cap" + std::to_string(kCapacity);
  qvBench::LmdbKeys lmdb(ctx.path("treelist-lmdb"));
  const double lmdbPut = lmdb.put(ctx.n);
  const double lmdbScan = lmdb.scan();

  qvBench::MemoryPeak peak;
  qvFederation fed = qvFederation::open(ctx.path("treelist.qvfd"));
  if (!fed.isOpen()) fail("open federation");
  const std::vector<qvId> ids = createElements(fed, ctx.n);

  qvId listId;
  qvBench::Stopwatch appendTime;
  {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvContObj> none;
    qviHandle<qvTreeList> list = new (tx.defaultDatabase()) qvTreeList(kCapacity, none, none);
    if (list == 0) fail("create list");
    listId = list.id();
    for (const qvId& id : ids)
      if (list->addLast(qviHandle<qvObj>(id)) != 1) fail("addLast");
    list = nullptr;
    if (!tx.commit()) fail("commit appends");
  }
  const double append = appendTime.nsPer(ctx.n);

  std::vector<long> sizes;
  double get = 0, getLeaves = 0, iterate = 0;
  {
    qvTransaction tx(fed, qvTransaction::read);
    qviHandle<qvTreeList> list(listId);
    if (list.open(qvReadMode) != 1) fail("open list");
    sizes = leafSizes(list);
    std::mt19937_64 rng(ctx.seed);
    std::vector<long> positions;
    for (long i = 0; i < kRandomGets; ++i) positions.push_back(long(rng() % uint64_t(ctx.n)));
    for (long p : positions) getLeaves += double(leavesUpTo(sizes, p));
    qvBench::Stopwatch sw;
    for (long p : positions)
      if (list->get(int(p)).id() != ids[size_t(p)]) fail("get");
    get = sw.nsPer(kRandomGets);
    qvBench::Stopwatch sw2;
    std::unique_ptr<qvCollectionIterator> it(list->iterator());
    long walked = 0;
    while (it->next(0) != 0) ++walked;
    iterate = sw2.nsPer(ctx.n);
    if (walked != ctx.n) fail("walk");
  }

  const long from = ctx.n / 2 - ctx.n / 20, to = from + ctx.n / 10 - 1;
  qvBench::Stopwatch removeTime;
  {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvTreeList> list(listId);
    if (list->removeRange(int(from), int(to)) != 1) fail("removeRange");
    list = nullptr;
    if (!tx.commit()) fail("commit removeRange");
  }
  const double removed = double(to - from + 1);
  const double removeRange = removeTime.nsPer(long(removed));

  ctx.line(group, "append", {{"ns_per_op", append}, {"vs_lmdb", append / lmdbPut}});
  ctx.line(group, "get", {{"ns_per_op", get}, {"leaves_walked", getLeaves / kRandomGets},
                          {"ns_per_leaf", get * kRandomGets / getLeaves}});
  ctx.line(group, "iterate", {{"ns_per_op", iterate}, {"vs_lmdb", iterate / lmdbScan}});
  ctx.line(group, "removeRange", {{"ns_per_removed", removeRange}, {"removed", removed},
                                  {"leaves_walked", double(leavesUpTo(sizes, to))}});
  ctx.line(group, "peers", {{"lmdb_put_ns", lmdbPut}, {"lmdb_scan_ns", lmdbScan}});
  long total = 0;
  for (long s : sizes) total += s;
  ctx.line(group, "shape", {{"leaves", double(sizes.size())},
                            {"fill", sizes.empty() ? 0 : double(total) / double(sizes.size()) / kCapacity}});
  peak.report(ctx, group);
}

}  // namespace

QV_BENCH_WORKLOAD(treelist, "tree list of capacity 64: append, get(i), iterate, removeRange, vs raw LMDB", treelist)
