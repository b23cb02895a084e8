// Walks of a map's keys and values from a cold cache: on a server engine a
// walk that enters a bucket reads the bucket's chains and entries in one
// call, and what it reads ahead never replaces what the transaction has
// changed and not yet committed.
#include "hashmap_support.h"

namespace qvi_detail {
uint64_t pgRoundTrips();
}

namespace {

class HashMapWalkTest : public HashMapTest {
 protected:
  // Every transaction starts with an empty cache: its loads are its own.
  qvFederation::Options options() const override {
    qvFederation::Options o;
    o.keepCache = false;
    return o;
  }

  // A committed map of `n` keys over several buckets, with chains;
  // `model` gets its bindings.
  qvId committedMap(int n, MapModel& model) {
    qviHandle<qvHashMap> map = newMap(101, 1, Hashing::spread);
    auto keys = makeItems(n);
    auto values = makeItems(n, 10000);
    for (int i = 0; i < n; ++i) {
      EXPECT_TRUE(map->put(keys[size_t(i)], values[size_t(i)]));
      model[keys[size_t(i)].id().packed()] = values[size_t(i)].id().packed();
    }
    const qvId id = map.id();
    commit();
    return id;
  }

  // Key walk with currentValue(), and value walk, each in a transaction of
  // its own; the bindings the key walk met, and the values of both walks.
  void walk(const qvId& id, MapModel& bindings, std::vector<uint64_t>& keyWalkValues,
            std::vector<uint64_t>& valueWalk) {
    {
      qvTransaction read(fed, qvTransaction::read);
      qviHandle<qvHashMap> map(id);
      std::unique_ptr<qvCollectionIterator> keys(map->keyIterator());
      for (qviRef<qvObj> k = keys->next(0); k != 0; k = keys->next(0)) {
        const uint64_t v = keys->currentValue().id().packed();
        EXPECT_TRUE(bindings.emplace(k.id().packed(), v).second) << "a key met twice";
        keyWalkValues.push_back(v);
      }
    }
    qvTransaction read(fed, qvTransaction::read);
    qviHandle<qvHashMap> map(id);
    std::unique_ptr<qvCollectionIterator> values(map->valueIterator());
    while (values->hasNext()) valueWalk.push_back(values->next(0).id().packed());
  }
};

TEST_F(HashMapWalkTest, AColdWalkMeetsEveryBindingOnce) {
  MapModel model;
  const qvId id = committedMap(600, model);
  MapModel bindings;
  std::vector<uint64_t> keyWalkValues, valueWalk;
  const uint64_t before = qvi_detail::pgRoundTrips();
  walk(id, bindings, keyWalkValues, valueWalk);
  EXPECT_EQ(bindings, model);
  EXPECT_EQ(valueWalk, keyWalkValues) << "both walks go in the same order";
  if (qvTestOnPg()) {
    // Loading the entries in chains one by one takes about 600 round trips
    // for the two walks; loading each bucket's together, a few per bucket.
    EXPECT_LT(qvi_detail::pgRoundTrips() - before, 150u);
  }
}

TEST_F(HashMapWalkTest, WhatAWalkReadsAheadLeavesTheTransactionsChanges) {
  MapModel model;
  const qvId id = committedMap(300, model);
  // Every third key bound to a new value, in a transaction that walks
  // before it commits: the walk hands out the new values.
  begin();
  qviHandle<qvHashMap> map(id);
  auto fresh = makeItems(100, 50000);
  int i = 0;
  for (auto& [key, value] : model) {
    if (i % 3 == 0) {
      ASSERT_TRUE(map->put(handleOf(key), fresh[size_t(i / 3)]));
      value = fresh[size_t(i / 3)].id().packed();
    }
    ++i;
  }
  MapModel walked;
  std::unique_ptr<qvCollectionIterator> keys(map->keyIterator());
  for (qviRef<qvObj> k = keys->next(0); k != 0; k = keys->next(0))
    walked.emplace(k.id().packed(), keys->currentValue().id().packed());
  EXPECT_EQ(walked, model);
  EXPECT_TRUE(bindingsMatch(map, model));
  commit();
}

// A cache too small for the maps below: walks stream the entries they do
// not find cached, and look-ups read them in place.
class HashMapInPlaceTest : public HashMapWalkTest {
 protected:
  qvFederation::Options options() const override {
    qvFederation::Options o = HashMapWalkTest::options();
    o.cacheBudget = 16 << 10;
    return o;
  }
};

TEST_F(HashMapInPlaceTest, AWalkGoingOnInALaterTransactionReadsThatTransactionsValues) {
  MapModel model;
  const qvId id = committedMap(600, model);
  std::unique_ptr<qvCollectionIterator> keys;
  MapModel walked;
  {
    qvTransaction read(fed, qvTransaction::read);
    keys.reset(qviHandle<qvHashMap>(id)->keyIterator());
    for (int i = 0; i < 300; ++i) {
      const qviRef<qvObj> k = keys->next(0);
      ASSERT_NE(k, 0);
      walked.emplace(k.id().packed(), keys->currentValue().id().packed());
    }
    // From a local file the walk reads the entries in chains with one pass
    // over each bucket's container instead of loading them one by one
    // (which alone would be 300 loads besides the buckets and chains).
    if (!qvTestOnPg()) {
      ASSERT_TRUE(qviHandle<qvHashMap>(id)->readsEntriesInPlace());
      EXPECT_LT(read.loads(), 300u);
    }
  }
  // Every key bound to a new value; the walk goes on after the commit.
  auto fresh = makeItems(600, 50000);
  begin();
  {
    qviHandle<qvHashMap> map(id);
    int i = 0;
    for (auto& [key, value] : model) {
      ASSERT_TRUE(map->put(handleOf(key), fresh[size_t(i)]));
      value = fresh[size_t(i++)].id().packed();
    }
  }
  commit();
  for (auto& [key, value] : walked) value = model[key];
  qvTransaction read(fed, qvTransaction::read);
  for (qviRef<qvObj> k = keys->next(0); k != 0; k = keys->next(0))
    EXPECT_TRUE(walked.emplace(k.id().packed(), keys->currentValue().id().packed()).second);
  EXPECT_EQ(walked, model);
}

TEST_F(HashMapInPlaceTest, ColdLookUpsInAReadTransactionAnswerWhatTheEntriesHold) {
  // Identity hashing: most entries share their slot with others, in chains.
  qviHandle<qvHashMap> map = newMap(101, 1);
  auto keys = makeItems(800);
  auto values = makeItems(800, 10000);
  MapModel model;
  for (int i = 0; i < 800; ++i) {
    // Every fifth key bound to null, the last hundred not bound at all.
    if (i >= 700) continue;
    const qviHandle<qvObj> value = i % 5 ? values[size_t(i)] : qviHandle<qvObj>();
    ASSERT_TRUE(map->put(keys[size_t(i)], value));
    model[keys[size_t(i)].id().packed()] = value.id().packed();
  }
  const qvId id = map.id();
  commit();
  qvTransaction read(fed, qvTransaction::read);
  qviHandle<qvHashMap> m(id);
  // Half the entries opened first: a look-up meets cached and stored ones.
  for (int i = 0; i < 700; i += 2) ASSERT_NE(m->entry(keys[size_t(i)]), 0);
  for (int i = 0; i < 800; ++i) {
    const uint64_t k = keys[size_t(i)].id().packed();
    const bool bound = model.count(k) > 0;
    EXPECT_EQ(m->containsKey(keys[size_t(i)]), bound) << i;
    EXPECT_EQ(m->get(keys[size_t(i)]).id().packed(), bound ? model[k] : 0) << i;
    // An entry given as the key stands for its own key.
    if (bound) {
      EXPECT_TRUE(m->contains(qviHandle<qvObj>(m->entry(keys[size_t(i)]))));
    }
  }
}

}  // namespace
