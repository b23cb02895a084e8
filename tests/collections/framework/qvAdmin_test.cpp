// Container creation and clean-up of qvAdmin, and the bucket placement of
// qvHashAdmin.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TempFederation.h"
#include "framework/qvAdmin.h"
#include "framework/qvHashAdmin.h"
#include "qv/qvFault.h"

// An object to fill containers with.
class Filler : public qvObj {
  QV_PERSISTENT(Filler, qvObj, 9320, "Filler")

 public:
  Filler() = default;
};
QV_REGISTER_CLASS(Filler)

namespace {

// Refuses creating anything in the container's database or a new database
// in the federation.
void refuseEveryCreationAround(const qviHandle<qvContObj>& c) {
  // All three levels are refused, the container, its database and the federation, because
  // newContainer falls back to a new database when the current one refuses. With the federation
  // left open that fallback would still succeed. The refusals stay armed until qvFault::clear().
  qvFault::refuseObject(c.id(), qvFault::create);
  qvFault::refuseObject(c.id().databaseId(), qvFault::create);
  qvFault::refuseObject(c.containedIn().containedIn().id(), qvFault::create);
}

// Asks by type number, so callers may use it on a handle they have not opened.
bool garbageCollectable(const qviHandle<qvObj>& c) { return qvtIsKindOf(c.typeN(), qvGCContObjTypeN); }

// Answers an empty string when the database cannot be opened or has no name, since building a
// std::string from a null pointer is undefined. A failure then shows as a mismatch with the
// expected name.
std::string databaseNameOf(const qviHandle<qvObj>& c) {
  qviHandle<qvDBObj> db(c.containedIn());
  if (db.open(qvReadMode) != 1 || db->name() == nullptr) return "";
  return db->name();
}

class AdminTest : public FederationTest {
 protected:
  void SetUp() override {
    FederationTest::SetUp();
    tx = std::make_unique<qvTransaction>(fed, qvTransaction::update);
    ASSERT_TRUE(tx->isActive());
  }
  void TearDown() override {
    // Refusals go first, so that one left armed by a failed assertion cannot disturb the end of
    // the transaction or the next test.
    qvFault::clear();
    tx.reset();
  }

  qviHandle<qvDBObj> newDatabase(const char* name) {
    return qviHandle<qvDBObj>(new (tx->federation()) qvDBObj(name, 0, 0, nullptr, nullptr, 1, 0));
  }
  // The kind is chosen by the class that is created, and a null name makes the container unnamed.
  // A database passed as near places the container in that database.
  qviHandle<qvContObj> newContainer(const qviHandle<qvObj>& near, bool gc, const char* name = nullptr) {
    if (gc) return qviHandle<qvContObj>(new (near) qvGCContObj(name, 0, 1, 0));
    return qviHandle<qvContObj>(new (near) qvContObj(name, 0, 1, 0));
  }
  qviHandle<Filler> newFiller(const qviHandle<qvObj>& near) { return qviHandle<Filler>(new (near) Filler()); }

  std::unique_ptr<qvTransaction> tx;
};

// --- newContainer at the 29999/30000 boundary ----------------------------------

struct BoundaryCase {
  uint16_t oc;                        // container number of the current container
  bool gc;                            // its kind
  std::vector<const char*> existing;  // databases created beforehand
  const char* database;               // expected new database; nullptr: the same one
};

class NewContainerTest : public AdminTest, public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(NewContainerTest, PlacesByContainerNumberAndKeepsTheKind) {
  const BoundaryCase& c = GetParam();
  qviHandle<qvDBObj> home = newDatabase("home");
  ASSERT_NE(home, 0);
  // Setting the next number brings the test to the boundary at once, without creating thousands of
  // containers. The check on get_OC() below confirms that the number was really used.
  ASSERT_EQ(home->setNextContainerNumber(c.oc), 1);
  qviHandle<qvContObj> current = newContainer(home, c.gc);
  ASSERT_EQ(current.id().get_OC(), c.oc);
  for (const char* name : c.existing) ASSERT_NE(newDatabase(name), 0);
  // The administrator lives in the default container, away from home, so the expected placement
  // can come only from the reference passed in.
  qviHandle<qvAdmin> admin(new (tx->defaultContainer()) qvAdmin());

  qviRef<qvContObj> ref(current);
  qviHandle<qvContObj> made = admin->newContainer(ref);

  ASSERT_NE(made, 0);
  // The reference is passed as an lvalue, and newContainer must leave it on the current container;
  // adopting the new one is left to the caller.
  EXPECT_EQ(ref, qviRef<qvContObj>(current));
  EXPECT_NE(made, current);
  EXPECT_EQ(garbageCollectable(made), c.gc);
  ASSERT_EQ(made.open(qvReadMode), 1);
  EXPECT_EQ(made->name(), nullptr);
  // Number 29999 still gets a neighbour in home, while 30000 and above must lead to another
  // database with the first free autoDb name. With autoDb0 and autoDb2 present the answer is
  // autoDb1, so gaps are filled rather than counting on from the highest.
  if (c.database == nullptr) {
    EXPECT_EQ(made.id().get_DB(), current.id().get_DB());
  } else {
    EXPECT_NE(made.id().get_DB(), current.id().get_DB());
    EXPECT_EQ(databaseNameOf(made), c.database);
    EXPECT_EQ(made.containedIn().containedIn(), tx->federation());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boundary, NewContainerTest,
    ::testing::Values(BoundaryCase{29999, false, {}, nullptr}, BoundaryCase{29999, true, {}, nullptr},
                      BoundaryCase{30000, false, {}, "autoDb0"}, BoundaryCase{30000, true, {}, "autoDb0"},
                      BoundaryCase{30000, false, {"autoDb0"}, "autoDb1"},
                      BoundaryCase{30000, true, {"autoDb0", "autoDb1"}, "autoDb2"},
                      BoundaryCase{30000, false, {"autoDb1"}, "autoDb0"},
                      BoundaryCase{65535, false, {"autoDb0", "autoDb2"}, "autoDb1"}));

TEST_F(AdminTest, NewContainerFallsBackToANewDatabaseWhenTheSameOneRefuses) {
  qviHandle<qvContObj> current = newContainer(tx->defaultDatabase(), false);
  qviHandle<qvAdmin> admin(new (tx->defaultContainer()) qvAdmin());
  qviRef<qvContObj> ref(current);
  // Just the first creation is refused, which is the container in the default database. The later
  // ones, for the new database and its container, go through.
  qvFault::refuseNth(qvFault::create, 1);
  qviHandle<qvContObj> made = admin->newContainer(ref);
  qvFault::clear();
  ASSERT_NE(made, 0);
  EXPECT_EQ(databaseNameOf(made), "autoDb0");
}

TEST_F(AdminTest, NewContainerAnswersNullWhenNothingCanBeCreated) {
  qviHandle<qvDBObj> home = newDatabase("home");
  // From 30000 on, the same database is not tried, so the first creation attempted is already the
  // new database.
  ASSERT_EQ(home->setNextContainerNumber(30000), 1);
  qviHandle<qvContObj> current = newContainer(home, false);
  qviHandle<qvAdmin> admin(new (tx->defaultContainer()) qvAdmin());
  qviRef<qvContObj> ref(current), none;
  // The database is refused; no half-made container may be answered.
  qvFault::refuseNth(qvFault::create, 1);
  EXPECT_EQ(admin->newContainer(ref), 0);
  qvFault::clear();
  EXPECT_FALSE(qviHandle<qvDBObj>::exist(tx->federation(), "autoDb0", 0));
  EXPECT_EQ(admin->newContainer(none), 0);
}

// --- deleteIfEmptyUnnamedNonGC and deleteBucket --------------------------------

struct CleanupCase {
  const char* label;
  bool gc;
  bool named;
  int objects;
  bool emptyDeletes;  // deleteIfEmptyUnnamedNonGC deletes the container
  // An answer of 1 does not mean that the container was deleted: two objects, a name or the
  // garbage-collectable kind also give 1 and keep it. An empty plain container gives 0 and stays
  // as well.
  int bucketAnswer;   // deleteBucket's answer
  bool bucketDeletes;
};

const CleanupCase cleanupCases[] = {
    {"plain, unnamed, empty", false, false, 0, true, 0, false},
    {"plain, unnamed, one object", false, false, 1, false, 1, true},
    {"plain, unnamed, two objects", false, false, 2, false, 1, false},
    {"named, empty", false, true, 0, false, 1, false},
    {"named, one object", false, true, 1, false, 1, false},
    {"garbage-collectable, empty", true, false, 0, false, 1, false},
    {"garbage-collectable, one object", true, false, 1, false, 1, false},
};

TEST_F(AdminTest, CleanupCases) {
  qviHandle<qvHashAdmin> bucketAdmin;
  {
    // The set handle is built from a Filler object, because these cases work on containers and
    // call no member of the set.
    qviHandle<qvHashSet> someSet(newFiller(tx->defaultContainer()));
    bucketAdmin = qviHandle<qvHashAdmin>(new (tx->defaultContainer()) qvHashAdmin(someSet));
  }
  ASSERT_NE(bucketAdmin, 0);
  int serial = 0;
  for (const CleanupCase& c : cleanupCases) {
    SCOPED_TRACE(c.label);
    for (bool asBucket : {false, true}) {
      // The serial keeps names distinct within the one database. It also advances for unnamed
      // boxes, so the two named rows use named6 to named9.
      const std::string name = "named" + std::to_string(serial++);
      qviHandle<qvContObj> box = newContainer(tx->defaultDatabase(), c.gc, c.named ? name.c_str() : nullptr);
      ASSERT_NE(box, 0);
      std::vector<qvId> inside;
      for (int i = 0; i < c.objects; ++i) inside.push_back(newFiller(box).id());
      // Identities are noted before the clean-up, because validity is asked of them afterwards,
      // when the objects may be gone.
      const qvId boxId = box.id();
      bool deleted;
      if (asBucket) {
        EXPECT_EQ(bucketAdmin->deleteBucket(box), c.bucketAnswer);
        deleted = c.bucketDeletes;
      } else {
        // The answer is 1 whether or not anything was deleted, so the outcome has to be read from
        // the validity of the identity below.
        EXPECT_EQ(qvAdmin::deleteIfEmptyUnnamedNonGC(box), 1);
        deleted = c.emptyDeletes;
      }
      EXPECT_EQ(boxId.isValid(), !deleted) << (asBucket ? "deleteBucket" : "deleteIfEmptyUnnamedNonGC");
      // Deleting a container takes its contents along, and keeping it must keep every object
      // inside.
      for (const qvId& id : inside) EXPECT_EQ(id.isValid(), !deleted);
    }
  }
  qviHandle<qvContObj> none;
  EXPECT_EQ(qvAdmin::deleteIfEmptyUnnamedNonGC(none), 1);
}

// --- qvHashAdmin ------------------------------------------------------------------

class HashAdminTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    // The set gets a container of its own, so a bucket container can be told apart from the
    // default container that holds the administrator.
    setContainer = newContainer(tx->defaultDatabase(), false);
    set = qviHandle<qvHashSet>(newFiller(setContainer));
    admin = qviHandle<qvHashAdmin>(new (tx->defaultContainer()) qvHashAdmin(set));
    ASSERT_NE(admin, 0);
  }
  struct Fields {
    qviRef<qvContObj> container;
    int count, max;
    // Comparing all fields at once lets a test show that a refused call changed none of them.
    bool operator==(const Fields&) const = default;
  };
  Fields fields() const {
    return {admin->bucketContainer(), admin->bucketCountInContainer(), admin->maxBucketsPerContainer()};
  }

  qviHandle<qvContObj> setContainer;
  qviHandle<qvHashSet> set;
  qviHandle<qvHashAdmin> admin;
};

TEST_F(HashAdminTest, StartsInTheCollectionsContainer) {
  EXPECT_EQ(admin->hashSetRef(), qviRef<qvHashSet>(set));
  // The count starts at 1 with a limit of 1, so the set's container is already full and the first
  // request has to create another.
  EXPECT_EQ(fields(), (Fields{qviRef<qvContObj>(setContainer), 1, 1}));
}

TEST_F(HashAdminTest, EveryBucketGetsItsOwnContainerUnderTheDefaultLimit) {
  std::vector<qviRef<qvContObj>> seen = {qviRef<qvContObj>(setContainer)};
  for (int i = 0; i < 5; ++i) {
    qviRef<qvContObj> c = admin->provideBucketContainer();
    ASSERT_NE(c, 0);
    for (const auto& earlier : seen) EXPECT_NE(c, earlier);
    EXPECT_EQ(c.id().get_DB(), setContainer.id().get_DB());
    EXPECT_FALSE(garbageCollectable(qviHandle<qvObj>(c)));
    EXPECT_EQ(fields(), (Fields{c, 1, 1}));
    seen.push_back(c);
  }
}

TEST_F(HashAdminTest, InstalledContainerTakesBucketsUpToTheLimit) {
  qviHandle<qvContObj> given = newContainer(tx->defaultDatabase(), true);
  ASSERT_EQ(admin->setMaxBucketsPerContainer(3), 1);
  // Installing a container resets the count to 0. With the limit at 3, three requests return it
  // with counts 1, 2 and 3, and the fourth creates a new one with count 1.
  ASSERT_EQ(admin->bucketContainer(given), 1);
  EXPECT_EQ(fields(), (Fields{qviRef<qvContObj>(given), 0, 3}));
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(admin->provideBucketContainer(), qviRef<qvContObj>(given));
    EXPECT_EQ(admin->bucketCountInContainer(), i);
  }
  qviRef<qvContObj> fresh = admin->provideBucketContainer();
  EXPECT_NE(fresh, qviRef<qvContObj>(given));
  EXPECT_TRUE(garbageCollectable(qviHandle<qvObj>(fresh))) << "a new container keeps the current one's kind";
  EXPECT_EQ(fields(), (Fields{fresh, 1, 3}));
}

TEST_F(HashAdminTest, RefusalsAnswerFailureAndChangeNothing) {
  const Fields before = fields();
  qviHandle<qvContObj> other = newContainer(tx->defaultDatabase(), false);
  qvFault::refuseObject(admin.id(), qvFault::update);
  EXPECT_EQ(admin->provideBucketContainer(), 0);
  EXPECT_EQ(admin->bucketContainer(other), 0);
  EXPECT_EQ(admin->setMaxBucketsPerContainer(9), 0);
  EXPECT_EQ(fields(), before);
  qvFault::clear();

  // A container that cannot be made leaves the administrator where it was,
  // and the next request tries again.
  refuseEveryCreationAround(setContainer);
  // Under the default limit this request must create a container, so it does run into the
  // refusals.
  EXPECT_EQ(admin->provideBucketContainer(), 0);
  qvFault::clear();
  EXPECT_EQ(fields(), before);
  EXPECT_NE(admin->provideBucketContainer(), 0);
}

TEST_F(HashAdminTest, FieldsSurviveTheTransaction) {
  qviHandle<qvContObj> given = newContainer(tx->defaultDatabase(), false);
  ASSERT_EQ(admin->setMaxBucketsPerContainer(7), 1);
  ASSERT_EQ(admin->bucketContainer(given), 1);
  ASSERT_NE(admin->provideBucketContainer(), 0);
  const Fields before = fields();
  const qvId adminId = admin.id(), setId = set.id();
  // The handles are dropped before the commit, so none of them carries over into the next
  // transaction. The identities saved above are enough to find the objects again.
  admin = nullptr;
  set = nullptr;
  setContainer = nullptr;
  given = nullptr;
  ASSERT_TRUE(tx->commit());
  // The new transaction is constructed before the assignment destroys the old object, so the
  // commit above must already have ended the first one.
  tx = std::make_unique<qvTransaction>(fed, qvTransaction::read);
  admin = qviHandle<qvHashAdmin>(adminId);
  ASSERT_EQ(admin.open(qvReadMode), 1);
  EXPECT_EQ(admin->hashSetRef().id(), setId);
  EXPECT_EQ(fields(), before);
}

// The sum is 32 bytes. Just the total is checked, so swapping two fields of equal size would pass
// here and still change the stored layout.
static_assert(sizeof(qvHashAdmin) == 8 + 8 + 8 + 4 + 4, "the stored layout of qvHashAdmin");

}  // namespace
