// Objects: creation, commit, reopen, arrays attached through nested construction.
#include "TempFederation.h"
#include "qvTestClasses.h"

class Objects : public FederationTest {};

TEST_F(Objects, CreateCommitReopen) {
  qvId id;
  {
    qvTransaction tx(fed, qvTransaction::update);
    ASSERT_TRUE(tx.isActive());
    qviHandle<Thing> t = new (tx.defaultContainer()) Thing(42);
    ASSERT_TRUE(t != 0) << qvLastSignal().details;
    ASSERT_TRUE(t->refs.update());
    ASSERT_TRUE(t->refs.resize(3));
    t->refs[1] = qviRef<qvObj>(qvId(1, 2, 3, 4));
    id = t.id();
    ASSERT_TRUE(tx.commit()) << qvLastSignal().details;
  }
  {
    qvTransaction tx(fed, qvTransaction::read);
    qviHandle<Thing> t(id);
    ASSERT_EQ(t.open(1), 1) << qvLastSignal().details;
    EXPECT_EQ(t->number, 42);
    EXPECT_EQ(t->refs.size(), 3);
    EXPECT_EQ(t->refs.elem(1).id(), qvId(1, 2, 3, 4));
    EXPECT_STREQ(t->qvGetTypeName(), "Thing");
    EXPECT_EQ(t.update(), 0);
    EXPECT_EQ(qvLastSignal().error, qvieReadOnly);
  }
}

TEST_F(Objects, Nested) {
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<Nest> n = new (tx.defaultContainer()) Nest(100);
  ASSERT_TRUE(n != 0);
  EXPECT_EQ(n->kids.size(), 100);
  qviHandle<NestDerived> d = new (tx.defaultContainer()) NestDerived(100);
  EXPECT_EQ(d->tail.size(), 3);
  qviItr<Other> it;
  ASSERT_EQ(it.scan(tx.defaultContainer(), 0), 1);
  int count = 0;
  while (it.next()) ++count;
  EXPECT_EQ(count, 200);
  ASSERT_TRUE(tx.commit());
}
