// A PostgreSQL server that goes away: unreachable at open, stopped and
// started between two transactions, killed while a commit waits on it,
// too slow for the statement timeout. Every case is a failure answer with
// a signal, never a crash or a hang, and the next transaction after the
// server is back works. The tests run a throwaway server of their own
// (they stop it), in the suite's PostgreSQL copy only.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "PgTestServer.h"
#include "TempFederation.h"
#include "qvTestClasses.h"

namespace {

// One server for the tests of the suite; each test has a schema of its
// own and leaves the server running.
class PgServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (qvTestOnPg()) server = new PgTestServer;
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    if (!qvTestOnPg()) GTEST_SKIP() << "runs in the PostgreSQL copy of the suite";
    ASSERT_TRUE(server && server->ok()) << "cannot start a private PostgreSQL server";
    schema = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    schema = "s" + std::to_string(std::hash<std::string>()(schema) % 1000000);
    qvClearSignal();
  }
  std::string location() const { return server->location(schema); }
  qvFederation open(int statementTimeout = 60) {
    qvFederation::Options options;
    options.statementTimeout = statementTimeout;
    // A server recovering from the kill of an earlier test refuses
    // connections for a moment.
    qvFederation fed;
    for (int i = 0; i < 300 && !fed.isOpen(); ++i) {
      fed = qvFederation::open(location(), options);
      if (!fed.isOpen()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(fed.isOpen()) << qvLastSignal().details;
    return fed;
  }
  // Locks the record of `id` from another session, so that a commit that
  // writes it waits; answers once the lock is held.
  void lockRecord(const qvId& id) {
    char key[17];
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(id.packed()));
    server->sql("BEGIN; SELECT 1 FROM " + schema + ".objects WHERE k = '\\x" + std::string(key) +
                    "'::bytea FOR UPDATE; SELECT pg_sleep(60)",
                true);
    for (int i = 0; i < 200 && server->sql("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'") != "1";
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Runs `read` in read-only transactions until one gets through, for half
  // a minute at most: a server restarting after a kill ends the sessions it
  // has and refuses connections for a moment. False when none did.
  bool readSoon(qvFederation& fed, const std::function<bool()>& read) {
    for (int i = 0; i < 300; ++i) {
      qvTransaction tx(fed, qvTransaction::read);
      if (tx.isActive() && read()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  qvId made(qvFederation& fed, int number) {
    qvTransaction tx(fed, qvTransaction::update);
    qvId id = qviHandle<Thing>(new (tx.defaultContainer()) Thing(number)).id();
    EXPECT_TRUE(tx.commit()) << qvLastSignal().details;
    return id;
  }

  static PgTestServer* server;
  std::string schema;
};

PgTestServer* PgServer::server = nullptr;

TEST_F(PgServer, AnUnreachableServerIsAFailedOpenAndThePasswordStaysHidden) {
  qvFederation::Options options;
  options.connectTimeout = 2;
  const std::string locations[] = {"postgresql://qv:sekret@127.0.0.1:1/qv",
                                   "postgresql://qv@/qv?host=/nonexistent&password=sekret"};
  for (const std::string& location : locations) {
    qvClearSignal();
    qvFederation fed = qvFederation::open(location, options);
    EXPECT_FALSE(fed.isOpen()) << location;
    EXPECT_EQ(qvLastSignal().error, qvieStorage) << location;
    EXPECT_EQ(qvLastSignal().details.find("sekret"), std::string::npos) << qvLastSignal().details;
  }
  // An open federation shows its location without the password too.
  qvFederation fed = qvFederation::open(location() + "&password=sekret");
  ASSERT_TRUE(fed.isOpen()) << qvLastSignal().details;
  EXPECT_EQ(fed.directory().find("sekret"), std::string::npos) << fed.directory();
  EXPECT_NE(fed.directory().find("schema=" + schema), std::string::npos) << fed.directory();
}

TEST_F(PgServer, ATransactionAfterARestartConnectsAgain) {
  qvFederation fed = open();
  qvId before = made(fed, 1);
  ASSERT_TRUE(server->stop());
  {
    // Refused at the begin or at the first statement; the commit answers false.
    qvClearSignal();
    qvTransaction tx(fed, qvTransaction::update);
    if (tx.isActive()) {
      new (tx.defaultContainer()) Thing(3);
      EXPECT_FALSE(tx.commit());
    }
    EXPECT_EQ(qvLastSignal().error, qvieStorage) << qvLastSignal().details;
  }
  ASSERT_TRUE(server->start());
  qvId after = made(fed, 2);
  qvTransaction tx(fed, qvTransaction::read);
  ASSERT_TRUE(tx.isActive()) << qvLastSignal().details;
  EXPECT_EQ(qviStoredTypeN(before), Thing::qvTypeN);
  EXPECT_EQ(qviStoredTypeN(after), Thing::qvTypeN);
}

// The server process serving a commit is killed while the commit waits:
// the commit answers false, and afterwards none of it is there.
TEST_F(PgServer, ACommitWhoseServerIsKilledFailsAndLeavesNothing) {
  qvFederation fed = open();
  qvId kept = made(fed, 1);
  std::vector<qvId> lost;
  bool committed = true;
  qvSignalInfo signal;
  std::atomic<int> stage{0};
  std::thread writer([&] {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<Thing> k(kept);
    if (k.update() == 1) k->number = 99;
    for (int i = 0; i < 50; ++i) lost.push_back(qviHandle<Thing>(new (tx.defaultContainer()) Thing(i)).id());
    stage = 1;
    while (stage != 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    committed = tx.commit();
    signal = qvLastSignal();
  });
  while (stage != 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  lockRecord(kept);
  stage = 2;
  std::string pid;
  for (int i = 0; i < 200 && pid.empty(); ++i) {
    pid = server->sql("SELECT pid FROM pg_stat_activity WHERE application_name = 'qv' AND wait_event_type = 'Lock'");
    if (pid.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (pid.empty()) {
    ADD_FAILURE() << "the commit never waited on the lock: "
                  << server->sql("SELECT pid, application_name, wait_event_type, state, query FROM pg_stat_activity");
    stage = 3;
    writer.join();
    return;
  }
  ASSERT_EQ(kill(std::stoi(pid), SIGKILL), 0);
  writer.join();
  EXPECT_FALSE(committed);
  EXPECT_EQ(signal.error, qvieStorage) << signal.details;

  int number = 0, found = 0;
  ASSERT_TRUE(readSoon(fed, [&] {
    qviHandle<Thing> k(kept);
    if (k.open(qvReadMode) != 1) return false;
    number = k->number;
    found = 0;
    for (const qvId& id : lost) found += qviStoredTypeN(id) != 0;
    return true;
  })) << qvLastSignal().details;
  EXPECT_EQ(number, 1);
  EXPECT_EQ(found, 0);
}

TEST_F(PgServer, AStatementPastItsTimeoutFailsTheCommit) {
  qvFederation fed = open(1);
  qvId kept = made(fed, 1);
  lockRecord(kept);
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<Thing> k(kept);
  ASSERT_EQ(k.update(), 1);
  k->number = 2;
  EXPECT_FALSE(tx.commit());
  EXPECT_EQ(qvLastSignal().error, qvieStorage) << qvLastSignal().details;
}

}  // namespace
