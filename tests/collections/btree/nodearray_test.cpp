// Node arrays: the sorted search in both modes and its key forms, the
// modifiers' slot discipline, identity-only find, and refused updates.
#include <functional>

#include "../tree/treeset_support.h"

namespace {

// Drives qvSortedArray directly, with no tree around it, on small arrays built by addLast or add.
// A test applies an operation and judges it by its answer, by the identifiers in the used slots,
// read through used(), and by whether the slots above them are null. The searches run with 1 as
// last argument when the slots hold the elements themselves, and with 0 when they hold leaves.
// Some tests make an open or an update fail through qvFault and clear that again before they go
// on.
class NodeArrayTest : public TreeTest {
 protected:
  qviHandle<qvSortedArray> newArray(int capacity) {
    return qviHandle<qvSortedArray>(static_cast<const qvObj*>(new (newContainer()) qvSortedArray(capacity)));
  }
  // The references in use, in order.
  static std::vector<qvId> used(const qviHandle<qvUnsortedArray>& a) {
    std::vector<qvId> out;
    // An empty array has lastIndex() -1, so the loop does not run and the result is an empty
    // vector.
    for (int i = 0; i <= a->lastIndex(); ++i) out.push_back(a->at(i).id());
    return out;
  }
  static bool slotsAboveAreNull(const qviHandle<qvUnsortedArray>& a) {
    // Reads from the first unused slot up to the capacity: with 2 of 4 slots used, slots 2 and 3.
    for (int i = a->usedSize(); i < a->size(); ++i)
      if (a->at(i) != 0) return false;
    return true;
  }
};

TEST_F(NodeArrayTest, NewArrayIsEmptyAndFillsToCapacity) {
  qviHandle<qvSortedArray> a = newArray(4);
  EXPECT_EQ(a->lastIndex(), -1);
  EXPECT_EQ(a->usedSize(), 0);
  EXPECT_EQ(a->size(), 4);
  EXPECT_TRUE(a->isEmpty());
  EXPECT_EQ(a->first(), 0);
  EXPECT_EQ(a->last(), 0);
  std::vector<qviRef<qvObj>> items = makeItems(5);
  // add answers the slot taken, here 0, 1, 2, 3. Its 0 is a success, whereas 0 from addLast means
  // refused.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a->add(items[size_t(i)]), i);
  EXPECT_TRUE(a->isFull());
  EXPECT_FALSE(a->notFull());
  // A full array refuses further entries rather than write past its slots.
  EXPECT_EQ(a->addLast(items[4]), 0);
  EXPECT_EQ(a->usedSize(), 4);
}

TEST_F(NodeArrayTest, ModifiersKeepSlotsPackedAndNullAbove) {
  std::vector<qviRef<qvObj>> it = makeItems(4);
  // h is the entry that the steps put in. It has the highest identity of the four, yet
  // insertBefore 0 is expected to give {h, a, b}: the positional modifiers do not sort.
  const qvId a = it[0].id(), b = it[1].id(), c = it[2].id(), h = it[3].id();
  struct Step {
    const char* what;
    std::function<int(qviHandle<qvSortedArray>&)> op;
    std::vector<qvId> before, after;
  };
  // Each row gives the content before and after. insertBefore 1 on {a, b} moves b up to slot 2 and
  // gives {a, h, b}; atPut at 2 on the same content hits the first unused slot and lengthens the
  // array by one.
  const std::vector<Step> steps = {
      {"insertBefore 0", [&](auto& x) { return x->insertBefore(qviHandle<qvObj>(h), 0); }, {a, b}, {h, a, b}},
      {"insertBefore end", [&](auto& x) { return x->insertBefore(qviHandle<qvObj>(h), 2); }, {a, b}, {a, b, h}},
      {"insertBefore middle", [&](auto& x) { return x->insertBefore(qviHandle<qvObj>(h), 1); }, {a, b}, {a, h, b}},
      {"removeIndex 0", [&](auto& x) { return x->removeIndex(0); }, {a, b, c}, {b, c}},
      {"removeFirst", [&](auto& x) { return x->removeFirst(); }, {a, b, c}, {b, c}},
      {"removeLast", [&](auto& x) { return x->removeLast(); }, {a, b, c}, {a, b}},
      {"remove by identity", [&](auto& x) { return x->remove(qviHandle<qvObj>(b)); }, {a, b, c}, {a, c}},
      {"atPut within", [&](auto& x) { return x->atPut(1, qviRef<qvObj>(h)); }, {a, b, c}, {a, h, c}},
      {"atPut beyond extends", [&](auto& x) { return x->atPut(2, qviRef<qvObj>(h)); }, {a, b}, {a, b, h}},
      {"truncate", [&](auto& x) { return x->truncate(1); }, {a, b, c}, {a}},
      {"replaceAll", [&](auto& x) { const qviRef<qvObj> r[2] = {c, h}; return x->replaceAll(r, 2); }, {a, b, c}, {c, h}},
  };
  for (const Step& s : steps) {
    qviHandle<qvSortedArray> x = newArray(4);
    // addLast keeps the order of the row, so the starting content is exactly what the table says.
    for (const qvId& id : s.before) x->addLast(qviRef<qvObj>(id));
    EXPECT_EQ(s.op(x), 1) << s.what;
    EXPECT_EQ(used(x), s.after) << s.what;
    // Catches a removal that moves entries down but leaves the old last reference behind: after
    // removeFirst on {a, b, c}, slot 2 must be null, which used() does not look at.
    EXPECT_TRUE(slotsAboveAreNull(x)) << s.what;
  }
  // Guards: out of range and empty answer 0 and change nothing.
  qviHandle<qvSortedArray> x = newArray(4);
  EXPECT_EQ(x->removeFirst(), 0);
  EXPECT_EQ(x->removeLast(), 0);
  EXPECT_EQ(x->removeIndex(0), 0);
  x->addLast(it[0]);
  // Slot 1 exists in the capacity of 4 but is not in use, so the index is out of range.
  EXPECT_EQ(x->removeIndex(1), 0);
  // With one entry in use, position 3 would leave a gap at slots 1 and 2.
  EXPECT_EQ(x->insertBefore(qviHandle<qvObj>(h), 3), 0);
  EXPECT_EQ(x->remove(qviHandle<qvObj>(h)), 0);
  EXPECT_EQ(used(x), std::vector<qvId>{a});
  x->addLast(it[1]);
  x->removeAll();
  EXPECT_TRUE(x->isEmpty());
  EXPECT_TRUE(slotsAboveAreNull(x));
}

TEST_F(NodeArrayTest, NeighboursAndIdentityFind) {
  std::vector<qviRef<qvObj>> it = makeItems(4);
  qviHandle<qvSortedArray> x = newArray(4);
  for (int i = 0; i < 3; ++i) x->addLast(it[size_t(i)]);
  EXPECT_EQ(x->after(qviHandle<qvObj>(it[2])), 0);
  EXPECT_EQ(x->after(qviHandle<qvObj>(it[0])), it[1]);
  EXPECT_EQ(x->after(qviHandle<qvObj>(it[3])), it[0]);  // absent: before slot 0
  EXPECT_EQ(x->before(qviHandle<qvObj>(it[0])), 0);
  // An absent element gets null here although after() gave it the first entry: there is nothing in
  // front of the position before slot 0.
  EXPECT_EQ(x->before(qviHandle<qvObj>(it[3])), 0);
  EXPECT_EQ(x->before(qviHandle<qvObj>(it[2])), it[1]);
  EXPECT_EQ(x->lastIndexOf(qviHandle<qvObj>(it[1])), 1);
  // The second argument is where the search starts; the element sits in slot 1, so a start at 2
  // misses it.
  EXPECT_EQ(x->indexOf(qviHandle<qvObj>(it[1]), 2), -1);
  EXPECT_EQ(x->find(static_cast<const void*>(&it)), -1);  // no order: a raw key never matches
  // Two objects that the comparator calls equal are not found for each other.
  qviHandle<qvObj> twin(static_cast<const qvObj*>(new (newContainer()) TreeItem(1)));
  qviHandle<qvCompare> order = newOrder();
  // Shows first that the comparator does call the two equal; otherwise the misses below would
  // prove nothing.
  EXPECT_EQ(order->compare(twin, qviHandle<qvObj>(it[1])), 0);
  EXPECT_EQ(x->find(twin), -1);
  EXPECT_FALSE(x->contains(twin));
}

TEST_F(NodeArrayTest, SearchAmongElements) {
  std::vector<qviRef<qvObj>> items = makeItems(40);
  qviHandle<qvSortedArray> x = newArray(4);
  for (int n : {10, 20, 30}) x->addLast(items[size_t(n)]);
  qviHandle<qvCompare> order = newOrder();
  // The answer is the first slot whose element is not below the key: 15 and 20 both give 1, and
  // 35, above all three, gives 3, one past the last used slot.
  const std::vector<std::pair<int, int>> table = {{5, 0}, {10, 0}, {15, 1}, {20, 1}, {30, 2}, {35, 3}};
  for (auto [key, want] : table) {
    EXPECT_EQ(x->binarySearch(qviHandle<qvObj>(items[size_t(key)]), order, 1), want) << "handle " << key;
    const int32_t raw = key;
    EXPECT_EQ(x->binarySearch(static_cast<const void*>(&raw), order, 1), want) << "raw " << key;
  }
  qviHandle<qvCompare> none;
  const int32_t raw = 35;
  EXPECT_EQ(x->binarySearch(static_cast<const void*>(&raw), none, 1), 0);  // no comparator
  EXPECT_EQ(newArray(4)->binarySearch(qviHandle<qvObj>(items[5]), order, 1), 0);  // empty
}

// In identity order the search compares packed identifiers: every fill of
// the array, against every key below, between, on and above its elements.
TEST_F(NodeArrayTest, SearchAmongElementsInIdentityOrder) {
  const int capacity = 9;
  std::vector<qviRef<qvObj>> items = makeItems(2 * capacity + 2);
  qviHandle<qvCompare> none;
  for (int fill = 1; fill <= capacity; ++fill) {
    qviHandle<qvSortedArray> x = newArray(capacity);
    for (int i = 0; i < fill; ++i) x->addLast(items[size_t(2 * i + 1)]);  // the odd items
    // With fill 3 the array holds items 1, 3 and 5, and k runs from 0 to 7, so two keys lie above
    // the last element and both must answer 3.
    for (int k = 0; k < 2 * fill + 2; ++k) {
      // The first odd item not below item k (items are made in identity order).
      const int want = k / 2;
      EXPECT_EQ(x->binarySearch(qviHandle<qvObj>(items[size_t(k)]), none, 1), want) << fill << " " << k;
    }
  }
}

TEST_F(NodeArrayTest, SearchAmongLeaves) {
  std::vector<qviRef<qvObj>> items = makeItems(40);
  qviHandle<qvTreeSet> set = newSet(4, true);
  qviHandle<qvBTree> creator = set;
  qviHandle<qvSortedArray> x = newArray(4);
  for (int n : {10, 20, 30}) {
    qviHandle<qvBTree> leaf = qvBTreeNode::make(newContainer(), creator);
    ASSERT_NE(leaf, 0);
    // This is the one value given to the leaf, so the positions expected below rest on it alone.
    ASSERT_EQ(leaf->first(qviHandle<qvObj>(items[size_t(n)])), 1);
    x->addLast(leaf);
  }
  qviHandle<qvCompare> order = newOrder();
  // Unlike among elements, a key equal to a leaf's first element can answer the position after
  // that leaf: 20 gives 2 here and 1 there. The lowest leaf differs, with 10 giving 0 just as 5
  // does.
  const std::vector<std::pair<int, int>> table = {{5, 0}, {10, 0}, {15, 1}, {20, 2}, {30, 3}, {35, 3}};
  for (auto [key, want] : table) {
    EXPECT_EQ(x->binarySearch(qviHandle<qvObj>(items[size_t(key)]), order, 0), want) << "handle " << key;
    const int32_t raw = key;
    EXPECT_EQ(x->binarySearch(static_cast<const void*>(&raw), order, 0), want) << "raw " << key;
  }
  // A probed leaf that cannot be read fails the search instead of answering
  // a position that would send the key to the wrong subtree.
  qvFault::refuseObject(x->at(1).id(), qvFault::open);
  // 25 lies between the leaves of 20 and 30, so it cannot be placed without reading the refused
  // leaf in slot 1.
  const int32_t raw = 25;
  EXPECT_EQ(x->binarySearch(static_cast<const void*>(&raw), order, 0), -1);
  qvFault::clear();
}

TEST_F(NodeArrayTest, RefusedUpdateAnswersZeroAndChangesNothing) {
  std::vector<qviRef<qvObj>> it = makeItems(3);
  // Each entry is true when the operation gives its own sign of refusal: -1 from the forms of add,
  // whose success is an index, and 0 from the others. removeAll is judged by the content alone.
  const std::vector<std::pair<const char*, std::function<bool(qviHandle<qvSortedArray>&)>>> ops = {
      {"addLast", [&](auto& x) { return x->addLast(it[2]) == 0; }},
      {"add", [&](auto& x) { return x->add(it[2]) == -1; }},
      {"insertBefore", [&](auto& x) { return x->insertBefore(qviHandle<qvObj>(it[2]), 0) == 0; }},
      {"atPut", [&](auto& x) { return x->atPut(0, it[2]) == 0; }},
      {"removeIndex", [&](auto& x) { return x->removeIndex(0) == 0; }},
      {"removeLast", [&](auto& x) { return x->removeLast() == 0; }},
      {"remove", [&](auto& x) { return x->remove(qviHandle<qvObj>(it[0])) == 0; }},
      {"removeAll", [&](auto& x) { x->removeAll(); return true; }},
      {"sorted add", [&](auto& x) { qviHandle<qvCompare> none; return x->add(qviHandle<qvObj>(it[2]), none, 1) == -1; }},
  };
  for (const auto& [what, op] : ops) {
    qviHandle<qvSortedArray> x = newArray(4);
    x->addLast(it[0]);
    x->addLast(it[1]);
    const qvId arrayId = x.id();
    // The array is stored and then opened again for reading only, so the operation itself has to
    // ask for the update that is refused.
    commit();
    begin();
    x = qviHandle<qvSortedArray>(arrayId);
    ASSERT_EQ(x.open(qvReadMode), 1);
    qvFault::refuseObject(arrayId, qvFault::update);
    EXPECT_TRUE(op(x)) << what;
    qvFault::clear();
    EXPECT_EQ(used(x), (std::vector<qvId>{it[0].id(), it[1].id()})) << what;
  }
}

}  // namespace
