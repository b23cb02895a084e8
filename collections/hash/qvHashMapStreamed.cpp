#include "hash/qvHashMapStreamed.h"

#include <algorithm>
#include <cstring>

#include "hash/qvHashMapEntry.h"
#include "qv/qvStream.h"

void qvHashMapStreamed::clear() {
  container_ = qvId();
  ids_.clear();
  bindings_.clear();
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
  container_ = container;
  return whole;
}

bool qvHashMapStreamed::find(const qvId& entry, qviRef<qvObj>& key, qviRef<qvObj>& value) const {
  const auto it = std::lower_bound(ids_.begin(), ids_.end(), entry.packed());
  if (it == ids_.end() || *it != entry.packed()) return false;
  const Binding& b = bindings_[size_t(it - ids_.begin())];
  key = qviRef<qvObj>(b.key);
  value = qviRef<qvObj>(b.value);
  return true;
}
