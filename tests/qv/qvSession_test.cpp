// Sessions: one environment per directory, transactions across threads, and
// a federation whose map fills up.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "TempFederation.h"
#include "qvTestClasses.h"

namespace {

// Checks how transactions on one open federation share it: a second open yields the same
// implementation object, a second writer queues behind the first while a reader proceeds, and a
// commit that overflows the map fails without harming earlier data. Objects pass between
// transactions by qvId, and each transaction builds its own handle from it.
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
    // The post-increment hands back the value the first writer committed, 2, and stores 3.
    if (u.update() == 1) seenBySecondWriter = u->number++;
    second.commit();
  });
  std::thread reader([&] {
    qvTransaction rd(fed, qvTransaction::read);
    qviHandle<Thing> r(id);
    if (r.open(qvReadMode) == 1) seenByReader = r->number;
  });
  // Joined while `first` is still open, so the reader must finish without waiting for it and can
  // only see the committed 1, not the pending 2.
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
    // A map of 1 MiB against a 64 KiB cache.
    o.mapSize = size_t(1) << 20;
    o.cacheBudget = 64 << 10;
    return o;
  }
};

// A transaction larger than the map fails with qvieNoSpace and keeps the
// last commit; the map then grows, and the same transaction succeeds. The
// file holds what was written, never a sparse reservation.
TEST_F(FullMap, AFullMapFailsTheCommitThenGrows) {
  QV_SKIP_ON_PG("the map of the LMDB file");
  qvId kept;
  {
    qvTransaction tx(fed, qvTransaction::update);
    kept = qviHandle<Thing>(new (tx.defaultContainer()) Thing(7)).id();
    ASSERT_TRUE(tx.commit());
  }
  auto fill = [&](qvTransaction& tx) {
    for (int i = 0; i < 20000; ++i) {
      qviHandle<SubThing> t = new (tx.defaultContainer()) SubThing(i);
      if (t == 0 || !t->values.resize(16)) return false;
    }
    return true;
  };
  {
    qvTransaction tx(fed, qvTransaction::update);
    fill(tx);
    qvClearSignal();
    EXPECT_FALSE(tx.commit());
    EXPECT_EQ(qvLastSignal().error, qvieNoSpace) << qvLastSignal().details;
    EXPECT_FALSE(tx.isActive());
  }
  for (int attempt = 0; attempt < 8; ++attempt) {  // the map at least doubles each time
    qvTransaction tx(fed, qvTransaction::update);
    if (fill(tx) && tx.commit()) break;
  }
  qvTransaction tx(fed, qvTransaction::read);
  qviHandle<Thing> t(kept);
  ASSERT_EQ(t.open(qvReadMode), 1);
  EXPECT_EQ(t->number, 7);
  qviItr<SubThing> it;
  ASSERT_EQ(it.scan(tx.defaultContainer(), qvReadMode), 1);
  long n = 0;
  while (it.next()) ++n;
  EXPECT_EQ(n, 20000);
  struct stat st;
  ASSERT_EQ(stat((dir.sub("fed") + "/data.mdb").c_str(), &st), 0);
  EXPECT_LE(st.st_size, 64 << 20);
  EXPECT_GE(st.st_blocks * 512, st.st_size);  // allocated, not sparse
}

}  // namespace
