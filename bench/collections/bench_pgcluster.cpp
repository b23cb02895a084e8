// A federation over three PostgreSQL servers against the same work on one.
// Runs when QV_PG_SERVERS names three servers (./run bench starts them);
// says so and does nothing otherwise.
//
//   contains  a tree set of N elements (100000 unless QV_BENCH_CLUSTER_N
//             says otherwise, e.g. 1000000) spread over the three servers
//             (its administrator spills onto autoDb0 and autoDb1, placed in
//             turn), against one built on the first server alone; 2000
//             look-ups from a process that has not read it yet, in read
//             transactions of 100 (txn100) and of one each (txn1).
//             cluster_x: the time per look-up over three against one.
//   writers   W writer processes per server (1 unless
//             QV_BENCH_CLUSTER_WRITERS says otherwise), each adding to a
//             tree set of its own in a database of its server, all on one
//             server and then W on each of the three; scale_x: the
//             throughput of three servers against one.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

#include "benchCollections.h"
#include "benchWriters.h"
#include "tree/qvTreeSet.h"

namespace qvi_detail {
uint64_t pgRoundTrips();
}

namespace {

using benchCollections::BenchElement;
using benchCollections::writersSeconds;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "qvbench pgcluster: %s: %s\n", what.c_str(), qvLastSignal().details.c_str());
  std::exit(1);
}

long setting(const char* name, long fallback) {
  const char* s = std::getenv(name);
  return s && *s ? std::max(1L, std::atol(s)) : fallback;
}

std::string withSchema(const std::string& server, const std::string& name) {
  static const std::string run = std::to_string(getpid());
  return server + (server.find('?') == std::string::npos ? "?" : "&") + "schema=benchc" + run + "_" + name;
}

qvFederation::Options over(const std::vector<std::string>& servers) {
  qvFederation::Options o;
  o.servers.assign(servers.begin() + 1, servers.end());
  o.placement = qvFederation::Options::Placement::roundRobin;
  return o;
}

// The tree set of `n` elements; with `spread`, the default database's and
// autoDb0's container numbers are brought near their end so that the set
// takes about a third of its containers from each server.
qvId buildSet(qvFederation& fed, long n, bool spread, std::vector<qvId>& elements) {
  const uint16_t third = uint16_t(std::max(8L, n / 45 / 3));  // a key array to a container, ~45 elements a leaf
  qvId set;
  elements.assign(size_t(n), qvId());
  {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvContObj> c(new (tx.defaultDatabase()) qvContObj(nullptr, 0, 1, 0));
    for (long i = 0; i < n; ++i) elements[size_t(i)] = qviHandle<BenchElement>(new (c) BenchElement(i)).id();
    qviHandle<qvContObj> none;
    set = qviHandle<qvObj>(new (tx.defaultDatabase()) qvTreeSet(64, none, none)).id();
    if (spread && tx.defaultDatabase()->setNextContainerNumber(uint16_t(30000 - third)) != 1) fail("set up the spread");
    if (!tx.commit()) fail("commit the elements");
  }
  std::vector<uint64_t> order(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i) order[size_t(i)] = uint64_t(i);
  std::shuffle(order.begin(), order.end(), std::mt19937_64(42));
  bool bumped = !spread;
  for (long i = 0; i < n;) {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvTreeSet> s(set);
    for (long end = std::min(n, i + 1000); i < end; ++i)
      if (!s->add(qviHandle<qvObj>(elements[order[size_t(i)]]))) fail("add");
    for (const qvDatabaseInfo& d : bumped ? std::vector<qvDatabaseInfo>() : qviListDatabases()) {
      if (d.name != "autoDb0") continue;
      qviHandle<qvDBObj> db(qvId(d.number, 0, 0, 0));
      if (db.open(qvUpdateMode) != 1 || db->setNextContainerNumber(uint16_t(30000 - third)) != 1) fail("spread");
      bumped = true;
    }
    if (!tx.commit()) fail("commit the additions");
  }
  return set;
}

// ns and round trips per look-up, from a child process that opens the
// federation afresh.
void lookups(const std::string& location, const qvFederation::Options& options, const qvId& set,
             const std::vector<qvId>& elements, long perTxn, double& ns, double& rt) {
  int pipe_[2];
  if (pipe(pipe_) != 0) fail("pipe");
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_[0]);
    qvFederation fed = qvFederation::open(location, options);
    if (!fed.isOpen()) _exit(1);
    const long count = 2000;
    std::mt19937_64 rng(7);
    uint64_t before = qvi_detail::pgRoundTrips();
    qvBench::Stopwatch sw;
    for (long i = 0; i < count;) {
      qvTransaction tx(fed, qvTransaction::read);
      qviHandle<qvTreeSet> s(set);
      for (long end = std::min(count, i + perTxn); i < end; ++i)
        if (!s->contains(qviHandle<qvObj>(elements[rng() % elements.size()]))) _exit(2);
    }
    double figures[2] = {sw.nsPer(count), double(qvi_detail::pgRoundTrips() - before) / double(count)};
    _exit(write(pipe_[1], figures, sizeof figures) == sizeof figures ? 0 : 3);
  }
  close(pipe_[1]);
  double figures[2] = {0, 0};
  bool got = read(pipe_[0], figures, sizeof figures) == sizeof figures;
  close(pipe_[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !got)
    fail("a look-up process failed");
  ns = figures[0];
  rt = figures[1];
}

void pgcluster(qvBench::Context& ctx) {
  const char* list = std::getenv("QV_PG_SERVERS");
  std::vector<std::string> servers;
  std::istringstream words(list ? list : "");
  for (std::string s; words >> s;) servers.push_back(s);
  if (servers.size() < 3) {
    std::printf("bench pgcluster skipped: QV_PG_SERVERS names no three servers (./run bench starts them)\n");
    return;
  }
  servers.resize(3);
  const long n = setting("QV_BENCH_CLUSTER_N", std::min(ctx.n, 100000L));

  // contains: three servers against one.
  double ns[2][2], rt[2][2];
  for (int three = 0; three < 2; ++three) {
    const std::string location = withSchema(servers[0], three ? "set3" : "set1");
    const qvFederation::Options options = three ? over(servers) : qvFederation::Options();
    std::vector<qvId> elements;
    qvId set;
    {
      qvFederation fed = qvFederation::open(location, options);
      if (!fed.isOpen()) fail("open the federation");
      set = buildSet(fed, n, three == 1, elements);
      if (three) {
        qvTransaction tx(fed, qvTransaction::read);
        std::vector<qvDatabaseInfo> dbs = qviListDatabases();
        std::printf("bench pgcluster/treeset spread n=%ld databases=%zu\n", n, dbs.size());
      }
    }
    lookups(location, options, set, elements, 100, ns[three][0], rt[three][0]);
    lookups(location, options, set, elements, 1, ns[three][1], rt[three][1]);
  }
  const char* names[2] = {"txn100", "txn1"};
  for (int k = 0; k < 2; ++k)
    std::printf("bench pgcluster/treeset contains_%s n=%ld one_ns=%.3g one_rt=%.3g three_ns=%.3g three_rt=%.3g "
                "cluster_x=%.3g\n",
                names[k], n, ns[0][k], rt[0][k], ns[1][k], rt[1][k], ns[1][k] / ns[0][k]);
  std::fflush(stdout);

  // writers: W on one server, then W on each of three.
  const long w = setting("QV_BENCH_CLUSTER_WRITERS", 1);
  const long each = std::max(1000L, n / 10);
  const std::string location = withSchema(servers[0], "writers");
  qvFederation::Options options = over(servers);
  std::vector<uint16_t> dbOf(3);
  {
    qvFederation fed = qvFederation::open(location, options);
    if (!fed.isOpen()) fail("open the writers' federation");
    for (int i = 0; i < 3; ++i) {
      if (!fed.setPlacement(qvFederation::Options::Placement::named, servers[size_t(i)])) fail("place");
      qvTransaction tx(fed, qvTransaction::update);
      qviHandle<qvDBObj> db(new (tx.federation()) qvDBObj(("w" + std::to_string(i)).c_str(), 0, 0, nullptr, nullptr, 1, 0));
      dbOf[size_t(i)] = db->number();
      if (!tx.commit()) fail("create the writers' databases");
    }
  }
  std::vector<uint16_t> one, three;
  for (long k = 0; k < w; ++k) {
    one.push_back(dbOf[0]);
    for (uint16_t db : dbOf) three.push_back(db);
  }
  const double t1 = writersSeconds(location, options, one, each);
  const double t3 = writersSeconds(location, options, three, each);
  if (t1 < 0 || t3 < 0) fail("a writer failed");
  std::printf("bench pgcluster/writers scale n=%ld writers_per_server=%ld one_s=%.3g three_s=%.3g scale_x=%.3g\n", each,
              w, t1, t3, t3 > 0 ? 3 * t1 / t3 : 0);
  std::fflush(stdout);
}

}  // namespace

QV_BENCH_WORKLOAD(pgcluster, "a tree set over three PostgreSQL servers against one: contains; writers per server",
                  pgcluster)
