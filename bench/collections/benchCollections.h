// What the collection workloads share: the element they store, the run that
// frames a workload (its key order, its peers, its federation and memory
// peak, the lines it prints), and the timed lives of a set and of a map,
// which the tree and the hashed collections go through alike.
//
// A run does, in this order: shuffles the keys 0..N-1 with the context's
// seed; measures the peers on N keys (raw LMDB, and the SQLite table of the
// collection's shape); starts the memory peak; opens a fresh federation. The
// peers are closed before the peak starts, so that it is the collection's
// alone. The workload then creates its elements, times its operations and
// prints, for each one set against a peer,
//
//   bench <group> <operation> n=<N> ns_per_op=<x> vs_lmdb=<ratio> [vs_sqlite=<ratio>]
//
// then its own lines, the peers' figures ("peers") and the memory line.
// Anything refused ends the program with the runtime's last signal: a
// benchmark that could not do its work has no figure to give.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/qvCoItr.h"
#include "qv.h"
#include "qvBench.h"
#include "qvPeers.h"

namespace benchCollections {

// The element every collection workload stores, and a map's values too: a
// small object of its own type, so that each is one record in the store.
class BenchElement : public qvObj {
  QV_PERSISTENT(BenchElement, qvObj, 9410, "BenchElement")

 public:
  explicit BenchElement(int64_t v) : value(v) {}
  int64_t value = 0;
};

// Which peers a workload is measured against.
enum class Peers {
  lmdbOnly,  // raw LMDB put and cursor scan: a list has no keys to look up
  set,       // raw LMDB and SQLite's table of keys
  map,       // raw LMDB and SQLite's table of keys and values
};

// The order in which a workload adds its elements (a map binds its keys)
// and its peers put their keys: the order of creation, which is key order,
// or the run's shuffled order.
enum class AddOrder { creation, shuffled };

// The peer operation that a collection's operation is set against.
enum class PeerOp { put, get, scan, remove };

// A figure of a line: name and value.
using Figures = std::vector<std::pair<std::string, double>>;

// SQLite's page cache is the collections' cache budget unless
// QV_BENCH_SQLITE_CACHE_MIB=<m> sets it to m MiB.
//
// The federation options of every run: the context's map size, and the
// runtime's default cache budget unless QV_BENCH_CACHE_MIB=<m> sets it to m
// MiB (to see how much of a run goes to reading back evicted objects), and
// the object cache kept between transactions unless QV_BENCH_KEEP_CACHE=0.
// A non-zero `cacheBudget` (bytes) is the budget whatever the variable says:
// a workload that measures at a budget of its own choosing.
qvFederation::Options federationOptions(const qvBench::Context& ctx, size_t cacheBudget = 0);

class CollectionRun {
 public:
  // Measures the peers, which do what the workload does to its elements in
  // the same orders (put in `addOrder`, get in the run's order, scan, remove
  // every other key of the run's order), then starts the memory peak and
  // opens a fresh federation with federationOptions(ctx, cacheBudget) in the
  // context's scratch directory; SQLite's page cache follows that budget.
  // `subject` names the workload in messages, `group` in its lines.
  CollectionRun(const qvBench::Context& ctx, std::string subject, std::string group, Peers peers,
                AddOrder addOrder = AddOrder::creation, size_t cacheBudget = 0);
  CollectionRun(const CollectionRun&) = delete;
  CollectionRun& operator=(const CollectionRun&) = delete;

  long n() const { return ctx_.n; }
  const qvBench::Context& context() const { return ctx_; }
  // The keys 0..n-1 shuffled with the context's seed; empty for Peers::lmdbOnly.
  const std::vector<uint64_t>& order() const { return order_; }
  AddOrder addOrder() const { return addOrder_; }
  qvFederation& federation() { return fed_; }

  // Ends the program: "qvbench <subject>: <what>: <last signal's details>".
  [[noreturn]] void fail(const std::string& what) const;

  // n() elements with values first, first+1, ... in a new container of the
  // default database, in one update transaction, committed; answers their
  // identifiers in creation order.
  std::vector<qvId> createElements(int64_t first = 0);
  // `ids` laid out in the run's order: element order()[i] at index i.
  std::vector<qvId> inRunOrder(const std::vector<qvId>& ids);

  // Runs body(tx) in one update transaction and commits it; answers ns per
  // operation for `ops` operations, begin and commit included. Handles that
  // the body holds are released before the commit. `what` names the
  // changes in the message of a refused commit.
  template <class Body>
  double timedUpdate(long ops, const char* what, Body&& body) {
    qvBench::Stopwatch sw;
    {
      qvTransaction tx(fed_, qvTransaction::update);
      body(tx);
      noteCache(tx);
      if (!tx.commit()) fail(std::string("commit ") + what);
    }
    return sw.nsPer(ops);
  }

  // A handle on collection `id`, opened for read in the current transaction.
  template <class C>
  qviHandle<C> openForRead(const qvId& id) const {
    qviHandle<C> h(id);
    if (h.open(qvReadMode) != 1) fail("open the collection");
    return h;
  }

  // Prints "<operation> ns_per_op=<ns> vs_lmdb=... [vs_sqlite=...]" against
  // the peers' `peer` figures.
  void compare(const char* operation, double ns, PeerOp peer) const;
  // Prints "<operation> <figures>".
  void line(const char* operation, const Figures& figures) const;
  // Prints the peers' figures, then `extra`.
  void peersLine(const Figures& extra = {}) const;
  // Notes the memory of `tx`'s object cache (at the end of a timed phase,
  // when it is fullest).
  void noteCache(const qvTransaction& tx) { cacheBytes_ = std::max(cacheBytes_, tx.cacheBytes()); }
  // Prints the memory line: the peak since the peers were closed, the part
  // of it that is the run's own (the key order and the identifier vectors
  // of createElements), which grows with N whatever the store does, and the
  // largest the object cache was at the end of a phase (the rest of the
  // peak is the engine's, chiefly the pages LMDB keeps in memory until an
  // update transaction commits, and the tree's table of low keys):
  //   bench <group> memory n=<N> rss_anon_mib=<x> rss_mib=<y> harness_mib=<z> cache_mib=<c>
  void reportMemory() const;

  // Prints "<group> statistics:" and the statistics() of hashed collection
  // `id`, in a read transaction of its own.
  template <class Hashed>
  void printStatistics(const qvId& id) {
    qvTransaction tx(fed_, qvTransaction::read);
    printStatisticsHeading();
    qviHandle<Hashed>(id)->statistics();
  }

  // What the peers measured: raw LMDB, and SQLite (empty for Peers::lmdbOnly).
  struct PeerRuns {
    qvBench::PeerFigures lmdb, sqlite;
  };

 private:
  void printStatisticsHeading() const;

  const qvBench::Context& ctx_;
  std::string subject_, group_;
  Peers peers_;
  AddOrder addOrder_;
  size_t cacheBudget_;
  std::vector<uint64_t> order_;
  PeerRuns peerFigures_;
  qvBench::MemoryPeak peak_;
  qvFederation fed_;
  size_t harnessBytes_ = 0;
  size_t cacheBytes_ = 0;
};

// --- the timed lives of a set and of a map ------------------------------------------
//
// Both sets and both maps time the same operations on the same elements;
// what a workload adds is the collection it builds (make) and what it reads
// of the collection's shape (inspect).

// Creates the collection, in the transaction given, with its parameters.
template <class C>
using MakeCollection = std::function<qviHandle<C>(qvTransaction&)>;
// Reads what a workload prints of the collection besides the timed lines.
template <class C>
using Inspect = std::function<void(const qviHandle<C>&)>;

// Creates n() elements, then times, with the run's peers:
//
//   add        make(tx) and every element added in the run's addOrder(), one
//              transaction, committed                                                (peers: put)
//   contains   every element, in the run's order, read-only transaction                 (peers: get)
//   absent     n() identifiers of objects that do not exist, same transaction           (peers: get)
//   iterate    one walk with next(0), the iterator's creation included, same transaction (peers: scan)
//   remove     every other element of the run's order, one transaction, committed        (peers: remove)
//   contains_warm  contains again, in a second read transaction, with the cache the
//              first one left                                                           (peers: get)
//   cache      the hit rates of contains and contains_warm
//
// inspect(set) runs in the read transaction after the timed reads. Prints
// the lines in that order and answers the set's identifier.
template <class Set>
qvId timeSet(CollectionRun& run, const MakeCollection<Set>& make, const Inspect<Set>& inspect = {});

// Creates n() keys and n() values, then times, with the run's peers:
//
//   put      make(tx) and keys[i] bound to values[i] in the run's addOrder(), one transaction,
//            committed                                                                           (peers: put)
//   get      the value of every key, in the run's order, read-only transaction                     (peers: get)
//   iterate  one walk of keyIterator() with currentValue() at each key, same transaction          (peers: scan)
//   remove   every other key of the run's order, one transaction, committed                      (peers: remove)
//   get_warm get again, in a second read transaction, with the cache the first one left         (peers: get)
//   cache    the hit rates of get and get_warm
//
// inspect(map) runs in the read transaction after the timed reads. Prints
// the lines in that order and answers the map's identifier.
template <class Map>
qvId timeMap(CollectionRun& run, const MakeCollection<Map>& make, const Inspect<Map>& inspect = {});

// What a walk reads at each step besides the element.
enum class WalkReads { elements, withValues };

// One walk with next(0) of the iterator that `make` creates (its creation
// timed too), reading currentValue() at each step for WalkReads::withValues;
// answers ns per element. A walk that does not meet n() elements, or a key
// without its value, ends the program.
double timeWalk(const CollectionRun& run, const std::function<qvCollectionIterator*()>& make, WalkReads reads);

// --- the steps of those lives -------------------------------------------------------

namespace detail {

// The share of opens answered from the cache (no read of the store) in a
// timed read, and how its second run, in a transaction of its own, did.
struct CacheFigures {
  double hitRate = 0, warm = 0, warmHitRate = 0;
};
struct SetFigures {
  double add, contains, absent, iterate, remove;
  CacheFigures cache;
};
struct MapFigures {
  double put, get, iterate, remove;
  CacheFigures cache;
};
void printLines(const CollectionRun& run, const SetFigures& f);
void printLines(const CollectionRun& run, const MapFigures& f);

// An identifier in the elements' container at which no object stands: the
// element's page moved far past the last one in use.
inline qvId absentBeside(const qvId& e) {
  return qvId(e.get_DB(), e.get_OC(), uint16_t(e.get_page() + 40000), e.get_slot());
}

// Every timed loop reads its identifiers one after another from a vector
// laid out beforehand in the order of the operations, as the peers read
// their keys from the run's order: no loop pays a random access into the
// elements' vector that the peers do not.

template <class C>
double timeAdds(CollectionRun& run, const MakeCollection<C>& make, const std::vector<qvId>& ids, qvId& id) {
  return run.timedUpdate(long(ids.size()), "adds", [&](qvTransaction& tx) {
    const qviHandle<C> c = make(tx);
    if (c == 0) run.fail("create the collection");
    id = c.id();
    for (const qvId& e : ids)
      if (!c->add(qviHandle<qvObj>(e))) run.fail("add");
  });
}

template <class Map>
double timePuts(CollectionRun& run, const MakeCollection<Map>& make, const std::vector<qvId>& keys,
                const std::vector<qvId>& values, qvId& id) {
  return run.timedUpdate(long(keys.size()), "puts", [&](qvTransaction& tx) {
    const qviHandle<Map> map = make(tx);
    if (map == 0) run.fail("create the map");
    id = map.id();
    for (size_t i = 0; i < keys.size(); ++i)
      if (!map->put(qviHandle<qvObj>(keys[i]), qviHandle<qvObj>(values[i]))) run.fail("put");
  });
}

// Runs `timed` and answers the share of its opens that found their object
// in the cache of `tx`.
template <class Timed>
double hitRate(qvTransaction& tx, Timed&& timed) {
  qvFault::clear();
  const size_t loadsBefore = tx.loads();
  timed();
  const double opens = double(qvFault::calls(qvFault::open | qvFault::update));
  return opens > 0 ? 1.0 - double(tx.loads() - loadsBefore) / opens : 1.0;
}

// `ids` in the run's order.
template <class Set>
double timeContains(const CollectionRun& run, const qviHandle<Set>& set, const std::vector<qvId>& ids) {
  qvBench::Stopwatch sw;
  for (const qvId& e : ids)
    if (!set->contains(qviHandle<qvObj>(e))) run.fail("contains");
  return sw.nsPer(run.n());
}

// Identity order and identity hashing never open the missing objects.
template <class Set>
double timeAbsent(const CollectionRun& run, const qviHandle<Set>& set, const std::vector<qvId>& ids) {
  qvBench::Stopwatch sw;
  for (const qvId& e : ids)
    if (set->contains(qviHandle<qvObj>(absentBeside(e)))) run.fail("absent found");
  return sw.nsPer(run.n());
}

// `keys` and `values` in the run's order.
template <class Map>
double timeGets(const CollectionRun& run, const qviHandle<Map>& map, const std::vector<qvId>& keys,
                const std::vector<qvId>& values) {
  qvBench::Stopwatch sw;
  for (size_t i = 0; i < keys.size(); ++i)
    if (map->get(qviHandle<qvObj>(keys[i])).id() != values[i]) run.fail("get");
  return sw.nsPer(run.n());
}

// Removes every other element of `ids` (in the run's order).
template <class C>
double timeRemoveHalf(CollectionRun& run, const qvId& id, const std::vector<qvId>& ids) {
  return run.timedUpdate(long((ids.size() + 1) / 2), "removes", [&](qvTransaction&) {
    const qviHandle<C> c(id);
    for (size_t i = 0; i < ids.size(); i += 2)
      if (!c->remove(qviHandle<qvObj>(ids[i]))) run.fail("remove");
  });
}

}  // namespace detail

template <class Set>
qvId timeSet(CollectionRun& run, const MakeCollection<Set>& make, const Inspect<Set>& inspect) {
  const std::vector<qvId> ids = run.createElements();
  const std::vector<qvId> shuffled = run.inRunOrder(ids);
  qvId setId;
  detail::SetFigures f{};
  f.add = detail::timeAdds<Set>(run, make, run.addOrder() == AddOrder::shuffled ? shuffled : ids, setId);
  {
    qvTransaction tx(run.federation(), qvTransaction::read);
    const qviHandle<Set> set = run.openForRead<Set>(setId);
    f.cache.hitRate = detail::hitRate(tx, [&] { f.contains = detail::timeContains(run, set, shuffled); });
    run.noteCache(tx);
    f.absent = detail::timeAbsent(run, set, shuffled);
    f.iterate = timeWalk(run, [&] { return set->iterator(); }, WalkReads::elements);
    if (inspect) inspect(set);
  }
  {
    qvTransaction tx(run.federation(), qvTransaction::read);
    const qviHandle<Set> set = run.openForRead<Set>(setId);
    f.cache.warmHitRate = detail::hitRate(tx, [&] { f.cache.warm = detail::timeContains(run, set, shuffled); });
  }
  f.remove = detail::timeRemoveHalf<Set>(run, setId, shuffled);
  detail::printLines(run, f);
  return setId;
}

template <class Map>
qvId timeMap(CollectionRun& run, const MakeCollection<Map>& make, const Inspect<Map>& inspect) {
  const std::vector<qvId> keys = run.createElements(0);
  const std::vector<qvId> values = run.createElements(run.n());
  const std::vector<qvId> shuffledKeys = run.inRunOrder(keys), shuffledValues = run.inRunOrder(values);
  qvId mapId;
  detail::MapFigures f{};
  const bool shuffled = run.addOrder() == AddOrder::shuffled;
  f.put = detail::timePuts<Map>(run, make, shuffled ? shuffledKeys : keys, shuffled ? shuffledValues : values, mapId);
  {
    qvTransaction tx(run.federation(), qvTransaction::read);
    const qviHandle<Map> map = run.openForRead<Map>(mapId);
    f.cache.hitRate = detail::hitRate(tx, [&] { f.get = detail::timeGets(run, map, shuffledKeys, shuffledValues); });
    run.noteCache(tx);
    f.iterate = timeWalk(run, [&] { return map->keyIterator(); }, WalkReads::withValues);
    if (inspect) inspect(map);
  }
  {
    qvTransaction tx(run.federation(), qvTransaction::read);
    const qviHandle<Map> map = run.openForRead<Map>(mapId);
    f.cache.warmHitRate =
        detail::hitRate(tx, [&] { f.cache.warm = detail::timeGets(run, map, shuffledKeys, shuffledValues); });
  }
  f.remove = detail::timeRemoveHalf<Map>(run, mapId, shuffledKeys);
  detail::printLines(run, f);
  return mapId;
}

}  // namespace benchCollections
