// Shared pieces of the tree map tests: a fixture that makes maps, the map's
// contents as (key, value) pairs read through both iterators, the map
// checker as text, and the model's expected pairs.
#pragma once

#include <map>
#include <utility>

#include "btree/qvBTreeMapChecker.h"
#include "tree/qvTreeMap.h"
#include "tree/qvTreeMapIterators.h"
#include "tree/qvTreeMapNode.h"
#include "treeset_support.h"

using Entry = std::pair<qvId, qvId>;  // key, value (null for a null value)

class TreeMapTest : public TreeTest {
 protected:
  qviHandle<qvTreeMap> newMap(int capacity, bool byNumber) {
    qviHandle<qvContObj> none;
    if (!byNumber)
      return qviHandle<qvTreeMap>(static_cast<const qvObj*>(new (tx->defaultContainer()) qvTreeMap(capacity, none, none)));
    qviHandle<qvCompare> order = newOrder();
    return qviHandle<qvTreeMap>(
        static_cast<const qvObj*>(new (tx->defaultContainer()) qvTreeMap(order, capacity, none, none)));
  }
};

// The map's entries in key order, read with the key iterator and its
// currentValue(); an empty vector plus a failure when the value iterator,
// walked alongside, hands out something else.
inline std::vector<Entry> entriesOf(const qviHandle<qvTreeMap>& map) {
  std::vector<Entry> out;
  std::unique_ptr<qvCollectionIterator> keys(map->iterator());
  std::unique_ptr<qvCollectionIterator> values(map->valueIterator());
  while (keys->hasNext()) {
    const qviRef<qvObj> k = keys->next(0);
    const qviRef<qvObj> v = values->next(0);
    if (k == 0) break;
    EXPECT_EQ(keys->currentValue(), v) << "the iterators disagree at key " << qvIdText(k.id());
    out.emplace_back(k.id(), v.id());
  }
  EXPECT_FALSE(values->hasNext());
  return out;
}

// The map checker's problems, one per line ("" when sound).
inline std::string mapProblemsOf(const qviHandle<qvBTree>& tree, bool exclusive = false) {
  qvBTreeCheckOptions o;
  o.exclusiveContainers = exclusive;
  std::string out;
  for (const std::string& p : qvCheckTreeMap(tree, o)) out += p + "\n";
  return out;
}

// The model: key number -> value number (-1 for a null value). `keys[n]` and
// `values[n]` are the objects numbered n. Pairs in key order: by number, or
// by the key's identifier under identity order.
inline std::vector<Entry> expectedOf(const std::map<int, int>& model, const std::vector<qviRef<qvObj>>& keys,
                                     const std::vector<qviRef<qvObj>>& values, bool byNumber) {
  std::vector<Entry> out;
  for (const auto& [k, v] : model) out.emplace_back(keys[k].id(), v < 0 ? qvId() : values[v].id());
  if (!byNumber)
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.first.packed() < b.first.packed(); });
  return out;
}
