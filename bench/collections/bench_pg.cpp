// The collections on a PostgreSQL federation, beside the same work done in
// plain SQL through libpq on the same server (a table keyed by bytea,
// prepared statements, the same transactions). Runs when QV_PG_SERVER names
// a server (./run bench and ./run test start one); says so and does nothing
// otherwise.
//
// For the tree set, the hash set and the tree map of N elements (100000
// unless QV_BENCH_PG_N says otherwise):
//
//   add        every element, shuffled, in transactions of 1000           (peer: insert, same transactions)
//   cold       2000 look-ups (contains / get), each in a read transaction of its own, the cache
//              kept from the transactions before                            (peer: select, one per transaction)
//   warm       the same look-ups again, all in one second read transaction  (peer: select again)
//   empty      the cold look-ups again, each transaction starting with an empty cache
//              (a second open of the federation that keeps no cache)  (peer: select)
//   walk       one walk of the collection's iterator over every element, in a read
//              transaction with an empty cache (per element; peer: one select of the table)
//
// Each line gives ns_per_op, rt_per_op (round trips to the server per
// operation) and the peer's figures beside them. Then: four writer
// processes adding to tree sets in containers of their own against one
// process doing a quarter of the work (writers_x: the throughput ratio).
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "benchCollections.h"
#include "benchWriters.h"
#include "hash/qvHashSet.h"
#include "tree/qvTreeMap.h"
#include "tree/qvTreeSet.h"

namespace qvi_detail {
uint64_t pgRoundTrips();
}

namespace {

using benchCollections::BenchElement;
using benchCollections::writersSeconds;
using qvi_detail::pgRoundTrips;

constexpr long kBatch = 1000;
constexpr long kLookups = 2000;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "qvbench pg: %s: %s\n", what.c_str(), qvLastSignal().details.c_str());
  std::exit(1);
}

// A fresh schema name for each federation of the run.
std::string location(const std::string& server, const std::string& name) {
  static const std::string run = std::to_string(getpid());
  return server + (server.find('?') == std::string::npos ? "?" : "&") + "schema=bench" + run + "_" + name;
}

struct Figures {
  double ns = 0, rt = 0;
};

// Times `ops` operations of `body`, with the round trips they take.
template <class Body>
Figures measure(long ops, Body&& body) {
  uint64_t before = pgRoundTrips();
  qvBench::Stopwatch sw;
  body();
  return {sw.nsPer(ops), double(pgRoundTrips() - before) / double(ops)};
}

// The peer: plain SQL through libpq.
class SqlPeer {
 public:
  explicit SqlPeer(const std::string& server, const std::string& table) : table_(table) {
    conn_ = PQconnectdb(server.c_str());
    if (PQstatus(conn_) != CONNECTION_OK) fail("the SQL peer cannot connect");
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    exec("DROP TABLE IF EXISTS " + table_);
    exec("CREATE TABLE " + table_ + " (k bytea PRIMARY KEY, v bytea NOT NULL)");
    prepare("ins", "INSERT INTO " + table_ + " (k, v) VALUES ($1, $2)");
    prepare("sel", "SELECT v FROM " + table_ + " WHERE k = $1");
  }
  ~SqlPeer() {
    exec("DROP TABLE IF EXISTS " + table_);
    PQfinish(conn_);
  }
  void exec(const std::string& sql) { PQclear(PQexec(conn_, sql.c_str())); }
  void insert(uint64_t key) { run("ins", key, true); }
  bool select(uint64_t key) { return run("sel", key, false); }

 private:
  void prepare(const char* name, const std::string& sql) {
    PGresult* r = PQprepare(conn_, name, sql.c_str(), 0, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) fail(std::string("the SQL peer cannot prepare: ") + PQerrorMessage(conn_));
    PQclear(r);
  }
  bool run(const char* name, uint64_t key, bool withValue) {
    unsigned char k[8], v[16] = {};
    for (int i = 0; i < 8; ++i) k[i] = static_cast<unsigned char>(key >> (56 - 8 * i));
    const char* values[] = {reinterpret_cast<const char*>(k), reinterpret_cast<const char*>(v)};
    const int lengths[] = {8, 16}, formats[] = {1, 1};
    PGresult* r = PQexecPrepared(conn_, name, withValue ? 2 : 1, values, lengths, formats, 1);
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1);
    PQclear(r);
    return ok;
  }

  PGconn* conn_;
  std::string table_;
};

struct PeerFigures {
  Figures add, cold, warm, walk;
};

PeerFigures measurePeer(const std::string& server, const std::vector<uint64_t>& order,
                        const std::vector<uint64_t>& lookups) {
  const std::string table = "qvbench_peer_" + std::to_string(getpid());
  SqlPeer peer(server, table);
  PeerFigures f;
  qvBench::Stopwatch add;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i % kBatch == 0) peer.exec(i ? "COMMIT; BEGIN" : "BEGIN");
    peer.insert(order[i]);
  }
  peer.exec("COMMIT");
  f.add = {add.nsPer(long(order.size())), 1 + 2.0 / kBatch};
  qvBench::Stopwatch cold;
  for (uint64_t k : lookups)
    if (!peer.select(k)) fail("the SQL peer lost a key");
  f.cold = {cold.nsPer(long(lookups.size())), 1};
  f.warm = f.cold;  // the peer has no cache of its own: a second read is another select
  qvBench::Stopwatch walk;
  peer.exec("SELECT k, v FROM " + table + " ORDER BY k");
  f.walk = {walk.nsPer(long(order.size())), 1.0 / double(order.size())};
  return f;
}

// The collections' side: make() answers a new empty collection; add()
// and find() do one element.
struct Kind {
  const char* name;
  std::function<qvObj*(qvTransaction&)> make;
  std::function<bool(const qvId& collection, const qviHandle<qvObj>& element)> add;
  std::function<bool(const qvId& collection, const qviHandle<qvObj>& element)> find;
};

void line(const char* kind, const char* op, long n, const Figures& ours, const Figures& peer) {
  std::printf("bench pg/%s %s n=%ld ns_per_op=%.3g rt_per_op=%.3g sql_ns_per_op=%.3g sql_rt_per_op=%.3g vs_sql=%.3g\n",
              kind, op, n, ours.ns, ours.rt, peer.ns, peer.rt, peer.ns > 0 ? ours.ns / peer.ns : 0);
  std::fflush(stdout);
}

void runKind(const qvBench::Context& ctx, const std::string& server, const Kind& kind) {
  std::vector<uint64_t> order = ctx.shuffled(ctx.n);
  std::vector<uint64_t> lookups(order.begin(), order.begin() + std::min<long>(ctx.n, kLookups));
  PeerFigures peer = measurePeer(server, order, lookups);

  qvFederation fed = qvFederation::open(location(server, kind.name));
  if (!fed.isOpen()) fail("open the federation");
  qvId collection;
  std::vector<qvId> elements(size_t(ctx.n));
  {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvContObj> c(new (tx.defaultDatabase()) qvContObj(nullptr, 0, 1, 0));
    for (long i = 0; i < ctx.n; ++i) elements[size_t(i)] = qviHandle<BenchElement>(new (c) BenchElement(i)).id();
    qviHandle<qvObj> made(kind.make(tx));
    if (made == 0) fail("create the collection");
    collection = made.id();
    if (!tx.commit()) fail("commit the elements");
  }
  Figures add = measure(ctx.n, [&] {
    for (long i = 0; i < ctx.n;) {
      qvTransaction tx(fed, qvTransaction::update);
      for (long end = std::min(ctx.n, i + kBatch); i < end; ++i)
        if (!kind.add(collection, qviHandle<qvObj>(elements[order[size_t(i)]]))) fail("add");
      if (!tx.commit()) fail("commit the additions");
    }
  });
  line(kind.name, "add", ctx.n, add, peer.add);
  Figures cold = measure(long(lookups.size()), [&] {
    for (uint64_t k : lookups) {
      qvTransaction tx(fed, qvTransaction::read);
      if (!kind.find(collection, qviHandle<qvObj>(elements[k]))) fail("find");
    }
  });
  line(kind.name, "cold", ctx.n, cold, peer.cold);
  Figures warm = measure(long(lookups.size()), [&] {
    qvTransaction tx(fed, qvTransaction::read);
    for (uint64_t k : lookups)
      if (!kind.find(collection, qviHandle<qvObj>(elements[k]))) fail("find");
  });
  line(kind.name, "warm", ctx.n, warm, peer.warm);
  // The same federation opened again under another name (libpq's
  // application_name), without the cache kept between transactions.
  qvFederation::Options uncached;
  uncached.keepCache = false;
  qvFederation empty = qvFederation::open(location(server, kind.name) + "&application_name=qvbench_empty", uncached);
  if (!empty.isOpen()) fail("open the federation again");
  Figures first = measure(long(lookups.size()), [&] {
    for (uint64_t k : lookups) {
      qvTransaction tx(empty, qvTransaction::read);
      if (!kind.find(collection, qviHandle<qvObj>(elements[k]))) fail("find");
    }
  });
  line(kind.name, "empty", ctx.n, first, peer.cold);
  Figures walk = measure(ctx.n, [&] {
    qvTransaction tx(empty, qvTransaction::read);
    qviHandle<qvCollection> coll(collection);
    if (coll.open(qvReadMode) != 1) fail("open the collection");
    std::unique_ptr<qvCollectionIterator> it(coll->iterator());
    long seen = 0;
    while (it->next(0) != 0) ++seen;
    if (seen != ctx.n) fail("the walk met " + std::to_string(seen) + " elements");
  });
  line(kind.name, "walk", ctx.n, walk, peer.walk);
}

// Every cold look-up and every batch of adds costs round trips to the
// server, so a million elements would take many minutes: the workload runs
// at N = 100000 (the run's N when smaller) unless QV_BENCH_PG_N gives a size.
long pgSize(long n) {
  const char* s = std::getenv("QV_BENCH_PG_N");
  return s && *s ? std::max(1L, std::atol(s)) : std::min(n, 100000L);
}

void pg(qvBench::Context& run) {
  qvBench::Context ctx = run;
  ctx.n = pgSize(run.n);
  const char* server = std::getenv("QV_PG_SERVER");
  if (!server || !*server) {
    std::printf("bench pg skipped: QV_PG_SERVER names no server (./run bench starts one)\n");
    return;
  }
  const Kind kinds[] = {
      {"treeset",
       [](qvTransaction& tx) -> qvObj* {
         qviHandle<qvContObj> none;
         return new (tx.defaultDatabase()) qvTreeSet(64, none, none);
       },
       [](const qvId& c, const qviHandle<qvObj>& e) { return qviHandle<qvTreeSet>(c)->add(e); },
       [](const qvId& c, const qviHandle<qvObj>& e) {
         qviHandle<qvTreeSet> s(c);
         return s.open(qvReadMode) == 1 && s->contains(e);
       }},
      {"hashset", [](qvTransaction& tx) -> qvObj* { return new (tx.defaultDatabase()) qvHashSet(64, 1); },
       [](const qvId& c, const qviHandle<qvObj>& e) { return qviHandle<qvHashSet>(c)->add(e); },
       [](const qvId& c, const qviHandle<qvObj>& e) {
         qviHandle<qvHashSet> s(c);
         return s.open(qvReadMode) == 1 && s->contains(e);
       }},
      {"treemap",
       [](qvTransaction& tx) -> qvObj* {
         qviHandle<qvContObj> none;
         return new (tx.defaultDatabase()) qvTreeMap(64, none, none);
       },
       [](const qvId& c, const qviHandle<qvObj>& e) { return qviHandle<qvTreeMap>(c)->put(e, e) == 1; },
       [](const qvId& c, const qviHandle<qvObj>& e) {
         qviHandle<qvTreeMap> m(c);
         return m.open(qvReadMode) == 1 && m->get(e) != 0;
       }},
  };
  for (const Kind& kind : kinds) runKind(ctx, server, kind);

  const long each = std::max(1L, ctx.n / 4);
  const double one = writersSeconds(location(server, "writers1"), {}, {0}, each);
  const double four = writersSeconds(location(server, "writers4"), {}, {0, 0, 0, 0}, each);
  if (one < 0 || four < 0) fail("a writer failed");
  std::printf("bench pg/writers disjoint n=%ld one_s=%.3g four_s=%.3g writers_x=%.3g\n", each, one, four,
              four > 0 ? 4 * one / four : 0);
  std::fflush(stdout);
}

}  // namespace

QV_BENCH_WORKLOAD(pg, "tree set, hash set, tree map on PostgreSQL: add, cold, warm; plain SQL; four writers", pg)
