// addAll from a hash map: the tree map takes over every binding (null
// values included), replaces the values of keys it already has, and a round
// trip through a hash map gives the bindings back unchanged.
#include "hash/qvHashMap.h"
#include "treemap_support.h"

namespace {

class TreeMapFromHashMap : public TreeMapTest {
 protected:
  qviHandle<qvHashMap> newHashMap() {
    return qviHandle<qvHashMap>(static_cast<const qvObj*>(new (tx->defaultContainer()) qvHashMap(3, 1)));
  }
};

TEST_F(TreeMapFromHashMap, TakesOverEveryBinding) {
  const int n = 200;
  std::vector<qviRef<qvObj>> keys = makeItems(n), vals = makeItems(n);
  qviHandle<qvHashMap> hash = newHashMap();
  std::map<int, int> model;
  for (int i = 0; i < n; ++i) {
    const int v = i % 7 == 0 ? -1 : (i * 13) % n;  // some keys bound to null
    ASSERT_TRUE(hash->put(qviHandle<qvObj>(keys[size_t(i)]), v < 0 ? qviHandle<qvObj>() : qviHandle<qvObj>(vals[size_t(v)])));
    model[i] = v;
  }
  qviHandle<qvCollection> source(hash);

  // A map already holding some of the keys, bound to other values.
  qviHandle<qvTreeMap> tree = newMap(4, false);
  for (int i = 0; i < n; i += 5) ASSERT_EQ(tree->put(qviHandle<qvObj>(keys[size_t(i)]), qviHandle<qvObj>(vals[0])), 1);
  EXPECT_TRUE(tree->addAll(source));
  EXPECT_EQ(mapProblemsOf(tree), "");
  EXPECT_EQ(entriesOf(tree), expectedOf(model, keys, vals, false));
  for (int i = 0; i < n; i += 7) EXPECT_TRUE(tree->containsKey(qviHandle<qvObj>(keys[size_t(i)]))) << "null-bound key " << i;

  // Back into a new hash map and again into a new tree map: nothing changes.
  qviHandle<qvHashMap> again = newHashMap();
  qviHandle<qvCollection> treeSource(tree), hashSource(again);
  EXPECT_TRUE(again->addAll(treeSource));
  qviHandle<qvTreeMap> copy = newMap(64, false);
  EXPECT_TRUE(copy->addAll(hashSource));
  EXPECT_EQ(entriesOf(copy), entriesOf(tree));

  qviHandle<qvCollection> empty(newHashMap());
  EXPECT_FALSE(copy->addAll(empty));
}

}  // namespace
