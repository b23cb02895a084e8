// Placement of tree nodes and key arrays by qvTreeAdmin, on a minimal tree
// root written for the test.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "TempFederation.h"
#include "btree/qvBTree.h"
#include "btree/qvSortedArray.h"
#include "btree/qvUnsortedArray.h"
#include "framework/qvTreeAdmin.h"
#include "qv/qvFault.h"

// A tree root that is nothing but a root: its key array lies where the test
// asks, so the administrator's two starting containers can differ.
class TestRoot : public qvBTree {
  QV_PERSISTENT(TestRoot, qvBTree, 9330, "TestRoot")

 public:
  // Two placements are at work: the caller's new decides where the root lies, and arrayNear
  // decides where its key array lies. SetUp passes two different containers, so a mix-up of node
  // and array placement shows.
  explicit TestRoot(const qviHandle<qvObj>& arrayNear) {
    array_ = qviRef<qvUnsortedArray>(new (arrayNear) qvSortedArray(4));
  }
  using qvBTree::get;
  using qvBTree::parent;
  bool add(const qviHandle<qvObj>&) override { return false; }
  qviRef<qvAdmin> admin() const override { return nullptr; }
  qviRef<qvCompare> comparator() const override { return nullptr; }
  qviRef<qvObj> get(const void*) const override { return nullptr; }
  int newLow(qviHandle<qvBTree>&) override { return 1; }
  qviHandle<qvBTree> parent() const override { return nullptr; }
  int parent(const qviHandle<qvBTree>&) override { return 0; }
  int removeNode(qviHandle<qvBTree>&) override { return 0; }
};
QV_REGISTER_CLASS(TestRoot)

class Filler : public qvObj {
  QV_PERSISTENT(Filler, qvObj, 9331, "Filler")

 public:
  Filler() = default;
};
QV_REGISTER_CLASS(Filler)

namespace {

// Refuses creating anything in the container's database or a new database
// in the federation.
void refuseEveryCreationAround(const qviHandle<qvContObj>& c) {
  qvFault::refuseObject(c.id(), qvFault::create);
  qvFault::refuseObject(c.id().databaseId(), qvFault::create);
  // Two containedIn() steps lead from the container over its database to the federation, the place
  // where a new database would be made.
  qvFault::refuseObject(c.containedIn().containedIn().id(), qvFault::create);
}

bool garbageCollectable(const qviRef<qvObj>& c) { return qvtIsKindOf(c.typeN(), qvGCContObjTypeN); }

// A snapshot of the administrator's placement state, so one comparison covers both containers,
// counts and limits. It is filled by position, nodes before arrays in each pair; swapping two
// members of one type would still compile.
struct Fields {
  qviRef<qvContObj> nodes, arrays;
  int nodeCount, arrayCount, maxNodes, maxArrays;
  bool operator==(const Fields&) const = default;
};

// The parameter is the page size. It reaches the federation through options() and the expected
// limit through nodeLimit(), so both follow the same number.
class TreeAdminTest : public FederationTest, public ::testing::WithParamInterface<uint16_t> {
 protected:
  qvFederation::Options options() const override {
    qvFederation::Options o;
    o.pageSize = GetParam();
    return o;
  }
  // The order matters: the containers need the open update transaction, the root needs both
  // containers, and the administrator is built from the opened root.
  void SetUp() override {
    FederationTest::SetUp();
    tx = std::make_unique<qvTransaction>(fed, qvTransaction::update);
    ASSERT_TRUE(tx->isActive());
    rootContainer = newContainer(false);
    arrayContainer = newContainer(false);
    root = qviHandle<qvBTree>(new (rootContainer) TestRoot(arrayContainer));
    ASSERT_NE(root, 0);
    ASSERT_EQ(root.open(qvReadMode), 1);
    // The administrator itself lies in the default container, so it takes no place in the two
    // containers it keeps count of.
    admin = qviHandle<qvTreeAdmin>(new (tx->defaultContainer()) qvTreeAdmin(root));
    ASSERT_NE(admin, 0);
  }
  // Refusals are cleared first, since a test stopped by a failed ASSERT may leave some set.
  void TearDown() override {
    qvFault::clear();
    tx.reset();
  }

  qviHandle<qvContObj> newContainer(bool gc) {
    if (gc) return qviHandle<qvContObj>(new (tx->defaultDatabase()) qvGCContObj(nullptr, 0, 1, 0));
    return qviHandle<qvContObj>(new (tx->defaultDatabase()) qvContObj(nullptr, 0, 1, 0));
  }
  Fields fields() const {
    return {admin->nodeContainer(),          admin->vArrayContainer(),         admin->nodeCountInContainer(),
            admin->vArrayCountInContainer(), admin->maxNodesPerContainer(), admin->maxVArraysPerContainer()};
  }
  // Integer division rounds down: 8192 / 47 gives 174, 4096 / 47 gives 87 and 2048 / 47 gives 43.
  int nodeLimit() const { return GetParam() / 47; }

  std::unique_ptr<qvTransaction> tx;
  qviHandle<qvContObj> rootContainer, arrayContainer;
  qviHandle<qvBTree> root;
  qviHandle<qvTreeAdmin> admin;
};

TEST_P(TreeAdminTest, StartsWithTheRootsContainers) {
  EXPECT_EQ(admin->treeRef(), qviRef<qvBTree>(root));
  // Both counts start at 1, for the root and its key array. With the array limit also at 1, the
  // array container is full from the start.
  EXPECT_EQ(fields(), (Fields{qviRef<qvContObj>(rootContainer), qviRef<qvContObj>(arrayContainer), 1, 1,
                              nodeLimit(), 1}));
}

// The root counts as the first node of its container: limit - 1 further
// nodes join it (173 on 8192-byte pages), and the next one opens a new
// container, which then takes a full limit's worth.
TEST_P(TreeAdminTest, NodesFillTheRootsContainerUpToThePageLimit) {
  const qviRef<qvContObj> first(rootContainer);
  for (int placed = 2; placed <= nodeLimit(); ++placed) {
    // Asking is what counts: provideNodeContainer() raises the count although the test creates no
    // node in the container it gets.
    ASSERT_EQ(admin->provideNodeContainer(), first) << "node " << placed;
    ASSERT_EQ(admin->nodeCountInContainer(), placed);
  }
  // The count now equals the limit, so this request opens a container in the same database and is
  // counted there as its first node.
  const qviRef<qvContObj> second = admin->provideNodeContainer();
  ASSERT_NE(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(second.id().get_DB(), first.id().get_DB());
  EXPECT_EQ(admin->nodeCountInContainer(), 1);
  for (int placed = 2; placed <= nodeLimit(); ++placed) ASSERT_EQ(admin->provideNodeContainer(), second);
  EXPECT_NE(admin->provideNodeContainer(), second);
  EXPECT_EQ(admin->vArrayContainer(), qviRef<qvContObj>(arrayContainer)) << "node placement left the arrays alone";
}

TEST_P(TreeAdminTest, EveryKeyArrayGetsANewContainerUnderTheDefaultLimit) {
  // Seeded with both starting containers, so a new one must differ from those as well as from the
  // ones of earlier rounds.
  std::vector<qviRef<qvContObj>> seen = {qviRef<qvContObj>(arrayContainer), qviRef<qvContObj>(rootContainer)};
  for (int i = 0; i < 4; ++i) {
    const qviRef<qvContObj> c = admin->provideVArrayContainer();
    ASSERT_NE(c, 0);
    for (const auto& earlier : seen) EXPECT_NE(c, earlier);
    EXPECT_EQ(admin->vArrayCountInContainer(), 1);
    seen.push_back(c);
  }
  EXPECT_EQ(admin->nodeContainer(), qviRef<qvContObj>(rootContainer));
  EXPECT_EQ(admin->nodeCountInContainer(), 1);
}

TEST_P(TreeAdminTest, InstalledContainersAndLimits) {
  qviHandle<qvContObj> nodes = newContainer(true), arrays = newContainer(false);
  // Installing a container sets its count to 0, whereas the starting counts were 1. With limits 2
  // and 3, two node requests and three array requests fit before the next ones open new
  // containers.
  ASSERT_EQ(admin->nodeContainer(nodes), 1);
  ASSERT_EQ(admin->vArrayContainer(arrays), 1);
  ASSERT_EQ(admin->setMaxNodesPerContainer(2), 1);
  ASSERT_EQ(admin->setMaxVArraysPerContainer(3), 1);
  EXPECT_EQ(fields(), (Fields{qviRef<qvContObj>(nodes), qviRef<qvContObj>(arrays), 0, 0, 2, 3}));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(admin->provideNodeContainer(), qviRef<qvContObj>(nodes));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(admin->provideVArrayContainer(), qviRef<qvContObj>(arrays));
  const qviRef<qvContObj> freshNodes = admin->provideNodeContainer();
  const qviRef<qvContObj> freshArrays = admin->provideVArrayContainer();
  EXPECT_TRUE(garbageCollectable(freshNodes)) << "a new container keeps the current one's kind";
  EXPECT_FALSE(garbageCollectable(freshArrays));
  EXPECT_EQ(fields(), (Fields{freshNodes, freshArrays, 1, 1, 2, 3}));
}

// Removals can empty the current node container, and deleteIfEmptyUnnamedNonGC
// then deletes it while its count is still below the limit; the next node
// must not be sent there.
TEST_P(TreeAdminTest, ADeletedCurrentContainerIsReplaced) {
  qviHandle<qvContObj> emptied = newContainer(false);
  ASSERT_EQ(admin->nodeContainer(emptied), 1);
  ASSERT_EQ(qvAdmin::deleteIfEmptyUnnamedNonGC(emptied), 1);
  ASSERT_FALSE(emptied.isValid());
  const qviRef<qvContObj> c = admin->provideNodeContainer();
  ASSERT_NE(c, 0);
  EXPECT_TRUE(c.isValid());
  // The handle to the deleted container still holds its id, which gives the database to compare
  // with.
  EXPECT_EQ(c.id().get_DB(), emptied.id().get_DB());
  EXPECT_EQ(admin->nodeCountInContainer(), 1);
  EXPECT_NE(new (qviHandle<qvObj>(c)) Filler(), nullptr);
}

TEST_P(TreeAdminTest, RecountsTreeObjectsAndArraysOfItsContainers) {
  qviHandle<qvContObj> box = newContainer(false), elsewhere = newContainer(false);
  // The key arrays of these roots go to elsewhere; placed in box they would raise the array
  // recount from 2 to 5.
  for (int i = 0; i < 3; ++i) ASSERT_NE(new (box) TestRoot(elsewhere), nullptr);
  ASSERT_NE(new (box) qvUnsortedArray(2), nullptr);
  ASSERT_NE(new (box) qvSortedArray(2), nullptr);
  // Filler is neither a tree nor an array, so it must show in neither recount: box holds six
  // objects, counted as 3 and 2.
  ASSERT_NE(new (box) Filler(), nullptr);
  ASSERT_EQ(admin->nodeContainer(box), 1);
  ASSERT_EQ(admin->vArrayContainer(box), 1);
  EXPECT_EQ(admin->calculateAndSetNodeCountContainer(), 3);
  EXPECT_EQ(admin->nodeCountInContainer(), 3);
  EXPECT_EQ(admin->vArrayCountInContainer(), 0) << "the node recount leaves the array count alone";
  EXPECT_EQ(admin->calculateAndSetVArrayCountContainer(), 2);
  EXPECT_EQ(admin->vArrayCountInContainer(), 2);
  EXPECT_EQ(admin->nodeCountInContainer(), 3);
}

TEST_P(TreeAdminTest, RefusalsAnswerFailureAndChangeNothing) {
  const Fields before = fields();
  qviHandle<qvContObj> other = newContainer(false);
  // Only updates of the administrator are refused, so fields() can still read it. Failure takes
  // three forms below: a null container, 0 from the setters, and -1 from the recounts, where 0
  // would be a valid count.
  qvFault::refuseObject(admin.id(), qvFault::update);
  EXPECT_EQ(admin->provideNodeContainer(), 0);
  EXPECT_EQ(admin->provideVArrayContainer(), 0);
  EXPECT_EQ(admin->nodeContainer(other), 0);
  EXPECT_EQ(admin->vArrayContainer(other), 0);
  EXPECT_EQ(admin->setMaxNodesPerContainer(5), 0);
  EXPECT_EQ(admin->setMaxVArraysPerContainer(5), 0);
  EXPECT_EQ(admin->calculateAndSetNodeCountContainer(), -1);
  EXPECT_EQ(admin->calculateAndSetVArrayCountContainer(), -1);
  EXPECT_EQ(fields(), before);
  qvFault::clear();

  // No container can be made: the administrator keeps its full container and
  // count, so the next request tries again rather than handing out nothing.
  refuseEveryCreationAround(arrayContainer);
  // The array container already has its one allowed array, so this request has to create a
  // container and meets the refusal.
  EXPECT_EQ(admin->provideVArrayContainer(), 0);
  qvFault::clear();
  EXPECT_EQ(fields(), before);
  EXPECT_NE(admin->provideVArrayContainer(), 0);
}

TEST_P(TreeAdminTest, FieldsSurviveTheTransaction) {
  // These three calls move the state away from a new administrator's: node limit 5, node count 2
  // and another array container. Values merely set again by a constructor would not match.
  ASSERT_EQ(admin->setMaxNodesPerContainer(5), 1);
  ASSERT_NE(admin->provideNodeContainer(), 0);
  ASSERT_NE(admin->provideVArrayContainer(), 0);
  const Fields before = fields();
  // The ids are taken before the handles are let go; after the commit the administrator is found
  // again by its id alone.
  const qvId adminId = admin.id(), rootId = root.id();
  admin = nullptr;
  root = nullptr;
  rootContainer = arrayContainer = nullptr;
  ASSERT_TRUE(tx->commit());
  tx = std::make_unique<qvTransaction>(fed, qvTransaction::read);
  admin = qviHandle<qvTreeAdmin>(adminId);
  ASSERT_EQ(admin.open(qvReadMode), 1);
  EXPECT_EQ(admin->treeRef().id(), rootId);
  EXPECT_EQ(fields(), before);
}

INSTANTIATE_TEST_SUITE_P(PageSizes, TreeAdminTest, ::testing::Values(uint16_t(8192), uint16_t(4096), uint16_t(2048)),
                         [](const ::testing::TestParamInfo<uint16_t>& p) { return std::to_string(p.param); });

// This comes to 48 bytes. A change in the size of the class stops the build here instead of
// showing up as misread stored objects.
static_assert(sizeof(qvTreeAdmin) == 8 + 3 * 8 + 4 * 4, "the stored layout of qvTreeAdmin");

}  // namespace
