// Federations on PostgreSQL: which concurrent writers conflict and what the
// loser leaves, locations the runtime refuses, passwords kept out of what
// it shows, and a server that goes away (unreachable, restarted, killed in
// the middle of a commit). Runs in the suite's PostgreSQL copy only.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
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

}  // namespace
