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
// peer that finds a key in one descent. Then the peers' figures, the leaf
// count and fill, and the peak memory of the run.
#include <algorithm>
#include <random>

#include "benchCollections.h"
#include "tree/qvList.h"

namespace {

using namespace benchCollections;

constexpr int kCapacity = 64;
constexpr long kRandomGets = 1000;

// The used size of every leaf, left to right.
std::vector<long> leafSizes(const CollectionRun& run, const qviHandle<qvTreeList>& list) {
  std::vector<long> sizes;
  for (qviHandle<qvBTree> leaf(list->atFirst()); leaf != 0; leaf = qviHandle<qvBTree>(leaf->next())) {
    qviHandle<qvUnsortedArray> a(leaf->array());
    if (leaf.open(qvReadMode) != 1 || a.open(qvReadMode) != 1) run.fail("leaf");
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

// kRandomGets positions of 0..n-1 drawn with the context's seed.
std::vector<long> randomPositions(const qvBench::Context& ctx) {
  std::mt19937_64 rng(ctx.seed);
  std::vector<long> positions;
  for (long i = 0; i < kRandomGets; ++i) positions.push_back(long(rng() % uint64_t(ctx.n)));
  return positions;
}

// get(p) of every position, checked against the element appended there;
// answers ns per call and adds the leaves each walk opens to `leaves`.
double timeGetsAt(const CollectionRun& run, const qviHandle<qvTreeList>& list, const std::vector<qvId>& ids,
                const std::vector<long>& sizes, double& leaves) {
  const std::vector<long> positions = randomPositions(run.context());
  for (long p : positions) leaves += double(leavesUpTo(sizes, p));
  qvBench::Stopwatch sw;
  for (long p : positions)
    if (list->get(int(p)).id() != ids[size_t(p)]) run.fail("get");
  return sw.nsPer(kRandomGets);
}

Figures shape(const std::vector<long>& sizes) {
  long total = 0;
  for (long s : sizes) total += s;
  return {{"leaves", double(sizes.size())},
          {"fill", sizes.empty() ? 0 : double(total) / double(sizes.size()) / kCapacity}};
}

void treelist(qvBench::Context& ctx) {
  CollectionRun run(ctx, "treelist", "treelist/cap" + std::to_string(kCapacity), Peers::lmdbOnly);
  const std::vector<qvId> ids = run.createElements();

  qvId listId;
  const double append = run.timedUpdate(ctx.n, "appends", [&](qvTransaction& tx) {
    qviHandle<qvContObj> none;
    const qviHandle<qvTreeList> list = new (tx.defaultDatabase()) qvTreeList(kCapacity, none, none);
    if (list == 0) run.fail("create list");
    listId = list.id();
    for (const qvId& id : ids)
      if (list->addLast(qviHandle<qvObj>(id)) != 1) run.fail("addLast");
  });

  std::vector<long> sizes;
  double get = 0, getLeaves = 0, iterate = 0;
  {
    qvTransaction tx(run.federation(), qvTransaction::read);
    const qviHandle<qvTreeList> list = run.openForRead<qvTreeList>(listId);
    sizes = leafSizes(run, list);
    get = timeGetsAt(run, list, ids, sizes, getLeaves);
    iterate = timeWalk(run, [&] { return list->iterator(); }, WalkReads::elements);
  }

  // At least one element, so that a small N still removes a range rather
  // than asking for an empty one, which the list refuses.
  const long from = ctx.n / 2 - ctx.n / 20, to = from + std::max(1L, ctx.n / 10) - 1;
  const double removed = double(to - from + 1);
  const double removeRange = run.timedUpdate(long(removed), "removeRange", [&](qvTransaction&) {
    const qviHandle<qvTreeList> list(listId);
    if (list->removeRange(int(from), int(to)) != 1) run.fail("removeRange");
  });

  run.compare("append", append, PeerOp::put);
  run.line("get", {{"ns_per_op", get}, {"leaves_walked", getLeaves / kRandomGets},
                   {"ns_per_leaf", get * kRandomGets / getLeaves}});
  run.compare("iterate", iterate, PeerOp::scan);
  run.line("removeRange", {{"ns_per_removed", removeRange}, {"removed", removed},
                           {"leaves_walked", double(leavesUpTo(sizes, to))}});
  run.peersLine();
  run.line("shape", shape(sizes));
  run.reportMemory();
}

}  // namespace

QV_BENCH_WORKLOAD(treelist, "tree list of capacity 64: append, get(i), iterate, removeRange, vs raw LMDB", treelist)
