// Damaged structures: a stored reference that leads to an object of the
// wrong class, and links that lead round in a loop. Each checker reports
// the damage, and the collections' own operations answer (false, null,
// -1) and end, without using an object as a class it is not (the
// sanitizer build runs this with UBSan's downcast checks).
#include "../hash/hashmap_support.h"
#include "../tree/treelist_support.h"
#include "btree/qvBTreeMapChecker.h"
#include "tree/qvTreeMap.h"

namespace {

// Writes a hashed collection's directory entry, as damage would.
struct DirectoryWriter : qvHashSet {
  static void put(const qviHandle<qvHashSet>& set, int i, const qviRef<qvObj>& what) {
    auto directory = &DirectoryWriter::directory;
    ASSERT_EQ(set.update(), 1);
    qvHashSet* s = set.ptr();
    ASSERT_TRUE((s->*directory).update());
    (s->*directory).elem(i) = qviRef<qvHashBucket>(what.id());
  }
};

class Damaged : public ListTest {
 protected:
  void SetUp() override {
    ListTest::SetUp();
    items = makeItems(60);
    stray = items.back();
    items.pop_back();
  }

  // Every operation of the collection interface ends and answers; the
  // answers themselves are whatever the damage leaves.
  void exercise(const qviHandle<qvCollection>& c) {
    for (const qviRef<qvObj>& r : items) c->contains(qviHandle<qvObj>(r));
    c->size();
    std::unique_ptr<qvCollectionIterator> it(c->iterator());
    for (int steps = 0; steps < 1000 && it->next(0) != 0; ++steps) {
    }
    c->add(qviHandle<qvObj>(stray));
    c->remove(qviHandle<qvObj>(items[3]));
  }

  // A tree of depth 3 or more, its root's second entry pointing at an element.
  template <class Tree>
  void damageSecondRootEntry(const qviHandle<Tree>& tree) {
    ASSERT_GE(tree->depth(), 3);
    qviHandle<qvUnsortedArray> a(tree->array());
    ASSERT_EQ(a.update(), 1);
    ASSERT_EQ(a->atPut(1, qviHandle<qvObj>(stray)), 1);
  }

  std::vector<qviRef<qvObj>> items;
  qviRef<qvObj> stray;  // an element no collection holds: the wrong class anywhere in a structure
};

TEST_F(Damaged, TreeEntryOfTheWrongClass) {
  enum Kind { set, map, list };
  for (Kind kind : {set, map, list}) {
    SCOPED_TRACE(kind == set ? "tree set" : kind == map ? "tree map" : "tree list");
    qviHandle<qvBTree> tree;
    qviHandle<qvContObj> none;
    if (kind == list) tree = newList(3);
    else if (kind == set) tree = newSet(3, true);
    else tree = qviHandle<qvBTree>(static_cast<const qvObj*>(new (tx->defaultContainer()) qvTreeMap(3, none, none)));
    for (const qviRef<qvObj>& r : items) ASSERT_TRUE(tree->add(qviHandle<qvObj>(r)));
    auto problems = [&] {
      if (kind == list) return listProblems(tree);
      if (kind == set) return problemsOf(tree);
      std::string out;
      for (const std::string& p : qvCheckTreeMap(tree)) out += p + "\n";
      return out;
    };
    damageSecondRootEntry(tree);
    EXPECT_NE(problems(), "");
    exercise(tree);
    tree->compact();
    EXPECT_NE(problems(), "");
  }
}

TEST_F(Damaged, TreeParentsInALoop) {
  qviHandle<qvTreeSet> set = newSet(3, true);
  for (const qviRef<qvObj>& r : items) ASSERT_TRUE(set->add(qviHandle<qvObj>(r)));
  ASSERT_GE(set->depth(), 3);
  // The leftmost leaf's parent made its own child: leaf -> parent -> leaf.
  qviHandle<qvBTree> leaf(set->atFirst());
  ASSERT_EQ(leaf.open(qvReadMode), 1);
  qviHandle<qvBTree> parent = leaf->parent();
  ASSERT_EQ(parent.open(qvReadMode), 1);
  ASSERT_EQ(parent->parent(leaf), 1);
  EXPECT_NE(problemsOf(set), "");
  qvClearSignal();
  EXPECT_EQ(set->depth(), -1);
  EXPECT_EQ(qvLastSignal().error, qvieBadRecord);
  exercise(set);
  set->compact();
}

TEST_F(Damaged, TreeLeavesInALoop) {
  qviHandle<qvTreeSet> set = newSet(4, true);
  int n = 0;
  qviHandle<qvUnsortedArray> root(set->array());
  // Two levels, the root holding three leaves of its four entries.
  while (set->depth() < 2 || (root.open(qvReadMode) == 1 && root->usedSize() < 3))
    ASSERT_TRUE(set->add(qviHandle<qvObj>(items[size_t(n++)])));
  ASSERT_EQ(set->depth(), 2);
  ASSERT_EQ(root.update(), 1);
  // The first leaf again after the second: from there the leaves lead round.
  ASSERT_EQ(root->insertBefore(qviHandle<qvObj>(root->at(0)), 2), 1);
  EXPECT_NE(problemsOf(set), "");
  std::unique_ptr<qvCollectionIterator> it(set->iterator());
  int steps = 0;
  while (steps < 10 * n && it->next(0) != 0) ++steps;
  EXPECT_LT(steps, 10 * n) << "the walk went round";
  EXPECT_EQ(set->size(), -1);
  exercise(set);
  set->clear();
}

TEST_F(Damaged, HashDirectoryEntryOfTheWrongClass) {
  for (bool map : {false, true}) {
    SCOPED_TRACE(map ? "hash map" : "hash set");
    qviHandle<qvHashSet> set(map ? static_cast<qvHashSet*>(new (tx->defaultContainer()) qvHashMap(5, 4))
                                 : new (tx->defaultContainer()) qvHashSet(5, 4));
    for (const qviRef<qvObj>& r : items) ASSERT_TRUE(set->add(qviHandle<qvObj>(r)));
    DirectoryWriter::put(set, 1, stray);
    const std::string problems =
        map ? joined(qvHashMapChecker(qviHandle<qvHashMap>(set)).check()) : joined(qvCheckHashSet(set));
    EXPECT_NE(problems.find("is no bucket"), std::string::npos) << problems;
    exercise(set);
    ::testing::internal::CaptureStdout();
    set->statistics();
    ::testing::internal::GetCapturedStdout();
  }
}

TEST_F(Damaged, HashMapSlotHoldingNoEntry) {
  qviHandle<qvHashMap> map(new (tx->defaultContainer()) qvHashMap(5, 1));
  for (const qviRef<qvObj>& r : items) ASSERT_TRUE(map->put(qviHandle<qvObj>(r), qviHandle<qvObj>(r)));
  // An element written over the first slot that holds an entry directly.
  bool written = false;
  for (int d = 0; d < map->directorySize() && !written; ++d) {
    qviHandle<qvHashBucket> bucket(map->directoryEntry(d));
    ASSERT_EQ(bucket.update(), 1);
    for (int k = 0; k < bucket->slots.size() && !written; ++k) {
      const qviRef<qvObj> content = bucket->slots.elem(k);
      if (content == 0 || qvHashSet::isChain(content)) continue;
      ASSERT_TRUE(bucket->slots.update());
      bucket->slots.elem(k) = stray;
      written = true;
    }
  }
  ASSERT_TRUE(written);
  const std::string problems = mapProblems(map);
  EXPECT_NE(problems.find("not a qvHashMapEntry"), std::string::npos) << problems;
  exercise(map);
  for (const qviRef<qvObj>& r : items) map->get(qviHandle<qvObj>(r));
  std::unique_ptr<qvCollectionIterator> values(map->valueIterator());
  for (int steps = 0; steps < 1000 && values->hasNext(); ++steps) values->next(0);
}

}  // namespace
