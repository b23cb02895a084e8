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
// 32 to 40 bytes per entry held (identifier, key, value, its place in
// the index), at most the limit a fill is given; the buffers are kept
// from one fill to the next.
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
  // among those held. The entry found last is answered first without a
  // search: a walk asks for its key and then for its value.
  bool find(const qvId& entry, qviRef<qvObj>& key, qviRef<qvObj>& value) const;
  size_t size() const { return ids_.size(); }

 private:
  struct Binding {
    qvId key, value;
  };
  // Builds table_ over ids_.
  void index();
  size_t slotOf(uint64_t id) const { return size_t((id * 0x9E3779B97F4A7C15ull) >> shift_); }

  static constexpr uint32_t kEmpty = ~uint32_t(0);
  qvId container_;
  std::vector<uint64_t> ids_;  // packed, rising
  std::vector<Binding> bindings_;
  // Open addressing over ids_: indexes into ids_, kEmpty where none; at
  // least twice as many places as identifiers, a power of two.
  std::vector<uint32_t> table_;
  unsigned shift_ = 60;
  mutable size_t last_ = 0;  // where find() last found an entry
};
