// Shared pieces of the hash map tests: a fixture that makes maps, the model
// (key identifier -> value identifier, 0 for a null value), the comparison
// of a map with its model, entry counts by container scan, and a child
// process that reads a committed map back.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <unordered_map>

#include "hash/qvHashMap.h"
#include "hash/qvHashMapChecker.h"
#include "hash/qvHashMapIterators.h"
#include "hashset_support.h"
#include "ChildProcess.h"

using MapModel = std::unordered_map<uint64_t, uint64_t>;

// Orders by identity and hashes the whole identifier well, without reading
// the objects: a fault sweep can refuse any call of the runtime and the
// comparator still answers the truth (only opening it can be refused).
class IdMixHash : public qvCompare {
  QV_PERSISTENT(IdMixHash, qvCompare, 9421, "IdMixHash")

 public:
  IdMixHash() = default;
  uint32_t hash(const qviHandle<qvObj>& element) const override {
    uint64_t x = element.id().packed() * 0x9E3779B97F4A7C15ull;
    return uint32_t(x >> 32);
  }
};
QV_REGISTER_CLASS(IdMixHash)

class HashMapTest : public HashSetTest {
 protected:
  qviHandle<qvHashMap> newMap(int bucketSize, int directorySize, Hashing h = Hashing::identity,
                              qviHandle<qvContObj> bucketContainer = nullptr) {
    qviHandle<qvCompare> cmp = comparatorFor(h);
    qviHandle<qvContObj> none;
    qvHashMap* map = cmp == 0 ? new (tx->defaultContainer()) qvHashMap(bucketSize, directorySize, none, bucketContainer)
                              : new (tx->defaultContainer()) qvHashMap(cmp, bucketSize, directorySize, none, bucketContainer);
    return qviHandle<qvHashMap>(map);
  }
};

inline qviHandle<qvObj> handleOf(uint64_t packed) { return qviHandle<qvObj>(qvId::fromPacked(packed)); }

// The checker's problems as text ("" when sound).
inline std::string mapProblems(const qviHandle<qvHashMap>& map, bool entriesNearBuckets = false) {
  qvHashMapChecker checker(map);
  checker.expectEntriesNearBuckets(entriesNearBuckets);
  return joined(checker.check());
}

// Every binding, read through the entry iterator.
inline MapModel bindingsOf(const qviHandle<qvHashMap>& map) {
  MapModel out;
  std::unique_ptr<qvCollectionIterator> it(map->iterator());
  for (qviRef<qvObj> r = it->next(0); r != 0; r = it->next(0)) {
    qviHandle<qvHashMapEntry> e(r);
    if (e.open(qvReadMode) != 1) {
      out[0] = 0;  // marks an entry that could not be read
      continue;
    }
    if (!out.emplace(e->keyRef.id().packed(), e->valueRef.id().packed()).second) out[0] = 1;  // a key twice
  }
  return out;
}

// The map is sound, holds exactly the bindings of `model`, and finds each
// of them by key; size() counts them.
inline ::testing::AssertionResult bindingsMatch(const qviHandle<qvHashMap>& map, const MapModel& model) {
  const std::string problems = mapProblems(map);
  if (!problems.empty()) return ::testing::AssertionFailure() << problems;
  const MapModel seen = bindingsOf(map);
  if (seen != model) {
    size_t missing = 0, wrong = 0;
    for (const auto& [k, v] : model) {
      auto it = seen.find(k);
      if (it == seen.end()) ++missing;
      else if (it->second != v) ++wrong;
    }
    return ::testing::AssertionFailure() << "the walk yields " << seen.size() << " bindings, the model holds "
                                         << model.size() << " (" << missing << " missing, " << wrong
                                         << " with another value)";
  }
  for (const auto& [k, v] : model) {
    const qviHandle<qvObj> key = handleOf(k);
    if (!map->containsKey(key)) return ::testing::AssertionFailure() << "containsKey misses a bound key";
    if (map->get(key).id().packed() != v) return ::testing::AssertionFailure() << "get answers another value";
  }
  const int n = map->size();
  if (n != int(model.size())) return ::testing::AssertionFailure() << "size() " << n << " vs " << model.size();
  return ::testing::AssertionSuccess();
}

// The qvHashMapEntry objects in every container of the federation, by scan:
// entries that no structure references are found here and nowhere else.
// (A refused container creation makes the administrator open a new
// database, so every database counts.)
inline long entryObjects() {
  long n = 0;
  for (const qvDatabaseInfo& db : qviListDatabases()) {
    for (const qvContainerInfo& c : qviListContainers(db.number)) {
      qviItr<qvHashMapEntry> scan;
      if (!scan.scan(qviHandle<qvObj>(c.id), 0)) continue;
      while (scan.next()) ++n;
    }
  }
  return n;
}

// Opens the federation in `where` in a child process and checks the map
// `mapId` against `model` there.
inline int checkedInChild(const std::string& where, const qvId& mapId, const MapModel& model) {
  return inChild([&] {
    qvFederation again = qvFederation::open(where);
    if (!again.isOpen()) return 2;
    qvTransaction read(again, qvTransaction::read);
    const ::testing::AssertionResult r = bindingsMatch(qviHandle<qvHashMap>(mapId), model);
    if (!r) std::fprintf(stderr, "%s\n", r.message());
    return r ? 0 : 1;
  });
}
