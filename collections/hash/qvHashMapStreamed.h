// qvHashMapStreamed: the bindings of the map entries stored in one
// container, read in one streamed pass (qv/qvStream.h) for a walk that
// would otherwise open its entries one by one.
//
// An entry lives in its bucket's container, beside the bucket and its
// chains, so a walk that enters a bucket finds the entries it is about to
// hand out together in one key range of the store. Opening them is a
// random read and a cache insertion each (and evicts what the walk needs
// again); the stream reads the range with one cursor pass and keeps only
// keys and values. What it holds is the stored copy, so a walk uses it
// only in a read transaction (where nothing changes), and only in the
// transaction that filled it.
//
// 24 bytes per entry held (identifier, key, value), at most the limit a
// fill is given.
//
// Not thread-safe; used by one iterator.
#pragma once

#include <cstdint>
#include <vector>

#include "qv.h"

class qvHashMapStreamed {
 public:
  // Reads the entries stored in `container` (a container's identifier), in
  // identifier order, at most `limit` of them, replacing what was held.
  // False when the read failed (the transaction then signalled) or the
  // container holds more entries than `limit` (the first `limit` are held).
  bool fill(const qvId& container, size_t limit);
  // Drops what is held.
  void clear();
  // Whether the last fill read `container`.
  bool holds(const qvId& container) const { return !container_.isNull() && container_ == container; }
  // The stored key and value of the entry `entry`; false when it is not
  // among those held.
  bool find(const qvId& entry, qviRef<qvObj>& key, qviRef<qvObj>& value) const;
  size_t size() const { return ids_.size(); }

 private:
  struct Binding {
    qvId key, value;
  };
  qvId container_;
  std::vector<uint64_t> ids_;  // packed, rising
  std::vector<Binding> bindings_;
};
