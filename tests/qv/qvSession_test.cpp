// Sessions: one environment per directory, transactions across threads, and
// a federation whose map fills up.
#include <atomic>
#include <chrono>
#include <thread>

#include "TempFederation.h"
#include "qvTestClasses.h"

namespace {

class Sessions : public FederationTest {};

TEST_F(Sessions, OpeningTheSameDirectoryAgainSharesTheFederation) {
  qvFederation again = qvFederation::open(dir.location("fed"));
  ASSERT_TRUE(again.isOpen());
  EXPECT_EQ(again.impl(), fed.impl());
  EXPECT_EQ(again.pageSize(), 8192);
}

// A second update transaction waits for the first; a reader on another
// thread sees the last commit meanwhile.
TEST_F(Sessions, UpdateTransactionsSerializeAcrossThreads) {
  qvId id;
  {
    qvTransaction tx(fed, qvTransaction::update);
    id = qviHandle<Thing>(new (tx.defaultContainer()) Thing(1)).id();
    ASSERT_TRUE(tx.commit());
  }
  std::atomic<int> stage{0};
  int seenByReader = 0, seenBySecondWriter = 0;
  qvTransaction first(fed, qvTransaction::update);
  qviHandle<Thing> t(id);
  ASSERT_EQ(t.update(), 1);
  t->number = 2;
  std::thread writer([&] {
    stage = 1;
    qvTransaction second(fed, qvTransaction::update);  // waits for `first`
    qviHandle<Thing> u(id);
    if (u.update() == 1) seenBySecondWriter = u->number++;
    second.commit();
  });
  std::thread reader([&] {
    qvTransaction rd(fed, qvTransaction::read);
    qviHandle<Thing> r(id);
    if (r.open(qvReadMode) == 1) seenByReader = r->number;
  });
  reader.join();
  while (stage.load() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // give the writer time to (wrongly) begin
  ASSERT_TRUE(first.commit());
  writer.join();
  EXPECT_EQ(seenByReader, 1);
  EXPECT_EQ(seenBySecondWriter, 2);
  qvTransaction rd(fed, qvTransaction::read);
  EXPECT_EQ(qviHandle<Thing>(id)->number, 3);
}

class FullMap : public FederationTest {
 protected:
  qvFederation::Options options() const override {
    qvFederation::Options o;
    o.mapSize = size_t(1) << 20;
    o.cacheBudget = 64 << 10;
    return o;
  }
};

TEST_F(FullMap, AFullMapFailsTheCommitClearlyAndKeepsTheLastOne) {
  QV_SKIP_ON_PG("the map of the LMDB file");
  qvId kept;
  {
    qvTransaction tx(fed, qvTransaction::update);
    kept = qviHandle<Thing>(new (tx.defaultContainer()) Thing(7)).id();
    ASSERT_TRUE(tx.commit());
  }
  {
    qvTransaction tx(fed, qvTransaction::update);
    bool refused = false;
    for (int i = 0; i < 100000 && !refused; ++i) {
      qviHandle<SubThing> t = new (tx.defaultContainer()) SubThing(i);
      refused = t == 0 || !t->values.resize(16);
    }
    qvClearSignal();
    EXPECT_FALSE(tx.commit());
    EXPECT_EQ(qvLastSignal().error, qvieStorage);
    EXPECT_NE(qvLastSignal().details.find("mapSize"), std::string::npos) << qvLastSignal().details;
    EXPECT_FALSE(tx.isActive());
  }
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<Thing> t(kept);
  ASSERT_EQ(t.open(qvReadMode), 1);
  EXPECT_EQ(t->number, 7);
  EXPECT_NE(new (tx.defaultContainer()) Thing(8), nullptr);
  EXPECT_TRUE(tx.commit());
}

}  // namespace
