// qvHashSplit: making room in one full bucket for a new element of hash h,
// in three steps so that a refusal can never lose an element.
//
//   gather()   reads every element of the bucket and its hash (reads only);
//   execute()  plans the splits. The bucket splits in two by the next hash
//              bit; when the half that h falls in would still be full (its
//              elements all went the same way), that half splits again by
//              the bit after, and so on until h's half has room, with the
//              directory doubled as far as the deepest of these splits
//              needs. The result is the structure that splitting one bucket
//              (or doubling once) per start-over of the insertion gives, but
//              each element is re-placed once, straight into the bucket it
//              ends in, and no chain is made for a bucket it then leaves.
//              execute() first obtains everything that can be refused: the
//              root, the bucket, its slots and the directory opened for
//              update, every new bucket, and every chain the re-placement
//              will need. Only then does it grow and re-point the
//              directory, empty the bucket and re-place each element with
//              place(), through the collection's rehash() when its class
//              overrides it (the map), which inside a split places into the
//              prepared objects without asking the runtime for anything.
//              Last, it deletes the old chains it did not reuse (the old
//              bucket's chain of a slot that keeps two or more of its
//              elements there is reused in place).
//
// Chain order. A start-over per split re-places the elements still in the
// new element's bucket once per split, and each re-placement (rehash())
// puts a slot's second element before its first, so a chain's order after
// i splits is that of i such passes. Here each element is placed once, one
// pass: the elements of a slot are placed in the order that gives the same
// chains (orderForPlacement), which for a single split is the order
// gathered.
//
// Internal to the hashed collections. One split at a time per thread.
#pragma once

#include <cstdint>
#include <memory>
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
  // Splits the bucket for an insertion of `hash` (doubling the directory
  // when the bucket is as deep as it), again and again down the half of
  // `hash` while that half would be full. 1 on success: the insertion
  // starts over and finds room. 0 when something was refused, with the
  // structure unchanged. REQUIRES: gather() succeeded and
  // separable(hash).
  int execute(uint32_t hash);

  // The vectors of a split. Each thread keeps those of its finished splits
  // (of buckets up to 4096 slots), emptied but with their room, for its
  // next ones, so that a split does not allocate them anew.
  struct Scratch;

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
  // Per slot of a bucket the split ends with.
  struct Target {
    int count = 0;   // elements planned
    int placed = 0;  // elements placed so far
    int chain = -1;  // index into chains_: prepared when count >= 2
  };
  // A chain that elements are re-placed into.
  struct Prepared {
    qviHandle<qvHashChain> chain;
    bool reused;  // the old bucket's own chain of this slot
  };
  // A bucket the split ends with, by the split (level) that gave it its
  // last elements: level i < levels_ takes the elements whose hash first
  // leaves h's at the i-th split; level levels_ is h's own bucket.
  struct Final {
    int made = -1;        // index into made_, or -1 for the old bucket
    int depth = 0;        // its local depth afterwards
    int count = 0;        // elements planned
    std::vector<Target> slots;  // sized when count > 0
  };

  // The split (counted from 0) whose bit first tells `hash` from the new
  // element's hash below the old bucket's prefix; 32 - oldDepth_ when none.
  int leavesAt(uint32_t hash) const;
  // The level of the bucket `hash` ends in.
  int levelOf(uint32_t hash) const;
  qviHandle<qvHashBucket>& bucketOf(const Final& f);
  void plan();
  bool openForUpdate();
  bool createBuckets();
  bool prepareChains();
  void rollBack();
  // Grows and re-points the directory and gives each bucket its local
  // depth. False, with nothing changed, when the directory cannot grow.
  bool reshape();
  void orderForPlacement();
  void emptyOldBucket();
  void replaceAll();
  void deleteOldChains();

  qvHashSet& set_;
  qviHandle<qvHashBucket>& old_;
  qvHashSet::StoredHash rehashBy_;
  int oldDepth_ = 0;
  int capacity_ = 0;
  uint32_t hash_ = 0;  // the new element's
  int levels_ = 0;     // splits in a row
  std::unique_ptr<Scratch> s_;
  qvHashSplit* outer_ = nullptr;
};

struct qvHashSplit::Scratch {
  std::vector<Moved> moved;
  std::vector<qviHandle<qvHashChain>> oldChains;
  std::vector<int> oldChainAt;  // per slot: index into oldChains, or -1
  std::vector<bool> keep;       // per old chain: reused in place
  std::vector<Prepared> chains;
  std::vector<qviHandle<qvHashBucket>> made;  // the new bucket of each level
  std::vector<Final> finals;                  // levels_ + 1 of them
  std::vector<int> leaving;                   // gathered elements by leavesAt()
  std::vector<Moved> reordered;               // moved, in the order of placement
  std::vector<int> stays, next;               // one slot's elements still in h's bucket
};
