#include "hash/qvHashMapStreamed.h"

#include <cstring>

#include "hash/qvHashMapEntry.h"
#include "qv/qvStream.h"

void qvHashMapStreamed::clear() {
  container_ = qvId();
  ids_.clear();
  bindings_.clear();
  table_.clear();
  last_ = 0;
}

bool qvHashMapStreamed::fill(const qvId& container, size_t limit) {
  clear();
  bool whole = true;
  const int n = qviStreamObjects(container, qvHashMapEntryTypeN, [&](const qvId& id, const void* body) {
    if (ids_.size() >= limit) return whole = false;
    // The entry's bytes after the dispatch pointer: keyRef, then valueRef.
    Binding b;
    std::memcpy(&b.key, body, sizeof(qvId));
    std::memcpy(&b.value, static_cast<const unsigned char*>(body) + sizeof(qvId), sizeof(qvId));
    ids_.push_back(id.packed());
    bindings_.push_back(b);
    return true;
  });
  if (n < 0) {
    clear();
    return false;
  }
  index();
  container_ = container;
  return whole;
}

void qvHashMapStreamed::index() {
  size_t size = 16;
  while (size < 2 * ids_.size()) size *= 2;
  shift_ = 64 - unsigned(__builtin_ctzll(size));
  table_.assign(size, kEmpty);
  const size_t mask = size - 1;
  for (uint32_t i = 0; i < ids_.size(); ++i) {
    size_t h = slotOf(ids_[i]);
    while (table_[h] != kEmpty) h = (h + 1) & mask;
    table_[h] = i;
  }
}

bool qvHashMapStreamed::find(const qvId& entry, qviRef<qvObj>& key, qviRef<qvObj>& value) const {
  const size_t n = ids_.size();
  if (n == 0) return false;
  const uint64_t x = entry.packed();
  if (last_ >= n || ids_[last_] != x) {
    // A walk asks for the entries of a bucket in an order their identifiers
    // do not predict: a hashed index answers in one or two probes, where a
    // search of the sorted identifiers is a chain of dependent loads.
    const size_t mask = table_.size() - 1;
    size_t h = slotOf(x);
    for (;; h = (h + 1) & mask) {
      const uint32_t i = table_[h];
      if (i == kEmpty) return false;
      if (ids_[i] == x) {
        last_ = i;
        break;
      }
    }
  }
  const Binding& b = bindings_[last_];
  key = qviRef<qvObj>(b.key);
  value = qviRef<qvObj>(b.value);
  return true;
}
