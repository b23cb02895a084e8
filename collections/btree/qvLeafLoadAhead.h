// qvLeafLoadAhead: for a walk from leaf to leaf (an iterator, size()),
// loads the next leaves and their arrays in batches before the walk opens
// them, where the runtime says that batched loads pay (each engine call a
// round trip to a server). Elsewhere it does nothing.
//
// The next leaves of a leaf are the entries after it in its parent's array,
// which the step to the next leaf reads anyway. Stepping from a leaf whose
// successor the last batch did not load, the walk's helper loads up to
// kLeaves of the leaves that follow it in the parent (precede it, for a
// walk backwards) in one batch, then
// their arrays (and a map's value arrays) in a second: two engine calls
// for up to kLeaves leaves instead of two for each.
//
// It opens nothing and counts no fault: the batches are hints of the
// runtime (qv/qvBatchLoad.h), and the parent, its array and the loaded
// leaves are read through ptr(), which the step itself opens next. What a
// walk opens, and what a refused open does, stay as they are. Transient,
// one per walk; not thread-safe.
#pragma once

#include <vector>

#include "btree/qvBTree.h"

class qvLeafLoadAhead {
 public:
  // The most leaves one batch loads.
  static constexpr int kLeaves = 64;

  // `backward`: for a walk that steps to the leaf before (previous()).
  explicit qvLeafLoadAhead(bool backward = false) : backward_(backward) {}

  // The walk is about to step from `leaf` (open for reading) to the leaf
  // next to it in its direction: loads that leaf and those beyond it when
  // the last batch did not.
  void beforeStepFrom(const qviHandle<qvBTree>& leaf);

 private:
  void loadBeyond(const qviHandle<qvBTree>& leaf);

  bool backward_;

  std::vector<qvId> loaded_;  // the leaves of the last batch, in walk order
  size_t next_ = 0;           // the one the walk reaches next
};
