// The invariant checker finds each kind of damage, names the node, and
// changes nothing; plus the node forwarding and refresh that no other test
// reaches.
#include <functional>

#include "../tree/treeset_support.h"

namespace {

// Keeps a sound tree in `set` that a test can damage or question. Both helpers hand out opened
// handles into the live tree, so whatever is written through them alters `set` itself until the
// transaction is aborted. A handle to the set is not carried from one transaction to the next:
// tests save its id, begin again and rebuild it.
class BTreeChecker : public TreeTest {
 public:
  void SetUp() override {
    TreeTest::SetUp();
    items = makeItems(60);
    set = newSet(3, true);
    // 7 and 40 share no factor, so this adds each number from 0 to 39 exactly once, scattered as
    // 0, 7, 14, 21, 28, 35, 2 and so on. Items 40 to 59 stay outside the set for tests that need
    // an absent element.
    for (int n = 0; n < 40; ++n) ASSERT_TRUE(set->add(qviHandle<qvObj>(items[size_t((n * 7) % 40)])));
    // With three levels a leaf's parent is an inner node and not the root, which the wrong-parent
    // case relies on.
    ASSERT_GE(set->depth(), 3);
    ASSERT_EQ(problemsOf(set), "");
  }
  std::vector<qviHandle<qvBTree>> leaves() {
    std::vector<qviHandle<qvBTree>> out;
    for (qviHandle<qvBTree> l(set->atFirst()); l != 0; l = qviHandle<qvBTree>(l->next())) {
      EXPECT_EQ(l.open(qvReadMode), 1);
      out.push_back(l);
    }
    return out;
  }
  // Opened for update because the damage is written straight into the slots, past the tree's own
  // add and remove. That needs a transaction that may write.
  static qviHandle<qvUnsortedArray> arrayOf(const qviHandle<qvBTree>& n) {
    qviHandle<qvUnsortedArray> a(n->array());
    EXPECT_EQ(a.open(qvUpdateMode), 1);
    return a;
  }

  std::vector<qviRef<qvObj>> items;
  qviHandle<qvTreeSet> set;
};

TEST_F(BTreeChecker, FindsEachKindOfDamage) {
  struct Damage {
    const char* what;
    std::function<qvId(BTreeChecker&)> apply;  // answers the node the problem should name
    const char* expect;                         // a phrase of the problem
  };
  const std::vector<Damage> table = {
      {"two elements swapped",
       [](BTreeChecker& t) {
         qviHandle<qvBTree> l = t.leaves()[1];
         qviHandle<qvUnsortedArray> a = arrayOf(l);
         const qviRef<qvObj> x = a->at(1), y = a->at(2);
         a->atPut(1, y);
         a->atPut(2, x);
         return l.id();
       },
       "is not above"},
      {"a low key that is not slot 0",
       [](BTreeChecker& t) {
         qviHandle<qvBTree> l = t.leaves()[2];
         // Only the low key changes; the array keeps its old slot 0, so the two no longer agree.
         // Item 59 is not in the set.
         l->first(qviHandle<qvObj>(t.items[59]));
         return l.id();
       },
       "lowKey"},
      {"an emptied leaf left in the tree",
       [](BTreeChecker& t) {
         qviHandle<qvBTree> l = t.leaves()[3];
         // Emptying the array directly skips the repair that a removal through the set would do,
         // so the leaf stays linked.
         arrayOf(l)->removeAll();
         return l.id();
       },
       "empty leaf"},
      {"a child with a wrong parent",
       [](BTreeChecker& t) {
         qviHandle<qvBTree> last = t.leaves().back();
         qviHandle<qvBTree> p = last->parent();  // an inner node: the tree is 3 deep
         last->parent(t.set);
         // The bad link sits in the leaf, but the node to be named is the inner one whose entry
         // fails to lead back.
         return p.id();
       },
       "does not lead back"},
      {"an inner entry that is not the leftmost leaf",
       [](BTreeChecker& t) {
         qviHandle<qvBTree> p = t.leaves()[0]->parent();
         p.open(qvReadMode);
         qviHandle<qvUnsortedArray> a = arrayOf(p);
         // Slot 0 now names the second leaf instead of the first.
         a->atPut(0, qviRef<qvObj>(t.leaves()[1]));
         return p.id();
       },
       ""},
      {"a null entry in use",
       [](BTreeChecker& t) {
         qviHandle<qvBTree> l = t.leaves()[0];
         arrayOf(l)->atPut(1, qviRef<qvObj>());
         return l.id();
       },
       "null entry"},
  };
  for (const Damage& d : table) {
    const qvId setId = set.id();
    // Commits the sound tree, so that the abort at the end of the round undoes this case's damage
    // and nothing else.
    commit();
    begin();
    set = qviHandle<qvTreeSet>(setId);
    ASSERT_EQ(set.open(qvReadMode), 1);
    const qvId named = d.apply(*this);
    const std::vector<std::string> problems = qvCheckBTree(set);
    ASSERT_FALSE(problems.empty()) << d.what;
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    EXPECT_NE(all.find(d.expect), std::string::npos) << d.what << ":\n" << all;
    // The id is looked for only when the case answers a node and gives a phrase.
    if (!named.isNull() && std::string(d.expect).size()) {
      EXPECT_NE(all.find(qvIdText(named)), std::string::npos) << d.what << ":\n" << all;
    }
    tx->abort();
    tx.reset();
    begin();
    set = qviHandle<qvTreeSet>(setId);
    ASSERT_EQ(problemsOf(set), "") << "the damage did not go with the abort";
  }
}

TEST_F(BTreeChecker, ChangesNothingItChecks) {
  const qvId setId = set.id();
  commit();
  begin(qvTransaction::read);  // any update would be refused here
  set = qviHandle<qvTreeSet>(setId);
  // Drops any earlier signal, so that a read-only error seen below can only come from the check.
  qvClearSignal();
  qvBTreeCheckOptions options;
  options.exclusiveContainers = true;
  EXPECT_TRUE(qvCheckBTree(set, options).empty());
  EXPECT_NE(qvLastSignal().error, qvieReadOnly);
}

TEST_F(BTreeChecker, NodesStandInForTheirTree) {
  qviHandle<qvBTree> leaf = leaves()[1];
  EXPECT_EQ(leaf->admin(), set->admin());
  EXPECT_EQ(leaf->comparator(), set->comparator());
  EXPECT_EQ(leaf->root(), set);
  // 50 lies above every number in the set, so it does not belong in the second leaf; the tree
  // stays sound only if the whole tree places it.
  EXPECT_TRUE(leaf->add(qviHandle<qvObj>(items[50])));  // forwarded to the root
  EXPECT_TRUE(set->contains(qviHandle<qvObj>(items[50])));
  const int32_t key = 50;
  EXPECT_EQ(leaf->get(static_cast<const void*>(&key)), items[50]);
  EXPECT_EQ(problemsOf(set), "");
}

TEST_F(BTreeChecker, RefreshReopensEveryContainer) {
  EXPECT_EQ(set->refresh(qvReadMode), 1);
  EXPECT_EQ(set->refresh(qvUpdateMode), 1);
  // A container that cannot be re-opened fails the refresh.
  qvFault::refuseObject(leaves()[2]->array().id().containerId(), qvFault::open);  // nodes share the root's container; arrays do not
  // One refused array container, two leaves in from the left edge, must be enough to turn the
  // answer to 0.
  EXPECT_EQ(set->refresh(qvReadMode), 0);
  qvFault::clear();
}

}  // namespace
