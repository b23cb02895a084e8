// typeN() and isValid() of objects the transaction does not hold in its
// cache: the answers the store gives are remembered, and must never outlive
// the object. Each case asks about an object first (so that its answer is
// remembered without loading it), changes the store, pushes every cached
// object out with a small budget, and asks again.
#include <functional>
#include <string>

#include "TempFederation.h"
#include "qvTestClasses.h"

namespace {

class TypeQueries : public FederationTest {
 protected:
  qvFederation::Options options() const override {
    qvFederation::Options o;
    o.cacheBudget = 64 << 10;
    return o;
  }

  // Two committed objects, one in the default container and one in a
  // container of its own; `mine` is that container.
  void SetUp() override {
    FederationTest::SetUp();
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvContObj> c = new (tx.defaultDatabase()) qvContObj();
    ASSERT_TRUE(c != 0);
    qviHandle<Thing> a = new (tx.defaultContainer()) Thing(1);
    qviHandle<Other> b = new (c) Other(2);
    ASSERT_TRUE(a != 0 && b != 0);
    inDefault = a.id();
    inMine = b.id();
    mine = c.id();
    ASSERT_TRUE(tx.commit());
  }

  // Enough new objects to evict everything older from the cache (the
  // newest few thousand creations always stay).
  static void pushOut(qvTransaction& tx) {
    qviHandle<qvContObj> c = new (qviHandle<qvObj>(qvId(1, 0, 0, 0))) qvContObj();
    ASSERT_TRUE(c != 0);
    for (int i = 0; i < kPush; ++i) ASSERT_TRUE(qviHandle<Other>(new (c) Other(i)) != 0);
    ASSERT_LT(tx.cachedObjects(), size_t(kPush)) << "the budget must push objects out";
  }
  static constexpr int kPush = 6000;

  static void expectType(const qvId& id, int typeN, const std::string& when) {
    EXPECT_EQ(qviHandle<qvObj>(id).typeN(), typeN) << when;
    EXPECT_EQ(qviRef<qvObj>(id).isValid(), typeN != 0) << when;
  }

  qvId inDefault, inMine, mine;
};

TEST_F(TypeQueries, AnswersFollowTheStoreWithoutLoading) {
  struct Case {
    const char* name;
    // Changes the store; answers the object asked about and the type it
    // must have afterwards (0: gone).
    std::function<void(qvId& asked, int& after)> change;
  };
  const Case cases[] = {
      {"unchanged", [this](qvId& asked, int& after) { asked = inMine, after = Other::qvTypeN; }},
      {"deleted",
       [this](qvId& asked, int& after) {
         asked = inMine, after = 0;
         ASSERT_EQ(qvDelete(qviHandle<qvObj>(asked)), 1);
       }},
      {"moved away",
       [this](qvId& asked, int& after) {
         asked = inMine, after = 0;
         qviHandle<qvObj> h(asked);
         ASSERT_EQ(h.move(qviHandle<qvObj>(qvId(1, 1, 0, 0))), 1);
         expectType(h.id(), Other::qvTypeN, "the moved object");
       }},
      {"its container deleted",
       [this](qvId& asked, int& after) {
         asked = inMine, after = 0;
         ASSERT_EQ(qvDelete(qviHandle<qvObj>(mine)), 1);
       }},
      {"the default container emptied",
       [this](qvId& asked, int& after) {
         asked = inDefault, after = 0;
         ASSERT_EQ(qvDelete(qviHandle<qvObj>(qvId(1, 1, 0, 0))), 1);
       }},
      {"its record rewritten as another type",
       [this](qvId& asked, int& after) {
         asked = inDefault, after = Other::qvTypeN;
         std::string other = qvTesting::rawRecord(inMine);
         ASSERT_FALSE(other.empty());
         ASSERT_EQ(qvTesting::putRawRecord(asked, other), 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvTransaction tx(fed, qvTransaction::update);
    expectType(inDefault, Thing::qvTypeN, "before");
    expectType(inMine, Other::qvTypeN, "before");
    qvId asked;
    int after = -1;
    c.change(asked, after);
    ASSERT_FALSE(HasFatalFailure());
    expectType(asked, after, "after the change");
    pushOut(tx);
    expectType(asked, after, "after the change, out of the cache");
    tx.abort();
    // The aborted change left the committed object as it was.
    qvTransaction rd(fed, qvTransaction::read);
    expectType(asked, asked == inMine ? Other::qvTypeN : Thing::qvTypeN, "after the abort");
  }
}

// Objects made, asked about, evicted and deleted in one transaction, in
// turns: every answer follows the object.
TEST_F(TypeQueries, MadeEvictedAndDeletedObjectsAnswerRightly) {
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<qvContObj> c = new (qviHandle<qvObj>(qvId(1, 0, 0, 0))) qvContObj();
  std::vector<qvId> ids;
  for (int i = 0; i < kPush; ++i) {
    qviHandle<qvObj> h = i % 2 ? qviHandle<qvObj>(new (c) Other(i)) : qviHandle<qvObj>(new (c) Thing(i));
    ASSERT_TRUE(h != 0);
    ids.push_back(h.id());
  }
  pushOut(tx);
  for (size_t i = 0; i < ids.size(); ++i) expectType(ids[i], i % 2 ? Other::qvTypeN : Thing::qvTypeN, "made");
  for (size_t i = 0; i < ids.size(); i += 3) ASSERT_EQ(qvDelete(qviHandle<qvObj>(ids[i])), 1);
  pushOut(tx);
  for (size_t i = 0; i < ids.size(); ++i)
    expectType(ids[i], i % 3 == 0 ? 0 : i % 2 ? Other::qvTypeN : Thing::qvTypeN, "after deletions");
  ASSERT_TRUE(tx.commit());
  qvTransaction rd(fed, qvTransaction::read);
  for (size_t i = 0; i < ids.size(); ++i)
    expectType(ids[i], i % 3 == 0 ? 0 : i % 2 ? Other::qvTypeN : Thing::qvTypeN, "committed");
}

}  // namespace
