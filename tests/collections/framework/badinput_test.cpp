// Every collection class refuses what it cannot store: null elements and
// keys (the tree list holds nulls), null key functions, an argument to the
// bulk operations that is no collection, and capacities, bucket and directory
// sizes beyond one record or a comparator that is no qvCompare at
// construction. Each refusal answers false or null with a qvieBadArgument
// signal, and the collection is sound and complete afterwards, also after
// the commit.
#include <climits>
#include <functional>

#include "../hash/hashmap_support.h"
#include "../tree/treelist_support.h"
#include "btree/qvBTreeMapChecker.h"
#include "tree/qvTreeMap.h"

namespace {

using Call = std::function<bool()>;
using Calls = std::vector<std::pair<const char*, Call>>;

// Holds the steps the tests share. A test fills a collection with the items, gathers bad calls in
// a Calls list and passes it to expectRefused, which runs them one by one; expectWhole then checks
// that the content and structure came through, before and after a commit. Building the list runs
// nothing, since its entries are lambdas. ConstructionLimits goes its own way, because there the
// bad argument is given to the constructor.
class BadInput : public ListTest {
 protected:
  // Far more than the node capacity of 8 and the bucket size of 5 used below, so the refusals meet
  // collections that have outgrown a single node or bucket.
  static constexpr int count = 100;

  void SetUp() override {
    ListTest::SetUp();
    items = makeItems(count);
    // The handle's type says collection while its object is an item, so the compiler accepts it as
    // an argument and only a check at run time can refuse it.
    notACollection = qviHandle<qvCollection>(items[0]);
  }

  // Each call answers false (or null) and raises qvieBadArgument.
  static void expectRefused(const Calls& calls) {
    for (const auto& [what, call] : calls) {
      // Without this, a qvieBadArgument left by the call before would make a call that raises
      // nothing pass.
      qvClearSignal();
      EXPECT_FALSE(call()) << what;
      EXPECT_EQ(qvLastSignal().error, qvieBadArgument) << what;
    }
  }

  // The calls of the collection interface: null elements, and bulk
  // operations given an element as their collection.
  Calls collectionCalls(const qviHandle<qvCollection>& c, bool nullsRefused) {
    // The lambdas copy the handle c, so they stay usable after this method returns; `this` is
    // captured for notACollection.
    Calls calls = {
        {"addAll(element)", [=, this] { return c->addAll(notACollection); }},
        {"containsAll(element)", [=, this] { return c->containsAll(notACollection); }},
        {"removeAll(element)", [=, this] { return c->removeAll(notACollection); }},
        {"retainAll(element)", [=, this] { return c->retainAll(notACollection); }},
    };
    // False for the tree list, which stores nulls: there add(null) would succeed and change the
    // size that expectWhole checks.
    if (nullsRefused) {
      calls.push_back({"add(null)", [=] { return c->add(qviHandle<qvObj>()); }});
      calls.push_back({"contains(null)", [=] { return c->contains(qviHandle<qvObj>()); }});
      calls.push_back({"remove(null)", [=] { return c->remove(qviHandle<qvObj>()); }});
    }
    return calls;
  }

  // After the refusals, and again after the commit: every element is there
  // and `problems` finds nothing.
  void expectWhole(const qviHandle<qvCollection>& c, const std::function<std::string()>& problems) {
    // Round 0 sees the collection in the transaction that made the calls, round 1 sees it after
    // the commit. The method returns inside the transaction begun here, in which HashSetAndMap
    // goes on to build its map.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(problems(), "") << (round ? "after the commit" : "before the commit");
      // Size and contains are needed together: one item lost and one null taken in would still
      // make 100, and an extra entry would not show in contains.
      EXPECT_EQ(c->size(), count);
      for (const qviRef<qvObj>& r : items) EXPECT_TRUE(c->contains(qviHandle<qvObj>(r)));
      if (round == 0) {
        commit();
        begin();
      }
    }
  }

  template <class C>
  void fill(const qviHandle<C>& c) {
    // A failed ASSERT leaves only this helper, not the test that called it; a short fill then
    // shows up as a wrong size in expectWhole.
    for (const qviRef<qvObj>& r : items) ASSERT_TRUE(c->add(qviHandle<qvObj>(r)));
  }

  std::vector<qviRef<qvObj>> items;
  // An element, handed where a collection is expected.
  qviHandle<qvCollection> notACollection;
};

TEST_F(BadInput, TreeSet) {
  for (bool byNumber : {false, true}) {
    qviHandle<qvTreeSet> set = newSet(8, byNumber);
    fill(set);
    Calls calls = collectionCalls(set, true);
    // The typed variable selects the overload that takes a key function; a bare nullptr would fit
    // the raw key overload as well.
    const qvKeyFunction none = nullptr;
    const qviHandle<qvObj> some(items[0]);
    // The item is already in the set, so false alone could also mean a duplicate. The signal
    // checked in expectRefused tells the two apart.
    calls.push_back({"add(element, null function)", [=, this] { return set->add(qviHandle<qvObj>(items[1]), none); }});
    calls.push_back({"contains(null function)", [=] { return set->contains(none); }});
    // get answers a reference, so the comparison turns a null answer into the false that
    // expectRefused wants.
    calls.push_back({"get(null function)", [=] { return set->get(none) != 0; }});
    calls.push_back({"remove(null function)", [=] { return set->remove(none); }});
    // A raw key means something only to a comparator, so null raw keys are tried only on the set
    // ordered by number.
    if (byNumber) {
      const void* noKey = nullptr;
      calls.push_back({"contains(null raw key)", [=] { return set->contains(noKey); }});
      calls.push_back({"get(null raw key)", [=] { return set->get(noKey) != 0; }});
      calls.push_back({"remove(null raw key)", [=] { return set->remove(noKey); }});
    }
    expectRefused(calls);
    expectWhole(set, [&] { return problemsOf(set); });
  }
}

TEST_F(BadInput, TreeMap) {
  qviHandle<qvContObj> none;
  qviHandle<qvTreeMap> map(static_cast<const qvObj*>(new (tx->defaultContainer()) qvTreeMap(8, none, none)));
  fill(map);
  Calls calls = collectionCalls(map, true);
  const qvKeyFunction nf = nullptr;
  const qviHandle<qvObj> some(items[0]);
  calls.push_back({"put(null, value)", [=] { return map->put(qviHandle<qvObj>(), some) != 0; }});
  calls.push_back({"put(key, value, null function)", [=] { return map->put(some, some, nf) != 0; }});
  calls.push_back({"get(null)", [=] { return map->get(qviHandle<qvObj>()) != 0; }});
  calls.push_back({"get(null function)", [=] { return map->get(nf) != 0; }});
  calls.push_back({"remove(null function)", [=] { return map->remove(nf); }});
  expectRefused(calls);
  // Joins the checker's messages into one string: empty means sound, and a failure prints them
  // all.
  expectWhole(map, [&] {
    std::string out;
    for (const std::string& p : qvCheckTreeMap(map)) out += p + "\n";
    return out;
  });
}

TEST_F(BadInput, TreeListHoldsNullsAndRefusesTheRest) {
  qviHandle<qvTreeList> list = newList(8);
  fill(list);
  expectRefused(collectionCalls(list, false));
  expectWhole(list, [&] { return listProblems(list); });
  // Comes after expectWhole, which demands exactly 100 entries; this null is the 101st.
  ASSERT_TRUE(list->add(qviHandle<qvObj>()));
  EXPECT_TRUE(list->contains(qviHandle<qvObj>()));
  EXPECT_EQ(listProblems(list), "");
}

TEST_F(BadInput, HashSetAndMap) {
  const qvKeyFunction nf = nullptr;
  const qviHandle<qvObj> some(items[0]);
  qvHashSet* s = new (tx->defaultContainer()) qvHashSet(5, 1);
  qviHandle<qvHashSet> set(s);
  fill(set);
  Calls calls = collectionCalls(set, true);
  // The hash is there only to complete the call; the null functions are its bad arguments.
  calls.push_back({"add(element, hash, null functions)", [=, this] { return set->add(qviHandle<qvObj>(items[1]), 7u, nf, nf); }});
  calls.push_back({"contains(hash, null function)", [=] { return set->contains(7u, nf); }});
  calls.push_back({"get(hash, null function)", [=] { return set->get(7u, nf) != 0; }});
  calls.push_back({"remove(hash, null function)", [=] { return set->remove(7u, nf); }});
  expectRefused(calls);
  expectWhole(set, [&] { return joined(qvCheckHashSet(set)); });

  qviHandle<qvHashMap> map(new (tx->defaultContainer()) qvHashMap(5, 1));
  fill(map);
  // Replaces the set's calls, so the next expectRefused runs only those of the map.
  calls = collectionCalls(map, true);
  calls.push_back({"put(null, value)", [=] { return map->put(qviHandle<qvObj>(), some); }});
  calls.push_back({"put(key, value, hash, null functions)", [=] { return map->put(some, some, 7u, nf, nf); }});
  calls.push_back({"get(null)", [=] { return map->get(qviHandle<qvObj>()) != 0; }});
  calls.push_back({"containsKey(null)", [=] { return map->containsKey(qviHandle<qvObj>()); }});
  calls.push_back({"unbind(null)", [=] { return map->unbind(qviHandle<qvObj>()) != 0; }});
  calls.push_back({"unbind(hash, null function)", [=] { return map->unbind(7u, nf) != 0; }});
  expectRefused(calls);
  expectWhole(map, [&] { return joined(qvHashMapChecker(map).check()); });
}

// Construction arguments beyond what one record holds, or a comparator that
// is no qvCompare: refused at once, without allocating, and the collection
// takes nothing.
TEST_F(BadInput, ConstructionLimits) {
  qviHandle<qvContObj> none;
  // An element posing as a comparator.
  qviHandle<qvCompare> notAComparator(items[0]);
  // One above the limit finds a check that is off by one, which INT_MAX would not show; INT_MAX
  // finds sizes that overflow an int once multiplied by the size of an entry.
  const int tooBig = qvMaxRecordEntries + 1;
  // The makers are functions so that each constructor runs inside the loop, after the signal is
  // cleared, and its signal can be told from the others.
  const std::vector<std::pair<const char*, std::function<qviHandle<qvCollection>()>>> makers = {
      {"tree set INT_MAX", [&] { return qviHandle<qvCollection>(static_cast<const qvObj*>(new (tx->defaultContainer()) qvTreeSet(INT_MAX, none, none))); }},
      {"tree set above the limit", [&] { return qviHandle<qvCollection>(static_cast<const qvObj*>(new (tx->defaultContainer()) qvTreeSet(tooBig, none, none))); }},
      {"tree set not a comparator", [&] { return qviHandle<qvCollection>(static_cast<const qvObj*>(new (tx->defaultContainer()) qvTreeSet(notAComparator, 8, none, none))); }},
      {"tree map INT_MAX", [&] { return qviHandle<qvCollection>(static_cast<const qvObj*>(new (tx->defaultContainer()) qvTreeMap(INT_MAX, none, none))); }},
      {"tree list INT_MAX", [&] { return qviHandle<qvCollection>(static_cast<const qvObj*>(new (tx->defaultContainer()) qvTreeList(INT_MAX, none, none))); }},
      {"hash set bucket INT_MAX", [&] { return qviHandle<qvCollection>(new (tx->defaultContainer()) qvHashSet(INT_MAX, 1)); }},
      {"hash set directory INT_MAX", [&] { return qviHandle<qvCollection>(new (tx->defaultContainer()) qvHashSet(5, INT_MAX)); }},
      {"hash set not a comparator", [&] { return qviHandle<qvCollection>(new (tx->defaultContainer()) qvHashSet(notAComparator, 5, 1)); }},
      {"hash map bucket INT_MAX", [&] { return qviHandle<qvCollection>(new (tx->defaultContainer()) qvHashMap(INT_MAX, 1)); }},
      {"hash map directory INT_MAX", [&] { return qviHandle<qvCollection>(new (tx->defaultContainer()) qvHashMap(5, INT_MAX)); }},
      {"hash map not a comparator", [&] { return qviHandle<qvCollection>(new (tx->defaultContainer()) qvHashMap(notAComparator, 5, 1)); }},
      {"tree map not a comparator", [&] { return qviHandle<qvCollection>(static_cast<const qvObj*>(new (tx->defaultContainer()) qvTreeMap(notAComparator, 8, none, none))); }},
  };
  for (const auto& [what, make] : makers) {
    qvClearSignal();
    qviHandle<qvCollection> c = make();
    // A constructor cannot answer false: the object exists even when its arguments are refused,
    // and the signal is what reports it.
    ASSERT_NE(c, 0) << what;
    EXPECT_EQ(qvLastSignal().error, qvieBadArgument) << what;
    // The item itself is a valid element, so a false here comes from the state of the collection.
    EXPECT_FALSE(c->add(qviHandle<qvObj>(items[1]))) << what;
    EXPECT_EQ(c->size(), 0) << what;
    // A refused collection must still be deletable, and deleting it keeps it out of the commit at
    // the end.
    EXPECT_TRUE(qvDelete(c)) << what;
  }
  // The limit itself is taken.
  qviHandle<qvTreeSet> big(static_cast<const qvObj*>(new (tx->defaultContainer()) qvTreeSet(qvMaxRecordEntries, none, none)));
  EXPECT_TRUE(big->add(qviHandle<qvObj>(items[1])));
  // The add alone does not show that a collection of the largest capacity can also be stored; the
  // commit has to write it.
  commit();
}

}  // namespace
