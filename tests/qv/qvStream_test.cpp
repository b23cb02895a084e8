// Streamed reads: one pass (or one peek) hands the stored objects of
// exactly one class, in identifier order, skips what an open would refuse
// without a trace, and brings nothing into the cache.
#include <cstring>
#include <map>
#include <vector>

#include "TempFederation.h"
#include "qvTestClasses.h"
#include "qv/qvStream.h"

namespace {

qvFederation::Options coldCache() {
  qvFederation::Options o;
  o.keepCache = false;
  return o;
}

// Things (every third a SubThing) numbered 0.., committed; their identifiers.
std::vector<qvId> build(qvFederation& fed, int n) {
  std::vector<qvId> ids;
  qvTransaction tx(fed, qvTransaction::update);
  for (int i = 0; i < n; ++i) {
    qviHandle<Thing> t = i % 3 ? new (tx.defaultContainer()) Thing(i) : new (tx.defaultContainer()) SubThing(i);
    t->refs.extend(qviRef<qvObj>(t.id()));
    ids.push_back(t.id());
  }
  EXPECT_TRUE(tx.commit());
  return ids;
}

// The streamed Things: identifier -> number (a Thing's first field after
// its dispatch pointer).
std::map<uint64_t, int32_t> streamed(const qvId& container, int& answer) {
  std::map<uint64_t, int32_t> out;
  uint64_t last = 0;
  answer = qviStreamObjects(container, Thing::qvTypeN, [&](const qvId& id, const void* body) {
    EXPECT_GT(id.packed(), last) << "identifier order";
    last = id.packed();
    int32_t number;
    std::memcpy(&number, body, sizeof number);
    out[id.packed()] = number;
    return true;
  });
  return out;
}

TEST(Stream, HandsTheStoredObjectsOfOneClassAndCachesNothing) {
  TempDir dir;
  qvFederation fed = qvFederation::open(dir.location("fed"), coldCache());
  ASSERT_TRUE(fed.isOpen());
  const std::vector<qvId> ids = build(fed, 30);
  std::map<uint64_t, int32_t> expected;
  for (int i = 0; i < 30; ++i)
    if (i % 3) expected[ids[size_t(i)].packed()] = i;

  qvTransaction tx(fed, qvTransaction::read);
  const qvId container = ids[0].containerId();
  const size_t cachedBefore = tx.cachedObjects();
  int answer = 0;
  EXPECT_EQ(streamed(container, answer), expected);
  EXPECT_EQ(answer, int(expected.size()));
  EXPECT_EQ(tx.cachedObjects(), cachedBefore);
  EXPECT_EQ(tx.loads(), 0u);

  // One object: its stored copy while it is not cached, nothing once it is
  // (nor for another class, or no object).
  int32_t number = -1;
  auto numberOf = [&](const void* body) { std::memcpy(&number, body, sizeof number); };
  EXPECT_EQ(qviPeekObject(ids[2], Thing::qvTypeN, numberOf), 1);
  EXPECT_EQ(number, 2);
  EXPECT_EQ(qviPeekObject(ids[3], Thing::qvTypeN, numberOf), 0) << "a SubThing";
  EXPECT_EQ(qviPeekObject(qvId(ids[2].get_DB(), ids[2].get_OC(), 900, 1), Thing::qvTypeN, numberOf), 0);
  EXPECT_EQ(tx.cachedObjects(), cachedBefore);
  ASSERT_EQ(qviHandle<Thing>(ids[2]).open(qvReadMode), 1);
  EXPECT_EQ(qviPeekObject(ids[2], Thing::qvTypeN, numberOf), 0) << "cached: its open answers";

  // Stopping early: the visit's false ends the pass.
  int visits = 0;
  EXPECT_EQ(qviStreamObjects(container, Thing::qvTypeN, [&](const qvId&, const void*) { return ++visits < 3; }), 3);

  // No container, no class: nothing.
  EXPECT_EQ(qviStreamObjects(ids[1], Thing::qvTypeN, [](const qvId&, const void*) { return true; }), 0);
  EXPECT_EQ(qviStreamObjects(qvId(1, 999, 0, 0), Thing::qvTypeN, [](const qvId&, const void*) { return true; }), 0);
  EXPECT_EQ(qviStreamObjects(container, 65000, [](const qvId&, const void*) { return true; }), 0);
}

TEST(Stream, DamagedRecordsAreSkippedWithoutASignal) {
  TempDir dir;
  qvFederation fed = qvFederation::open(dir.location("fed"), coldCache());
  ASSERT_TRUE(fed.isOpen());
  const std::vector<qvId> ids = build(fed, 6);
  const qvId victim = ids[1], donor = ids[2];
  std::string good, donorRecord;
  {
    qvTransaction tx(fed, qvTransaction::read);
    good = qvTesting::rawRecord(victim);
    donorRecord = qvTesting::rawRecord(donor);
  }
  std::string flipped = good;
  flipped[20] ^= 0x40;
  for (const std::string& damaged : {flipped, donorRecord, good.substr(0, 20)}) {
    {
      qvTransaction tx(fed, qvTransaction::update);
      ASSERT_EQ(qvTesting::putRawRecord(victim, damaged), 1);
      ASSERT_TRUE(tx.commit());
    }
    qvTransaction tx(fed, qvTransaction::read);
    qvClearSignal();
    int answer = 0;
    const auto seen = streamed(victim.containerId(), answer);
    EXPECT_EQ(seen.count(victim.packed()), 0u);
    EXPECT_EQ(seen.size(), 3u) << "the other Things";
    EXPECT_EQ(qviPeekObject(victim, Thing::qvTypeN, [](const void*) { ADD_FAILURE() << "a damaged record handed"; }), 0);
    EXPECT_EQ(qvLastSignal().error, qvieNone);
  }
}

TEST(Stream, OutsideATransactionIsRefused) {
  qvClearSignal();
  EXPECT_EQ(qviStreamObjects(qvId(1, 1, 0, 0), Thing::qvTypeN, [](const qvId&, const void*) { return true; }), -1);
  EXPECT_EQ(qvLastSignal().error, qvieNoTransaction);
  qvClearSignal();
  EXPECT_EQ(qviPeekObject(qvId(1, 1, 1, 1), Thing::qvTypeN, [](const void*) {}), -1);
  EXPECT_EQ(qvLastSignal().error, qvieNoTransaction);
}

}  // namespace
