// qvHashSplit: the split of one full bucket, in three steps so that a
// refusal can never lose an element.
//
//   gather()   reads every element of the bucket and its hash (reads only);
//   execute()  first obtains everything that can be refused: the root, the
//              bucket, its slots and the directory opened for update, the
//              new bucket, and every chain the re-placement will need. Only
//              then does it re-point the directory, empty the bucket and
//              re-place each element through the collection's rehash()
//              (which a map overrides), which inside a split places into
//              the prepared objects without asking the runtime for anything.
//              Last, it deletes the old chains it did not reuse (a chain
//              that stays with the old bucket is reused in place).
//
// Internal to the hashed collections. One split at a time per thread.
#pragma once

#include <cstdint>
#include <vector>

#include "hash/qvHashSet.h"

class qvHashSplit {
 public:
  qvHashSplit(qvHashSet& set, qviHandle<qvHashBucket>& bucket, qvHashSet::StoredHash rehashBy);
  ~qvHashSplit();
  qvHashSplit(const qvHashSplit&) = delete;
  qvHashSplit& operator=(const qvHashSplit&) = delete;

  // Reads the bucket's elements and their hashes. False when a chain
  // cannot be opened or a hash cannot be computed.
  bool gather();
  // Whether, by splitting and doubling up to maxGlobalDepth, the bucket of
  // `hash` can ever get room: false when too many gathered elements share
  // its top maxGlobalDepth bits. REQUIRES: gather() succeeded.
  bool separable(uint32_t hash) const;
  // Splits the bucket (its local depth < the global depth) for an insertion
  // of `hash`. 1 on success; 0 when something was refused, with every
  // element in place. REQUIRES: gather() succeeded.
  int execute(uint32_t hash);

  // The split in progress on this thread for `set`, or nullptr.
  static qvHashSplit* active(const qvHashSet* set);
  // Places `element` of `hash` into the prepared bucket and chains.
  bool place(const qviRef<qvObj>& element, uint32_t hash);

 private:
  // An element to re-place, with the handle its hash opened (a map's
  // entry), which rehash() then uses without looking it up again.
  struct Moved {
    qviHandle<qvObj> element;
    uint32_t hash;
  };
  // Per slot of each half (0: the new bucket, 1: the old one).
  struct Target {
    int count = 0;                 // elements planned
    int placed = 0;                // elements placed so far
    qviHandle<qvHashChain> chain;  // prepared when count >= 2
    bool reused = false;           // the old bucket's own chain of this slot
  };

  int half(uint32_t hash) const;
  bool openForUpdate();
  bool createNewBucket();
  bool prepareChains();
  void rollBack();
  void repointDirectory(uint32_t hash);
  void emptyOldBucket();
  void replaceAll();
  void deleteOldChains();

  qvHashSet& set_;
  qviHandle<qvHashBucket>& old_;
  qvHashSet::StoredHash rehashBy_;
  int oldDepth_ = 0;
  int capacity_ = 0;
  std::vector<Moved> moved_;
  std::vector<qviHandle<qvHashChain>> oldChains_;
  std::vector<int> oldChainAt_;  // per slot: index into oldChains_, or -1
  std::vector<bool> keep_;       // per old chain: reused in place
  qviHandle<qvHashBucket> new_;
  std::vector<Target> targets_[2];
  qvHashSplit* outer_ = nullptr;
};
