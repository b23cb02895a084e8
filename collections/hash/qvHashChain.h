// qvHashChain: the elements (in a map: the entries) that share one slot of
// one bucket.
//
// A slot holds a chain exactly when the object it references has this
// class's type number; nothing else marks a chain, so a hashed collection
// cannot hold chains as elements. A chain is always created near its
// bucket, in the bucket's container, and never moves: look-ups rely on this
// to skip the type test for references into other containers. A chain
// always holds at least two
// elements: when a removal leaves one, that one moves back into the slot and
// the chain is deleted.
//
// Stored layout (after the dispatch pointer):
//   elements   qviVArray<qviRef<qvObj>>   8 per element, in stored order
#pragma once

#include "qv.h"
#include "store/qvTypeNumbers.h"

class qvHashChain : public qvObj {
  QV_PERSISTENT(qvHashChain, qvObj, qvHashChainTypeN, "qvHashChain")

 public:
  // `placed` (the element being placed) first, `occupant` (the element that
  // held the slot) second. Later elements are appended at the end.
  // REQUIRES: created in runtime storage (placement new near its bucket).
  qvHashChain(const qviRef<qvObj>& placed, const qviRef<qvObj>& occupant);

  int size() const { return elements.size(); }

  qviVArray<qviRef<qvObj>> elements;
};
