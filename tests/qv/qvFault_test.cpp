// Fault injection: the k-th call refused, a chosen object refused, and a
// sweep that refuses every call of an operation in turn.
#include <vector>

#include "TempFederation.h"
#include "qvTestClasses.h"

namespace {

class Faults : public FederationTest {
 protected:
  void TearDown() override { qvFault::clear(); }
};

TEST_F(Faults, TheKthCallIsRefusedOnce) {
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<Thing> t = new (tx.defaultContainer()) Thing(1);
  qvFault::refuseNth(qvFault::open, 3);
  EXPECT_EQ(t.open(1), 1);
  EXPECT_EQ(t.update(), 1);  // an update, not an open
  EXPECT_EQ(t.open(1), 1);
  EXPECT_FALSE(qvFault::fired());
  qvClearSignal();
  EXPECT_EQ(t.open(1), 0);
  EXPECT_EQ(qvLastSignal().error, qvieFaultInjected);
  EXPECT_TRUE(qvFault::fired());
  EXPECT_EQ(t.open(1), 1);  // once only
  EXPECT_EQ(qvFault::calls(qvFault::open), 4);
  EXPECT_EQ(qvFault::calls(qvFault::update), 1);

  qvFault::refuseNth(qvFault::create, 1);
  EXPECT_EQ(new (tx.defaultContainer()) Thing(2), nullptr);
  EXPECT_NE(new (tx.defaultContainer()) Thing(3), nullptr);
  qvFault::refuseNth(qvFault::create, 1);
  EXPECT_EQ(new (tx.defaultDatabase()) qvContObj(), nullptr);
  qvFault::refuseNth(qvFault::create, 1);
  EXPECT_EQ(t.copy(tx.defaultContainer()), 0);
  qvFault::refuseNth(qvFault::create, 1);
  EXPECT_EQ(t.move(tx.defaultContainer()), 0);
  EXPECT_TRUE(t.isValid());
  qvFault::clear();
  EXPECT_EQ(qvFault::calls(qvFault::all), 0);
}

TEST_F(Faults, AChosenObjectIsRefused) {
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<qvContObj> c = new (tx.defaultDatabase()) qvContObj();
  qviHandle<Thing> victim = new (c) Thing(1);
  qviHandle<Thing> bystander = new (c) Thing(2);
  qvFault::refuseObject(victim.id(), qvFault::update);
  EXPECT_EQ(victim.open(qvReadMode), 1);
  struct Case {
    const char* what;
    bool refused;
  } cases[] = {
      {"open(2)", victim.open(qvUpdateMode) == 0},
      {"update()", victim.update() == 0},
      {"qvUpdate()", victim->qvUpdate() == 0},
      {"array update()", !victim->refs.update()},
      {"reference update()", qviRef<Thing>(victim).update() == 0},
      {"qvDelete", qvDelete(victim) == 0},
  };
  for (const Case& k : cases) EXPECT_TRUE(k.refused) << k.what;
  EXPECT_TRUE(victim.isValid());
  EXPECT_EQ(bystander.update(), 1);
  EXPECT_EQ(qvFault::calls(qvFault::update), 7);

  qvFault::clear();
  qvFault::refuseObject(c.id(), qvFault::create);
  EXPECT_EQ(new (c) Thing(3), nullptr);          // in the container
  EXPECT_EQ(new (bystander) Thing(3), nullptr);  // near an object in it
  EXPECT_NE(new (tx.defaultContainer()) Thing(3), nullptr);
  EXPECT_EQ(c->refreshOpen(qvReadMode, nullptr, 0), 1);
  qvFault::refuseObject(c.id(), qvFault::open);
  EXPECT_EQ(c->refreshOpen(qvReadMode, nullptr, 0), 0);
}

// Appends links to a chain whose root references its last link; each link
// references the one before it, in `other` and in its array. Gives up at the
// first refusal, like every collection operation does.
bool appendLinks(qvTransaction& tx, int count) {
  qviHandle<Thing> root;
  if (root.lookupObj(tx.defaultDatabase(), "root", qvReadMode) != 1) return false;
  for (int i = 0; i < count; ++i) {
    qviHandle<Thing> tail = root->other != 0 ? qviHandle<Thing>(root->other) : root;
    if (tail.open(qvReadMode) != 1) return false;
    qviHandle<SubThing> link = new (tail) SubThing(tail->number + 1);
    if (link == 0 || !link->refs.extend(qviRef<qvObj>(tail))) return false;
    link->other = tail;
    if (root.update() != 1) return false;
    root->other = link;
  }
  return true;
}

// Every link opens, numbers count down to the root and each array agrees
// with `other`: no refusal may leave a broken reference behind.
void checkChain(qvFederation& fed) {
  qvTransaction tx(fed, qvTransaction::read);
  qviHandle<Thing> root;
  ASSERT_EQ(root.lookupObj(tx.defaultDatabase(), "root", qvReadMode), 1);
  qviHandle<Thing> at(root->other);
  while (at != 0 && at != root) {
    ASSERT_EQ(at.open(qvReadMode), 1) << "broken link";
    qviHandle<Thing> before(at->other);
    ASSERT_EQ(before.open(qvReadMode), 1);
    ASSERT_EQ(at->number, before->number + 1);
    ASSERT_EQ(at->refs.size(), 1);
    ASSERT_EQ(at->refs.elem(0), before);
    at = before;
  }
}

TEST_F(Faults, SweepRefusesEveryCallInTurn) {
  {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<Thing> root = new (tx.defaultContainer()) Thing(0);
    ASSERT_EQ(qviNameObj(tx.defaultDatabase(), "root", root), 1);
    ASSERT_TRUE(tx.commit());
  }
  int completed = 0;
  for (long k = 1; k < 500; ++k) {
    qvTransaction tx(fed, qvTransaction::update);
    qvFault::refuseNth(qvFault::all, k);
    bool ok = appendLinks(tx, 4);
    bool fired = qvFault::fired();
    qvFault::clear();
    EXPECT_TRUE(ok || fired) << "failed with no fault at k=" << k;
    ASSERT_TRUE(tx.commit());  // keep what was done before the refusal
    checkChain(fed);
    if (!fired) {
      completed = int(k);
      break;
    }
  }
  EXPECT_GT(completed, 10);
}

}  // namespace
