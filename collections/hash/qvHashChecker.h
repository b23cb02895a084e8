// qvHashChecker: checks the stored structure of a hashed collection and
// answers what is wrong, in words.
//
// Checked: the directory has 2^globalDepth entries (globalDepth within
// 0..maxGlobalDepth) and no null entry; every bucket has 0 <= localDepth <=
// globalDepth and is referenced by exactly the 2^(globalDepth - localDepth)
// consecutive entries of one aligned range; every bucket has bucketCapacity
// slots; its two counts match its slots and chains; every chain holds at
// least two elements, none null and none a chain; no reference is stored
// twice; every stored reference sits in the bucket and slot its hash
// selects. Under a comparator, references whose objects have been deleted
// cannot be hashed and are not address-checked.
//
// It opens objects for read only and changes nothing (the comparator's hash
// is the application's code). A hashed map extends it: storedHash() gives
// the hash under which an entry must sit (its key's), inspect() sees every
// stored reference (entry kind, unique keys), finish() runs at the end.
//
// Usable from tests and tools alike; needs a current transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "hash/qvHashSet.h"

class qvHashChecker {
 public:
  // The hash under which `stored` must sit; false when it cannot be known
  // (no problem is reported for it then).
  using StoredHash = std::function<bool(const qviRef<qvObj>& stored, uint32_t& hash)>;

  explicit qvHashChecker(const qviHandle<qvHashSet>& set);
  virtual ~qvHashChecker();

  // Replaces the hash used for the address check (for elements added in the
  // function or Java key form). By default the set's handle-form hash.
  void useHash(StoredHash hash) { hash_ = std::move(hash); }
  // At most this many problems are reported (default 50).
  void limitProblems(size_t n) { limit_ = n; }

  // Runs every check; the problems found, empty when the structure is sound.
  std::vector<std::string> check();

  // Counts seen by the last check().
  int elements() const { return elements_; }
  int buckets() const { return buckets_; }
  int chains() const { return chains_; }

 protected:
  // Where a stored reference was found.
  struct Location {
    int directoryIndex;  // first entry of the bucket's range
    int slot;
    int chainPos;  // -1 when held directly
  };

  virtual bool storedHash(const qviRef<qvObj>& stored, uint32_t& hash);
  virtual void inspect(const qviRef<qvObj>& stored, const Location& at);
  virtual void finish();

  void problem(const std::string& text);
  static std::string name(const qvId& id);
  static std::string where(const Location& at);

  qviHandle<qvHashSet> set_;
  const qvHashSet* root_ = nullptr;  // open for read during check()

 private:
  bool checkRoot();
  int checkRange(int first);
  void checkBucket(const qviHandle<qvHashBucket>& bucket, int first, int span);
  int checkChain(const qviRef<qvObj>& chainRef, int first, int span, int slot);
  void checkStored(const qviRef<qvObj>& stored, int first, int span, const Location& at);

  StoredHash hash_;
  size_t limit_ = 50;
  std::vector<std::string> problems_;
  std::unordered_set<uint64_t> seen_;
  std::unordered_set<uint64_t> bucketsSeen_;
  int elements_ = 0;
  int buckets_ = 0;
  int chains_ = 0;
};

// The problems of `set`, empty when sound.
std::vector<std::string> qvCheckHashSet(const qviHandle<qvHashSet>& set);
