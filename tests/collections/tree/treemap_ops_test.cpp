// The tree map's operations on small maps whose shape the test knows: the
// key forms, null values against absent keys, the root split carrying
// values, node deletion with both arrays, add and addAll from every kind of
// source, removeAllDeleted on keys and on values, teardown, stored layout.
#include <cstring>

#include "hash/qvHashMapEntry.h"
#include "tree/qvList.h"
#include "treemap_support.h"

namespace {

// Fixture whose keys[i] and vals[i] are the items numbered i, so a test can name a binding by its
// index. filled() replaces both vectors; a second call in one test would leave key() and val()
// pointing at objects the first map does not hold.
class TreeMapOps : public TreeMapTest {
 protected:
  // A map (by number unless told otherwise) holding keys 0..n-1 bound to
  // values 0..n-1.
  qviHandle<qvTreeMap> filled(int capacity, int n, bool byNumber = true) {
    keys = makeItems(n);
    vals = makeItems(n);
    qviHandle<qvTreeMap> map = newMap(capacity, byNumber);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. A failed put is recorded and the loop goes on.
    for (int i = 0; i < n; ++i) EXPECT_EQ(map->put(key(i), val(i)), 1);
    return map;
  }
  qviHandle<qvObj> key(int i) const { return qviHandle<qvObj>(keys[size_t(i)]); }
  qviHandle<qvObj> val(int i) const { return qviHandle<qvObj>(vals[size_t(i)]); }
  // Opens one of a node's arrays for reading and hands back the open handle. A failed open is
  // recorded as a failure but the handle is still returned.
  static qviHandle<qvUnsortedArray> arrayOf(const qviRef<qvUnsortedArray>& r) {
    qviHandle<qvUnsortedArray> a(r);
    EXPECT_EQ(a.open(qvReadMode), 1);
    return a;
  }

  std::vector<qviRef<qvObj>> keys, vals;
};

// One entry in a map of capacity 4 stays in the root, which acts as a leaf: index 0 of both arrays
// is filled and the root's low key is that key. usedSize() counts the entries, while size() is the
// 4 slots the value array was made with.
TEST_F(TreeMapOps, PutIntoEmptyMapUsesTheRootsArraysAtIndexZero) {
  qviHandle<qvTreeMap> map = filled(4, 1);
  qviHandle<qvUnsortedArray> k = arrayOf(map->array()), v = arrayOf(map->values());
  EXPECT_EQ(k->usedSize(), 1);
  EXPECT_EQ(k->at(0), key(0));
  EXPECT_EQ(v->usedSize(), 1);
  EXPECT_EQ(v->at(0), val(0));
  EXPECT_EQ(map->lowKey(), key(0));
  EXPECT_EQ(v->size(), 4);
}

TEST_F(TreeMapOps, ReplacingKeepsTheStoredKeyAndTheSize) {
  qviHandle<qvTreeMap> map = filled(4, 3);
  // Another object with key 1's number is the same key under the comparator.
  qviHandle<qvObj> twin(static_cast<const qvObj*>(new (tx->defaultContainer()) TreeItem(1)));
  // A put on an equal key answers 1, just as an insertion does, so the unchanged size of 3 is what
  // shows that a replacement took place.
  EXPECT_EQ(map->put(twin, val(2)), 1);
  EXPECT_EQ(map->size(), 3);
  EXPECT_EQ(map->get(key(1)), val(2));
  EXPECT_EQ(map->get(twin), val(2));
  std::vector<Entry> e = entriesOf(map);
  ASSERT_EQ(e.size(), 3u);
  // Entries are compared by identifier, which tells key 1 from its twin although the comparator
  // treats them as equal. Lookups through either object give the new value, so they could not show
  // which of the two is stored.
  EXPECT_EQ(e[1].first, key(1).id()) << "the stored key reference changed";
}

TEST_F(TreeMapOps, NullValuesAreBoundAbsentKeysAreNot) {
  qviHandle<qvTreeMap> map = filled(4, 2);
  // Four items are made so that numbers 2 and 3 are available. Items 0 and 1 of this batch would
  // equal keys already in the map and turn the put into a replacement.
  std::vector<qviRef<qvObj>> more = makeItems(4);
  qviHandle<qvObj> boundToNull(more[2]), absent(more[3]);
  EXPECT_EQ(map->put(boundToNull, qviHandle<qvObj>()), 1);
  // get() answers null both for a key bound to null and for a missing key. The pair of
  // containsKey() calls below is what separates the two cases.
  EXPECT_EQ(map->get(boundToNull), 0);
  EXPECT_EQ(map->get(absent), 0);
  EXPECT_TRUE(map->containsKey(boundToNull));
  EXPECT_FALSE(map->containsKey(absent));
  EXPECT_FALSE(map->containsValue(qviHandle<qvObj>())) << "a null handle is never a bound value";
  EXPECT_EQ(map->put(qviHandle<qvObj>(), val(0)), 0) << "a null key is refused";
  // Two original keys plus the one bound to null. The refused null key adds nothing.
  EXPECT_EQ(map->size(), 3);
}

// Of six bindings, keys 0 to 4 are rebound to null and key 5 alone keeps its value. A search that
// stopped at the first null, or at the end of the first leaf, would miss val(5), and val(0) must
// no longer be found since its binding was overwritten.
TEST_F(TreeMapOps, ContainsValueLooksPastNullValues) {
  qviHandle<qvTreeMap> map = filled(3, 6);
  // Null values first, in several leaves, then the value looked for.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(map->put(key(i), qviHandle<qvObj>()), 1);
  EXPECT_TRUE(map->containsValue(val(5)));
  EXPECT_FALSE(map->containsValue(val(0)));
}

// A raw key is a bare address that the map's comparator has to interpret; the by-number order
// reads an int32_t there. A map in identity order has no comparator to do so, and answers null or
// false without changing anything.
TEST_F(TreeMapOps, RawKeysNeedAComparator) {
  qviHandle<qvTreeMap> byNumber = filled(4, 3);
  const int32_t one = 1, seven = 7;
  EXPECT_EQ(byNumber->get(&one), val(1));
  EXPECT_TRUE(byNumber->containsKey(&one));
  EXPECT_EQ(byNumber->get(&seven), 0);
  EXPECT_TRUE(byNumber->remove(&one));
  EXPECT_FALSE(byNumber->containsKey(key(1)));
  EXPECT_EQ(byNumber->size(), 2);

  qviHandle<qvTreeMap> byIdentity = newMap(4, false);
  ASSERT_EQ(byIdentity->put(key(0), val(0)), 1);
  qviHandle<qvObj> k0 = key(0);
  // The address of a handle to a key that is in the map, so the empty answers below come from the
  // key form and not from a missing key.
  const void* raw = &k0;
  EXPECT_EQ(byIdentity->get(raw), 0);
  EXPECT_FALSE(byIdentity->remove(raw));
  EXPECT_EQ(byIdentity->size(), 1);
}

// The function form compares the element's identifier with this one.
uint64_t gTarget = 0;
// Joins the two halves into one 64-bit number, dbOc above pageSlot, so 1 and 2 give 0x100000002,
// and compares it with gTarget. A negative answer means that the element sorts before the target.
// The function sees nothing of the key passed to put(), so gTarget must be set before each call.
int byTargetId(unsigned int dbOc, unsigned int pageSlot) {
  const uint64_t id = (uint64_t(dbOc) << 32) | pageSlot;
  return id < gTarget ? -1 : (id > gTarget ? 1 : 0);
}

TEST_F(TreeMapOps, FunctionFormPutsGetsAndRemoves) {
  keys = makeItems(12);
  vals = makeItems(12);
  qviHandle<qvTreeMap> map = newMap(3, false);
  for (int i = 0; i < 12; ++i) {
    // Must name the same object as the key being put. A target left over from the previous round
    // would steer the descent to the wrong place.
    gTarget = keys[size_t(i)].id().packed();
    ASSERT_EQ(map->put(key(i), val(i), &byTargetId), 1);
  }
  ASSERT_EQ(mapProblemsOf(map), "");
  // Stays on key 7 for the rest of the test, so the get, the replacing put and both removes
  // address the same entry. The second remove answers false because the first one took it, leaving
  // 11 of 12.
  gTarget = keys[7].id().packed();
  EXPECT_EQ(map->get(&byTargetId), val(7));
  EXPECT_EQ(map->put(key(7), val(0), &byTargetId), 1);
  EXPECT_EQ(map->get(key(7)), val(0));
  EXPECT_TRUE(map->remove(&byTargetId));
  EXPECT_FALSE(map->remove(&byTargetId));
  EXPECT_EQ(map->size(), 11);
  EXPECT_EQ(mapProblemsOf(map), "");
}

// The fifth put fills a root of capacity 5 and splits it into leaves of 2 and 3 entries. Keys and
// values must move in step, since a value belongs to the key at the same index of its leaf.
TEST_F(TreeMapOps, RootSplitCarriesTheValuesDown) {
  qviHandle<qvTreeMap> map = filled(5, 5);
  ASSERT_EQ(map->full(0), 1);
  EXPECT_EQ(map->lowKey(), 0);
  EXPECT_EQ(arrayOf(map->values())->usedSize(), 0) << "the root's value array stays, empty";
  qviHandle<qvUnsortedArray> top = arrayOf(map->array());
  ASSERT_EQ(top->usedSize(), 2);
  const int expectSizes[2] = {2, 3};
  // Runs on across both leaves, so it numbers the entries of the whole map from 0 to 4 and also
  // checks that the left leaf holds the smaller keys.
  int next = 0;
  for (int side = 0; side < 2; ++side) {
    qviHandle<qvBTree> leaf(top->at(side));
    // The children have to be map nodes, the kind that carries a value array, before values() is
    // read from them.
    ASSERT_EQ(leaf.typeN(), qvTreeMapNodeTypeN);
    ASSERT_EQ(leaf.open(qvReadMode), 1);
    qviHandle<qvUnsortedArray> k = arrayOf(leaf->array()), v = arrayOf(leaf->values());
    ASSERT_EQ(k->usedSize(), expectSizes[side]);
    ASSERT_EQ(v->usedSize(), expectSizes[side]);
    EXPECT_EQ(v->size(), 5);
    for (int i = 0; i < k->usedSize(); ++i, ++next) {
      EXPECT_EQ(k->at(i), key(next));
      EXPECT_EQ(v->at(i), val(next));
    }
    // The inner loop has moved next past this leaf, so stepping back by the leaf's size gives its
    // first key: 2 - 2 = 0 on the left, 5 - 3 = 2 on the right.
    EXPECT_EQ(leaf->lowKey(), key(next - expectSizes[side]));
    EXPECT_EQ(leaf->parent(), map);
  }
  EXPECT_EQ(mapProblemsOf(map), "");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(map->get(key(i)), val(i));
}

TEST_F(TreeMapOps, EmptiedLeafGoesWithBothArraysAndEmptiedRootIsALeafAgain) {
  qviHandle<qvTreeMap> map = filled(4, 5);  // leaves [0 1] [2 3 4]
  qviHandle<qvUnsortedArray> top = arrayOf(map->array());
  qviHandle<qvBTree> first(top->at(0));
  ASSERT_EQ(first.open(qvReadMode), 1);
  // Taken while the leaf still exists. Once it has been deleted, its arrays can no longer be
  // reached through it to check that they went too.
  const qvId keyArray = first->array().id(), valueArray = first->values().id();
  EXPECT_TRUE(map->remove(key(0)));
  EXPECT_TRUE(map->remove(key(1)));
  EXPECT_FALSE(first.isValid());
  EXPECT_FALSE(keyArray.isValid());
  EXPECT_FALSE(valueArray.isValid());
  EXPECT_EQ(mapProblemsOf(map), "");
  // Empties the second leaf, the last child, after which the root has to turn back into a leaf
  // with no low key.
  for (int i = 2; i < 5; ++i) EXPECT_TRUE(map->remove(key(i)));
  EXPECT_TRUE(map->isEmpty());
  EXPECT_TRUE(map->isLeaf());
  EXPECT_EQ(map->lowKey(), 0);
  EXPECT_EQ(mapProblemsOf(map), "");
  // The root's own value array serves again.
  EXPECT_EQ(map->put(key(3), val(3)), 1);
  EXPECT_EQ(arrayOf(map->values())->at(0), val(3));
  EXPECT_EQ(mapProblemsOf(map), "");
}

TEST_F(TreeMapOps, AddBindsEntriesAndPlainKeys) {
  // Identity order: the entry is no TreeItem for the comparator to read.
  qviHandle<qvTreeMap> map = filled(4, 0, false);
  std::vector<qviRef<qvObj>> o = makeItems(3);
  // An object that carries a key and a value of its own. add() binds o[0] to o[1] from it, while a
  // plain object such as o[2] becomes a key bound to null.
  qviHandle<qvObj> entry(static_cast<const qvObj*>(new (tx->defaultContainer()) qvHashMapEntry(o[0], o[1])));
  EXPECT_TRUE(map->add(entry));
  EXPECT_TRUE(map->add(qviHandle<qvObj>(o[2])));
  EXPECT_EQ(map->get(qviHandle<qvObj>(o[0])), o[1]);
  EXPECT_TRUE(map->containsKey(qviHandle<qvObj>(o[2])));
  EXPECT_EQ(map->get(qviHandle<qvObj>(o[2])), 0);
  EXPECT_FALSE(map->containsKey(entry)) << "the entry itself is not a key";
  EXPECT_EQ(map->size(), 2);
}

// Runs through the sources in turn on one map, so each step relies on the bindings left by the one
// before. The answer tells whether the elements could be put, not whether the map changed: a
// source whose keys are already present still gives true, an empty one false.
TEST_F(TreeMapOps, AddAllTakesOverBindingsFromEveryKindOfSource) {
  keys = makeItems(8);
  vals = makeItems(8);
  qviHandle<qvContObj> none;
  auto newSetOf = [&](int from, int to) {
    qviHandle<qvCollection> s(static_cast<const qvObj*>(new (tx->defaultContainer()) qvTreeSet(4, none, none)));
    for (int i = from; i < to; ++i) EXPECT_TRUE(s->add(key(i)));
    return s;
  };
  qviHandle<qvTreeMap> source = newMap(3, false);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(source->put(key(i), val(i)), 1);
  qviHandle<qvCollection> sourceAsCollection(source), emptySet = newSetOf(0, 0), set = newSetOf(4, 8);

  qviHandle<qvTreeMap> map = newMap(4, false);
  EXPECT_FALSE(map->addAll(emptySet));
  EXPECT_TRUE(map->isEmpty());
  EXPECT_TRUE(map->addAll(sourceAsCollection));
  EXPECT_EQ(entriesOf(map), entriesOf(source));
  // Present keys are put again: true, and the set's keys bind null.
  EXPECT_TRUE(map->addAll(set));
  EXPECT_EQ(map->size(), 8);
  // The set held keys 4 to 7. It overwrote the values of 4 and 5 with null and brought in 6 and 7
  // as new keys with null, while 0 to 3 keep the values taken from the source map.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(map->get(key(i)), i < 4 ? qviRef<qvObj>(val(i)) : qviRef<qvObj>()) << i;
  EXPECT_TRUE(map->addAll(sourceAsCollection)) << "all already present";
  EXPECT_EQ(map->get(key(4)), val(4)) << "the source's value replaced the null";
  // A list may hold a null element, which cannot be a key: false, and the
  // walk goes on past it.
  qviHandle<qvTreeList> list(static_cast<const qvObj*>(new (tx->defaultContainer()) qvTreeList(4, none, none)));
  std::vector<qviRef<qvObj>> more = makeItems(2);
  // The null sits between two real elements, so finding more[1] afterwards proves that the walk
  // went past it. Those two raise the size from 8 to 10.
  ASSERT_EQ(list->addLast(qviHandle<qvObj>(more[0])), 1);
  ASSERT_EQ(list->addLast(qviHandle<qvObj>()), 1);
  ASSERT_EQ(list->addLast(qviHandle<qvObj>(more[1])), 1);
  qviHandle<qvCollection> listAsCollection(list);
  EXPECT_FALSE(map->addAll(listAsCollection));
  EXPECT_TRUE(map->containsKey(qviHandle<qvObj>(more[0])));
  EXPECT_TRUE(map->containsKey(qviHandle<qvObj>(more[1])));
  EXPECT_EQ(map->size(), 10);
  // A map added to itself puts every value back and changes nothing.
  const std::vector<Entry> before = entriesOf(map);
  qviHandle<qvCollection> self(map);
  // The map is walked while it is being put into. All its keys are present, so the entries must
  // come out the same in content and order.
  EXPECT_TRUE(map->addAll(self));
  EXPECT_EQ(entriesOf(map), before);
  EXPECT_EQ(mapProblemsOf(map), "");
}

TEST_F(TreeMapOps, RemoveAllDeletedDropsDeadKeysAndNullsDeadValues) {
  // Identity order: a comparator by number cannot read a deleted key.
  qviHandle<qvTreeMap> map = filled(3, 10, false);
  const std::vector<qviRef<qvObj>> k = keys, v = vals;
  // Keys 0, 4 and 9 die, then values 1, 4 and 5. Entry 4 loses both and has to go as a whole;
  // entries 1 and 5 lose just the value and stay, bound to null.
  for (int i : {0, 4, 9}) ASSERT_EQ(qvDelete(qviHandle<qvObj>(k[size_t(i)])), 1);
  for (int i : {1, 4, 5}) ASSERT_EQ(qvDelete(qviHandle<qvObj>(v[size_t(i)])), 1);
  map->removeAllDeleted();
  EXPECT_EQ(mapProblemsOf(map), "");
  std::vector<Entry> expected;
  for (int i = 0; i < 10; ++i) {
    if (i == 0 || i == 4 || i == 9) continue;
    // Built in index order, which matches the map's identity order only because makeItems() hands
    // out rising identifiers.
    expected.emplace_back(k[size_t(i)].id(), i == 1 || i == 5 ? qvId() : v[size_t(i)].id());
  }
  EXPECT_EQ(entriesOf(map), expected);
}

TEST_F(TreeMapOps, DeletingTheMapLeavesNoPartAndNoContainerBehind) {
  const size_t containersBefore = qviListContainers(1).size();
  keys = makeItems(40);
  vals = makeItems(40);
  // Counted again after the items are made, since each makeItems() call adds a container. This is
  // the count to which the deletion must return.
  const size_t withItems = qviListContainers(1).size();
  ASSERT_EQ(withItems, containersBefore + 2);
  qviHandle<qvTreeMap> map = newMap(3, false);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(map->put(key(i), val(i)), 1);
  std::vector<qvId> parts;
  // Follows the chain of leaves and notes each leaf with its two arrays. Inner nodes are not
  // collected here; the container count after the deletion is the check that also covers them.
  for (qviHandle<qvBTree> leaf(map->atFirst()); leaf != 0; leaf = qviHandle<qvBTree>(leaf->next())) {
    ASSERT_EQ(leaf.open(qvReadMode), 1);
    parts.insert(parts.end(), {leaf.id(), leaf->array().id(), leaf->values().id()});
  }
  parts.insert(parts.end(), {map->array().id(), map->values().id(), map->admin().id()});
  // With three parts for each leaf and three for the map itself, more than 30 means at least ten
  // leaves, so the deletion has a real tree to take apart.
  ASSERT_GT(parts.size(), 30u);
  ASSERT_EQ(qvDelete(map), 1);
  for (const qvId& p : parts) EXPECT_FALSE(p.isValid()) << qvIdText(p);
  EXPECT_EQ(qviListContainers(1).size(), withItems);
  // The map refers to its keys and values without owning them, so they must outlive it.
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(keys[size_t(i)].isValid() && vals[size_t(i)].isValid());
}

// The stored fields, in order after the dispatch pointer, are an interface
// that later runs read back.
TEST_F(TreeMapOps, StoredFieldsAreInTheDocumentedOrder) {
  // Capacity 2 cannot hold three keys in the root, so there is a separate leaf whose layout can be
  // checked as well.
  qviHandle<qvTreeMap> map = filled(2, 3);
  // Copies the identifier found in the given 8-byte slot of the object's memory. Slot 0 is the
  // dispatch pointer, so slot 1 starts at byte 8 and slot 5 at byte 40.
  auto fieldAt = [](const qvObj* o, int slot) {
    qvId id;
    std::memcpy(&id, reinterpret_cast<const char*>(o) + 8 * slot, sizeof id);
    return id;
  };
  const qvTreeMap* m = map.ptr();
  EXPECT_EQ(fieldAt(m, 1), map->array().id());
  EXPECT_EQ(fieldAt(m, 2), map->lowKey().id());
  EXPECT_EQ(fieldAt(m, 3), map->admin().id());
  EXPECT_EQ(fieldAt(m, 4), map->comparator().id());
  EXPECT_EQ(fieldAt(m, 5), map->values().id());
  // The pointer and five references make 48 bytes. The size check catches a field added at the
  // end, which the slot comparisons would not notice.
  EXPECT_EQ(sizeof(qvTreeMap), 6 * 8u);
  qviHandle<qvBTree> leaf(map->atFirst());
  ASSERT_EQ(leaf.open(qvReadMode), 1);
  const qvObj* n = leaf.ptr();
  EXPECT_EQ(fieldAt(n, 1), leaf->array().id());
  EXPECT_EQ(fieldAt(n, 2), leaf->lowKey().id());
  EXPECT_EQ(fieldAt(n, 3), leaf->values().id());
  EXPECT_EQ(fieldAt(n, 4), leaf->parent().id());
  EXPECT_EQ(sizeof(qvTreeMapNode), 5 * 8u);
}

}  // namespace
