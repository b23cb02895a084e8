// The hash map's bindings in every key form, its structure (entries near
// their buckets, full buckets, unseparable hashes, a refused bucket size,
// destruction) and its three iterators.
#include "hashmap_support.h"

namespace {

// The function key form: keys are matched by identifier against `wanted`
// and hashed from their identifier words.
qvId wanted;
// Answers 0 for a match and 1 otherwise, as a comparison would. The two identifier words are
// joined with `high` in the upper 32 bits before the test, so `wanted` must be set before each map
// call that is given this function.
int matchWanted(unsigned int high, unsigned int low) {
  return qvId::fromPacked((uint64_t(high) << 32) | low) == wanted ? 0 : 1;
}
// Both products wrap modulo 2^32 as unsigned arithmetic and are then xored; only the result is
// cast to int, so no signed overflow can occur.
int hashWords(unsigned int high, unsigned int low) { return int(high * 0x9E3779B1u ^ low * 0x85EBCA6Bu); }
// Hashes through the same function that put() receives for its splits. If the two differed, a key
// would be placed by one hash and moved by another, and later lookups would miss it.
unsigned int functionHashOf(const qviHandle<qvObj>& key) { return qvCompare::hash(key, &hashWords); }

// The distinct buckets of a map's directory.
int bucketsOf(const qviHandle<qvHashMap>& map) {
  // Counts the places where the directory changes from one bucket to the next, which relies on
  // slots that share a bucket being neighbours: slots A A B C give 3. A bucket that came back
  // after another one would be counted twice.
  int n = 0;
  for (int i = 0; i < map->directorySize(); ++i) {
    // The test for i == 0 comes first, so slot -1 is never asked for.
    if (i == 0 || map->directoryEntry(i) != map->directoryEntry(i - 1)) ++n;
  }
  return n;
}

}  // namespace

// --- bindings ----------------------------------------------------------------------------

TEST_F(HashMapTest, PutOfABoundKeyReplacesItsValue) {
  qviHandle<qvHashMap> map = newMap(11, 1);
  auto k = makeItems(1);
  auto v = makeItems(2, 100);
  ASSERT_TRUE(map->put(k[0], v[0]));
  // Kept across the second put, so that the comparison below tells an entry updated in place from
  // one deleted and created again.
  const qviHandle<qvHashMapEntry> first = map->entry(k[0]);
  ASSERT_TRUE(map->put(k[0], v[1]));
  EXPECT_EQ(map->entry(k[0]), first) << "the binding keeps its entry";
  EXPECT_TRUE(bindingsMatch(map, {{k[0].id().packed(), v[1].id().packed()}}));
  // A second entry object here would mean that the replacement left the old one behind.
  EXPECT_EQ(entryObjects(), 1);
}

TEST_F(HashMapTest, PutOfABoundKeyIntoAFullBucketDoesNotSplit) {
  // One bucket of 11 slots is full at 10 bindings.
  qviHandle<qvHashMap> map = newMap(11, 1);
  // Ten keys fill the bucket and the eleventh is the new key that forces a split.
  auto keys = makeItems(11);
  auto v = makeItems(1, 100);
  // All ten start with null values, so reading v[0] back from keys[3] later can only come from the
  // replacing put.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(map->put(keys[size_t(i)], nullptr));
  ASSERT_EQ(map->depth(), 0);
  // Remembered because an unchanged depth alone would not show that the bucket itself was
  // exchanged.
  const qviRef<qvHashBucket> bucket = map->directoryEntry(0);
  ASSERT_TRUE(map->put(keys[3], v[0]));
  EXPECT_EQ(map->depth(), 0);
  EXPECT_EQ(map->directoryEntry(0), bucket);
  EXPECT_EQ(map->get(keys[3]), v[0]);
  // A new key does make room.
  ASSERT_TRUE(map->put(keys[10], v[0]));
  // Only growth is required, not a depth of exactly 1: identity hashes of neighbouring keys may
  // agree in the bits tried first and need several doublings.
  EXPECT_GT(map->depth(), 0);
  EXPECT_EQ(mapProblems(map), "");
}

// get() answers null both for a key bound to null and for an absent key, so the test relies on
// containsKey() and on the boolean answer of remove() to tell the two apart.
TEST_F(HashMapTest, AddBindsNullAndRemoveTellsItFromAbsence) {
  qviHandle<qvHashMap> map = newMap(3, 1);
  auto k = makeItems(2);
  ASSERT_TRUE(map->add(k[0]));
  EXPECT_TRUE(map->containsKey(k[0]));
  EXPECT_TRUE(map->contains(k[0]));
  EXPECT_EQ(map->get(k[0]), 0);
  // k[1] was never bound, so this is the absent case; the next line removes a binding whose value
  // is null and must still answer true.
  EXPECT_FALSE(map->remove(k[1]));
  EXPECT_TRUE(map->remove(k[0]));
  EXPECT_FALSE(map->containsKey(k[0]));
  EXPECT_FALSE(map->remove(k[0]));
  EXPECT_EQ(map->size(), 0);
  EXPECT_EQ(entryObjects(), 0);
}

TEST_F(HashMapTest, NullKeysAreRefused) {
  qviHandle<qvHashMap> map = newMap(3, 1);
  auto v = makeItems(1);
  EXPECT_FALSE(map->put(qviHandle<qvObj>(), v[0]));
  EXPECT_FALSE(map->add(qviHandle<qvObj>()));
  EXPECT_TRUE(map->isEmpty());
}

TEST_F(HashMapTest, AnEntryStandsForItsKey) {
  // Two maps over the same key: the entry `e` belongs to `a`, and `b` is used to show that an
  // entry of another map is reduced to its key.
  qviHandle<qvHashMap> a = newMap(3, 1), b = newMap(3, 1);
  auto k = makeItems(2);
  auto v = makeItems(1, 100);
  ASSERT_TRUE(a->put(k[0], v[0]));
  // Held as a plain object handle, so that the entry goes through the same calls as an ordinary
  // key.
  const qviHandle<qvObj> e(a->entry(k[0]));
  ASSERT_NE(e, 0);
  EXPECT_TRUE(a->contains(e));
  // False because `b` does not bind k[0] yet; once it does, the same call answers true.
  EXPECT_FALSE(b->contains(e));
  ASSERT_TRUE(b->put(k[0], nullptr));
  EXPECT_TRUE(b->contains(e)) << "another map's entry tests its key";
  EXPECT_TRUE(b->remove(e));
  EXPECT_FALSE(b->containsKey(k[0]));
  // Removing through `e` in `b` took only the binding of `b`: `a` still answers its value here,
  // and it is this unbind that deletes `e`.
  EXPECT_EQ(a->unbind(k[0]), v[0]);
  EXPECT_FALSE(e.isValid()) << "unbind deletes the entry";
  EXPECT_FALSE(a->contains(e));
}

TEST_F(HashMapTest, FunctionKeysAcrossSplits) {
  // g re-places stored keys at the splits; f finds a key by identifier.
  qviHandle<qvHashMap> map = newMap(3, 1);
  // Sixty keys in buckets of 3 make splits certain, and these are what call the hash function
  // passed to put().
  auto keys = makeItems(60);
  auto v = makeItems(1, 100);
  for (const auto& k : keys) {
    // Set before put(), which uses the match function to find out whether the key is bound
    // already. A stale identifier would make it look for another key.
    wanted = k.id();
    ASSERT_TRUE(map->put(k, v[0], functionHashOf(k), &matchWanted, &hashWords));
  }
  qvHashMapChecker checker(map);
  // The keys were placed by functionHashOf, so the checker has to compute the same hash to judge
  // whether each one lies in the right bucket.
  checker.useHash([](const qviRef<qvObj>& key, uint32_t& h) {
    h = functionHashOf(qviHandle<qvObj>(key));
    return true;
  });
  EXPECT_EQ(joined(checker.check()), "");
  // Shows that the directory doubled more than once; without that, the re-placing of stored keys
  // would not have been tested.
  EXPECT_GT(map->depth(), 1);
  for (const auto& k : keys) {
    wanted = k.id();
    // One hash serves all the calls for this key, since it depends only on the identifier, which
    // does not change.
    const unsigned int h = functionHashOf(k);
    ASSERT_TRUE(map->contains(h, &matchWanted));
    ASSERT_NE(map->entry(h, &matchWanted), 0);
    ASSERT_EQ(map->get(h, &matchWanted), v[0]);
    ASSERT_EQ(map->unbind(h, &matchWanted), v[0]);
    ASSERT_FALSE(map->contains(h, &matchWanted));
  }
  EXPECT_TRUE(map->isEmpty());
  EXPECT_EQ(entryObjects(), 0);
}

TEST_F(HashMapTest, RawKeysNeedAComparator) {
  // The same objects go into both maps: `byId` hashes identifiers and has no comparator to
  // interpret a raw number, while `byNumber` compares the numbers held in the objects.
  qviHandle<qvHashMap> byId = newMap(3, 1), byNumber = newMap(3, 1, Hashing::spread);
  auto k = makeItems(5);
  auto v = makeItems(1, 100);
  for (const auto& key : k) {
    ASSERT_TRUE(byId->put(key, v[0]));
    ASSERT_TRUE(byNumber->put(key, v[0]));
  }
  // makeItems(5) numbers its objects from 0, so 3 is the number of k[3], and 77 belongs to none of
  // them.
  const int32_t three = 3, absent = 77;
  EXPECT_FALSE(byId->containsKey(&three));
  EXPECT_EQ(byId->entry(&three), 0);
  EXPECT_TRUE(byNumber->contains(&three));
  EXPECT_EQ(byNumber->entry(&three), byNumber->entry(k[3]));
  EXPECT_EQ(byNumber->get(&three), v[0]);
  EXPECT_FALSE(byNumber->containsKey(&absent));
  // Another object with the same number is the same key under the comparator.
  auto twin = makeItems(1, 3);
  EXPECT_TRUE(byNumber->containsKey(twin[0]));
  // The twin counts as k[3], so this put replaces the value of an existing binding: the size stays
  // 5 and the entry goes on referring to k[3], not to the twin.
  ASSERT_TRUE(byNumber->put(twin[0], nullptr));
  EXPECT_EQ(byNumber->size(), 5);
  EXPECT_EQ(byNumber->entry(&three)->key(), k[3]) << "the stored key stays";
}

// --- structure -------------------------------------------------------------------------------

TEST_F(HashMapTest, EntriesLiveInTheContainerOfTheirBucket) {
  // With the default limit of one bucket per container, every split puts
  // its new bucket in a new container, and the entries that move there are
  // re-created in it.
  qviHandle<qvHashMap> map = newMap(3, 1);
  MapModel model;
  for (const auto& k : makeItems(200)) {
    ASSERT_TRUE(map->put(k, k));
    model[k.id().packed()] = k.id().packed();
  }
  // A loose lower bound, enough to show that the single initial bucket was split many times and
  // that entries really had to move.
  EXPECT_GT(bucketsOf(map), 20);
  EXPECT_EQ(mapProblems(map, true), "");
  EXPECT_TRUE(bindingsMatch(map, model));
  // Moving an entry re-creates it, so a count above 200 would mean that an original was not
  // deleted after its move.
  EXPECT_EQ(entryObjects(), 200);
}

TEST_F(HashMapTest, ABucketContainerWithRoomKeepsEveryBucketAndEntry) {
  // A given bucket container, and a limit raised so that it takes every
  // bucket: the splits then have no entry to re-create.
  qviHandle<qvContObj> shared = newContainer();
  qviHandle<qvHashMap> map = newMap(3, 2, Hashing::identity, shared);
  // Must come before the first put: under the default limit the first split would already place
  // its bucket in another container.
  ASSERT_EQ(qviHandle<qvHashAdmin>(map->admin())->setMaxBucketsPerContainer(1000), 1);
  for (const auto& k : makeItems(100)) ASSERT_TRUE(map->put(k, nullptr));
  EXPECT_GT(bucketsOf(map), 10);
  EXPECT_EQ(mapProblems(map, true), "");
  std::unique_ptr<qvCollectionIterator> it(map->iterator());
  // A null answer can end this walk because it yields entries, and an entry is never null; a walk
  // over values could not be ended this way.
  for (qviRef<qvObj> e = it->next(0); e != 0; e = it->next(0)) {
    ASSERT_EQ(e.id().containerId(), shared.id().containerId());
  }
}

TEST_F(HashMapTest, EqualHashesBeyondABucketAreTakenWithoutDoubling) {
  // Every key hashes alike: no split can separate them, so the bucket takes
  // them beyond nine tenths instead of doubling the directory or refusing.
  qviHandle<qvHashMap> map = newMap(3, 1, Hashing::single);
  MapModel model;
  for (const auto& k : makeItems(40)) {
    ASSERT_TRUE(map->put(k, nullptr));
    model[k.id().packed()] = 0;
  }
  // Depth 0 means the directory still has its single slot, although 40 keys went into a map of
  // bucket size 3.
  EXPECT_EQ(map->depth(), 0);
  EXPECT_TRUE(bindingsMatch(map, model));
}

TEST_F(HashMapTest, ABucketSizeBelowOneHoldsNothing) {
  // With no slots there is no room for any binding: put() is refused, and each lookup or removal
  // answers as for an absent key. The map can still be deleted.
  qviHandle<qvHashMap> map = newMap(0, 1);
  auto k = makeItems(1);
  EXPECT_FALSE(map->put(k[0], k[0]));
  EXPECT_FALSE(map->containsKey(k[0]));
  EXPECT_EQ(map->get(k[0]), 0);
  EXPECT_EQ(map->unbind(k[0]), 0);
  EXPECT_EQ(map->size(), 0);
  EXPECT_EQ(qvDelete(map), 1);
}

TEST_F(HashMapTest, DeletionRemovesEveryEntryBucketAndContainer) {
  // Counted before the keys are made, so their container is the one extra that remains after the
  // map is deleted.
  const size_t before = qviListContainers(1).size();
  auto keys = makeItems(150);  // in a container of their own
  qviHandle<qvHashMap> map = newMap(3, 1);
  for (const auto& k : keys) ASSERT_TRUE(map->put(k, k));
  // Makes sure the map was spread over many containers; otherwise the count after the deletion
  // would prove little.
  ASSERT_GT(qviListContainers(1).size(), before + 20);
  ASSERT_EQ(qvDelete(map), 1);
  EXPECT_EQ(entryObjects(), 0);
  EXPECT_EQ(qviListContainers(1).size(), before + 1) << "only the keys' container is left";
  for (const auto& k : keys) EXPECT_TRUE(k.isValid()) << "keys are never deleted";
}

// --- iterators ---------------------------------------------------------------------------------

TEST_F(HashMapTest, TheIteratorsHandOutEntriesKeysAndValues) {
  qviHandle<qvHashMap> map = newMap(3, 1);
  auto keys = makeItems(30);
  auto v = makeItems(2, 100);
  MapModel model;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Every third value is null and the rest alternate: i = 0 gives null, 1 gives v[1], 2 gives
    // v[0], 3 gives null.
    const qviHandle<qvObj> value = i % 3 == 0 ? qviHandle<qvObj>() : v[i % 2];
    ASSERT_TRUE(map->put(keys[i], value));
    model[keys[i].id().packed()] = value.id().packed();
  }
  // The three iterators advance in step, and the loop compares them at each position, so it also
  // checks that they share one order.
  std::unique_ptr<qvCollectionIterator> entries(map->iterator()), byKey(map->keyIterator()),
      byValue(map->valueIterator());
  int n = 0;
  // hasNext() drives the loop because a null from the value iterator may be a bound null and does
  // not mark the end.
  while (byValue->hasNext()) {
    const qviRef<qvObj> e = entries->next(0), k = byKey->next(0), value = byValue->next(0);
    ASSERT_EQ(e.typeN(), qvHashMapEntryTypeN);
    ASSERT_EQ(qviHandle<qvHashMapEntry>(e)->key(), k);
    ASSERT_EQ(model.at(k.id().packed()), value.id().packed()) << "null values come through as null";
    ASSERT_EQ(byKey->currentValue(), value);
    ASSERT_EQ(*byKey->currentP(0), k);
    ASSERT_EQ(*byValue->currentP(0), value);
    ++n;
  }
  EXPECT_EQ(n, 30);
  // The value iterator was never moved past the end, so it still stands on the last of 30 entries.
  // The key iterator is moved past it below and then has no current entry.
  EXPECT_EQ(byValue->currentIndex(), 29);
  EXPECT_EQ(byKey->next(0), 0);
  EXPECT_EQ(byKey->currentValue(), 0);
  EXPECT_EQ(*byKey->currentP(0), 0) << "no current entry: the shared null reference";
}

TEST_F(HashMapTest, AKeyWalkGoesOnAcrossTransactions) {
  // The key iterator keeps the entry of its position between next() and
  // currentValue(): after a commit, an abort, or an aborted unbinding of
  // the current key (its entry deleted, its chain perhaps dissolved), each
  // key still comes with its own value, each once.
  qviHandle<qvHashMap> map = newMap(3, 1);
  auto keys = makeItems(40);
  auto values = makeItems(40, 100);
  MapModel model;
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(map->put(keys[i], values[i]));
    model[keys[i].id().packed()] = values[i].id().packed();
  }
  // The bindings are committed first, so that the aborts below undo only what a single step did.
  commit();
  begin();
  std::unique_ptr<qvCollectionIterator> it(map->keyIterator());
  MapModel seen;
  for (int step = 0;; ++step) {
    const qviRef<qvObj> k = it->next(0);
    if (k == 0) break;
    // Steps go in threes: step 0 reads the value and commits, step 1 reads it and aborts, and step
    // 2 removes the key, aborts that removal and only then reads the value.
    if (step % 3 == 2) {
      ASSERT_TRUE(map->remove(qviHandle<qvObj>(k)));
      const qviRef<qvObj> now = it->current(0);
      EXPECT_NE(now, k);
      // The entry the step read has gone: the value is the one of whatever
      // key the position holds now (none, or the key that moved up).
      EXPECT_EQ(it->currentValue(), now == 0 ? qviRef<qvObj>() : map->get(qviHandle<qvObj>(now)));
      // Dropping the transaction without a commit undoes the removal, so the key is bound again
      // when its value is read below.
      tx.reset();
      begin();
    }
    // emplace() answers false for a key already seen, so this fails if the walk yields a key
    // twice. A skipped key or a wrong value shows in the comparison with the model after the loop.
    ASSERT_TRUE(seen.emplace(k.id().packed(), it->currentValue().id().packed()).second);
    if (step % 3 == 0) {
      commit();
    } else {
      tx.reset();
    }
    // Both branches above leave no transaction open, and the next step needs one.
    begin();
  }
  EXPECT_EQ(seen, model);
  EXPECT_EQ(mapProblems(map), "");
}

TEST_F(HashMapTest, ValueIteratorRemoveClearsAndSetReplaces) {
  qviHandle<qvHashMap> map = newMap(3, 1);
  auto k = makeItems(1);
  auto v = makeItems(2, 100);
  ASSERT_TRUE(map->put(k[0], v[0]));
  std::unique_ptr<qvCollectionIterator> values(map->valueIterator());
  // Before the first next() there is no current entry: set() has nothing to write to and answers
  // false, while remove() has nothing to clear and answers true.
  EXPECT_FALSE(values->set(v[1])) << "no current entry";
  EXPECT_TRUE(values->remove()) << "no current entry: nothing to clear";
  ASSERT_EQ(values->next(0), v[0]);
  ASSERT_TRUE(values->remove());
  EXPECT_TRUE(map->containsKey(k[0]));
  EXPECT_EQ(map->get(k[0]), 0);
  EXPECT_EQ(values->currentIndex(), 0) << "the entry stays current";
  ASSERT_TRUE(values->set(v[1]));
  EXPECT_EQ(map->get(k[0]), v[1]);
  // Writing through currentP(1), which opens the entry for update.
  *values->currentP(1) = qviRef<qvObj>(v[0]);
  EXPECT_EQ(map->get(k[0]), v[0]);
  EXPECT_EQ(map->size(), 1);
}

TEST_F(HashMapTest, EntryAndKeyIteratorRemovalsDeleteTheEntry) {
  qviHandle<qvHashMap> map = newMap(3, 1);
  auto k = makeItems(6);
  for (const auto& key : k) ASSERT_TRUE(map->put(key, key));
  // Each pass removes one binding, first through the entry iterator and then through the key
  // iterator, which leaves 4 of the 6.
  for (bool throughKeys : {false, true}) {
    std::unique_ptr<qvCollectionIterator> it(throughKeys ? map->keyIterator() : map->iterator());
    const qviRef<qvObj> first = it->next(0);
    // The key iterator yields a key, so its entry is looked up in the map; the other iterator
    // yields the entry itself. Either way the handle must be taken before remove(), while the
    // entry exists.
    const qviHandle<qvHashMapEntry> e = throughKeys ? map->entry(qviHandle<qvObj>(first)) : qviHandle<qvHashMapEntry>(first);
    ASSERT_NE(e, 0);
    ASSERT_EQ(e.typeN(), qvHashMapEntryTypeN);
    ASSERT_TRUE(it->remove());
    EXPECT_FALSE(e.isValid());
  }
  EXPECT_EQ(map->size(), 4);
  EXPECT_EQ(entryObjects(), 4);
  EXPECT_EQ(mapProblems(map), "");
}

TEST_F(HashMapTest, ContainsValueAndValueGoToFindTheFirstEqualValue) {
  for (Hashing h : {Hashing::identity, Hashing::spread}) {
    SCOPED_TRACE(hashingName(h));
    qviHandle<qvHashMap> map = newMap(3, 1, h);
    auto keys = makeItems(40);
    auto v = makeItems(3, 100);
    // Keys 1, 5, 9 and so on up to 37 are bound to v[1] and the others to v[0]; v[2] is never
    // bound and serves as the absent value.
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(map->put(keys[i], i % 4 == 1 ? v[1] : v[0]));
    EXPECT_TRUE(map->containsValue(v[0]));
    EXPECT_TRUE(map->containsValue(v[1]));
    EXPECT_FALSE(map->containsValue(v[2]));
    // The first entry in iteration order bound to v[1].
    int first = -1;
    // The expected index is found by walking the entries, since iteration order follows the hashes
    // and not the order of the puts.
    std::unique_ptr<qvCollectionIterator> walk(map->iterator());
    for (int i = 0; walk->hasNext(); ++i) {
      if (qviHandle<qvHashMapEntry>(walk->next(0))->value() == v[1]) {
        first = i;
        break;
      }
    }
    std::unique_ptr<qvCollectionIterator> values(map->valueIterator());
    ASSERT_TRUE(values->goTo(v[1]));
    EXPECT_EQ(values->currentIndex(), first);
    // Under the comparator an object of the same number is an equal value.
    auto twin = makeItems(1, 101);
    // The twin has number 101, the same as v[1], but another identifier: it is found when numbers
    // are compared and not when identifiers are.
    EXPECT_EQ(map->containsValue(twin[0]), h == Hashing::spread);
  }
}

TEST_F(HashMapTest, RefusedUpdatesInAReadTransactionAnswerNull) {
  qviHandle<qvHashMap> map = newMap(3, 1);
  auto k = makeItems(4);
  for (const auto& key : k) ASSERT_TRUE(map->put(key, key));
  // The identifier outlives the handles, which are dropped before the commit; the map is opened
  // again from it in the read transaction.
  const qvId mapId = map.id();
  map = nullptr;
  k.clear();
  commit();
  qvTransaction read(fed, qvTransaction::read);
  map = qviHandle<qvHashMap>(mapId);
  for (bool values : {false, true}) {
    std::unique_ptr<qvCollectionIterator> it(values ? map->valueIterator() : map->keyIterator());
    const qviRef<qvObj> first = it->next(0);
    ASSERT_NE(first, 0);
    // The position advances from 0 to 1 before the update is refused, so a null from next(2) does
    // not mean the end of the walk. The entry can still be read with current(0).
    EXPECT_EQ(it->next(2), 0) << "next(2) opens the entry for update";
    EXPECT_EQ(it->currentIndex(), 1) << "and has moved";
    EXPECT_NE(it->current(0), 0);
    EXPECT_EQ(it->current(1), 0);
    EXPECT_EQ(*it->currentP(1), 0);
    EXPECT_FALSE(it->set(qviHandle<qvObj>(first)));
  }
  std::unique_ptr<qvCollectionIterator> keys(map->keyIterator());
  // The key is already bound, so this put would only replace a value, and even that needs the
  // entry open for update.
  EXPECT_FALSE(map->put(qviHandle<qvObj>(keys->next(0)), nullptr)) << "the entry cannot be updated";
  EXPECT_EQ(map->size(), 4);
}

TEST_F(HashMapTest, MoveCurrentToKeepsEveryBinding) {
  enum Kind { entries, keys, values };
  for (Hashing h : {Hashing::identity, Hashing::spread}) {
    for (Kind kind : {entries, keys, values}) {
      SCOPED_TRACE(std::string(hashingName(h)) + " through " + (kind == entries ? "entries" : kind == keys ? "keys" : "values"));
      qviHandle<qvHashMap> map = newMap(3, 1, h);
      const auto k = makeItems(20);
      // Twenty different values, so that a value identifies its binding even after the key has
      // been given a new identifier.
      const auto v = makeItems(20, 100);
      MapModel model;
      for (size_t i = 0; i < k.size(); ++i) {
        ASSERT_TRUE(map->put(k[i], v[i]));
        model[k[i].id().packed()] = v[i].id().packed();
      }
      std::unique_ptr<qvCollectionIterator> it(kind == entries ? map->iterator()
                                               : kind == keys  ? map->keyIterator()
                                                               : map->valueIterator());
      std::unique_ptr<qvCollectionIterator> byKey(map->keyIterator());
      // Positions 4 and 5 are read before anything moves: `key` is the binding to be moved, and
      // `before` is where a key iterator should stand after that binding has been removed.
      const qviRef<qvObj> before = byKey->goToIndex(4, 0), key = byKey->goToIndex(5, 0);
      const qviRef<qvObj> value = byKey->currentValue();
      it->goToIndex(5, 0);
      const qviHandle<qvContObj> target = newContainer();
      ASSERT_TRUE(it->moveCurrentTo(target));
      if (kind == values) {
        const qviRef<qvObj> moved = it->current(0);
        EXPECT_EQ(moved.id().containerId(), target.id().containerId());
        // Moving an object to another container changes its identifier, so the model takes the new
        // one; the key and its entry stay as they were.
        model[key.id().packed()] = moved.id().packed();
      } else if (kind == keys) {
        // The moved key is the one now bound to the (distinct) value.
        qviRef<qvObj> moved;
        for (const auto& [kk, vv] : bindingsOf(map)) {
          if (vv == value.id().packed()) moved = qvId::fromPacked(kk);
        }
        EXPECT_EQ(moved.id().containerId(), target.id().containerId());
        EXPECT_FALSE(key.isValid());
        model.erase(key.id().packed());
        model[moved.id().packed()] = value.id().packed();
        // Under identity hashing the new identifier gives a new hash, so the binding has to be
        // placed afresh. Under the comparator the hash comes from the number, which the moved key
        // keeps, and the iterator stays on it.
        if (h == Hashing::identity) {
          // The binding was made again: the iterator stands where remove() left it.
          EXPECT_EQ(it->current(0), before);
          // The binding made again may land ahead of `before` and shift its index, so the expected
          // index is taken from a new iterator and not assumed to be 4.
          std::unique_ptr<qvCollectionIterator> fresh(map->keyIterator());
          ASSERT_TRUE(fresh->goTo(qviHandle<qvObj>(before)));
          EXPECT_EQ(it->currentIndex(), fresh->currentIndex()) << "its index counts in the new order";
        } else {
          EXPECT_EQ(it->current(0), moved);
        }
      } else {
        // Here the entry itself moved. Its key and value keep their identifiers, so the model
        // needs no change.
        EXPECT_EQ(it->current(0).id().containerId(), target.id().containerId());
      }
      EXPECT_TRUE(bindingsMatch(map, model));
      EXPECT_EQ(entryObjects(), 20);
      // Each round deletes its map, because entryObjects() is not tied to one map and the next
      // round again expects exactly 20.
      ASSERT_EQ(qvDelete(map), 1);
    }
  }
}
