// Federations on PostgreSQL: which concurrent writers conflict and what the
// loser leaves, caches kept across the transactions of concurrent writers,
// and the change log's fall-backs. Runs in the suite's PostgreSQL copy only.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "TempFederation.h"
#include "qvTestClasses.h"

namespace {

#define QV_PG_ONLY() \
  if (!qvTestOnPg()) GTEST_SKIP() << "runs in the PostgreSQL copy of the suite"

// The same federation through a location of its own: a second federation
// object in this process (its own connections, its own writer turn), so
// that two threads can run update transactions at once as two machines would.
std::string elsewhere(const std::string& location) { return location + "&application_name=qvsecond"; }

int numberOf(const qvId& id) {
  qviHandle<Thing> t(id);
  return t.open(qvReadMode) == 1 ? t->number : -1;
}

// How two writers, each changing or creating one thing, meet: the first
// commits while the second is open; whether the second must then fail.
struct Meeting {
  const char* name;
  bool sameObject;     // both change object A (else A and B)
  bool createSame;     // both also create an object in container C1 (else C1 and C2)
  bool create;         // they create at all
  bool conflicts;
};

class PgWriters : public FederationTest, public ::testing::WithParamInterface<Meeting> {};

TEST_P(PgWriters, TheSecondCommitFailsExactlyWhenTheyMeet) {
  QV_PG_ONLY();
  const Meeting m = GetParam();
  qvId a, b, c1, c2, untouched;
  {
    qvTransaction tx(fed, qvTransaction::update);
    a = qviHandle<Thing>(new (tx.defaultContainer()) Thing(1)).id();
    b = qviHandle<Thing>(new (tx.defaultContainer()) Thing(2)).id();
    untouched = qviHandle<Thing>(new (tx.defaultContainer()) Thing(3)).id();
    c1 = qviHandle<qvContObj>(new (tx.defaultDatabase()) qvContObj(nullptr, 0, 1, 0)).id();
    c2 = qviHandle<qvContObj>(new (tx.defaultDatabase()) qvContObj(nullptr, 0, 1, 0)).id();
    ASSERT_TRUE(tx.commit());
  }
  qvFederation second = qvFederation::open(elsewhere(dir.location("fed")));
  ASSERT_TRUE(second.isOpen()) << qvLastSignal().details;

  // The loser-to-be reads and changes first, so that its snapshot is older.
  qvTransaction loser(fed, qvTransaction::update);
  qviHandle<Thing> mine(a);
  ASSERT_EQ(mine.update(), 1);
  mine->number = 100;
  qviHandle<Thing> extra(untouched);
  ASSERT_EQ(extra.update(), 1);
  extra->number = 300;
  qvId made;
  if (m.create) made = qviHandle<Thing>(new (qviHandle<qvContObj>(c1)) Thing(7)).id();

  std::thread winner([&] {
    qvTransaction tx(second, qvTransaction::update);
    qviHandle<Thing> t(m.sameObject ? a : b);
    ASSERT_EQ(t.update(), 1);
    t->number = 200;
    if (m.create) new (qviHandle<qvContObj>(m.createSame ? c1 : c2)) Thing(8);
    ASSERT_TRUE(tx.commit()) << qvLastSignal().details;
  });
  winner.join();

  qvClearSignal();
  EXPECT_EQ(loser.commit(), !m.conflicts);
  if (m.conflicts) {
    EXPECT_EQ(qvLastSignal().error, qvieConflict) << qvLastSignal().details;
  }
  qvTransaction tx(fed, qvTransaction::read);
  EXPECT_EQ(numberOf(m.sameObject ? a : b), 200);
  // The loser leaves no trace; a winner of its own keeps everything.
  EXPECT_EQ(numberOf(untouched), m.conflicts ? 3 : 300);
  if (!m.sameObject) {
    EXPECT_EQ(numberOf(a), m.conflicts ? 1 : 100);
  }
  if (m.create) {
    EXPECT_EQ(qviStoredTypeN(made), m.conflicts ? 0 : 1001);
  }
}

INSTANTIATE_TEST_SUITE_P(Meetings, PgWriters,
                         ::testing::Values(Meeting{"same_object", true, false, false, true},
                                           Meeting{"other_objects", false, false, false, false},
                                           Meeting{"creations_in_one_container", false, true, true, true},
                                           Meeting{"creations_apart", false, false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A loser that runs again succeeds, and identifiers handed out to it are
// never handed out again.
TEST_F(FederationTest, ARetriedLoserCommitsAndNoIdentifierIsGivenTwice) {
  QV_PG_ONLY();
  qvId a;
  {
    qvTransaction tx(fed, qvTransaction::update);
    a = qviHandle<Thing>(new (tx.defaultContainer()) Thing(0)).id();
    ASSERT_TRUE(tx.commit());
  }
  qvFederation second = qvFederation::open(elsewhere(dir.location("fed")));
  qvId lost;
  {
    qvTransaction loser(fed, qvTransaction::update);
    qviHandle<Thing> t(a);
    ASSERT_EQ(t.update(), 1);
    ++t->number;
    lost = qviHandle<Thing>(new (loser.defaultContainer()) Thing(5)).id();
    std::thread([&] {
      qvTransaction tx(second, qvTransaction::update);
      qviHandle<Thing> u(a);
      ASSERT_EQ(u.update(), 1);
      u->number += 10;
      ASSERT_TRUE(tx.commit());
    }).join();
    ASSERT_FALSE(loser.commit());
  }
  qvTransaction retry(fed, qvTransaction::update);
  qviHandle<Thing> t(a);
  ASSERT_EQ(t.update(), 1);
  ++t->number;
  qvId made = qviHandle<Thing>(new (retry.defaultContainer()) Thing(6)).id();
  EXPECT_NE(made, lost);
  ASSERT_TRUE(retry.commit()) << qvLastSignal().details;
  qvTransaction rtx(fed, qvTransaction::read);
  EXPECT_EQ(numberOf(a), 11);
}

// Runs SQL on the suite's server through psql; its output, or "" on failure.
std::string sql(const std::string& statement) {
  std::string cmd = "psql -Atq '" + qvTestPgServer() + "' -c \"" + statement + "\" 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The key of the change log's horizon row.
const std::string kHorizon = "18446744073709551615";

std::string schemaOf(const std::string& location) { return location.substr(location.rfind("schema=") + 7); }

// Four writers, as four machines would be (federation objects of their
// own: their own connections and kept caches), each add one to a shared
// counter, retrying on conflict, and to a counter of their own, and read
// both back in a read transaction. A cache that kept a copy another
// writer's commit had made stale would lose an increment (the stale value
// is never read from the server, so nothing conflicts) or read back less
// than was committed. Side by side they conflict; in turns, each writer's
// copies are stale at every round.
class KeptCaches : public FederationTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KeptCaches, OfConcurrentWritersStayCurrent) {
  QV_PG_ONLY();
  const bool inTurns = GetParam();
  constexpr int kWriters = 4, kRounds = 40;
  qvId shared;
  std::vector<qvId> own;
  {
    qvTransaction tx(fed, qvTransaction::update);
    shared = qviHandle<Thing>(new (tx.defaultContainer()) Thing(0)).id();
    for (int w = 0; w < kWriters; ++w) {
      qviHandle<qvContObj> box = new (tx.defaultDatabase()) qvContObj(nullptr, 0, 1, 0);
      own.push_back(qviHandle<Thing>(new (box) Thing(0)).id());
    }
    ASSERT_TRUE(tx.commit());
  }
  std::atomic<int> conflicts{0}, warmStarts{0}, ready{0}, turn{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      qvFederation mine = qvFederation::open(dir.location("fed") + "&application_name=qvw" + std::to_string(w));
      ASSERT_TRUE(mine.isOpen()) << qvLastSignal().details;
      for (++ready; ready.load() < kWriters;) std::this_thread::yield();
      int seen = 0;
      for (int round = 1; round <= kRounds; ++round) {
        while (inTurns && turn.load() % kWriters != w) std::this_thread::yield();
        for (;;) {
          qvTransaction tx(mine, qvTransaction::update);
          if (tx.cachedObjects() > 0) ++warmStarts;
          qviHandle<Thing> s(shared), o(own[size_t(w)]);
          ASSERT_EQ(s.update(), 1);
          ASSERT_EQ(o.update(), 1);
          ++s->number;
          o->number = round;
          if (tx.commit()) break;
          ASSERT_EQ(qvLastSignal().error, qvieConflict) << qvLastSignal().details;
          ++conflicts;
        }
        {
          qvTransaction tx(mine, qvTransaction::read);
          ASSERT_EQ(numberOf(own[size_t(w)]), round);
          int now = numberOf(shared);
          ASSERT_GE(now, std::max(seen + 1, round));
          seen = now;
        }
        ++turn;
      }
    });
  for (std::thread& t : writers) t.join();
  qvTransaction tx(fed, qvTransaction::read);
  EXPECT_EQ(numberOf(shared), kWriters * kRounds);
  for (const qvId& id : own) EXPECT_EQ(numberOf(id), kRounds);
  EXPECT_GT(warmStarts.load(), kWriters * kRounds / 2) << "the caches were not kept";
  if (!inTurns) RecordProperty("conflicts", conflicts.load());
}

INSTANTIATE_TEST_SUITE_P(Writers, KeptCaches, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "in_turns" : "side_by_side"); });

// A random run of update, aborted and read transactions spread over three
// federation objects (three machines' kept caches), one at a time, against
// a model of what is committed: every read answers the model's value, and
// a deleted object is gone everywhere.
TEST_F(FederationTest, KeptCachesFollowARandomRunOfCommits) {
  QV_PG_ONLY();
  constexpr int kObjects = 12, kSteps = 300;
  std::vector<qvId> ids;
  std::vector<int> model;  // -1: deleted
  {
    qvTransaction tx(fed, qvTransaction::update);
    for (int i = 0; i < kObjects; ++i) {
      ids.push_back(qviHandle<Thing>(new (tx.defaultContainer()) Thing(i)).id());
      model.push_back(i);
    }
    ASSERT_TRUE(tx.commit());
  }
  std::vector<qvFederation> machines;
  for (int m = 0; m < 3; ++m) {
    machines.push_back(qvFederation::open(dir.location("fed") + "&application_name=qvm" + std::to_string(m)));
    ASSERT_TRUE(machines.back().isOpen()) << qvLastSignal().details;
  }
  std::mt19937 random(GTEST_FLAG_GET(random_seed) + 24);
  for (int step = 0; step < kSteps; ++step) {
    qvFederation& on = machines[random() % machines.size()];
    int what = int(random() % 10);
    if (what < 6) {  // read some, or all
      qvTransaction tx(on, qvTransaction::read);
      for (int i = 0; i < kObjects; ++i) {
        if (random() % 2) continue;
        if (model[size_t(i)] < 0) {
          ASSERT_FALSE(qviHandle<qvObj>(ids[size_t(i)]).isValid()) << "step " << step << ", object " << i;
        } else {
          ASSERT_EQ(numberOf(ids[size_t(i)]), model[size_t(i)]) << "step " << step << ", object " << i;
        }
      }
      continue;
    }
    qvTransaction tx(on, qvTransaction::update);
    std::vector<int> next = model;
    for (int n = int(random() % 3) + 1; n > 0; --n) {
      size_t i = random() % kObjects;
      if (next[i] < 0) continue;
      qviHandle<Thing> t(ids[i]);
      if (random() % 12 == 0) {
        ASSERT_EQ(qvDelete(qviHandle<qvObj>(ids[i])), 1);
        next[i] = -1;
      } else {
        ASSERT_EQ(t.update(), 1);
        t->number = next[i] = step * 100 + int(i);
      }
    }
    if (what == 9) {
      tx.abort();
    } else {
      ASSERT_TRUE(tx.commit()) << qvLastSignal().details;
      model = next;
    }
  }
}

// Where every load is a round trip, what a commit created, and objects whose
// arrays it grew past their blocks, stay cached for the next transactions:
// they read them without a load, and still see another writer's change.
TEST_F(FederationTest, WhatACommitCreatedOrGrewStaysCachedForTheNextReads) {
  QV_PG_ONLY();
  constexpr int kObjects = 30, kRefs = 200;
  std::vector<qvId> ids;
  {
    qvTransaction tx(fed, qvTransaction::update);
    for (int i = 0; i < kObjects; ++i) ids.push_back(qviHandle<Thing>(new (tx.defaultContainer()) Thing(i)).id());
    ASSERT_TRUE(tx.commit());
  }
  {
    qvTransaction tx(fed, qvTransaction::update);
    for (int i = 0; i < kObjects; i += 2) {
      qviHandle<Thing> t(ids[size_t(i)]);
      ASSERT_EQ(t.update(), 1);
      for (int r = 0; r < kRefs; ++r) t->refs.extend(qviRef<qvObj>(ids[size_t(r % kObjects)]));
    }
    ASSERT_TRUE(tx.commit());
  }
  auto readAll = [&](int changed, int number) -> size_t {
    qvTransaction tx(fed, qvTransaction::read);
    for (int i = 0; i < kObjects; ++i) {
      qviHandle<Thing> t(ids[size_t(i)]);
      if (t.open(qvReadMode) != 1) {
        ADD_FAILURE() << "object " << i << ": " << qvLastSignal().details;
        continue;
      }
      EXPECT_EQ(t->number, i == changed ? number : i) << i;
      EXPECT_EQ(t->refs.size(), i % 2 ? 0u : size_t(kRefs)) << i;
    }
    return tx.loads();
  };
  EXPECT_EQ(readAll(-1, 0), 0u) << "the commits' objects were loaded again";
  {
    qvFederation other = qvFederation::open(elsewhere(dir.location("fed")));
    ASSERT_TRUE(other.isOpen()) << qvLastSignal().details;
    qvTransaction tx(other, qvTransaction::update);
    qviHandle<Thing> t(ids[4]);
    ASSERT_EQ(t.update(), 1);
    t->number = 444;
    ASSERT_TRUE(tx.commit()) << qvLastSignal().details;
  }
  EXPECT_EQ(readAll(4, 444), 1u) << "only the object the other writer changed is loaded";
}

// A log trimmed past a cache's snapshot (the horizon above it) makes the
// next transaction start empty, and a log that reaches back keeps what the
// commits since did not change.
TEST_F(FederationTest, ACacheTheLogNoLongerReachesIsDropped) {
  QV_PG_ONLY();
  qvId a, b;
  {
    qvTransaction tx(fed, qvTransaction::update);
    a = qviHandle<Thing>(new (tx.defaultContainer()) Thing(1)).id();
    b = qviHandle<Thing>(new (tx.defaultContainer()) Thing(2)).id();
    ASSERT_TRUE(tx.commit());
  }
  qvFederation second = qvFederation::open(elsewhere(dir.location("fed")));
  auto change = [&](const qvId& id, int number) {
    qvTransaction tx(second, qvTransaction::update);
    qviHandle<Thing> t(id);
    ASSERT_EQ(t.update(), 1);
    t->number = number;
    ASSERT_TRUE(tx.commit());
  };
  auto readBoth = [&](int& cachedAtStart) {
    qvTransaction tx(fed, qvTransaction::read);
    cachedAtStart = int(tx.cachedObjects());
    return std::make_pair(numberOf(a), numberOf(b));
  };
  int cached = 0;
  readBoth(cached);
  change(a, 10);
  EXPECT_EQ(readBoth(cached), std::make_pair(10, 2));
  EXPECT_GE(cached, 1) << "b stays cached";
  std::string table = schemaOf(dir.location("fed")) + ".log";
  // A transaction id taken first puts the horizon (the log's row above
  // every transaction id) above the cache's snapshot even on a server that
  // nothing else uses meanwhile.
  ASSERT_EQ(sql("SELECT pg_current_xact_id() IS NOT NULL"), "t");
  ASSERT_EQ(sql("INSERT INTO " + table + " (xid, v) VALUES ('" + kHorizon + "', convert_to(pg_snapshot_xmax(pg_current_snapshot())"
                "::text, 'UTF8')) ON CONFLICT (xid) DO UPDATE SET v = EXCLUDED.v RETURNING 1"),
            "1");
  change(b, 20);
  EXPECT_EQ(readBoth(cached), std::make_pair(10, 20));
  EXPECT_EQ(cached, 0);
}

// Every thousandth logged commit of a process trims the log: the
// statement runs (it sets the horizon) and leaves the recent rows.
TEST_F(FederationTest, CommitsTrimTheLog) {
  QV_PG_ONLY();
  qvId a;
  {
    qvTransaction tx(fed, qvTransaction::update);
    a = qviHandle<Thing>(new (tx.defaultContainer()) Thing(0)).id();
    ASSERT_TRUE(tx.commit());
  }
  for (int i = 1; i <= 1000; ++i) {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<Thing> t(a);
    ASSERT_EQ(t.update(), 1);
    t->number = i;
    ASSERT_TRUE(tx.commit());
  }
  std::string schema = schemaOf(dir.location("fed"));
  EXPECT_EQ(sql("SELECT convert_from(v, 'UTF8')::int8 >= 0 FROM " + schema + ".log WHERE xid = '" + kHorizon + "'"),
            "t");
  EXPECT_EQ(sql("SELECT count(*) >= 1000 FROM " + schema + ".log WHERE xid < '" + kHorizon + "'"), "t");
  qvTransaction tx(fed, qvTransaction::read);
  EXPECT_EQ(numberOf(a), 1000);
}

// Polls `query` (through psql) until it answers `want`, for up to ten
// seconds; the last answer.
std::string awaitSql(const std::string& query, const std::string& want) {
  std::string got;
  for (int i = 0; i < 200 && (got = sql(query)) != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return got;
}

// A read transaction's end leaves its connection in the next read-only
// transaction, which holds no snapshot and no lock while it waits in the
// pool. A server that ends such sessions (an administrator's idle timeout,
// pg_terminate_backend) costs the next transaction, read or update, a new
// connection, not a failure, and that one sees every commit since.
TEST_F(FederationTest, ReadsAfterTheServerEndedTheirIdleSessionsReconnectAndAreCurrent) {
  QV_PG_ONLY();
  qvId a;
  {
    qvTransaction tx(fed, qvTransaction::update);
    a = qviHandle<Thing>(new (tx.defaultContainer()) Thing(1)).id();
    ASSERT_TRUE(tx.commit());
  }
  auto change = [&](qvFederation& f, int number) {
    qvTransaction tx(f, qvTransaction::update);
    qviHandle<Thing> t(a);
    ASSERT_EQ(t.update(), 1);
    t->number = number;
    ASSERT_TRUE(tx.commit()) << qvLastSignal().details;
  };
  const std::string sessions = "FROM pg_stat_activity WHERE application_name = 'qvidle'";
  qvFederation idle = qvFederation::open(dir.location("fed") +
                                         "&application_name=qvidle"
                                         "&options=-c%20idle_in_transaction_session_timeout%3D500");
  ASSERT_TRUE(idle.isOpen()) << qvLastSignal().details;
  {
    qvTransaction tx(idle, qvTransaction::read);
    EXPECT_EQ(numberOf(a), 1);
  }
  EXPECT_EQ(awaitSql("SELECT count(*) " + sessions + " AND state = 'idle in transaction' AND backend_xmin IS NULL "
                     "AND NOT EXISTS (SELECT 1 FROM pg_locks l WHERE l.pid = pg_stat_activity.pid "
                     "AND l.locktype = 'relation')",
                     "1"),
            "1");
  EXPECT_EQ(awaitSql("SELECT count(*) " + sessions, "0"), "0") << "the idle timeout ends the session";
  change(fed, 2);
  {
    qvTransaction tx(idle, qvTransaction::read);
    EXPECT_EQ(numberOf(a), 2) << qvLastSignal().details;
  }
  // An update transaction right after a read, on its chained connection.
  change(idle, 3);
  {
    qvTransaction tx(idle, qvTransaction::read);
    EXPECT_EQ(numberOf(a), 3);
  }
  ASSERT_EQ(awaitSql("SELECT count(*) " + sessions + " AND state = 'idle in transaction'", "1"), "1");
  ASSERT_EQ(sql("SELECT bool_and(pg_terminate_backend(pid)) " + sessions), "t");
  change(fed, 4);
  qvTransaction tx(idle, qvTransaction::read);
  EXPECT_EQ(numberOf(a), 4) << qvLastSignal().details;
}

}  // namespace
