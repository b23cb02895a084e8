// qvHashMapChecker: the hash structure checks of qvHashChecker, applied to a
// hashed map, and what a map adds to them.
//
// Checked besides the structure: every stored reference (in a slot or a
// chain) designates a qvHashMapEntry whose key is not null; each entry sits
// in the bucket and slot that its key's hash selects; no key is bound twice,
// neither by the same object nor, under a comparator, by two keys that the
// map's equal() makes equal. Optionally (expectEntriesNearBuckets) every
// entry lies in the container of the bucket that holds it, which splits keep
// whenever they can re-create an entry; a refused re-creation leaves an
// entry elsewhere, which is sound, so this is off by default.
//
// Opens objects for read only and changes nothing. Needs a current
// transaction.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "hash/qvHashChecker.h"
#include "hash/qvHashMap.h"

class qvHashMapChecker : public qvHashChecker {
 public:
  explicit qvHashMapChecker(const qviHandle<qvHashMap>& map);

  void expectEntriesNearBuckets(bool on) { near_ = on; }

 protected:
  // The hash of the entry's key (under useHash() when given).
  bool storedHash(const qviRef<qvObj>& stored, uint32_t& hash) override;
  void inspect(const qviRef<qvObj>& stored, const Location& at) override;
  void finish() override;

 private:
  void checkUnique(const qviRef<qvObj>& key, const std::string& what, const Location& at);

  bool near_ = false;
  std::unordered_set<uint64_t> keys_;
  // The keys met so far in the slot being walked: equal keys hash alike, so
  // a duplicate under the comparator sits in the same slot.
  int slotRange_ = -1;
  int slot_ = -1;
  std::vector<qviRef<qvObj>> slotKeys_;
};

// The problems of `map`, empty when sound.
std::vector<std::string> qvCheckHashMap(const qviHandle<qvHashMap>& map);
