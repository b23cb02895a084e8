// The run around a collection workload and the lines it prints.
#include "benchCollections.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace benchCollections {

QV_REGISTER_CLASS(BenchElement)

namespace {

// The workload's own name for its files: its group without the slash.
std::string fileTag(std::string group) {
  // The group "hashset/b101" gives "hashset-b101", so a file path built from the tag names no
  // extra directory.
  for (char& c : group)
    if (c == '/') c = '-';
  return group;
}

qvBench::PeerFigures measureLmdb(const qvBench::Context& ctx, const std::vector<uint64_t>& puts,
                                 const std::vector<uint64_t>& order, const std::string& tag) {
  // The store is a local object, so it is gone on return, before the run's constructor goes on to
  // start the memory peak.
  qvBench::LmdbKeys keys(ctx.path(tag + "-lmdb"), 24, ctx.mapSize);
  return qvBench::measurePeer(keys, puts, order);
}

qvBench::PeerFigures measureSqlite(const qvBench::Context& ctx, const std::vector<uint64_t>& puts,
                                   const std::vector<uint64_t>& order, const std::string& tag, Peers peers,
                                   size_t cacheBudget) {
  // compare() and peersLine() test peers_ as well, so these empty figures are neither divided by
  // nor printed.
  if (peers == Peers::lmdbOnly) return {};
  const char* cacheMiB = std::getenv("QV_BENCH_SQLITE_CACHE_MIB");
  // Going through federationOptions gives SQLite the same budget as the federation, whether it
  // came from the argument, the variable or the default. The shift turns bytes into whole MiB,
  // rounding down.
  const size_t budgetMiB = federationOptions(ctx, cacheBudget).cacheBudget >> 20;
  qvBench::SqliteKeys keys(ctx.path(tag + ".sqlite"),
                           peers == Peers::set ? qvBench::SqliteKeys::set : qvBench::SqliteKeys::map, 24,
                           cacheMiB ? size_t(std::atol(cacheMiB)) : budgetMiB);
  return qvBench::measurePeer(keys, puts, order);
}

// Both peers on the same keys; they put in the run's order when the
// workload adds in it, otherwise in key order.
CollectionRun::PeerRuns measurePeers(const qvBench::Context& ctx, AddOrder addOrder,
                                     const std::vector<uint64_t>& order, const std::string& tag, Peers peers,
                                     size_t cacheBudget) {
  // An lmdbOnly run has an empty order, so its peer puts in key order even when the workload asks
  // for shuffled adds.
  const std::vector<uint64_t> puts =
      addOrder == AddOrder::shuffled && !order.empty() ? order : qvBench::keysInOrder(ctx.n);
  // Braces evaluate from left to right, so the LMDB measurement is over before the SQLite one
  // begins.
  return {measureLmdb(ctx, puts, order, tag), measureSqlite(ctx, puts, order, tag, peers, cacheBudget)};
}

double of(const qvBench::PeerFigures& f, PeerOp op) {
  switch (op) {
    case PeerOp::put: return f.put;
    case PeerOp::get: return f.get;
    case PeerOp::scan: return f.scan;
    case PeerOp::remove: return f.remove;
  }
  return 0;
}

}  // namespace

qvFederation::Options federationOptions(const qvBench::Context& ctx, size_t cacheBudget) {
  qvFederation::Options options;
  options.mapSize = ctx.mapSize;
  if (const char* mib = std::getenv("QV_BENCH_CACHE_MIB")) options.cacheBudget = size_t(std::atol(mib)) << 20;
  // Comes after the variable is read, so that a workload's own budget replaces it; 0 means that
  // none was given.
  if (cacheBudget) options.cacheBudget = cacheBudget;
  if (const char* keep = std::getenv("QV_BENCH_KEEP_CACHE")) options.keepCache = std::atoi(keep) != 0;
  return options;
}

// The initialisers run in the order in which the class declares its members, and that order
// matters: the peers need order_, peak_ must start after they are done, and fed_ must open after
// the peak has started. Moving those fields changes what is measured. The list reads group_
// because the parameter has been moved from.
CollectionRun::CollectionRun(const qvBench::Context& ctx, std::string subject, std::string group, Peers peers,
                             AddOrder addOrder, size_t cacheBudget)
    : ctx_(ctx),
      subject_(std::move(subject)),
      group_(std::move(group)),
      peers_(peers),
      addOrder_(addOrder),
      cacheBudget_(cacheBudget),
      order_(peers == Peers::lmdbOnly ? std::vector<uint64_t>() : ctx.shuffled(ctx.n)),
      peerFigures_(measurePeers(ctx, addOrder, order_, fileTag(group_), peers, cacheBudget)),
      peak_(),
      fed_(qvFederation::open(ctx.path(fileTag(group_) + ".qvfd"), federationOptions(ctx, cacheBudget_))) {
  if (!fed_.isOpen()) fail("open federation");
  // Eight bytes a key: a million keys add about 7.6 to harness_mib.
  harnessBytes_ = order_.capacity() * sizeof(uint64_t);
}

// std::exit does not unwind the stack, so the destructors of the callers' local transactions and
// handles do not run.
void CollectionRun::fail(const std::string& what) const {
  std::fprintf(stderr, "qvbench %s: %s: %s\n", subject_.c_str(), what.c_str(), qvLastSignal().details.c_str());
  std::exit(1);
}

std::vector<qvId> CollectionRun::createElements(int64_t first) {
  std::vector<qvId> ids;
  ids.reserve(size_t(n()));
  // Adds to the total and is never taken back, so timeMap, which calls this twice, has both
  // vectors counted. inRunOrder adds its copies in the same way.
  harnessBytes_ += ids.capacity() * sizeof(qvId);
  qvTransaction tx(fed_, qvTransaction::update);
  qviHandle<qvContObj> c = new (tx.defaultDatabase()) qvContObj();
  if (c == 0) fail("container");
  for (long i = 0; i < n(); ++i) {
    qviHandle<BenchElement> h = new (c) BenchElement(first + i);
    if (h == 0) fail("create element");
    ids.push_back(h.id());
  }
  if (!tx.commit()) fail("commit elements");
  return ids;
}

// Needs one identifier for each key in order_. With order {2, 0, 1}, ids {a, b, c} come out as {c,
// a, b}; an lmdbOnly run has no order and gets an empty vector.
std::vector<qvId> CollectionRun::inRunOrder(const std::vector<qvId>& ids) {
  std::vector<qvId> out;
  out.reserve(order_.size());
  harnessBytes_ += out.capacity() * sizeof(qvId);
  for (uint64_t k : order_) out.push_back(ids[size_t(k)]);
  return out;
}

// A ratio above 1 means slower than the peer: 300 ns against LMDB's 200 prints vs_lmdb=1.5.
void CollectionRun::compare(const char* operation, double ns, PeerOp peer) const {
  Figures figures{{"ns_per_op", ns}, {"vs_lmdb", ns / of(peerFigures_.lmdb, peer)}};
  if (peers_ != Peers::lmdbOnly) figures.emplace_back("vs_sqlite", ns / of(peerFigures_.sqlite, peer));
  line(operation, figures);
}

void CollectionRun::line(const char* operation, const Figures& figures) const {
  ctx_.line(group_, operation, figures);
}

void CollectionRun::peersLine(const Figures& extra) const {
  const qvBench::PeerFigures& l = peerFigures_.lmdb;
  const qvBench::PeerFigures& q = peerFigures_.sqlite;
  Figures figures;
  // With lmdbOnly the run's order is empty, so the peer has no keys to get or remove and only put
  // and scan mean anything.
  if (peers_ == Peers::lmdbOnly) {
    figures = {{"lmdb_put_ns", l.put}, {"lmdb_scan_ns", l.scan}};
  } else {
    figures = {{"lmdb_put_ns", l.put},      {"lmdb_get_ns", l.get},     {"lmdb_scan_ns", l.scan},
               {"lmdb_remove_ns", l.remove}, {"sqlite_put_ns", q.put},   {"sqlite_get_ns", q.get},
               {"sqlite_scan_ns", q.scan},   {"sqlite_remove_ns", q.remove}};
  }
  figures.insert(figures.end(), extra.begin(), extra.end());
  line("peers", figures);
}

void CollectionRun::reportMemory() const {
  // The casts to double come before the division, so that fractions of a MiB are kept.
  line("memory", {{"rss_anon_mib", peak_.rssAnonMiB()},
                  {"rss_mib", peak_.rssMiB()},
                  {"harness_mib", double(harnessBytes_) / (1 << 20)},
                  {"cache_mib", double(cacheBytes_) / (1 << 20)}});
}

// Defined here so that the printStatistics template in the header needs no stdio.
void CollectionRun::printStatisticsHeading() const {
  std::printf("%s statistics:\n", group_.c_str());
}

double timeWalk(const CollectionRun& run, const std::function<qvCollectionIterator*()>& make, WalkReads reads) {
  qvBench::Stopwatch sw;
  std::unique_ptr<qvCollectionIterator> it(make());
  long walked = 0;
  for (qviRef<qvObj> e = it->next(0); e != 0; e = it->next(0)) {
    // The test of `reads` comes first, so a walk over elements alone never calls currentValue()
    // and does not pay for it.
    if (reads == WalkReads::withValues && it->currentValue() == 0) run.fail("a key without its value");
    ++walked;
  }
  // Taken before the count is checked, and divided by the expected n(). The check below then makes
  // sure that this was also the number of elements met.
  const double ns = sw.nsPer(run.n());
  if (walked != run.n()) run.fail("walk");
  return ns;
}

namespace detail {

// Called once all the timing is over, so printing costs no phase anything. contains_warm is
// printed after remove but was measured before it, while the set still held every element.
void printLines(const CollectionRun& run, const SetFigures& f) {
  run.compare("add", f.add, PeerOp::put);
  run.compare("contains", f.contains, PeerOp::get);
  run.compare("absent", f.absent, PeerOp::get);
  run.compare("iterate", f.iterate, PeerOp::scan);
  run.compare("remove", f.remove, PeerOp::remove);
  run.compare("contains_warm", f.cache.warm, PeerOp::get);
  run.line("cache", {{"hit_rate_contains", f.cache.hitRate}, {"hit_rate_warm", f.cache.warmHitRate}});
}

// As for a set, get_warm was measured before half of the keys were removed. The walk behind
// iterate also reads each value, yet it is set against the same plain scan figure.
void printLines(const CollectionRun& run, const MapFigures& f) {
  run.compare("put", f.put, PeerOp::put);
  run.compare("get", f.get, PeerOp::get);
  run.compare("iterate", f.iterate, PeerOp::scan);
  run.compare("remove", f.remove, PeerOp::remove);
  run.compare("get_warm", f.cache.warm, PeerOp::get);
  run.line("cache", {{"hit_rate_get", f.cache.hitRate}, {"hit_rate_warm", f.cache.warmHitRate}});
}

}  // namespace detail

}  // namespace benchCollections
