// The collections' Java key forms in a real JVM. A Java persistor whose keys
// stand for elements compares and hashes them as the collections do (by
// identity, or by number under a comparator). For each collection:
//   - a randomized run mixes the Java forms with the handle forms against a
//     model, and a twin collection built through the handle forms alone; after
//     every batch the invariant checker runs, the contents match the model
//     and the twin's shape (so Java-form insertions go where the handle form
//     puts them);
//   - each Java-form operation is run with its 1st, 2nd, 3rd ... call-back
//     throwing, with a key the persistor refuses, and with an exception
//     already pending: it answers failure, leaves the exception pending,
//     makes no call-back after it, and changes nothing.
// QV_SOAK=<factor> lengthens the randomized runs for a manual soak.
//
// Usage: qvJavaCollections_test [gtest flags]; one JVM per process.
#include <gtest/gtest.h>
#include <jni.h>

#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "JavaKeyedTest.h"
#include "btree/qvBTreeChecker.h"
#include "btree/qvBTreeMapChecker.h"
#include "btree/qvSortedArray.h"
#include "hash/qvHashChecker.h"
#include "hash/qvHashIterator.h"
#include "hash/qvHashMap.h"
#include "hash/qvHashMapChecker.h"
#include "hash/qvHashMapEntry.h"
#include "hash/qvHashSet.h"
#include "tree/qvTreeIterator.h"
#include "tree/qvTreeMap.h"
#include "tree/qvTreeSet.h"

QV_REGISTER_CLASS(JavaItem)
QV_REGISTER_CLASS(ItemNumberOrder)

namespace {

// With `byNumber` false, comparator() answers a null handle, so the collections are built by the
// constructors that take no comparator, and keyOf() boxes the element's 64-bit encoding as a Long.
const KeyOrder identity{"identity", false, 0};
// With `groups` 0 the number itself is multiplied by an odd constant modulo 2^32, so different
// numbers give different hashes. Only deeper bits than the directory uses may need telling apart.
const KeyOrder byNumber{"number", true, 0};
// Numbers that are equal modulo 7 get one hash: 3, 10 and 17 collide. A look-up must then tell
// keys apart by comparing them, since the hash cannot.
const KeyOrder fewHashes{"number, 7 hashes", true, 7};

// A model of a map: key index -> value index, -1 for a null value.
using MapModel = std::map<int, int>;

// The function key form for the element `functionKey` under the order the
// test uses: the sign of stored element versus that element.
Item functionKey;
// keyFunction() is a plain function and can capture nothing, so this flag and `functionKey` carry
// its arguments. Both must be set before each call that takes the function.
bool functionByNumber = false;
// The stored element's id arrives as two 32-bit halves, each holding two 16-bit parts, high part
// first: `hi` 0x00020005 gives the first two parts 2 and 5. The answer is negative when the stored
// element sorts before `functionKey`, 0 when they are equal and positive when it sorts after. The
// order of the operands matters, since swapping them would turn a search round.
int keyFunction(unsigned int hi, unsigned int lo) {
  const qviHandle<qvObj> stored(qvId(uint16_t(hi >> 16), uint16_t(hi), uint16_t(lo >> 16), uint16_t(lo)));
  if (functionByNumber) return ItemNumberOrder::sign(ItemNumberOrder::numberOf(stored), functionKey.number);
  return qvCompare::compareQvId(stored, functionKey.h);
}

// Drops the leaf boundaries, for comparing contents with a model that knows nothing of leaves.
// Comparisons of shape use the nested lists as leavesOf() gives them.
std::vector<qvId> flatten(const std::vector<std::vector<qvId>>& leaves) {
  std::vector<qvId> out;
  for (const auto& leaf : leaves) out.insert(out.end(), leaf.begin(), leaf.end());
  return out;
}

std::string text(const std::vector<qvId>& ids) {
  std::string out;
  for (const qvId& id : ids) out += qvIdText(id) + " ";
  return out;
}

// Every stored reference of a hashed collection, in the order of visit.
std::vector<qvId> walk(const qviHandle<qvHashSet>& set) {
  // iterator() hands over an object that the caller owns, hence the unique_ptr here and wherever
  // an iterator is made. The loop takes a null reference as the end of the walk.
  std::unique_ptr<qvCollectionIterator> it(set->iterator());
  std::vector<qvId> seen;
  for (qviRef<qvObj> r = it->next(0); r != 0; r = it->next(0)) seen.push_back(r.id());
  return seen;
}

// A hashed map's bindings (key, value) in the order of visit.
std::vector<std::pair<qvId, qvId>> bindingsOf(const qviHandle<qvHashMap>& map) {
  // This iterator visits the map's entry objects and not its keys, so each one must be opened
  // before its key and value can be read. If an entry does not open, the empty list makes the
  // comparison with a non-empty model fail instead of passing over the entry.
  std::unique_ptr<qvCollectionIterator> it(map->iterator());
  std::vector<std::pair<qvId, qvId>> out;
  for (qviRef<qvObj> r = it->next(0); r != 0; r = it->next(0)) {
    qviHandle<qvHashMapEntry> e(r);
    if (e.open(qvReadMode) != 1) return {};
    out.emplace_back(e->key().id(), e->value().id());
  }
  return out;
}

// A tree map's bindings (key, value) in key order.
std::vector<std::pair<qvId, qvId>> bindingsOf(const qviHandle<qvTreeMap>& map) {
  // The value belongs to the key that next() has just answered, so it is read before the iterator
  // moves on. A null key ends the walk early, and the shortened list then differs from the
  // model's.
  std::unique_ptr<qvCollectionIterator> it(map->keyIterator());
  std::vector<std::pair<qvId, qvId>> out;
  while (it->hasNext()) {
    const qviRef<qvObj> k = it->next(0);
    if (k == 0) break;
    out.emplace_back(k.id(), it->currentValue().id());
  }
  return out;
}

// Drives the Java forms of each collection against a `std` model and a twin. The newXxx() makers
// build both collections under the order last given to useOrder(), randomRun() picks items and
// makes their keys, and changeSet() or changeMap() applies one change to collection, twin and
// model together. The xxxMatches() methods then compare contents with the model, while leavesOf(),
// walk() and bindingsOf() let a test compare layout with the twin. Models hold indexes into
// `items`, not the elements' numbers.
class JavaCollections : public JavaKeyedTest {
 protected:
  // --- the randomized run ---------------------------------------------------------------

  // The run that each collection's test makes against its model and twin:
  // soak(500) steps, each on a random one of `items`. `step(i, key)` runs in
  // a JNI frame of its own, with `key` item i's Java key, and must leave no
  // exception pending; `check()` runs after every 25 steps and after the
  // last. Stops at the first fatal failure.
  template <class Step, class Check>
  void randomRun(std::mt19937& rng, const std::vector<Item>& items, Step step, Check check) {
    // By default 500 steps, with the check after steps 24, 49, ..., 499, so 20 checks. QV_SOAK=4
    // makes it 2000 steps and 80 checks.
    const int steps = soak(500);
    for (int s = 0; s < steps; ++s) {
      // The tests' step functions draw from this same generator, so the seed fixes both the items
      // and the operations of a run. An extra draw anywhere changes everything after it.
      const int i = int(rng() % items.size());
      inFrame(env, [&] {
        step(i, keyOf(items[size_t(i)]));
        // After a failed step an exception may well be pending too; looking for it only when the
        // step passed keeps the report to the first cause.
        if (!HasFatalFailure()) {
          ASSERT_FALSE(env->ExceptionCheck());
        }
      });
      // A fatal assertion returns only from the lambda it stands in, so the loop has to ask for
      // the failure itself in order to stop.
      if (HasFatalFailure()) return;
      if (s % 25 == 24 || s + 1 == steps) {
        SCOPED_TRACE("step " + std::to_string(s));
        check();
        if (HasFatalFailure()) return;
      }
    }
  }

  // The changes that the sets' runs make: `what` 0 and 1 add item i through
  // the Java form, 2 through the handle form, 3 removes it through the Java
  // form, 4 through the handle form; the twin takes each change through the
  // handle form, and both must answer what the model says.
  template <class Set>
  void changeSet(Set& set, Set& twin, std::set<int>& model, int i, const Item& item, jobject key, unsigned what) {
    // Read before the change, because the answers are judged by the state that the operation met:
    // add must answer true only for an absent item, remove only for a present one.
    const bool present = model.count(i) != 0;
    if (what <= 2) {
      // Adding an item that is already there must answer false, and model.insert() then changes
      // nothing either, so duplicates need no case of their own.
      ASSERT_EQ(what == 2 ? set->add(item.h) : set->add(item.h, key, persistor, env), !present);
      ASSERT_EQ(twin->add(item.h), !present);
      model.insert(i);
    } else {
      // The Java remove gets the key alone, without the element's handle, so finding the element
      // rests on the persistor's comparisons.
      ASSERT_EQ(what == 4 ? set->remove(item.h) : set->remove(key, persistor, env), present);
      ASSERT_EQ(twin->remove(item.h), present);
      model.erase(i);
    }
  }
  // The same for the maps: `what` 0 binds item i to `value` (item v, or null
  // for -1) through the Java form, 2 through the handle form, 3 removes the
  // key through the Java form, 4 through the handle form.
  template <class Map>
  void changeMap(Map& map, Map& twin, MapModel& model, int i, const Item& item, int v, const qviHandle<qvObj>& value,
                 jobject key, unsigned what) {
    const bool present = model.count(i) != 0;
    if (what <= 2) {
      // Unlike a set's add, put must answer 1 whether the key was new or already bound, so
      // `present` plays no part here. The twin gets the same value, which makes a rebinding
      // comparable as well.
      ASSERT_EQ(int(what == 2 ? map->put(item.h, value) : map->put(item.h, value, key, persistor, env)), 1);
      ASSERT_EQ(int(twin->put(item.h, value)), 1);
      model[i] = v;
    } else {
      // A key bound to null counts as present: the model holds it with value -1, and remove must
      // answer true for it.
      ASSERT_EQ(what == 4 ? map->remove(item.h) : map->remove(key, persistor, env), present);
      ASSERT_EQ(twin->remove(item.h), present);
      model.erase(i);
    }
  }

  // --- making collections under the current order -----------------------------------

  qviHandle<qvTreeSet> newTreeSet(int capacity) {
    // Each call makes a comparator object of its own, so a collection and its twin do not share
    // one; they order alike because both comparators take `groups` from the current order.
    // useOrder() must therefore come before any newXxx() call.
    qviHandle<qvCompare> cmp = comparator();
    qviHandle<qvContObj> none;
    if (cmp == 0) return qviHandle<qvTreeSet>(new (tx->defaultContainer()) qvTreeSet(capacity, none, none));
    return qviHandle<qvTreeSet>(new (tx->defaultContainer()) qvTreeSet(cmp, capacity, none, none));
  }
  qviHandle<qvTreeMap> newTreeMap(int capacity) {
    qviHandle<qvCompare> cmp = comparator();
    qviHandle<qvContObj> none;
    if (cmp == 0) return qviHandle<qvTreeMap>(new (tx->defaultContainer()) qvTreeMap(capacity, none, none));
    return qviHandle<qvTreeMap>(new (tx->defaultContainer()) qvTreeMap(cmp, capacity, none, none));
  }
  qviHandle<qvHashSet> newHashSet(int bucketSize, int directorySize) {
    // The comparator decides the hash as well as the order, so hashOf() agrees with this
    // collection only while the same order stays in use.
    qviHandle<qvCompare> cmp = comparator();
    if (cmp == 0) return qviHandle<qvHashSet>(new (tx->defaultContainer()) qvHashSet(bucketSize, directorySize));
    return qviHandle<qvHashSet>(new (tx->defaultContainer()) qvHashSet(cmp, bucketSize, directorySize));
  }
  qviHandle<qvHashMap> newHashMap(int bucketSize, int directorySize) {
    qviHandle<qvCompare> cmp = comparator();
    if (cmp == 0) return qviHandle<qvHashMap>(new (tx->defaultContainer()) qvHashMap(bucketSize, directorySize));
    return qviHandle<qvHashMap>(new (tx->defaultContainer()) qvHashMap(cmp, bucketSize, directorySize));
  }

  // --- reading them back -------------------------------------------------------------

  // The elements (keys) of each leaf, leftmost leaf first.
  static std::vector<std::vector<qvId>> leavesOf(const qviHandle<qvBTree>& tree) {
    // Keeps the leaf boundaries, so that two trees compare equal only if their keys are spread
    // over the leaves in the same way: {1,2},{3} differs from {1},{2,3} though the contents are
    // the same. Works for tree maps too, where it sees the keys but not the values.
    std::vector<std::vector<qvId>> out;
    if (tree.open(qvReadMode) != 1) return out;
    for (qviHandle<qvBTree> leaf(tree->atFirst()); leaf != 0;) {
      std::vector<qvId> ids;
      // A leaf that does not open ends the list early, which shows up as a difference from the
      // twin or the model and not as a crash.
      if (leaf.open(qvReadMode) != 1) break;
      qviHandle<qvUnsortedArray> a(leaf->array());
      if (a.open(qvReadMode) == 1)
        for (int i = 0; i < a->usedSize(); ++i) ids.push_back(a->at(i).id());
      out.push_back(ids);
      leaf = qviHandle<qvBTree>(leaf->next());
    }
    return out;
  }

  std::vector<qvId> idsInOrder(const std::vector<Item>& items, const std::set<int>& model) const {
    // The model's indexes follow the order in which the items were made, while their numbers are
    // shuffled and their ids depend on the container. The set's own index order therefore says
    // nothing about the collection's order, and the indexes must be sorted by it first.
    std::vector<qvId> out;
    for (int i : sortedIndexes(items, std::vector<int>(model.begin(), model.end()))) out.push_back(items[size_t(i)].h.id());
    return out;
  }
  std::vector<std::pair<qvId, qvId>> bindingsInOrder(const std::vector<Item>& items, const MapModel& model) const {
    // Collects the keys to sort them in the collection's order; each value is then looked up in
    // the model again by its key's index.
    std::vector<int> keys;
    for (const auto& kv : model) keys.push_back(kv.first);
    std::vector<std::pair<qvId, qvId>> out;
    for (int k : sortedIndexes(items, keys)) out.emplace_back(items[size_t(k)].h.id(), valueId(items, model.at(k)));
    return out;
  }
  // A model value of -1 becomes an empty qvId, which is what the id of a null value read back from
  // a map is compared with.
  static qvId valueId(const std::vector<Item>& items, int v) { return v < 0 ? qvId() : items[size_t(v)].h.id(); }
  static qviHandle<qvObj> valueOf(const std::vector<Item>& items, int v) {
    return v < 0 ? qviHandle<qvObj>() : items[size_t(v)].h;
  }

  // --- the collections against their models ----------------------------------------------

  testing::AssertionResult treeSetMatches(const qviHandle<qvTreeSet>& set, const std::vector<Item>& items,
                                          const std::set<int>& model) const {
    // The structural checker runs first, so a damaged tree is reported by its broken rule and not
    // merely as a difference in contents.
    const std::vector<std::string> problems = qvCheckBTree(set);
    if (!problems.empty()) return testing::AssertionFailure() << joined(problems);
    // Neither list is sorted by id here: the leaves from left to right must already give the
    // collection's order, so a misplaced element fails the comparison even when the set of
    // elements is right.
    const std::vector<qvId> seen = flatten(leavesOf(set)), expected = idsInOrder(items, model);
    if (seen != expected)
      return testing::AssertionFailure() << "holds " << text(seen) << "\nmodel " << text(expected);
    return testing::AssertionSuccess();
  }
  testing::AssertionResult treeMapMatches(const qviHandle<qvTreeMap>& map, const std::vector<Item>& items,
                                          const MapModel& model) const {
    // As for the tree set, structure comes before contents. The bindings are compared in key
    // order, so a wrong position fails as well as a wrong value.
    const std::vector<std::string> problems = qvCheckTreeMap(map);
    if (!problems.empty()) return testing::AssertionFailure() << joined(problems);
    if (bindingsOf(map) != bindingsInOrder(items, model)) return testing::AssertionFailure() << "bindings differ from the model";
    return testing::AssertionSuccess();
  }
  testing::AssertionResult hashSetMatches(const qviHandle<qvHashSet>& set, const std::vector<Item>& items,
                                          const std::set<int>& model) const {
    const std::vector<std::string> problems = qvCheckHashSet(set);
    if (!problems.empty()) return testing::AssertionFailure() << joined(problems);
    // The order of visit in a hashed set has no counterpart in the model, so both lists are sorted
    // by packed id before they are compared. They stay vectors and not sets, so an element stored
    // twice makes `seen` longer and is caught.
    std::vector<qvId> seen = walk(set), expected = idsInOrder(items, model);
    auto byId = [](const qvId& a, const qvId& b) { return a.packed() < b.packed(); };
    std::sort(seen.begin(), seen.end(), byId);
    std::sort(expected.begin(), expected.end(), byId);
    if (seen != expected) return testing::AssertionFailure() << "holds " << text(seen) << "\nmodel " << text(expected);
    return testing::AssertionSuccess();
  }
  testing::AssertionResult hashMapMatches(const qviHandle<qvHashMap>& map, const std::vector<Item>& items,
                                          const MapModel& model) const {
    const std::vector<std::string> problems = qvCheckHashMap(map);
    if (!problems.empty()) return testing::AssertionFailure() << joined(problems);
    std::vector<std::pair<qvId, qvId>> seen = bindingsOf(map), expected = bindingsInOrder(items, model);
    // Sorting by key alone is enough, because the model binds each key once: with equal contents
    // there are no ties to break, and a key that the map holds twice already makes the lists
    // differ in length.
    auto byKey = [](const std::pair<qvId, qvId>& a, const std::pair<qvId, qvId>& b) {
      return a.first.packed() < b.first.packed();
    };
    std::sort(seen.begin(), seen.end(), byKey);
    std::sort(expected.begin(), expected.end(), byKey);
    if (seen != expected) return testing::AssertionFailure() << "bindings differ from the model";
    return testing::AssertionSuccess();
  }

  // --- Java goTo against the handle goTo ------------------------------------------------------

  // A tree iterator's Java goTo answers and stands as its handle goTo does.
  void expectTreeGoTo(const qviHandle<qvBTree>& tree, const Item& item, jobject& key, bool present) {
    // iterator() answers the base iterator type; the cast reaches the goTo() that takes a Java
    // key. Each form gets a fresh iterator, so neither starts from where the other ended.
    std::unique_ptr<qvTreeIterator> byJava(static_cast<qvTreeIterator*>(tree->iterator()));
    std::unique_ptr<qvCollectionIterator> byHandle(tree->iterator());
    ASSERT_EQ(byJava->goTo(key, persistor, env), present);
    ASSERT_EQ(byHandle->goTo(item.h), present);
    // Compared for absent keys too: after a miss both iterators must stand at the same place, not
    // just answer false alike.
    ASSERT_EQ(byJava->currentIndex(), byHandle->currentIndex());
    ASSERT_EQ(byJava->current(0), byHandle->current(0));
    if (present) {
      ASSERT_EQ(byJava->current(0), item.h);
    }
  }
  // A hash iterator's Java goTo finds what its handle goTo finds.
  void expectHashGoTo(qvCollectionIterator* javaIt, qvCollectionIterator* handleIt, const Item& item, jobject& key,
                      bool present) {
    // Takes ownership of both iterators. They must be two separate objects, so callers make two
    // and do not pass one twice.
    std::unique_ptr<qvHashIterator> byJava(static_cast<qvHashIterator*>(javaIt));
    std::unique_ptr<qvCollectionIterator> byHandle(handleIt);
    // The hashed goTo() takes the hash from its caller, and it must be the hash the collection
    // itself computes for the element; hashOf() follows the current order to give that.
    ASSERT_EQ(byJava->goTo(hashOf(item), key, persistor, env), present);
    ASSERT_EQ(byHandle->goTo(item.h), present);
    // Unlike the tree's check, this one makes no demand on where the iterators stand after a miss.
    if (!present) return;
    ASSERT_EQ(byJava->current(0), item.h);
    ASSERT_EQ(byJava->currentIndex(), byHandle->currentIndex());
  }
};

// --- randomized runs against a model and a twin ------------------------------------------------

struct TreeShape {
  KeyOrder order;
  int capacity;
};
// The capacities are far below the 90 items of a default run, so the trees have to grow beyond a
// single node. They also feed the seeds, which gives each shape a sequence of its own.
const TreeShape treeShapes[] = {{identity, 3}, {identity, 8}, {byNumber, 2}, {byNumber, 5}};

// A negative `b` is left out, since trees have only one size: "identity, 3" for a tree, "number,
// 11, 4" for a hashed collection.
std::string shapeName(const KeyOrder& o, int a, int b = -1) {
  return std::string(o.name) + ", " + std::to_string(a) + (b < 0 ? "" : ", " + std::to_string(b));
}

TEST_F(JavaCollections, TreeSetJavaFormsAgreeWithTheHandleForms) {
  for (const TreeShape& shape : treeShapes) {
    SCOPED_TRACE(shapeName(shape.order, shape.capacity));
    useOrder(shape.order);
    // The seeds come from the shape, so a failure repeats on the next run: capacity 3 makes the
    // items with seed 3 and runs the steps with seed 21.
    const std::vector<Item> items = makeItems(soak(90), unsigned(shape.capacity));
    qviHandle<qvTreeSet> set = newTreeSet(shape.capacity), twin = newTreeSet(shape.capacity);
    std::set<int> model;
    std::mt19937 rng(unsigned(shape.capacity) * 7u);
    randomRun(rng, items, [&](int i, jobject key) {
      const Item& item = items[size_t(i)];
      const bool present = model.count(i) != 0;
      // Of the eight draws, three add, two remove and three only read. The surplus of adds makes
      // the set fill up over the run, while removals keep emptying parts of it.
      const unsigned what = rng() % 8;
      if (what <= 4) {
        changeSet(set, twin, model, i, item, key, what);
        return;
      }
      switch (what) {
        case 5:
          // contains() and get() are both judged by the model. For an absent key get() must answer
          // a null reference.
          ASSERT_EQ(set->contains(key, persistor, env), present);
          ASSERT_EQ(set->get(key, persistor, env), present ? qviRef<qvObj>(item.h) : qviRef<qvObj>());
          break;
        case 6:
          expectTreeGoTo(set, item, key, present);
          break;
        default:
          // Compares the two look-ups of the same set with each other.
          ASSERT_EQ(set->contains(key, persistor, env), set->contains(item.h));
      }
    }, [&] {
      // Contents come first, then shape: the twin took the same changes in the same order through
      // the handle forms, so equal leaves show that each Java insertion and removal went to the
      // same place.
      ASSERT_TRUE(treeSetMatches(set, items, model));
      ASSERT_EQ(leavesOf(set), leavesOf(twin)) << "the Java forms shaped the tree otherwise";
    });
    // randomRun() only returns on a fatal failure, so the loop over the shapes must stop by
    // itself.
    if (HasFatalFailure()) return;
  }
}

TEST_F(JavaCollections, TreeMapJavaFormsAgreeWithTheHandleForms) {
  for (const TreeShape& shape : treeShapes) {
    SCOPED_TRACE(shapeName(shape.order, shape.capacity));
    useOrder(shape.order);
    const std::vector<Item> items = makeItems(soak(90), unsigned(shape.capacity) + 100);
    qviHandle<qvTreeMap> map = newTreeMap(shape.capacity), twin = newTreeMap(shape.capacity);
    MapModel model;
    std::mt19937 rng(unsigned(shape.capacity) * 11u);
    randomRun(rng, items, [&](int i, jobject key) {
      const Item& item = items[size_t(i)];
      const auto bound = model.find(i);
      const bool present = bound != model.end();
      // One value in four is null: a key bound to null is still a key.
      const int v = rng() % 4 == 0 ? -1 : int(rng() % items.size());
      const qviHandle<qvObj> value = valueOf(items, v);
      const unsigned what = rng() % 8;
      if (what <= 4) {
        // Draw 1 is turned into 0, which gives the Java put two draws in eight against one for the
        // handle put.
        changeMap(map, twin, model, i, item, v, value, key, what == 1 ? 0 : what);
        return;
      }
      switch (what) {
        case 5:
          // get() answers null both for an absent key and for a key bound to null, so the
          // contains() that follows is what tells the two apart. In the failure text -2 marks an
          // absent key, as -1 already means bound to null.
          ASSERT_EQ(map->get(key, persistor, env).id(), present ? valueId(items, bound->second) : qvId());
          ASSERT_EQ(map->contains(key, persistor, env), present) << "bound to " << (present ? bound->second : -2);
          break;
        case 6: {
          expectTreeGoTo(map, item, key, present);
          // A second iterator, over the keys, checks that goTo() also brings the right value along
          // with the key it finds. For a key bound to null the expected id is empty.
          std::unique_ptr<qvTreeIterator> it(static_cast<qvTreeIterator*>(map->keyIterator()));
          ASSERT_EQ(it->goTo(key, persistor, env), present);
          if (present) {
            ASSERT_EQ(it->currentValue().id(), valueId(items, bound->second));
          }
          break;
        }
        default: {
          // Every key form tells a key bound to null from an absent one.
          ASSERT_EQ(map->contains(key, persistor, env), present);
          ASSERT_EQ(map->containsKey(item.h), present);
          // Must be set before contains(keyFunction) runs, as the function reads its key from
          // here.
          functionKey = item;
          functionByNumber = order.byNumber;
          ASSERT_EQ(map->contains(keyFunction), present);
          // A raw key is a pointer to an int32_t number that ItemNumberOrder reads. In identity
          // mode the map has no such comparator, so this form is left out.
          if (order.byNumber) {
            ASSERT_EQ(map->containsKey(static_cast<const void*>(&item.number)), present);
          }
        }
      }
    }, [&] {
      ASSERT_TRUE(treeMapMatches(map, items, model));
      ASSERT_EQ(leavesOf(map), leavesOf(twin)) << "the Java forms shaped the tree otherwise";
      // leavesOf() shows only the keys of a map, so the values are compared with the twin's
      // separately.
      ASSERT_EQ(bindingsOf(map), bindingsOf(twin));
    });
    if (HasFatalFailure()) return;
  }
}

struct HashShape {
  KeyOrder order;
  int bucketSize;
  int directorySize;
};
// With `fewHashes` up to 13 of the 90 items share one hash, more than the bucket size of 5. Equal
// hashes cannot be told apart by doubling the directory, so this shape tries the handling of
// buckets that splitting does not relieve. The bucket size of 1 goes the other way and makes
// splits frequent.
const HashShape hashShapes[] = {{identity, 3, 1}, {byNumber, 1, 1}, {byNumber, 11, 4}, {fewHashes, 5, 1}};

TEST_F(JavaCollections, HashSetJavaFormsAgreeWithTheHandleForms) {
  for (const HashShape& shape : hashShapes) {
    SCOPED_TRACE(shapeName(shape.order, shape.bucketSize, shape.directorySize));
    useOrder(shape.order);
    const std::vector<Item> items = makeItems(soak(90), unsigned(shape.bucketSize) + 200);
    qviHandle<qvHashSet> set = newHashSet(shape.bucketSize, shape.directorySize);
    // The twin needs the same bucket and directory sizes, or the depth and the order of visit
    // could not be compared.
    qviHandle<qvHashSet> twin = newHashSet(shape.bucketSize, shape.directorySize);
    std::set<int> model;
    // `groups` enters the seed so that shapes of equal bucket size but different hashing would
    // still run differently: bucket size 5 with 7 groups gives 72.
    std::mt19937 rng(unsigned(shape.bucketSize) * 13u + unsigned(shape.order.groups));
    randomRun(rng, items, [&](int i, jobject key) {
      const Item& item = items[size_t(i)];
      const bool present = model.count(i) != 0;
      const unsigned what = rng() % 8;
      if (what <= 4) {
        changeSet(set, twin, model, i, item, key, what);
        return;
      }
      switch (what) {
        case 5:
          // The look-ups get the hash from the caller, while the Java add and remove in
          // changeSet() get only the key. Both ways must lead to the same bucket.
          ASSERT_EQ(set->contains(hashOf(item), key, persistor, env), present);
          ASSERT_EQ(set->get(hashOf(item), key, persistor, env), present ? qviRef<qvObj>(item.h) : qviRef<qvObj>());
          break;
        case 6:
          expectHashGoTo(set->iterator(), set->iterator(), item, key, present);
          break;
        default:
          ASSERT_EQ(set->contains(hashOf(item), key, persistor, env), set->contains(item.h));
      }
    }, [&] {
      ASSERT_TRUE(hashSetMatches(set, items, model));
      ASSERT_EQ(set->depth(), twin->depth());
      // The walks are compared unsorted on purpose: contents were checked above, and here the
      // order of visit shows where each element was placed.
      ASSERT_EQ(walk(set), walk(twin)) << "the Java forms placed elements otherwise";
    });
    if (HasFatalFailure()) return;
  }
}

TEST_F(JavaCollections, HashMapJavaFormsAgreeWithTheHandleForms) {
  for (const HashShape& shape : hashShapes) {
    SCOPED_TRACE(shapeName(shape.order, shape.bucketSize, shape.directorySize));
    useOrder(shape.order);
    const std::vector<Item> items = makeItems(soak(90), unsigned(shape.bucketSize) + 300);
    qviHandle<qvHashMap> map = newHashMap(shape.bucketSize, shape.directorySize);
    qviHandle<qvHashMap> twin = newHashMap(shape.bucketSize, shape.directorySize);
    MapModel model;
    std::mt19937 rng(unsigned(shape.bucketSize) * 17u + unsigned(shape.order.groups));
    randomRun(rng, items, [&](int i, jobject key) {
      const Item& item = items[size_t(i)];
      const auto bound = model.find(i);
      const bool present = bound != model.end();
      const int v = rng() % 4 == 0 ? -1 : int(rng() % items.size());
      const qviHandle<qvObj> value = valueOf(items, v);
      // Nine draws instead of eight, as the map has one more operation to try: draw 1 is
      // addNewEntry() here and so is kept away from changeMap().
      const unsigned what = rng() % 9;
      if (what != 1 && what <= 4) {
        changeMap(map, twin, model, i, item, v, value, key, what);
        return;
      }
      switch (what) {
        case 1:
          // A new key goes in without a look-up.
          if (present) break;
          {
            // Handed in as a null handle; the call must set it, which the assertion below checks.
            // Since addNewEntry() does not search first, knowing that the key is absent is up to
            // the caller, and a bound key is passed over above.
            qviHandle<qvHashBucket> bucket;
            ASSERT_TRUE(map->addNewEntry(item.h, value, bucket, hashOf(item), key, persistor, env));
            ASSERT_NE(bucket, 0);
          }
          // The twin goes through the ordinary put, so the comparison after the batch shows
          // whether skipping the look-up leaves the entry in the same place.
          ASSERT_TRUE(twin->put(item.h, value));
          model[i] = v;
          break;
        case 5: {
          // Empty both for an absent key and for one bound to null; contains() and entry() below
          // must tell these cases apart, since a key bound to null still has an entry.
          const qvId expected = present ? valueId(items, bound->second) : qvId();
          ASSERT_EQ(map->get(hashOf(item), key, persistor, env).id(), expected);
          ASSERT_EQ(map->contains(hashOf(item), key, persistor, env), present);
          qviHandle<qvHashMapEntry> e = map->entry(key, persistor, env);
          ASSERT_EQ(e != 0, present);
          if (present) {
            ASSERT_EQ(e->key(), item.h);
            ASSERT_EQ(e->value().id(), expected);
          }
          break;
        }
        case 6:
          expectHashGoTo(map->keyIterator(), map->keyIterator(), item, key, present);
          break;
        case 7: {
          // The value iterator's goTo looks for a value: some key is bound to the item.
          bool isValue = false;
          // Several keys may be bound to the same item, and one is enough. Null values are -1 in
          // the model and so match no index.
          for (const auto& kv : model) isValue |= kv.second == i;
          std::unique_ptr<qvHashIterator> values(static_cast<qvHashIterator*>(map->valueIterator()));
          // The hash and the key are those of the item as a value, whatever keys it is bound to.
          ASSERT_EQ(values->goTo(hashOf(item), key, persistor, env), isValue);
          if (isValue) {
            ASSERT_EQ(values->current(0), item.h);
          }
          break;
        }
        default:
          ASSERT_EQ(map->contains(hashOf(item), key, persistor, env), map->containsKey(item.h));
      }
    }, [&] {
      ASSERT_TRUE(hashMapMatches(map, items, model));
      ASSERT_EQ(map->depth(), twin->depth());
      // Unsorted, so that the placement of the entries is compared along with their values.
      ASSERT_EQ(bindingsOf(map), bindingsOf(twin)) << "the Java forms placed entries otherwise";
    });
    if (HasFatalFailure()) return;
  }
}

TEST_F(JavaCollections, SortedArraySearchAndInsertionAgreeWithTheHandleForm) {
  for (const KeyOrder& o : {identity, byNumber}) {
    SCOPED_TRACE(o.name);
    useOrder(o);
    const std::vector<Item> items = makeItems(40, 400);
    // Null in identity mode. The array's handle forms take the comparator with each call, while
    // the Java forms leave all comparing to the persistor.
    qviHandle<qvCompare> cmp = comparator();
    qviHandle<qvSortedArray> byJava(new (tx->defaultContainer()) qvSortedArray(40));
    qviHandle<qvSortedArray> byHandle(new (tx->defaultContainer()) qvSortedArray(40));
    auto contents = [](const qviHandle<qvSortedArray>& a) {
      std::vector<qvId> ids;
      for (int i = 0; i < a->usedSize(); ++i) ids.push_back(a->at(i).id());
      return ids;
    };
    // Every other element, in a random order, through each form.
    std::vector<int> chosen;
    // Takes the even indexes, 20 of the 40 items. The odd ones stay absent, among them items[1],
    // which the insertions at the end rely on.
    for (int i = 0; i < int(items.size()); i += 2) chosen.push_back(i);
    std::shuffle(chosen.begin(), chosen.end(), std::mt19937(5));
    for (int i : chosen) {
      inFrame(env, [&] {
        jobject key = keyOf(items[size_t(i)]);
        // add() answers the position at which it inserted, so comparing the two answers checks
        // each step of the way and not just the final order.
        const int p = byJava->add(items[size_t(i)].h, key, persistor, env, 1);
        ASSERT_GE(p, 0);
        ASSERT_EQ(p, byHandle->add(items[size_t(i)].h, cmp, 1));
      });
      if (HasFatalFailure()) return;
    }
    // The contents that each failed call below must leave untouched.
    const std::vector<qvId> filled = contents(byJava);
    ASSERT_EQ(filled, contents(byHandle));
    ASSERT_EQ(filled, idsInOrder(items, std::set<int>(chosen.begin(), chosen.end())));

    // Present and absent keys alike land where the handle's search lands;
    // a throwing call-back answers -1 and inserts nothing.
    auto unchanged = [&] { ASSERT_EQ(contents(byJava), filled); };
    for (const Item& item : items) {
      inFrame(env, [&] {
        jobject key = keyOf(item);
        const int expected = byHandle->binarySearch(item.h, cmp, 1);
        ASSERT_EQ(byJava->binarySearch(key, persistor, env, 1), expected);
        // sweep() wants a yes or no, so the index is compared with the expected one: a run that
        // met a throw answers -1 and must give false, and the last run, which meets none, must
        // give true.
        EXPECT_TRUE(sweep([&] { return byJava->binarySearch(key, persistor, env, 1) == expected; }, unchanged));
      });
      if (HasFatalFailure()) return;
    }
    inFrame(env, [&] {
      jobject key = keyOf(items[1]);
      refusals([&](jobject& k) { return byJava->binarySearch(k, persistor, env, 1) >= 0; }, unchanged);
      refusals([&](jobject& k) { return byJava->add(items[1].h, k, persistor, env, 1) >= 0; }, unchanged);
      // This comes last because its final run does insert items[1], after which `filled` no longer
      // describes the array.
      EXPECT_TRUE(sweep([&] { return byJava->add(items[1].h, key, persistor, env, 1) >= 0; }, unchanged));
    });
  }
}

// --- failed call-backs -------------------------------------------------------------------------------

// A few elements to probe: at both ends of the order and inside, each with
// its successor (a quarter of the elements are absent, so probes meet both).
std::vector<int> probesOf(const std::vector<int>& inOrder) {
  std::vector<int> probes;
  // For 36 elements the positions are 0, 12, 18 and 34, each with the one after it, so eight
  // probes. The list must have at least two elements, because the subtraction is unsigned.
  for (size_t at : {size_t(0), inOrder.size() / 3, inOrder.size() / 2, inOrder.size() - 2}) {
    probes.push_back(inOrder[at]);
    probes.push_back(inOrder[at + 1]);
  }
  return probes;
}

std::vector<int> allIndexes(size_t n) {
  std::vector<int> out;
  for (int i = 0; i < int(n); ++i) out.push_back(i);
  return out;
}

TEST_F(JavaCollections, TreeSetFailedCallBacksChangeNothing) {
  for (const KeyOrder& o : {identity, byNumber}) {
    SCOPED_TRACE(o.name);
    useOrder(o);
    const std::vector<Item> items = makeItems(36, 500);
    qviHandle<qvTreeSet> set = newTreeSet(3);
    std::set<int> model;
    // Leaves out the indexes 1, 5, ..., 33, so 27 of the 36 are stored. They go in through the
    // handle form, which needs no persistor and so leaves its call-back count alone.
    for (int i = 0; i < int(items.size()); ++i)
      if (i % 4 != 1) {
        ASSERT_TRUE(set->add(items[size_t(i)].h));
        model.insert(i);
      }
    // Holds the model by reference, so "unchanged" means as it was after the last update of the
    // model. The model may therefore be changed only after a sweep has succeeded.
    auto unchanged = [&] { ASSERT_TRUE(treeSetMatches(set, items, model)); };
    const std::vector<int> inOrder = sortedIndexes(items, allIndexes(items.size()));
    const Item& absent = items[1];
    refusals([&](jobject& k) { return set->contains(k, persistor, env); }, unchanged);
    // refusals() and sweep() take a yes-or-no answer, so a reference is reduced to whether it is
    // null.
    refusals([&](jobject& k) { return set->get(k, persistor, env) != 0; }, unchanged);
    refusals([&](jobject& k) { return set->remove(k, persistor, env); }, unchanged);
    refusals([&](jobject& k) { return set->add(absent.h, k, persistor, env); }, unchanged);
    refusals([&](jobject& k) {
      // Made anew for each run, so that no run starts from a position left by an earlier, failed
      // one.
      std::unique_ptr<qvTreeIterator> it(static_cast<qvTreeIterator*>(set->iterator()));
      return it->goTo(k, persistor, env);
    }, unchanged);
    for (int i : probesOf(inOrder)) {
      SCOPED_TRACE("element " + std::to_string(i));
      const Item& item = items[size_t(i)];
      const bool present = model.count(i) != 0;
      inFrame(env, [&] {
        jobject key = keyOf(item);
        // sweep() answers what the run without a throw answered, which must be the plain truth of
        // the look-up. An operation that makes three call-backs is run four times: the throws come
        // at k = 0, 1 and 2, and k = 3 is never reached, so the fourth run completes.
        EXPECT_EQ(sweep([&] { return set->contains(key, persistor, env); }, unchanged), present);
        EXPECT_EQ(sweep([&] { return set->get(key, persistor, env) != 0; }, unchanged), present);
        EXPECT_EQ(sweep([&] {
          std::unique_ptr<qvTreeIterator> it(static_cast<qvTreeIterator*>(set->iterator()));
          return it->goTo(key, persistor, env);
        }, unchanged), present);
        // Each probe flips its element: a present one is removed, an absent one is added. The runs
        // that threw must have changed nothing, for otherwise the last run would not find the
        // state it needs to succeed.
        if (present) {
          ASSERT_TRUE(sweep([&] { return set->remove(key, persistor, env); }, unchanged));
          model.erase(i);
        } else {
          ASSERT_TRUE(sweep([&] { return set->add(item.h, key, persistor, env); }, unchanged));
          model.insert(i);
        }
        unchanged();
      });
      // Asks for any failure and not only fatal ones, because the sweeps report through EXPECT and
      // going on from a damaged set would only repeat the report.
      if (HasFailure()) return;
    }
  }
}

TEST_F(JavaCollections, TreeMapFailedCallBacksChangeNothing) {
  for (const KeyOrder& o : {identity, byNumber}) {
    SCOPED_TRACE(o.name);
    useOrder(o);
    const std::vector<Item> items = makeItems(36, 600);
    qviHandle<qvTreeMap> map = newTreeMap(3);
    MapModel model;
    for (int i = 0; i < int(items.size()); ++i)
      if (i % 4 != 1) {
        // Item i is bound to item 35 - i. That is never null, so get() != 0 tells presence, and
        // never i itself, as 35 is odd, so binding i to itself further down is a visible change.
        const int v = int(items.size()) - 1 - i;
        ASSERT_EQ(map->put(items[size_t(i)].h, items[size_t(v)].h), 1);
        model[i] = v;
      }
    auto unchanged = [&] { ASSERT_TRUE(treeMapMatches(map, items, model)); };
    const std::vector<int> inOrder = sortedIndexes(items, allIndexes(items.size()));
    const Item& absent = items[1];
    refusals([&](jobject& k) { return map->contains(k, persistor, env); }, unchanged);
    refusals([&](jobject& k) { return map->get(k, persistor, env) != 0; }, unchanged);
    refusals([&](jobject& k) { return map->remove(k, persistor, env); }, unchanged);
    // An absent key is used, so a put that wrongly went through would add a binding and
    // `unchanged` would see it.
    refusals([&](jobject& k) { return map->put(absent.h, items[0].h, k, persistor, env) == 1; }, unchanged);
    for (int i : probesOf(inOrder)) {
      SCOPED_TRACE("key " + std::to_string(i));
      const Item& item = items[size_t(i)];
      const bool present = model.count(i) != 0;
      inFrame(env, [&] {
        jobject key = keyOf(item);
        EXPECT_EQ(sweep([&] { return map->contains(key, persistor, env); }, unchanged), present);
        EXPECT_EQ(sweep([&] { return map->get(key, persistor, env) != 0; }, unchanged), present);
        EXPECT_EQ(sweep([&] {
          std::unique_ptr<qvTreeIterator> it(static_cast<qvTreeIterator*>(map->keyIterator()));
          return it->goTo(key, persistor, env);
        }, unchanged), present);
        // A new value for a bound key, or a new binding; then the binding goes.
        ASSERT_TRUE(sweep([&] { return map->put(item.h, items[size_t(i)].h, key, persistor, env) == 1; }, unchanged));
        // Whether the key was bound before or not, it is now bound to itself, so the removal that
        // follows always has something to remove.
        model[i] = i;
        unchanged();
        ASSERT_TRUE(sweep([&] { return map->remove(key, persistor, env); }, unchanged));
        // Each probe ends with its key absent, so the tree shrinks as the probes go on.
        model.erase(i);
        unchanged();
      });
      if (HasFailure()) return;
    }
  }
}

TEST_F(JavaCollections, HashSetFailedCallBacksChangeNothing) {
  for (const HashShape& shape : {HashShape{identity, 3, 1}, HashShape{byNumber, 3, 1}}) {
    SCOPED_TRACE(shape.order.name);
    useOrder(shape.order);
    const std::vector<Item> items = makeItems(48, 700);
    qviHandle<qvHashSet> set = newHashSet(shape.bucketSize, shape.directorySize);
    std::set<int> model;
    // 36 of the 48 items are stored; the 12 with index 1, 5, ..., 45 are kept back for the Java
    // add.
    for (int i = 0; i < int(items.size()); ++i)
      if (i % 4 != 1) {
        ASSERT_TRUE(set->add(items[size_t(i)].h));
        model.insert(i);
      }
    auto unchanged = [&] { ASSERT_TRUE(hashSetMatches(set, items, model)); };
    // Its hash leads a refused key to a bucket that holds at least this element, so the look-up
    // has something to compare the key with.
    const Item& stored = items[0];
    refusals([&](jobject& k) { return set->contains(hashOf(stored), k, persistor, env); }, unchanged);
    refusals([&](jobject& k) { return set->get(hashOf(stored), k, persistor, env) != 0; }, unchanged);
    refusals([&](jobject& k) { return set->remove(k, persistor, env); }, unchanged);
    refusals([&](jobject& k) { return set->add(items[1].h, k, persistor, env); }, unchanged);
    refusals([&](jobject& k) {
      std::unique_ptr<qvHashIterator> it(static_cast<qvHashIterator*>(set->iterator()));
      // Hash 0 may lead to a bucket with nothing to compare. refusals() allows for that: no
      // pending exception is accepted as long as no call-back was made.
      return it->goTo(0, k, persistor, env);
    }, unchanged);
    // Every element added through the Java form in turn, so that adds meet
    // splits and doublings; every other one removed again.
    for (int i : allIndexes(items.size())) {
      // Keeps the 12 absent indexes 1, 5, ..., 45, which are added, and the stored ones 0, 8, ...,
      // 40, which are removed. The set goes from 36 elements to 42, so it grows on the whole.
      if (i % 4 != 1 && i % 8 != 0) continue;
      SCOPED_TRACE("element " + std::to_string(i));
      const Item& item = items[size_t(i)];
      const bool present = model.count(i) != 0;
      inFrame(env, [&] {
        jobject key = keyOf(item);
        EXPECT_EQ(sweep([&] { return set->contains(hashOf(item), key, persistor, env); }, unchanged), present);
        EXPECT_EQ(sweep([&] { return set->get(hashOf(item), key, persistor, env) != 0; }, unchanged), present);
        // Only 0, 16 and 32 come here, and these are stored, so goTo() is swept on hits alone.
        if (i % 16 == 0) {
          EXPECT_EQ(sweep([&] {
            std::unique_ptr<qvHashIterator> it(static_cast<qvHashIterator*>(set->iterator()));
            return it->goTo(hashOf(item), key, persistor, env);
          }, unchanged), present);
        }
        if (present) {
          // The Java remove takes no hash, so its sweep covers whatever call-backs it needs to
          // find the element by the key alone.
          ASSERT_TRUE(sweep([&] { return set->remove(key, persistor, env); }, unchanged));
          model.erase(i);
        } else {
          ASSERT_TRUE(sweep([&] { return set->add(item.h, key, persistor, env); }, unchanged));
          model.insert(i);
        }
        unchanged();
      });
      if (HasFailure()) return;
    }
  }
}

TEST_F(JavaCollections, HashMapFailedCallBacksChangeNothing) {
  for (const HashShape& shape : {HashShape{identity, 3, 1}, HashShape{byNumber, 3, 1}}) {
    SCOPED_TRACE(shape.order.name);
    useOrder(shape.order);
    const std::vector<Item> items = makeItems(48, 800);
    qviHandle<qvHashMap> map = newHashMap(shape.bucketSize, shape.directorySize);
    MapModel model;
    for (int i = 0; i < int(items.size()); ++i)
      if (i % 4 != 1) {
        // Item i is bound to item 47 - i: not null and, 47 being odd, not i itself. So get() != 0
        // means present, and the later binding of i to itself shows as a change.
        const int v = int(items.size()) - 1 - i;
        ASSERT_TRUE(map->put(items[size_t(i)].h, items[size_t(v)].h));
        model[i] = v;
      }
    auto unchanged = [&] { ASSERT_TRUE(hashMapMatches(map, items, model)); };
    const Item& stored = items[0];
    refusals([&](jobject& k) { return map->contains(hashOf(stored), k, persistor, env); }, unchanged);
    refusals([&](jobject& k) { return map->get(hashOf(stored), k, persistor, env) != 0; }, unchanged);
    // entry() is asked with the key alone, without the hash that contains() and get() are given.
    refusals([&](jobject& k) { return map->entry(k, persistor, env) != 0; }, unchanged);
    refusals([&](jobject& k) { return map->remove(k, persistor, env); }, unchanged);
    refusals([&](jobject& k) { return map->put(items[1].h, items[0].h, k, persistor, env); }, unchanged);
    refusals([&](jobject& k) {
      std::unique_ptr<qvHashIterator> it(static_cast<qvHashIterator*>(map->keyIterator()));
      return it->goTo(0, k, persistor, env);
    }, unchanged);
    for (int i : allIndexes(items.size())) {
      // The same 18 indexes as in the set's test: 12 absent keys and 6 bound ones.
      if (i % 4 != 1 && i % 8 != 0) continue;
      SCOPED_TRACE("key " + std::to_string(i));
      const Item& item = items[size_t(i)];
      const bool present = model.count(i) != 0;
      inFrame(env, [&] {
        jobject key = keyOf(item);
        EXPECT_EQ(sweep([&] { return map->contains(hashOf(item), key, persistor, env); }, unchanged), present);
        EXPECT_EQ(sweep([&] { return map->get(hashOf(item), key, persistor, env) != 0; }, unchanged), present);
        EXPECT_EQ(sweep([&] { return map->entry(key, persistor, env) != 0; }, unchanged), present);
        // Holds for the bound keys 0, 16 and 32 only, so the key iterator is swept on hits.
        if (i % 16 == 0) {
          EXPECT_EQ(sweep([&] {
            std::unique_ptr<qvHashIterator> it(static_cast<qvHashIterator*>(map->keyIterator()));
            return it->goTo(hashOf(item), key, persistor, env);
          }, unchanged), present);
        }
        // A new value for a bound key, or a new binding (meeting splits),
        // every other one without a look-up.
        if (!present && i % 8 == 5) {
          ASSERT_TRUE(sweep([&] {
            // Declared inside the operation, so each run of the sweep starts with a null handle
            // and not with one that a failed run may have set.
            qviHandle<qvHashBucket> bucket;
            return map->addNewEntry(item.h, item.h, bucket, hashOf(item), key, persistor, env);
          }, unchanged));
        } else {
          ASSERT_TRUE(sweep([&] { return map->put(item.h, item.h, key, persistor, env); }, unchanged));
        }
        // Both branches bind the key to its own item, so one update of the model serves for the
        // two.
        model[i] = i;
        unchanged();
        // Only keys that were bound from the start are removed again. The 12 new bindings stay, so
        // the map grows and later insertions meet fuller buckets.
        if (i % 8 == 0) {
          ASSERT_TRUE(sweep([&] { return map->remove(key, persistor, env); }, unchanged));
          model.erase(i);
          unchanged();
        }
      });
      if (HasFailure()) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Takes the test framework's own flags out of the arguments; it must come before the flag is
  // read on the next line.
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // listing needs no JVM
  // The options below point into this string, so it has to live until the JVM has been created.
  std::string classPath = std::string("-Djava.class.path=") + QV_JAVA_CLASSES + "/keyed";
  // -Xcheck:jni reports any JNI call made with an exception pending.
  JavaVMOption options[] = {{const_cast<char*>(classPath.c_str()), nullptr},
                            {const_cast<char*>("-Xcheck:jni"), nullptr}};
  // JNI_FALSE makes the JVM refuse to start on an option it does not recognize, so a mistyped
  // option cannot pass unnoticed.
  JavaVMInitArgs args{JNI_VERSION_1_8, int(std::size(options)), options, JNI_FALSE};
  JavaVM* jvm = nullptr;
  // Fills `gEnv`, which SetUp() hands to each test. A JNIEnv is valid only on the thread it
  // belongs to, here the one that creates the JVM, so the tests must run on this thread as well.
  if (JNI_CreateJavaVM(&jvm, reinterpret_cast<void**>(&gEnv), &args) != JNI_OK) {
    std::fprintf(stderr, "cannot start the JVM\n");
    // A code of its own: RUN_ALL_TESTS() answers 0 or 1, so 3 tells a JVM that did not start from
    // a failed test.
    return 3;
  }
  return RUN_ALL_TESTS();
}
