// Shared pieces of the tree tests: an element class, a comparator by number,
// a fixture with an update transaction, and the comparison of a tree with
// its model.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempFederation.h"
#include "btree/qvBTreeChecker.h"
#include "btree/qvBTreeNode.h"
#include "framework/qvCompare.h"
#include "tree/qvTreeIterator.h"
#include "tree/qvTreeSet.h"

// An element for the trees to hold; `number` is what the comparator sees.
class TreeItem : public qvObj {
  QV_PERSISTENT(TreeItem, qvObj, 9501, "TreeItem")

 public:
  explicit TreeItem(int n) : number(n) {}
  int32_t number = 0;
};

// Orders by number. A raw key points to an int32_t number.
class NumberOrder : public qvCompare {
  QV_PERSISTENT(NumberOrder, qvCompare, 9502, "NumberOrder")

 public:
  NumberOrder() = default;
  static int32_t numberOf(const qviHandle<qvObj>& h) {
    qviHandle<TreeItem> item(h);
    return item.open(qvReadMode) == 1 ? item->number : -1;
  }
  static int sign(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
  int compare(const qviHandle<qvObj>& element, const void*& key) const override {
    return sign(numberOf(element), *static_cast<const int32_t*>(key));
  }
  int compare(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) const override {
    return sign(numberOf(a), numberOf(b));
  }
};

QV_REGISTER_CLASS(TreeItem)
QV_REGISTER_CLASS(NumberOrder)

// An environment setting for a longer manual soak; `fallback` otherwise.
// The parameter of the randomized tree runs: a capacity, and whether the
// tree orders by the elements' numbers (a comparator) or by identity.
struct TreeCase {
  int capacity;
  bool byNumber;
};

inline std::string treeCaseName(const TreeCase& c) {
  return "cap" + std::to_string(c.capacity) + (c.byNumber ? "_number" : "_identity");
}

inline int soakSetting(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// A fresh federation with an update transaction running.
class TreeTest : public FederationTest {
 protected:
  void SetUp() override {
    FederationTest::SetUp();
    begin();
  }
  void TearDown() override {
    qvFault::clear();
    tx.reset();
  }
  void begin(qvTransaction::Kind kind = qvTransaction::update) {
    tx = std::make_unique<qvTransaction>(fed, kind);
    ASSERT_TRUE(tx->isActive());
  }
  void commit() {
    ASSERT_TRUE(tx->commit());
    tx.reset();
  }

  qviHandle<qvContObj> newContainer() {
    return qviHandle<qvContObj>(new (tx->defaultDatabase()) qvContObj(nullptr, 0, 1, 0));
  }
  // Elements numbered 0..n-1, all in one container.
  std::vector<qviRef<qvObj>> makeItems(int n) {
    qviHandle<qvContObj> c = newContainer();
    std::vector<qviRef<qvObj>> out;
    for (int i = 0; i < n; ++i) out.push_back(qviRef<qvObj>(static_cast<const qvObj*>(new (c) TreeItem(i))));
    return out;
  }
  qviHandle<qvCompare> newOrder() {
    return qviHandle<qvCompare>(static_cast<const qvObj*>(new (tx->defaultContainer()) NumberOrder()));
  }
  qviHandle<qvTreeSet> newSet(int capacity, bool byNumber) {
    qviHandle<qvContObj> none;
    if (!byNumber) return qviHandle<qvTreeSet>(static_cast<const qvObj*>(new (tx->defaultContainer()) qvTreeSet(capacity, none, none)));
    qviHandle<qvCompare> order = newOrder();
    return qviHandle<qvTreeSet>(
        static_cast<const qvObj*>(new (tx->defaultContainer()) qvTreeSet(order, capacity, none, none)));
  }

  std::unique_ptr<qvTransaction> tx;
};

// The elements of a tree in iteration order.
inline std::vector<qvId> contentsOf(const qviHandle<qvBTree>& tree) {
  std::vector<qvId> out;
  std::unique_ptr<qvCollectionIterator> it(tree->iterator());
  for (qviRef<qvObj> e = it->next(0); e != 0; e = it->next(0)) out.push_back(e.id());
  return out;
}

// The problems the checker finds, one per line ("" when sound).
inline std::string problemsOf(const qviHandle<qvBTree>& tree) {
  std::string out;
  for (const std::string& p : qvCheckBTree(tree)) out += p + "\n";
  return out;
}

// The model: the numbers present. `items[n]` is the element numbered n.
// Iteration order is by number, or by identifier for identity order.
inline std::vector<qvId> expectedOf(const std::set<int>& model, const std::vector<qviRef<qvObj>>& items,
                                    bool byNumber) {
  std::vector<qvId> out;
  for (int n : model) out.push_back(items[n].id());
  if (!byNumber)
    std::sort(out.begin(), out.end(), [](const qvId& a, const qvId& b) { return a.packed() < b.packed(); });
  return out;
}
