// qvHashMapEntry: one key/value binding of a hashed map; the map stores
// entries as the elements of its hash structure, one per key.
//
// Stored layout (after the dispatch pointer), in order:
//   keyRef     qviRef<qvObj>   8
//   valueRef   qviRef<qvObj>   8
#pragma once

#include "qv.h"
#include "store/qvTypeNumbers.h"

class qvHashMapEntry : public qvObj {
  QV_PERSISTENT(qvHashMapEntry, qvObj, qvHashMapEntryTypeN, "qvHashMapEntry")

 public:
  // Each entry serves the look-ups of its own key only, while the map's
  // buckets and chains serve every look-up: the cache evicts entries first.
  static constexpr bool qvUsedOnce = true;

  qvHashMapEntry(const qviRef<qvObj>& key, const qviRef<qvObj>& value) : keyRef(key), valueRef(value) {}

  qviRef<qvObj> key() const { return keyRef; }
  qviRef<qvObj> value() const { return valueRef; }
  // Replaces the value. REQUIRES: the entry is open for update.
  void value(const qviRef<qvObj>& v) { valueRef = v; }

  // The map iterators hand out the addresses of these (currentP).
  qviRef<qvObj> keyRef;
  qviRef<qvObj> valueRef;
};
