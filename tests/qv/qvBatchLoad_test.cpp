// Batched loads: what they bring into the cache is what an open would
// have loaded, they skip what they cannot use without a trace, and they
// leave a transaction's own changes as they are.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include "TempFederation.h"
#include "qvTestClasses.h"

namespace qvi_detail {
uint64_t pgRoundTrips();
}

namespace {

qvFederation::Options coldCache() {
  qvFederation::Options o;
  o.keepCache = false;  // every transaction starts empty: its loads are its own
  return o;
}

struct ById {
  bool operator()(const qvId& a, const qvId& b) const { return a.packed() < b.packed(); }
};

// What a test compares of a Thing (or SubThing).
struct Seen {
  int typeN = 0;
  int number = 0;
  qvId other;
  std::vector<qvId> refs;
  std::vector<int32_t> values;
  bool operator==(const Seen&) const = default;
};

Seen look(const qvId& id) {
  Seen s;
  qviHandle<Thing> t(id);
  if (t.open(qvReadMode) != 1) return s;
  s.typeN = t->qvGetTypeN();
  s.number = t->number;
  s.other = t->other.id();
  for (int i = 0; i < t->refs.size(); ++i) s.refs.push_back(t->refs.elem(i).id());
  if (s.typeN == SubThing::qvTypeN) {
    qviHandle<SubThing> st(id);
    for (int i = 0; i < st->values.size(); ++i) s.values.push_back(st->values.elem(i));
  }
  return s;
}

// Things and SubThings with references and arrays, committed; their identifiers.
std::vector<qvId> build(qvFederation& fed, int n) {
  std::vector<qvId> ids;
  qvTransaction tx(fed, qvTransaction::update);
  for (int i = 0; i < n; ++i) {
    qviHandle<Thing> t = i % 3 ? new (tx.defaultContainer()) Thing(i) : new (tx.defaultContainer()) SubThing(i);
    if (!ids.empty()) t->other = qviRef<qvObj>(ids.back());
    for (int k = 0; k < i % 5; ++k) t->refs.extend(qviRef<qvObj>(ids.empty() ? t.id() : ids[size_t(k) % ids.size()]));
    if (i % 3 == 0) {
      qviHandle<SubThing> st(t.id());
      for (int k = 0; k < i % 7; ++k) st->values.extend(i * 10 + k);
    }
    ids.push_back(t.id());
  }
  EXPECT_TRUE(tx.commit());
  return ids;
}

TEST(BatchLoad, LoadsExactlyWhatOpensLoad) {
  TempDir dir;
  qvFederation fed = qvFederation::open(dir.location("fed"), coldCache());
  ASSERT_TRUE(fed.isOpen());
  std::vector<qvId> ids = build(fed, 120);
  std::map<qvId, Seen, ById> plain;
  {
    qvTransaction tx(fed, qvTransaction::read);
    for (const qvId& id : ids) plain[id] = look(id);
  }
  // The list also holds what is skipped: a null identifier, a container, an
  // identifier never given, duplicates and an object cached already.
  {
    qvTransaction tx(fed, qvTransaction::read);
    ASSERT_EQ(look(ids[7]), plain[ids[7]]);
    std::vector<qvId> asked = ids;
    asked.insert(asked.end(), {qvId(), tx.defaultContainer().id(), qvId(1, 1, 4000, 1), ids[3], ids[3]});
    const size_t before = tx.loads();
    EXPECT_EQ(qviLoadMany(asked.data(), asked.size()), int(ids.size()) - 1);
    EXPECT_EQ(tx.loads() - before, ids.size() - 1);
    EXPECT_EQ(qviLoadMany(asked.data(), asked.size()), 0) << "cached objects are not loaded again";
    for (const qvId& id : ids) EXPECT_EQ(look(id), plain[id]) << id.get_page() << "." << id.get_slot();
    EXPECT_EQ(tx.loads() - before, ids.size() - 1) << "the opens found everything cached";
    EXPECT_TRUE(qvTesting::cacheAccountingHolds());
  }
  // A range: the container's objects in identifier order, cached ones counted.
  {
    qvTransaction tx(fed, qvTransaction::read);
    ASSERT_EQ(look(ids[11]), plain[ids[11]]);
    EXPECT_EQ(qviLoadRange(ids[10], 30), 29);
    EXPECT_EQ(tx.loads(), 30u);
    for (size_t i = 10; i < 40; ++i) EXPECT_EQ(look(ids[i]), plain[ids[i]]);
    EXPECT_EQ(tx.loads(), 30u) << "the range was the 30 objects from ids[10]";
    EXPECT_EQ(qviLoadRange(ids[100], 1000), 20) << "a range ends with its container";
    EXPECT_EQ(qviLoadRange(tx.defaultContainer().id(), 10), 0) << "not an object's identifier";
  }
}

// Each damage an open refuses is skipped by the batch without a signal, and
// the open afterwards refuses it with the signal a plain open gives.
TEST(BatchLoad, RefusedRecordsAreLeftToTheirOpen) {
  TempDir dir;
  qvFederation fed = qvFederation::open(dir.location("fed"), coldCache());
  ASSERT_TRUE(fed.isOpen());
  std::vector<qvId> ids = build(fed, 8);
  const qvId victim = ids[4], donor = ids[5];
  struct Case {
    const char* what;
    std::function<std::string(const std::string& good, const std::string& donorRecord)> damage;
  };
  const Case cases[] = {
      {"a flipped byte", [](const std::string& g, const std::string&) { std::string r = g; r[20] ^= 0x40; return r; }},
      {"truncated", [](const std::string& g, const std::string&) { return g.substr(0, g.size() - 3); }},
      {"another object's record", [](const std::string&, const std::string& d) { return d; }},
      {"an unknown type", [victim](const std::string& g, const std::string&) {
         std::string r = g;
         r[0] = char(0x77), r[1] = char(0x77);
         return qvTesting::sealRecord(victim, r);
       }},
      {"sizes that do not add up", [victim](const std::string& g, const std::string&) {
         return qvTesting::sealRecord(victim, g + std::string(4, '\0'));
       }},
  };
  std::string good, donorRecord;
  {
    qvTransaction tx(fed, qvTransaction::read);
    good = qvTesting::rawRecord(victim);
    donorRecord = qvTesting::rawRecord(donor);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      qvTransaction tx(fed, qvTransaction::update);
      ASSERT_EQ(qvTesting::putRawRecord(victim, c.damage(good, donorRecord)), 1);
      ASSERT_TRUE(tx.commit());
    }
    qvSignalInfo plain;
    {
      qvTransaction tx(fed, qvTransaction::read);
      qvClearSignal();
      EXPECT_NE(qviHandle<Thing>(victim).open(qvReadMode), 1);
      plain = qvLastSignal();
      EXPECT_NE(plain.error, qvieNone);
    }
    {
      qvTransaction tx(fed, qvTransaction::read);
      qvClearSignal();
      const qvId both[] = {victim, donor};
      EXPECT_EQ(qviLoadMany(both, 2), 1);
      EXPECT_EQ(qviLoadRange(ids[0], 8), 6) << "all but the victim and the donor";
      EXPECT_EQ(qvLastSignal().error, qvieNone) << "a hint signals nothing";
      EXPECT_NE(qviHandle<Thing>(victim).open(qvReadMode), 1);
      EXPECT_EQ(qvLastSignal().error, plain.error);
      EXPECT_EQ(qvLastSignal().details, plain.details);
      EXPECT_EQ(qvLastSignal().id, victim);
    }
  }
}

TEST(BatchLoad, OutsideATransactionIsRefused) {
  const qvId id(1, 1, 1, 1);
  qvClearSignal();
  EXPECT_EQ(qviLoadMany(&id, 1), -1);
  EXPECT_EQ(qvLastSignal().error, qvieNoTransaction);
  EXPECT_EQ(qviLoadRange(id, 1), -1);
  EXPECT_FALSE(qviBatchedLoadsPay());
}

// On a server every engine call is a round trip: a batch is one.
TEST(BatchLoad, OneRoundTripOnAServer) {
  if (!qvTestOnPg()) GTEST_SKIP() << "a directory's reads are no round trips";
  TempDir dir;
  qvFederation fed = qvFederation::open(dir.location("fed"), coldCache());
  ASSERT_TRUE(fed.isOpen());
  std::vector<qvId> ids = build(fed, 200);
  qvTransaction tx(fed, qvTransaction::read);
  EXPECT_TRUE(qviBatchedLoadsPay());
  uint64_t before = qvi_detail::pgRoundTrips();
  EXPECT_EQ(qviLoadMany(ids.data(), 100), 100);
  EXPECT_EQ(qviLoadRange(ids[100], 50), 50);
  for (size_t i = 0; i < 150; ++i) EXPECT_NE(look(ids[i]).typeN, 0);
  EXPECT_EQ(qvi_detail::pgRoundTrips() - before, 2u);
}

// The server drops the connection in the middle of a read transaction: the
// batch fails as a single load fails, and the next transaction works.
TEST(BatchLoad, ALostServerIsAFailureLikeALoads) {
  if (!qvTestOnPg()) GTEST_SKIP() << "needs a server to lose";
  const char* dirEnv = std::getenv("QV_PG_DIR");
  const char* portEnv = std::getenv("QV_PG_PORT");
  const char* binEnv = std::getenv("QV_PG_BIN");
  if (!dirEnv || !portEnv || !binEnv) GTEST_SKIP() << "QV_PG_DIR, QV_PG_PORT and QV_PG_BIN name the suite's server";
  TempDir dir;
  // Its own application name, so that only its connections are ended.
  const std::string name = "qvbatch" + std::to_string(getpid());
  qvFederation fed = qvFederation::open(dir.location("fed") + "&application_name=" + name, coldCache());
  ASSERT_TRUE(fed.isOpen());
  std::vector<qvId> ids = build(fed, 50);
  {
    qvTransaction tx(fed, qvTransaction::read);
    ASSERT_NE(look(ids[0]).typeN, 0);
    const std::string end = std::string(binEnv) + "/psql -Atq -h " + dirEnv + " -p " + portEnv +
                            " -U qv qv -c \"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                            "application_name = '" + name + "'\" >/dev/null 2>&1";
    ASSERT_EQ(std::system(end.c_str()), 0);
    qvClearSignal();
    EXPECT_EQ(qviLoadMany(ids.data(), ids.size()), -1);
    EXPECT_EQ(qvLastSignal().error, qvieStorage) << qvLastSignal().details;
    EXPECT_EQ(qviLoadRange(ids[1], 10), -1);
  }
  qvTransaction tx(fed, qvTransaction::read);
  EXPECT_EQ(qviLoadMany(ids.data(), ids.size()), 50) << qvLastSignal().details;
  EXPECT_EQ(look(ids[49]).number, 49);
}

// A randomized run against a model: creations, changes and deletions in
// update transactions with a small cache (so that changed objects are
// written back and evicted), batches over live, deleted and never-made
// identifiers, containers deleted whole, commits and aborts; after every step each object the
// model knows answers as the model says, and the cache's accounting holds.
TEST(BatchLoad, RandomizedAgainstAModel) {
  TempDir dir;
  qvFederation::Options options;
  options.cacheBudget = 48 << 10;
  qvFederation fed = qvFederation::open(dir.location("fed"), options);
  ASSERT_TRUE(fed.isOpen());
  std::mt19937 random(20270102);
  std::map<qvId, int, ById> committed;  // live objects and their numbers
  std::vector<qvId> everMade;
  const int transactions = qvTestOnPg() ? 12 : 40;
  for (int t = 0; t < transactions; ++t) {
    std::map<qvId, int, ById> model = committed;
    const bool update = random() % 4 != 0;
    qvTransaction tx(fed, update ? qvTransaction::update : qvTransaction::read);
    qviHandle<qvContObj> side;
    auto pick = [&]() { return everMade.empty() ? qvId() : everMade[random() % everMade.size()]; };
    for (int step = 0; step < 60; ++step) {
      switch (random() % (update ? 7 : 2)) {
        case 0: {
          std::vector<qvId> batch;
          for (int k = 0; k < 1 + int(random() % 40); ++k) batch.push_back(pick());
          batch.push_back(qvId(1, 1, 60000, 1));
          ASSERT_GE(qviLoadMany(batch.data(), batch.size()), 0);
          break;
        }
        case 1:
          if (!everMade.empty()) {
            ASSERT_GE(qviLoadRange(pick(), 1 + random() % 60), 0);
          }
          break;
        case 2:
        case 3: {
          // A quarter of the objects go to containers of their own, which step 6 deletes whole.
          qviHandle<qvObj> near = tx.defaultContainer();
          if (random() % 4 == 0) {
            if (side == 0) side = new (tx.defaultDatabase()) qvContObj();
            near = side;
          }
          qviHandle<Thing> h = new (near) Thing(int(random() % 1000));
          ASSERT_NE(h, 0);
          h->refs.resize(int(random() % 40));  // room, so that the small cache evicts
          model[h.id()] = h->number;
          everMade.push_back(h.id());
          break;
        }
        case 4: {
          qvId id = pick();
          if (!model.count(id)) break;
          qviHandle<Thing> h(id);
          ASSERT_EQ(h.open(qvUpdateMode), 1);
          h->number = model[id] = int(random() % 1000);
          break;
        }
        case 5: {
          qvId id = pick();
          if (!model.count(id)) break;
          qviHandle<Thing> h(id);
          ASSERT_EQ(h.open(qvUpdateMode), 1);
          qvDelete(h);
          model.erase(id);
          break;
        }
        case 6:
          if (side == 0) break;
          for (auto it = model.begin(); it != model.end();)
            it = it->first.containerId() == side.id() ? model.erase(it) : std::next(it);
          ASSERT_EQ(qvDelete(qviHandle<qvObj>(side)), 1);
          side = nullptr;
          break;
      }
      for (int k = 0; k < 8 && !everMade.empty(); ++k) {
        qvId id = pick();
        qviHandle<Thing> h(id);
        if (model.count(id)) {
          ASSERT_EQ(h.open(qvReadMode), 1) << "step " << step;
          ASSERT_EQ(h->number, model[id]);
        } else {
          qvClearSignal();
          ASSERT_NE(h.open(qvReadMode), 1);
        }
      }
      ASSERT_TRUE(qvTesting::cacheAccountingHolds());
      ASSERT_LE(tx.cacheBytes(), size_t(4) * options.cacheBudget);
    }
    if (update && random() % 3) {
      ASSERT_TRUE(tx.commit());
      committed = model;
    } else {
      tx.abort();
    }
  }
  qvTransaction tx(fed, qvTransaction::read);
  for (const auto& [id, number] : committed) ASSERT_EQ(qviHandle<Thing>(id)->number, number);
}

}  // namespace
