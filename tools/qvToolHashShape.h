// The shape of a stored hashed collection (hash set or hash map): its
// directory, its distinct buckets with their fill, and its chains, walked
// for `qvtool show` and `qvtool dot`.
//
// Reads only and goes on past damage: a bucket or chain that cannot be
// opened is noted in `trouble` and skipped. Needs a transaction.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "hash/qvHashSet.h"

struct qvToolHashSlot {
  int slot = 0;
  qvId content;                // an element (a map's entry), or the chain
  bool chain = false;
  std::vector<qvId> elements;  // the chain's elements (or entries)
};

struct qvToolHashBucket {
  qvId id;
  int firstIndex = 0;  // the first directory entry that refers to it
  int span = 0;        // consecutive entries referring to it
  int localDepth = 0;
  int chained = 0;
  int unchained = 0;
  int capacity = 0;
  std::vector<qvToolHashSlot> slots;  // the slots in use, with `slots` kept
};

struct qvToolHashShape {
  int typeN = 0;
  qvId admin;
  qvId comparator;
  int globalDepth = 0;
  int bucketCapacity = 0;
  int directorySize = 0;
  std::vector<qvToolHashBucket> buckets;  // in directory order
  long elements = 0;                      // held in the slots and chains reached
  std::map<int, int> chainLengths;        // length -> chains of that length
  std::vector<qvId> chainIds;             // every chain, for the containers used
  std::vector<std::string> trouble;
};

// Walks the hashed collection `set` (open for read). With `slots`, every
// bucket's slots in use are kept too.
qvToolHashShape qvToolWalkHash(const qviHandle<qvHashSet>& set, bool slots);
