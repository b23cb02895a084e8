#include "btree/qvLeafLoadAhead.h"

#include "qv/qvBatchLoad.h"

void qvLeafLoadAhead::beforeStepFrom(const qviHandle<qvBTree>& leaf) {
  if (next_ < loaded_.size() && loaded_[next_] == leaf.id()) ++next_;
  if (next_ < loaded_.size()) return;  // its successor came with the last batch
  loaded_.clear();
  next_ = 0;
  if (qviBatchedLoadsPay()) loadBeyond(leaf);
}

void qvLeafLoadAhead::loadBeyond(const qviHandle<qvBTree>& leaf) {
  const qvBTree* l = leaf.ptr();
  if (!l) return;
  qviHandle<qvBTree> p = l->parent();
  const qvBTree* parent = p != 0 ? p.ptr() : nullptr;
  qviHandle<qvUnsortedArray> pa(parent ? parent->array() : qviRef<qvUnsortedArray>());
  const qvUnsortedArray* entries = pa != 0 ? pa.ptr() : nullptr;
  if (!entries) return;
  // The leaf's own entry: a leaf's parent lists the leaves themselves.
  int at = entries->lastIndex();
  while (at >= 0 && entries->at(at).id() != leaf.id()) --at;
  if (at < 0) return;
  const int step = backward_ ? -1 : 1;
  for (int i = at + step; i >= 0 && i <= entries->lastIndex() && int(loaded_.size()) < kLeaves; i += step)
    loaded_.push_back(entries->at(i).id());
  if (loaded_.empty()) return;
  if (qviLoadMany(loaded_.data(), loaded_.size()) < 0) return;
  std::vector<qvId> arrays;
  arrays.reserve(2 * loaded_.size());
  for (const qvId& id : loaded_) {
    // One the batch left out (past its room, or refused) the walk loads itself.
    if (!qviIsCached(id)) continue;
    qviHandle<qvBTree> n(id);
    const qvBTree* node = n.ptr();
    if (!node) continue;
    arrays.push_back(node->array().id());
    if (qvId values = node->values().id(); !values.isNull()) arrays.push_back(values);
  }
  qviLoadMany(arrays.data(), arrays.size());
}
