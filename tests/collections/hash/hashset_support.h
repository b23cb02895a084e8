// Shared pieces of the hash set tests: an element class, comparators with a
// chosen hash, a fixture with an update transaction, and the comparison of
// a set with its model.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "TempFederation.h"
#include "framework/qvCompare.h"
#include "hash/qvHashChecker.h"
#include "hash/qvHashIterator.h"
#include "hash/qvHashSet.h"

// An element for the sets to hold; `number` is what the comparators see.
class HashItem : public qvObj {
  QV_PERSISTENT(HashItem, qvObj, 9401, "HashItem")

 public:
  explicit HashItem(int n) : number(n) {}
  int32_t number = 0;
};

// Orders and hashes by number; the hash is hashOfNumber(number). A raw key
// points to an int32_t number.
class NumberHash : public qvCompare {
  QV_PERSISTENT(NumberHash, qvCompare, 9402, "NumberHash")

 public:
  // 0: a well-spread hash; otherwise only `groups` distinct hash values
  // (many equal hashes, none separable).
  explicit NumberHash(int groups) : groups_(groups) {}

  uint32_t hashOfNumber(int32_t n) const {
    const uint32_t spread = uint32_t(n) * 0x9E3779B1u;
    return groups_ == 0 ? spread : (uint32_t(n) % uint32_t(groups_)) * 0x9E3779B1u;
  }
  static int32_t numberOf(const qviHandle<qvObj>& h) {
    qviHandle<HashItem> item(h);
    return item.open(qvReadMode) == 1 ? item->number : -1;
  }

  int compare(const qviHandle<qvObj>& element, const void*& key) const override {
    const int32_t a = numberOf(element), b = *static_cast<const int32_t*>(key);
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  int compare(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) const override {
    const int32_t x = numberOf(a), y = numberOf(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  uint32_t hash(const void*& key) const override { return hashOfNumber(*static_cast<const int32_t*>(key)); }
  uint32_t hash(const qviHandle<qvObj>& element) const override { return hashOfNumber(numberOf(element)); }

 private:
  int32_t groups_ = 0;
};

// Orders by number and uses the number itself as the hash, so that a test
// chooses every hash exactly.
class NumberIsHash : public qvCompare {
  QV_PERSISTENT(NumberIsHash, qvCompare, 9403, "NumberIsHash")

 public:
  NumberIsHash() = default;
  int compare(const qviHandle<qvObj>& element, const void*& key) const override {
    const uint32_t a = uint32_t(NumberHash::numberOf(element)), b = *static_cast<const uint32_t*>(key);
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  int compare(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) const override {
    const uint32_t x = uint32_t(NumberHash::numberOf(a)), y = uint32_t(NumberHash::numberOf(b));
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  uint32_t hash(const void*& key) const override { return *static_cast<const uint32_t*>(key); }
  uint32_t hash(const qviHandle<qvObj>& element) const override { return uint32_t(NumberHash::numberOf(element)); }
};

// How a test set hashes its elements.
enum class Hashing { identity, spread, poor, single, number };

inline const char* hashingName(Hashing h) {
  switch (h) {
    case Hashing::identity: return "identity";
    case Hashing::spread: return "spread";
    case Hashing::poor: return "poor";
    case Hashing::single: return "single";
    case Hashing::number: return "number";
  }
  return "?";
}

// A fresh federation with an update transaction running.
class HashSetTest : public FederationTest {
 protected:
  void SetUp() override {
    FederationTest::SetUp();
    begin();
  }
  void TearDown() override {
    qvFault::clear();
    tx.reset();
  }
  void begin() {
    tx = std::make_unique<qvTransaction>(fed, qvTransaction::update);
    ASSERT_TRUE(tx->isActive());
  }
  void commit() {
    ASSERT_TRUE(tx->commit());
    tx.reset();
  }

  qviHandle<qvContObj> newContainer() {
    return qviHandle<qvContObj>(new (tx->defaultDatabase()) qvContObj(nullptr, 0, 1, 0));
  }
  // `n` elements numbered from `first`, in a container of their own.
  std::vector<qviHandle<qvObj>> makeItems(int n, int first = 0) {
    qviHandle<qvContObj> where = newContainer();
    std::vector<qviHandle<qvObj>> items;
    for (int i = 0; i < n; ++i) items.emplace_back(new (where) HashItem(first + i));
    return items;
  }
  // One element per number given (the numbers are the hashes under
  // Hashing::number).
  std::vector<qviHandle<qvObj>> makeNumbered(const std::vector<uint32_t>& numbers) {
    qviHandle<qvContObj> where = newContainer();
    std::vector<qviHandle<qvObj>> items;
    for (uint32_t n : numbers) items.emplace_back(new (where) HashItem(int32_t(n)));
    return items;
  }
  qviHandle<qvCompare> comparatorFor(Hashing h) {
    switch (h) {
      case Hashing::identity: return nullptr;
      case Hashing::spread: return qviHandle<qvCompare>(new (tx->defaultContainer()) NumberHash(0));
      case Hashing::poor: return qviHandle<qvCompare>(new (tx->defaultContainer()) NumberHash(7));
      case Hashing::single: return qviHandle<qvCompare>(new (tx->defaultContainer()) NumberHash(1));
      case Hashing::number: return qviHandle<qvCompare>(new (tx->defaultContainer()) NumberIsHash());
    }
    return nullptr;
  }
  qviHandle<qvHashSet> newSet(int bucketSize, int directorySize, Hashing h = Hashing::identity) {
    qviHandle<qvCompare> cmp = comparatorFor(h);
    qvHashSet* set = cmp == 0 ? new (tx->defaultContainer()) qvHashSet(bucketSize, directorySize)
                              : new (tx->defaultContainer()) qvHashSet(cmp, bucketSize, directorySize);
    return qviHandle<qvHashSet>(set);
  }

  std::unique_ptr<qvTransaction> tx;
};

// Every stored reference, in the order of visit.
inline std::vector<qvId> walk(const qviHandle<qvHashSet>& set) {
  std::unique_ptr<qvCollectionIterator> it(set->iterator());
  std::vector<qvId> seen;
  for (qviRef<qvObj> r = it->next(0); r != 0; r = it->next(0)) seen.push_back(r.id());
  return seen;
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// The set holds exactly `model` (identifiers), is sound, and finds each.
inline ::testing::AssertionResult matchesModel(const qviHandle<qvHashSet>& set,
                                               const std::unordered_set<uint64_t>& model) {
  const std::vector<std::string> problems = qvCheckHashSet(set);
  if (!problems.empty()) return ::testing::AssertionFailure() << joined(problems);
  std::vector<qvId> seen = walk(set);
  if (seen.size() != model.size())
    return ::testing::AssertionFailure() << "walk yields " << seen.size() << ", model holds " << model.size();
  for (const qvId& id : seen) {
    if (!model.count(id.packed())) return ::testing::AssertionFailure() << "walk yields an element not in the model";
  }
  for (uint64_t id : model) {
    if (!set->contains(qviHandle<qvObj>(qvId::fromPacked(id))))
      return ::testing::AssertionFailure() << "contains misses an element of the model";
  }
  const int n = set->size();
  if (n != int(model.size())) return ::testing::AssertionFailure() << "size() " << n << " vs " << model.size();
  return ::testing::AssertionSuccess();
}

// A run length scaled by QV_SOAK (a factor, default 1) for manual soaks.
inline int soak(int n) {
  const char* s = std::getenv("QV_SOAK");
  const int f = s ? std::max(1, std::atoi(s)) : 1;
  return n * f;
}

QV_REGISTER_CLASS(HashItem)
QV_REGISTER_CLASS(NumberHash)
QV_REGISTER_CLASS(NumberIsHash)
