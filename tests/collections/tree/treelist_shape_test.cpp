// How splits shape a list: the split point follows where the insertion goes,
// lists built from either end keep their leaves full, and no split leaves a
// node empty, at any capacity.
#include "treelist_support.h"

namespace {

enum class Build { append, prepend, insertAtTwo };

struct Shape {
  const char* name;
  int capacity;
  Build build;
  int count;
  std::vector<int> fill;  // leaf used sizes, left to right
};

class TreeListShape : public ListTest, public ::testing::WithParamInterface<Shape> {};

// Builds the list the case says, answering the model.
std::vector<qvId> build(const qviHandle<qvTreeList>& list, Build how, const std::vector<qviRef<qvObj>>& items) {
  std::vector<qvId> model;
  for (const qviRef<qvObj>& r : items) {
    const qviHandle<qvObj> x(r);
    switch (how) {
      case Build::append:
        EXPECT_EQ(list->addLast(x), 1);
        model.push_back(x.id());
        break;
      case Build::prepend:
        EXPECT_EQ(list->addFirst(x), 1);
        model.insert(model.begin(), x.id());
        break;
      case Build::insertAtTwo: {
        const int at = model.size() < 2 ? int(model.size()) : 2;
        EXPECT_EQ(list->add(at, x), 1);
        model.insert(model.begin() + at, x.id());
        break;
      }
    }
  }
  return model;
}

TEST_P(TreeListShape, SplitsWhereTheInsertionGoes) {
  const Shape s = GetParam();
  qviHandle<qvTreeList> list = newList(s.capacity);
  const std::vector<qvId> model = build(list, s.build, makeItems(s.count));
  EXPECT_EQ(listProblems(list), "");
  EXPECT_EQ(listContents(list), model);
  EXPECT_EQ(list->size(), s.count);
  EXPECT_EQ(leafFill(list), s.fill);
  // Compaction refills from the right: nothing may come in that is not an element.
  list->compact();
  EXPECT_EQ(listProblems(list), "");
  EXPECT_EQ(listContents(list), model);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TreeListShape,
    ::testing::Values(
        // The append split keeps all but the last entry: 3 stay, 1 moves on and the fifth joins it.
        Shape{"append_cap4", 4, Build::append, 5, {3, 2}},
        // The prepend split of a root keeps 2 on the left, which take the new element in front.
        Shape{"prepend_cap4", 4, Build::prepend, 5, {3, 2}},
        // A node's prepend split keeps 1 and moves the rest on.
        Shape{"prepend_cap4_nodes", 4, Build::prepend, 10, {2, 3, 3, 2}},
        // At capacity 2 a root keeping 2 would move nothing and leave an empty
        // leaf behind; it keeps 1.
        Shape{"prepend_cap2", 2, Build::prepend, 3, {2, 1}},
        Shape{"prepend_cap2_deeper", 2, Build::prepend, 4, {2, 1, 1}},
        Shape{"append_cap2", 2, Build::append, 3, {1, 2}},
        // A middle insertion halves the leaf and fills the end of the left half.
        Shape{"middle_cap4", 4, Build::insertAtTwo, 5, {3, 2}},
        Shape{"middle_cap5", 5, Build::insertAtTwo, 6, {3, 3}}),
    [](const ::testing::TestParamInfo<Shape>& i) { return std::string(i.param.name); });

// Lists built from one end keep their leaves full: appending leaves one free
// slot behind in every leaf but the last, prepending in every leaf but the
// first and the one the root split made last.
class TreeListFill : public ListTest, public ::testing::WithParamInterface<int> {};

TEST_P(TreeListFill, EndBuiltListsKeepTheirLeavesFull) {
  const int capacity = GetParam();
  const int count = 12 * capacity + 3;
  for (Build how : {Build::append, Build::prepend}) {
    qviHandle<qvTreeList> list = newList(capacity);
    const std::vector<qvId> model = build(list, how, makeItems(count));
    ASSERT_EQ(listProblems(list), "");
    ASSERT_EQ(listContents(list), model);
    const std::vector<int> fill = leafFill(list);
    ASSERT_GE(fill.size(), 3u);
    const size_t from = how == Build::append ? 0 : 1;
    const size_t to = fill.size() - 1;  // exclusive: the last leaf is still filling, or the root split's
    for (size_t i = from; i < to; ++i)
      EXPECT_EQ(fill[i], capacity - 1) << (how == Build::append ? "append" : "prepend") << ", leaf " << i;
    for (int f : fill) EXPECT_GE(f, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Capacities, TreeListFill, ::testing::Values(2, 3, 4, 5, 64),
                         [](const ::testing::TestParamInfo<int>& i) { return "cap" + std::to_string(i.param); });

// The first root split turns the root into an inner node: its marker goes,
// and each new leaf carries its own.
TEST_F(ListTest, RootSplitMovesTheMarkerToTheLeaves) {
  qviHandle<qvTreeList> list = newList(4);
  EXPECT_TRUE(list->isLeaf());
  EXPECT_EQ(list->lowKey(), list);
  build(list, Build::append, makeItems(5));
  EXPECT_FALSE(list->isLeaf());
  EXPECT_EQ(list->lowKey(), 0);
  EXPECT_EQ(list->depth(), 2);
  for (qviHandle<qvBTree> leaf(list->atFirst()); leaf != 0; leaf = qviHandle<qvBTree>(leaf->next())) {
    EXPECT_EQ(leaf->lowKey(), leaf);
    EXPECT_EQ(leaf->parent(), list);
    EXPECT_EQ(leaf.typeN(), qvTreeListNodeTypeN);
  }
}

}  // namespace
