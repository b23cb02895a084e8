// Trees thousands of levels deep: every walk over the levels is a loop, so
// nothing may run out of stack. BTREE_DEEP_SOAK=<levels> builds a deeper chain.
#include <pthread.h>

#include <functional>

#include "../tree/treeset_support.h"

namespace {

// Runs `body` on a thread with a small stack (256 KiB), so that a walk that
// took one stack frame per level would overflow at these depths.
void onSmallStack(const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t(256) << 10);
  pthread_t t;
  auto run = [](void* f) -> void* {
    (*static_cast<const std::function<void()>*>(f))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

class BTreeDeep : public TreeTest {
 protected:
  // The test body runs in its own transaction on the small-stack thread.
  void deep(const std::function<void()>& body) {
    commit();
    onSmallStack([&] {
      begin();
      body();
      tx.reset();
    });
    begin();
  }
};

// Capacity 3 loaded in descending order, 10,000 elements.
TEST_F(BTreeDeep, DescendingLoadAtCapacityThree) {
  deep([&] {
    std::vector<qviRef<qvObj>> items = makeItems(10000);
    qviHandle<qvTreeSet> s = newSet(3, true);
    for (int n = 9999; n >= 0; --n) ASSERT_TRUE(s->add(qviHandle<qvObj>(items[size_t(n)]))) << n;
    EXPECT_EQ(s->size(), 10000);
    EXPECT_EQ(problemsOf(s), "");
    std::vector<qvId> want;
    for (const auto& r : items) want.push_back(r.id());
    EXPECT_EQ(contentsOf(s), want);
    for (int n = 0; n < 10000; n += 2) ASSERT_TRUE(s->remove(qviHandle<qvObj>(items[size_t(n)])));
    s->compact();
    EXPECT_EQ(s->size(), 5000);
    EXPECT_EQ(problemsOf(s), "");
  });
}

// Capacity 3 loaded in ascending order: every insertion splits the full right
// edge of the tree, which grows about one level per two elements and about
// n * n / 8 nodes, each descent opening most of them, so the load stays small
// here; the chains below go thousands of levels deep.
TEST_F(BTreeDeep, AscendingLoadAtCapacityThree) {
  deep([&] {
    const int n = 100;
    std::vector<qviRef<qvObj>> items = makeItems(n);
    qviHandle<qvTreeSet> s = newSet(3, true);
    for (int i = 0; i < n; ++i) ASSERT_TRUE(s->add(qviHandle<qvObj>(items[size_t(i)]))) << i;
    EXPECT_GE(s->depth(), n / 2 - 2);
    EXPECT_EQ(s->size(), n);
    EXPECT_EQ(problemsOf(s), "");
    EXPECT_EQ(s->last(), items.back());
    for (int i = 0; i < n; ++i) ASSERT_TRUE(s->remove(qviHandle<qvObj>(items[size_t(i)]))) << i;
    EXPECT_EQ(s->depth(), 1);
    EXPECT_EQ(problemsOf(s), "");
  });
}

// A tree that is a single chain: the root over `levels` single-entry inner
// nodes over one leaf, built by hand with the node constructor.
TEST_F(BTreeDeep, ChainOfThousandsOfLevels) {
  deep([&] {
    const int levels = soakSetting("BTREE_DEEP_SOAK", 1500);
    std::vector<qviRef<qvObj>> items = makeItems(8);
    qviHandle<qvTreeSet> s = newSet(3, true);
    // Arrays of a chain this long share containers: one container each would
    // be a needless cost for the test.
    qviHandle<qvTreeAdmin> admin(s->admin());
    ASSERT_EQ(admin->setMaxVArraysPerContainer(1000), 1);
    ASSERT_EQ(admin->setMaxNodesPerContainer(1000), 1);
    std::vector<qviHandle<qvBTree>> chain{s};
    for (int i = 0; i < levels; ++i) {
      qviHandle<qvBTree> creator = chain.back();
      qviHandle<qvBTree> n = qvBTreeNode::make(qviHandle<qvObj>(admin->provideNodeContainer()), creator);
      ASSERT_NE(n, 0);
      chain.push_back(n);
    }
    qviHandle<qvBTree> leaf = chain.back();
    ASSERT_EQ(leaf->first(qviHandle<qvObj>(items[4])), 1);
    for (const auto& n : chain) {
      qviHandle<qvUnsortedArray> a(n->array());
      ASSERT_EQ(a.open(qvReadMode), 1);
      ASSERT_EQ(a->addLast(n == leaf ? items[4] : qviRef<qvObj>(leaf)), 1);
    }
    ASSERT_EQ(problemsOf(s), "");
    EXPECT_EQ(s->depth(), levels + 1);
    EXPECT_EQ(s->potentialParentOf(qviHandle<qvObj>(items[0])), leaf);
    EXPECT_EQ(qviHandle<qvBTree>(s->atLast()), leaf);
    EXPECT_EQ(leaf->root(), s);
    EXPECT_EQ(leaf->childOf(s), chain[1]);
    EXPECT_TRUE(s->contains(qviHandle<qvObj>(items[4])));
    // Splits at the bottom, then the whole chain emptied and collapsed.
    for (int i : {0, 1, 2, 3, 5, 6, 7}) ASSERT_TRUE(s->add(qviHandle<qvObj>(items[size_t(i)]))) << i;
    EXPECT_EQ(s->size(), 8);
    EXPECT_EQ(problemsOf(s), "");
    EXPECT_EQ(contentsOf(s).size(), 8u);
    s->compact();
    EXPECT_LE(s->depth(), 3);
    EXPECT_EQ(s->size(), 8);
    EXPECT_EQ(problemsOf(s), "");
    // And again as a chain, emptied by removal: the upward repair deletes
    // every level in one loop.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(s->remove(qviHandle<qvObj>(items[size_t(i)])));
    EXPECT_EQ(s->depth(), 1);
    EXPECT_EQ(problemsOf(s), "");
  });
}

TEST_F(BTreeDeep, ChainEmptiedByRemoval) {
  deep([&] {
    const int levels = soakSetting("BTREE_DEEP_SOAK", 1500);
    std::vector<qviRef<qvObj>> items = makeItems(1);
    qviHandle<qvTreeSet> s = newSet(3, true);
    qviHandle<qvTreeAdmin> admin(s->admin());
    ASSERT_EQ(admin->setMaxVArraysPerContainer(1000), 1);
    ASSERT_EQ(admin->setMaxNodesPerContainer(1000), 1);
    std::vector<qviHandle<qvBTree>> chain{s};
    for (int i = 0; i < levels; ++i) {
      qviHandle<qvBTree> creator = chain.back();
      chain.push_back(qvBTreeNode::make(qviHandle<qvObj>(admin->provideNodeContainer()), creator));
      ASSERT_NE(chain.back(), 0);
    }
    qviHandle<qvBTree> leaf = chain.back();
    ASSERT_EQ(leaf->first(qviHandle<qvObj>(items[0])), 1);
    for (const auto& n : chain) {
      qviHandle<qvUnsortedArray> a(n->array());
      ASSERT_EQ(a.open(qvReadMode), 1);
      ASSERT_EQ(a->addLast(n == leaf ? items[0] : qviRef<qvObj>(leaf)), 1);
    }
    ASSERT_TRUE(s->remove(qviHandle<qvObj>(items[0])));
    for (size_t i = 1; i < chain.size(); ++i) ASSERT_FALSE(chain[i].isValid()) << i;
    EXPECT_TRUE(s->isLeaf());
    EXPECT_EQ(s->depth(), 1);
    EXPECT_EQ(problemsOf(s), "");
  });
}

}  // namespace
