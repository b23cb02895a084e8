// A federation over three PostgreSQL servers of the test's own: a tree set
// that grows onto the second and third server, read back by another
// process that names only the first; a commit across servers interrupted
// between its phases (the committing process dies, a server is killed),
// settled by the next open; a server stopped while the others go on.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "ChildProcess.h"
#include "PgTestServer.h"
#include "ProgramRun.h"
#include "treeset_support.h"
#include "../../platform/qv/src/qvEngine.h"

namespace {

int numberOf(const qvId& id) {
  qviHandle<TreeItem> t(id);
  return t.open(qvReadMode) == 1 ? t->number : -1;
}

bool setNumber(const qvId& id, int n) {
  qviHandle<TreeItem> t(id);
  if (t.open(qvUpdateMode) != 1) return false;
  t->number = n;
  return true;
}

// The numbers of `near` and `far` as 10 * near + far, read together in one
// read transaction of `fed`.
int bothNumbers(qvFederation& fed, const qvId& near, const qvId& far) {
  qvTransaction tx(fed, qvTransaction::read);
  return numberOf(near) * 10 + numberOf(far);
}

class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& s : servers) {
      s = std::make_unique<PgTestServer>();
      ASSERT_TRUE(s->ok()) << "cannot start a test PostgreSQL server (initdb, pg_ctl in QV_PG_BIN)";
    }
    qvClearSignal();
    fed = qvFederation::open(location(), options(qvFederation::Options::Placement::roundRobin));
    ASSERT_TRUE(fed.isOpen()) << qvLastSignal().details;
  }
  void TearDown() override { fed = qvFederation(); }

  std::string location() const { return servers[0]->location("fed"); }
  std::string server(int i) const { return servers[size_t(i)]->location(); }
  qvFederation::Options options(qvFederation::Options::Placement placement) const {
    qvFederation::Options o;
    o.servers = {server(1), server(2)};
    o.placement = placement;
    o.connectTimeout = 3;
    o.statementTimeout = 20;
    return o;
  }
  // A database named `name` on server i, with one item numbered `n`.
  qvId itemOn(int i, const char* name, int n) {
    EXPECT_TRUE(fed.setPlacement(qvFederation::Options::Placement::named, server(i)));
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvDBObj> db = new (tx.federation()) qvDBObj(name, 0, 0, nullptr, nullptr, 1, 0);
    qviHandle<qvContObj> c = new (db) qvContObj();
    qvId id = qviHandle<TreeItem>(static_cast<const qvObj*>(new (c) TreeItem(n))).id();
    EXPECT_TRUE(tx.commit()) << qvLastSignal().details;
    return id;
  }
  qvId itemInDefault(int n) {
    qvTransaction tx(fed, qvTransaction::update);
    qvId id = qviHandle<TreeItem>(static_cast<const qvObj*>(new (tx.defaultContainer()) TreeItem(n))).id();
    EXPECT_TRUE(tx.commit()) << qvLastSignal().details;
    return id;
  }
  std::string preparedOn(int i) const { return servers[size_t(i)]->sql("SELECT count(*) FROM pg_prepared_xacts"); }
  // Commits, in a child process, `near` and `far` set to 2 (a commit across
  // two servers) with `hook` on its two-phase steps; the child's status
  // (7 when the hook ended it).
  int commitBothInChild(qvId near, qvId far, void (*hook)(int)) {
    const std::string loc = location();
    return inChild([&] {
      qvFederation f = qvFederation::open(loc);
      qvTransaction tx(f, qvTransaction::update);
      if (!setNumber(near, 2) || !setNumber(far, 2)) return 2;
      qvTesting::setTwoPhaseHook(hook);
      return tx.commit() ? 0 : 1;
    });
  }

  std::unique_ptr<PgTestServer> servers[3];
  qvFederation fed;
};

std::string serverOf(const std::vector<qvDatabaseInfo>& dbs, const std::string& name) {
  for (const auto& d : dbs)
    if (d.name == name) return d.server;
  return "(none)";
}

TEST_F(ClusterTest, ATreeSetGrowsOntoTheOtherServersAndAnotherProcessWalksIt) {
  const int n = 500;
  qvId setId;
  std::vector<qvId> items;
  {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvContObj> c = new (tx.defaultDatabase()) qvContObj();
    for (int i = 0; i < n; ++i) items.push_back(qviHandle<TreeItem>(static_cast<const qvObj*>(new (c) TreeItem(i))).id());
    qviHandle<qvCompare> order(static_cast<const qvObj*>(new (tx.defaultContainer()) NumberOrder()));
    qviHandle<qvContObj> none;
    setId = qviHandle<qvTreeSet>(static_cast<const qvObj*>(new (tx.defaultContainer()) qvTreeSet(order, 4, none, none))).id();
    // Every key array gets a container of its own: a few splits reach the
    // end of the database's container numbers.
    ASSERT_EQ(tx.defaultDatabase()->setNextContainerNumber(29990), 1);
    ASSERT_TRUE(tx.commit()) << qvLastSignal().details;
  }
  // Adds in rounds; once autoDb0 exists, its numbers are brought to their
  // end too, so that autoDb1 follows.
  bool bumped = false;
  for (int from = 0; from < n; from += 50) {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvTreeSet> set(setId);
    for (int i = from; i < from + 50; ++i) ASSERT_TRUE(set->add(qviHandle<qvObj>(items[size_t(i)]))) << i;
    if (!bumped) {
      for (const qvDatabaseInfo& d : qviListDatabases()) {
        if (d.name != "autoDb0") continue;
        qviHandle<qvDBObj> db(qvId(d.number, 0, 0, 0));
        ASSERT_EQ(db.open(qvUpdateMode), 1);
        ASSERT_EQ(db->setNextContainerNumber(29990), 1);
        bumped = true;
      }
    }
    ASSERT_TRUE(tx.commit()) << qvLastSignal().details;
  }
  ASSERT_TRUE(bumped);
  fed = qvFederation();

  // Another process, knowing only the first server.
  const std::string first = location(), second = server(1), third = server(2);
  EXPECT_EQ(inChild([&] {
              qvFederation other = qvFederation::open(first);
              qvTransaction rtx(other, qvTransaction::read);
              if (!rtx.isActive()) return 1;
              std::vector<qvDatabaseInfo> dbs = qviListDatabases();
              if (serverOf(dbs, "autoDb0") != second || serverOf(dbs, "autoDb1") != third) return 2;
              qviHandle<qvTreeSet> set(setId);
              for (int i = 0; i < n; ++i)
                if (!set->contains(qviHandle<qvObj>(items[size_t(i)]))) return 3;
              std::vector<qvId> walked = contentsOf(qviHandle<qvBTree>(set));
              if (walked != items) return 4;
              if (!qvCheckBTree(qviHandle<qvBTree>(set)).empty()) return 5;
              return 0;
            }),
            0);
  for (int i = 1; i < 3; ++i) EXPECT_NE(servers[i]->sql("SELECT count(*) FROM fed.objects"), "0") << "server " << i;
  // qvtool ls names each database's server.
  TempDir scratch;
  ProgramRun ls = runProgram({QVTOOL, "ls", first}, scratch.path());
  EXPECT_EQ(ls.status, 0) << ls.err;
  EXPECT_NE(ls.out.find("autoDb1          " + third + "\n"), std::string::npos) << ls.out;
}

// The routing engine against a model: keys of six databases (on the three
// servers in turn), random writes, range deletes, gets, batched gets and
// scans across database boundaries, in transactions that commit or abort.
std::string str(qvi_detail::Bytes b) { return std::string(static_cast<const char*>(b.data), b.size); }

TEST_F(ClusterTest, RoutedOperationsMatchAModel) {
  using namespace qvi_detail;
  using Model = std::map<std::string, std::string>;
  EngineOptions options;
  options.servers = {server(1), server(2)};
  options.placement = int(qvFederation::Options::Placement::roundRobin);
  OpenResult result;
  std::string name, error;
  std::unique_ptr<Engine> engine = openEngine(servers[0]->location("engine"), options, result, name, error);
  ASSERT_TRUE(engine) << error;
  std::mt19937 rng(11);
  // A database number and one byte: keys of one length, as the engine's are.
  auto key = [&] { return std::string{char(0), char(1 + rng() % 6), char(rng() % 3)}; };
  auto bound = [&] {
    switch (rng() % 4) {
      case 0: return std::string();
      case 1: return std::string{char(0), char(1 + rng() % 7)};
      default: return key();
    }
  };
  auto expectScan = [&](EngineTxn& txn, const Model& m, std::string from, std::string to, size_t stopAfter) {
    std::vector<std::pair<std::string, std::string>> seen, expected;
    ASSERT_EQ(txn.scan(Table::objects, from, to, [&](Bytes k, Bytes v) {
      seen.emplace_back(str(k), str(v));
      return seen.size() < stopAfter;
    }), Status::ok) << txn.lastError();
    for (auto it = m.lower_bound(from); it != m.end() && (to.empty() || it->first < to) && expected.size() < stopAfter; ++it)
      expected.push_back(*it);
    EXPECT_EQ(seen, expected);
  };
  Model committed;
  for (int t = 0; t < 40; ++t) {
    auto txn = engine->begin(true, error);
    ASSERT_TRUE(txn) << error;
    Model m = committed;
    for (int step = 0; step < 30; ++step) {
      std::string k = key(), from = bound(), to = bound(), v = std::to_string(rng() % 1000);
      if (!to.empty() && to < from) std::swap(from, to);
      switch (rng() % 7) {
        case 0:
        case 1:
          ASSERT_EQ(txn->put(Table::objects, k, v), Status::ok) << txn->lastError();
          m[k] = v;
          break;
        case 2:
          ASSERT_EQ(txn->del(Table::objects, k), Status::ok);
          m.erase(k);
          break;
        case 3:
          ASSERT_EQ(txn->delRange(Table::objects, from, to), Status::ok) << txn->lastError();
          m.erase(m.lower_bound(from), to.empty() ? m.end() : m.lower_bound(to));
          break;
        case 4: {
          Bytes got;
          Status st = txn->get(Table::objects, k, got);
          ASSERT_EQ(st == Status::ok, m.count(k) == 1) << txn->lastError();
          if (st == Status::ok) {
            EXPECT_EQ(str(got), m[k]);
          }
          break;
        }
        case 5: {
          std::vector<std::string> keys{key(), key(), key(), key()};
          std::vector<Bytes> asked(keys.begin(), keys.end());
          std::map<size_t, std::string> seen;
          ASSERT_EQ(txn->getMany(Table::objects, asked, [&](size_t i, Bytes b) { seen[i] = str(b); }), Status::ok);
          for (size_t i = 0; i < keys.size(); ++i)
            EXPECT_EQ(seen.count(i) ? seen[i] : "-", m.count(keys[i]) ? m[keys[i]] : "-");
          break;
        }
        default:
          expectScan(*txn, m, from, to, 1 + rng() % 12);
      }
    }
    if (rng() % 3) {
      ASSERT_EQ(txn->commit(), Status::ok) << txn->lastError();
      committed = m;
    } else {
      txn->abort();
    }
    auto reader = engine->begin(false, error);
    ASSERT_TRUE(reader) << error;
    expectScan(*reader, committed, std::string(), std::string(), 1000);
    reader->commit();
  }
  // The databases were spread: each server holds some of the rows.
  for (int i = 0; i < 3; ++i) EXPECT_NE(servers[i]->sql("SELECT count(*) FROM engine.objects"), "0") << i;
}

TEST_F(ClusterTest, AFederationOfOneServerTakesMoreLater) {
  fed = qvFederation();
  const std::string loc = servers[0]->location("grown");
  qvId before;
  {
    qvFederation one = qvFederation::open(loc);
    ASSERT_TRUE(one.isOpen()) << qvLastSignal().details;
    qvTransaction tx(one, qvTransaction::update);
    before = qviHandle<TreeItem>(static_cast<const qvObj*>(new (tx.defaultContainer()) TreeItem(5))).id();
    ASSERT_TRUE(tx.commit());
  }
  qvFederation::Options more;
  more.servers = {server(2)};
  more.placement = qvFederation::Options::Placement::named;
  more.placeOn = server(2);
  fed = qvFederation::open(loc, more);
  ASSERT_TRUE(fed.isOpen()) << qvLastSignal().details;
  const qvId added = itemOn(2, "added", 6);
  fed = qvFederation();
  // Another process names only the first server, and finds both.
  EXPECT_EQ(inChild([&] {
              qvFederation f = qvFederation::open(loc);
              qvTransaction rtx(f, qvTransaction::read);
              std::vector<qvDatabaseInfo> dbs = qviListDatabases();
              if (serverOf(dbs, "added") != server(2) || serverOf(dbs, "default") != loc) return 1;
              return numberOf(before) == 5 && numberOf(added) == 6 ? 0 : 2;
            }),
            0);
  EXPECT_EQ(servers[2]->sql("SELECT count(*) FROM grown.objects"), "1");
}

TEST_F(ClusterTest, ACommitAcrossServersThatLosesAConflictLeavesNoTrace) {
  const qvId near = itemInDefault(1), far = itemOn(1, "far", 1);
  qvTransaction tx(fed, qvTransaction::update);
  ASSERT_TRUE(setNumber(near, 2) && setNumber(far, 2));
  // Another writer (its own federation object: other connections) changes
  // the far object and commits first.
  std::thread other([&] {
    qvFederation second = qvFederation::open(location() + "&application_name=qvsecond");
    qvTransaction tx2(second, qvTransaction::update);
    EXPECT_TRUE(setNumber(far, 3) && tx2.commit()) << qvLastSignal().details;
  });
  other.join();
  qvClearSignal();
  EXPECT_FALSE(tx.commit());
  EXPECT_EQ(qvLastSignal().error, qvieConflict) << qvLastSignal().details;
  {
    qvTransaction rtx(fed, qvTransaction::read);
    EXPECT_EQ(numberOf(near), 1);
    EXPECT_EQ(numberOf(far), 3);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(preparedOn(i), "0") << "server " << i;
}

// What happens to a commit across two servers when it stops between the
// phases, and what the next open makes of it.
struct Interruption {
  const char* name;
  int step;           // the commit's step at which it happens
  bool killServer;    // the second server is killed (else the process dies)
  bool committed;     // what the next open finds
};

class ClusterInterrupted : public ClusterTest, public ::testing::WithParamInterface<Interruption> {};

PgTestServer* gVictim = nullptr;
void interrupt(int step) {
  const Interruption& c = ClusterInterrupted::GetParam();
  if (step != c.step) return;
  if (!c.killServer) _exit(7);
  gVictim->kill();
}

TEST_P(ClusterInterrupted, TheNextOpenSettlesTheCommitWhole) {
  const Interruption c = GetParam();
  const qvId near = itemInDefault(1), far = itemOn(1, "far", 1);
  fed = qvFederation();
  gVictim = servers[1].get();
  const std::string loc = location();
  const int status = commitBothInChild(near, far, interrupt);
  if (c.killServer) {
    EXPECT_EQ(status, 0) << "decided before the server went: the commit stands";
    ASSERT_TRUE(servers[1]->start());
  } else {
    EXPECT_EQ(status, 7);
  }
  EXPECT_EQ(preparedOn(1), "1");
  const int expected = c.committed ? 2 : 1;
  EXPECT_EQ(inChild([&] {
              qvFederation f = qvFederation::open(loc);
              qvTransaction rtx(f, qvTransaction::read);
              return numberOf(near) == expected && numberOf(far) == expected ? 0 : 1;
            }),
            0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(preparedOn(i), "0") << "server " << i;
  // The next open drops the decision that is settled everywhere.
  EXPECT_EQ(inChild([&] { return qvFederation::open(loc).isOpen() ? 0 : 1; }), 0);
  EXPECT_EQ(servers[0]->sql("SELECT count(*) FROM fed.meta WHERE substr(k, 1, 8) = 'decision'::bytea"), "0");
  // Nothing holds a lock: both change again.
  fed = qvFederation::open(loc);
  qvTransaction tx(fed, qvTransaction::update);
  ASSERT_TRUE(setNumber(near, 3) && setNumber(far, 3));
  EXPECT_TRUE(tx.commit()) << qvLastSignal().details;
}

INSTANTIATE_TEST_SUITE_P(Cases, ClusterInterrupted,
                         ::testing::Values(Interruption{"processDiesPrepared", 1, false, false},
                                           Interruption{"processDiesDecided", 2, false, true},
                                           Interruption{"serverKilledAfterDecision", 2, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A process that dies between the phases leaves a prepared transaction
// holding the far object's row: a process already running, which met
// every server before, settles it once a write of its own there fails,
// instead of failing on it until the federation is opened again.
TEST_F(ClusterTest, ARunningProcessSettlesWhatADeadCommitterLeftPrepared) {
  const qvId near = itemInDefault(1), far = itemOn(1, "far", 1);
  qvFederation::Options quick;
  quick.statementTimeout = 2;
  qvFederation running = qvFederation::open(location() + "&application_name=qvrunning", quick);
  ASSERT_TRUE(running.isOpen()) << qvLastSignal().details;
  ASSERT_EQ(bothNumbers(running, near, far), 11);
  ASSERT_EQ(commitBothInChild(near, far, [](int step) {
              if (step == 1) _exit(7);
            }),
            7);
  ASSERT_EQ(preparedOn(1), "1");
  bool written = false;
  for (int attempt = 0; attempt < 2 && !written; ++attempt) {
    qvTransaction tx(running, qvTransaction::update);
    written = setNumber(far, 5) && tx.commit();
  }
  EXPECT_TRUE(written) << qvLastSignal().details;
  EXPECT_EQ(preparedOn(1), "0");
  qvTransaction tx(running, qvTransaction::read);
  EXPECT_EQ(numberOf(near), 1);
  EXPECT_EQ(numberOf(far), 5);
}

// A process that dies after the decision leaves the second server's part
// prepared: a process already running, which writes nothing there, sees
// the commit whole within seconds instead of half of it from then on.
TEST_F(ClusterTest, ARunningProcessSeesWholeWhatADeadCommitterDecided) {
  const qvId near = itemInDefault(1), far = itemOn(1, "far", 1);
  auto both = [&] { return bothNumbers(fed, near, far); };
  ASSERT_EQ(both(), 11);
  ASSERT_EQ(commitBothInChild(near, far, [](int step) {
              if (step == 2) _exit(7);
            }),
            7);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int seen = both();
  while (seen != 22 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    seen = both();
  }
  EXPECT_EQ(seen, 22);
  EXPECT_EQ(preparedOn(1), "0");
}

// Readers in processes of their own, while commits across servers go on:
// they never see one of them on some servers and not on others, neither
// during their second phase nor after a committer died between the
// phases. Item a is on the first server, b on the second, c on the third;
// round k sets b and c to k, and a too when k is even (a commit whose
// first server holds only the decision when k is odd). So b == c always,
// and a is b when b is even, b - 1 when it is odd.
TEST_F(ClusterTest, AReaderNeverSeesACommitAcrossServersHalfDone) {
  const qvId a = itemInDefault(0), b = itemOn(1, "b", 0), c = itemOn(2, "c", 0);
  fed = qvFederation();
  const std::string loc = location();
  // Rounds from..to in a process of their own; `hook` on the last one.
  auto rounds = [&](int from, int to, void (*hook)(int)) {
    return inChild([&] {
      qvFederation f = qvFederation::open(loc);
      for (int k = from; k <= to; ++k) {
        qvTransaction tx(f, qvTransaction::update);
        if (!setNumber(b, k) || !setNumber(c, k) || (k % 2 == 0 && !setNumber(a, k))) return 2;
        if (k == to) qvTesting::setTwoPhaseHook(hook);
        if (!tx.commit()) return 1;
      }
      return 0;
    });
  };
  const int last = 400;
  // A reader that keeps its federation open, and one that opens it anew
  // for every read (its starts have no position of their own to check
  // against).
  auto reader = [&](bool fresh) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    qvFederation kept = fresh ? qvFederation() : qvFederation::open(loc);  // an open one is shared
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int reads = 0;
    for (int seen = 0; seen < last && std::chrono::steady_clock::now() < deadline; ++reads) {
      qvFederation f = fresh ? qvFederation::open(loc) : kept;
      qvTransaction tx(f, qvTransaction::read);
      const int na = numberOf(a), nb = numberOf(b), nc = numberOf(c);
      if (nb != nc || na != nb - nb % 2) {
        std::fprintf(stderr, "read %d (%s) saw a=%d b=%d c=%d\n", reads, fresh ? "fresh" : "kept", na, nb, nc);
        _exit(1);
      }
      seen = nb;
    }
    _exit(reads > 20 ? 0 : 3);
  };
  const pid_t readers[] = {reader(false), reader(true)};
  ASSERT_GT(readers[0], 0);
  ASSERT_GT(readers[1], 0);
  // Two committers die in the second phase: one once it is decided (its
  // round stays prepared on the second and third servers), one once the
  // second server committed its part (prepared on the third only). The
  // next writer's open settles them; the reader goes on meanwhile.
  EXPECT_EQ(rounds(1, 150, nullptr), 0);
  EXPECT_EQ(rounds(151, 152, [](int step) {
              if (step == 2) _exit(7);
            }),
            7);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(rounds(153, 300, nullptr), 0);
  EXPECT_EQ(rounds(301, 301, [](int step) {
              if (step == 3) _exit(7);
            }),
            7);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(rounds(302, last, nullptr), 0);
  for (pid_t r : readers) {
    int status = 0;
    ASSERT_EQ(waitpid(r, &status, 0), r);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader status " << status;
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(preparedOn(i), "0") << "server " << i;
}

// A member's location with a password: the federation stores, lists and
// reports its server without it.
TEST_F(ClusterTest, AMembersPasswordIsNeverStoredNorShown) {
  fed = qvFederation();
  qvFederation::Options o;
  const std::string member = "postgresql://qv:s3cr3tpw@127.0.0.1:" + std::to_string(servers[1]->port()) + "/qv";
  o.servers = {member};
  o.placement = qvFederation::Options::Placement::named;
  o.placeOn = member;
  fed = qvFederation::open(servers[0]->location("pw"), o);
  ASSERT_TRUE(fed.isOpen()) << qvLastSignal().details;
  {
    qvTransaction tx(fed, qvTransaction::update);
    new (tx.federation()) qvDBObj("far", 0, 0, nullptr, nullptr, 1, 0);
    ASSERT_TRUE(tx.commit()) << qvLastSignal().details;
  }
  {
    qvTransaction tx(fed, qvTransaction::read);
    const std::string where = serverOf(qviListDatabases(), "far");
    EXPECT_NE(where.find(std::to_string(servers[1]->port())), std::string::npos) << where;
    EXPECT_EQ(where.find("s3cr3tpw"), std::string::npos) << where;
  }
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(servers[size_t(i)]->sql("SELECT count(*) FROM pw.meta WHERE position('s3cr3tpw'::bytea in v) > 0"), "0")
        << "server " << i;
}

TEST_F(ClusterTest, TheKeptCacheSeesWhatAnotherProcessCommitsOnEachServer) {
  const qvId near = itemInDefault(1), far = itemOn(2, "far", 1);
  auto both = [&] { return bothNumbers(fed, near, far); };
  EXPECT_EQ(both(), 11);
  const size_t loadsBefore = [&] {
    qvTransaction tx(fed, qvTransaction::read);
    numberOf(near), numberOf(far);
    return tx.loads();
  }();
  EXPECT_EQ(loadsBefore, 0u) << "read from the kept cache";
  const std::string loc = location();
  for (int round = 2; round < 4; ++round) {
    // Another process changes one server's object, then the other's.
    ASSERT_EQ(inChild([&] {
                qvFederation f = qvFederation::open(loc);
                qvTransaction tx(f, qvTransaction::update);
                return setNumber(round == 2 ? far : near, round) && tx.commit() ? 0 : 1;
              }),
              0);
    EXPECT_EQ(both(), round == 2 ? 12 : 32);
  }
}

TEST_F(ClusterTest, AStoppedServerFailsOnlyTheTransactionsThatNeedIt) {
  const qvId near = itemInDefault(1), second = itemOn(1, "second", 1), third = itemOn(2, "third", 1);
  ASSERT_TRUE(servers[2]->stop());
  {
    qvTransaction tx(fed, qvTransaction::update);
    ASSERT_TRUE(setNumber(near, 2) && setNumber(second, 2));
    EXPECT_TRUE(tx.commit()) << qvLastSignal().details;
  }
  {
    qvClearSignal();
    qvTransaction tx(fed, qvTransaction::update);
    EXPECT_EQ(numberOf(third), -1);
    EXPECT_EQ(qvLastSignal().error, qvieStorage);
    EXPECT_NE(qvLastSignal().details.find(server(2)), std::string::npos) << qvLastSignal().details;
    EXPECT_FALSE(tx.commit());
  }
  {
    qvTransaction tx(fed, qvTransaction::read);
    EXPECT_EQ(numberOf(near), 2);
    EXPECT_EQ(numberOf(second), 2);
  }
  ASSERT_TRUE(servers[2]->start());
  qvTransaction tx(fed, qvTransaction::update);
  ASSERT_TRUE(setNumber(third, 2) && setNumber(near, 3));
  EXPECT_TRUE(tx.commit()) << qvLastSignal().details;
}

}  // namespace
