// The hash map's bulk operations: addAll from each kind of source, the
// bulk operations that treat a map as its key set (retainAll against a tree
// set, containsAll, removeAll), removeAllDeleted, and a tree map and a hash
// map filled from each other.
#include <random>

#include "hashmap_support.h"
#include "tree/qvTreeMap.h"
#include "tree/qvTreeSet.h"

// The tests check whole maps against a MapModel, which pairs packed key ids with packed value ids;
// a null value is recorded as 0.
class HashMapBulkTest : public HashMapTest {
 protected:
  qviHandle<qvTreeSet> newTreeSet() {
    qviHandle<qvContObj> none;
    return qviHandle<qvTreeSet>(static_cast<const qvObj*>(new (tx->defaultContainer()) qvTreeSet(8, none, none)));
  }
  // A null cmp selects the constructor without a comparator instead of being passed on.
  // newMapWith() does the same, so one cmp can build a tree map and a hash map that agree on which
  // keys are equal.
  qviHandle<qvTreeMap> newTreeMap(qviHandle<qvCompare> cmp = nullptr) {
    qviHandle<qvContObj> none;
    qvTreeMap* map = cmp == 0 ? new (tx->defaultContainer()) qvTreeMap(8, none, none)
                              : new (tx->defaultContainer()) qvTreeMap(cmp, 8, none, none);
    return qviHandle<qvTreeMap>(static_cast<const qvObj*>(map));
  }
  qviHandle<qvHashMap> newMapWith(qviHandle<qvCompare> cmp) {
    qviHandle<qvContObj> none;
    qvHashMap* map = cmp == 0 ? new (tx->defaultContainer()) qvHashMap(3, 1, none, none)
                              : new (tx->defaultContainer()) qvHashMap(cmp, 3, 1, none, none);
    return qviHandle<qvHashMap>(map);
  }
};

namespace {

using Binding = std::pair<qviHandle<qvObj>, qviHandle<qvObj>>;

// A tree map's bindings, read through its key iterator.
MapModel bindingsOfTree(const qviHandle<qvTreeMap>& map) {
  MapModel out;
  std::unique_ptr<qvCollectionIterator> keys(map->keyIterator());
  // currentValue() belongs to the key last returned by next(), so it is read before the next step.
  // A null key ends the walk; a null value does not, and is recorded under its key.
  for (qviRef<qvObj> k = keys->next(0); k != 0; k = keys->next(0)) out[k.id().packed()] = keys->currentValue().id().packed();
  return out;
}

}  // namespace

TEST_F(HashMapBulkTest, AddAllTakesBindingsOrElementsAndAnswersWhetherTheSourceHadAny) {
  auto k = makeItems(5);  // a b c d e
  auto v = makeItems(3, 100);
  const qviHandle<qvObj> none;
  qviHandle<qvHashMap> map = newMap(3, 1);
  ASSERT_TRUE(map->put(k[0], v[0]));
  ASSERT_TRUE(map->put(k[1], v[1]));
  MapModel model{{k[0].id().packed(), v[0].id().packed()}, {k[1].id().packed(), v[1].id().packed()}};

  // Each filled source has one key the map already holds by its turn and one new key: k[0] and
  // k[2], k[0] and k[3], k[1] and k[4]. Overwriting and adding are thus both tried.
  qviHandle<qvHashSet> emptySet = newSet(3, 1), set = newSet(3, 1);
  ASSERT_TRUE(set->add(k[0]) && set->add(k[2]));
  qviHandle<qvHashMap> emptyMap = newMap(3, 1), other = newMap(3, 1);
  ASSERT_TRUE(other->put(k[0], v[2]) && other->put(k[3], v[1]));
  qviHandle<qvTreeMap> emptyTree = newTreeMap(), tree = newTreeMap();
  ASSERT_TRUE(tree->put(k[1], v[2]) && tree->put(k[4], none));

  struct Step {
    const char* source;
    qviHandle<qvCollection> from;
    bool answer;
    std::vector<Binding> changes;
  };
  // The steps share one map and depend on their order. k[0] goes from v[0] to null and then to
  // v[2], and k[1] from v[1] to v[2]; at the end k[2] and k[4] are bound to null and k[3] to v[1].
  // Adding the map to itself must leave these five bindings as they are.
  const std::vector<Step> steps = {
      {"an empty hash set", emptySet, false, {}},
      {"a hash set: elements bound to null", set, true, {{k[0], none}, {k[2], none}}},
      {"the same hash set: nothing new, still true", set, true, {}},
      {"a hash map: its bindings", other, true, {{k[0], v[2]}, {k[3], v[1]}}},
      {"a tree map: its bindings", tree, true, {{k[1], v[2]}, {k[4], none}}},
      {"an empty tree map", emptyTree, false, {}},
      {"an empty hash map", emptyMap, false, {}},
      {"the map itself", map, true, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.source);
    qviHandle<qvCollection> from = s.from;
    EXPECT_EQ(map->addAll(from), s.answer);
    for (const Binding& b : s.changes) model[b.first.id().packed()] = b.second.id().packed();
    EXPECT_TRUE(bindingsMatch(map, model));
  }
}

TEST_F(HashMapBulkTest, BulkOperationsTreatTheMapAsItsKeys) {
  qviHandle<qvHashMap> map = newMap(3, 1);
  qviHandle<qvTreeSet> evens = newTreeSet(), nothing = newTreeSet();
  auto k = makeItems(20);
  auto v = makeItems(1, 100);
  MapModel model;
  for (size_t i = 0; i < k.size(); ++i) {
    ASSERT_TRUE(map->put(k[i], v[0]));
    if (i % 2 == 0) {
      ASSERT_TRUE(evens->add(k[i]));
      model[k[i].id().packed()] = v[0].id().packed();
    }
  }
  qviHandle<qvCollection> keep(evens), empty(nothing), self(map);
  EXPECT_TRUE(map->containsAll(keep));
  // The answer tells whether something went: the ten odd-numbered keys go now, so the repeat below
  // answers false.
  EXPECT_TRUE(map->retainAll(keep));
  EXPECT_TRUE(bindingsMatch(map, model)) << "the values of the retained keys stay";
  EXPECT_EQ(entryObjects(), 10) << "the entries of the keys that went are deleted";
  EXPECT_FALSE(map->retainAll(keep));
  EXPECT_TRUE(map->containsAll(keep));
  // A tree set asks a hash map about its keys.
  EXPECT_TRUE(evens->containsAll(self));
  EXPECT_TRUE(map->removeAll(keep));
  EXPECT_TRUE(map->isEmpty());
  // One binding is put back so that retaining against an empty set has something to remove.
  ASSERT_TRUE(map->put(k[1], v[0]));
  EXPECT_TRUE(map->retainAll(empty));
  EXPECT_TRUE(map->isEmpty());
  EXPECT_EQ(entryObjects(), 0);
}

TEST_F(HashMapBulkTest, RemoveAllDeletedDropsDeletedKeysAndClearsDeletedValues) {
  qviHandle<qvHashMap> map = newMap(3, 1);
  auto k = makeItems(8);
  auto v = makeItems(8, 100);
  for (size_t i = 0; i < k.size(); ++i) ASSERT_TRUE(map->put(k[i], v[i]));
  const auto id = [](const qviHandle<qvObj>& h) { return h.id().packed(); };
  // Four of the eight bindings are left: 0 and 6 untouched, 2 and 4 with a null value once their
  // value objects are deleted. Of the others, 1, 3 and 5 lose their key and 7 its entry.
  MapModel model{{id(k[0]), id(v[0])}, {id(k[2]), 0}, {id(k[4]), 0}, {id(k[6]), id(v[6])}};
  // Unchanged while every object exists.
  map->removeAllDeleted();
  EXPECT_EQ(map->size(), 8);
  ASSERT_EQ(qvDelete(k[1]), 1);
  ASSERT_EQ(qvDelete(k[3]), 1);
  ASSERT_EQ(qvDelete(v[2]), 1);
  ASSERT_EQ(qvDelete(v[4]), 1);
  ASSERT_EQ(qvDelete(k[5]), 1);
  ASSERT_EQ(qvDelete(v[5]), 1);  // key and value both gone: the binding goes
  // k[7] and v[7] themselves still exist, so the missing entry has to be noticed on its own
  // account.
  ASSERT_EQ(qvDelete(map->entry(k[7])), 1);  // an entry deleted behind the map's back
  map->removeAllDeleted();
  EXPECT_TRUE(bindingsMatch(map, model));
  EXPECT_EQ(entryObjects(), 4);
}

TEST_F(HashMapBulkTest, ATreeMapAndAHashMapFilledFromEachOtherAgree) {
  for (bool byNumber : {false, true}) {
    SCOPED_TRACE(byNumber ? "ordered and hashed by number" : "by identity");
    // The same comparator orders the tree map and hashes both hash maps; with null they go by
    // identity.
    qviHandle<qvCompare> cmp = byNumber ? comparatorFor(Hashing::spread) : qviHandle<qvCompare>();
    qviHandle<qvHashMap> hash = newMapWith(cmp), back = newMapWith(cmp);
    qviHandle<qvTreeMap> tree = newTreeMap(cmp);
    std::mt19937 rng(byNumber ? 5 : 9);
    auto k = makeItems(120);
    auto v = makeItems(10, 1000);
    MapModel model;
    // With 300 puts on 120 keys, at least 180 overwrite an earlier binding, and the model keeps
    // the last value as the map must. About a quarter of the puts bind null, so null values make
    // the trip through the tree map too.
    for (int i = 0; i < 300; ++i) {
      const qviHandle<qvObj>& key = k[rng() % k.size()];
      const qviHandle<qvObj> value = rng() % 4 ? v[rng() % v.size()] : qviHandle<qvObj>();
      ASSERT_TRUE(hash->put(key, value));
      model[key.id().packed()] = value.id().packed();
    }
    qviHandle<qvCollection> fromHash(hash), fromTree(tree);
    EXPECT_TRUE(tree->addAll(fromHash));
    EXPECT_EQ(bindingsOfTree(tree), model);
    EXPECT_TRUE(back->addAll(fromTree));
    EXPECT_TRUE(bindingsMatch(back, model));
    EXPECT_EQ(bindingsOf(back), bindingsOf(hash));
  }
}
