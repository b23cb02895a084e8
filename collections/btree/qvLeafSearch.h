// The search of an inner node's array over its leaves' low keys, written
// once for qvSortedArray::binarySearch (leafArray 0) and for the descent.
//
// The descent knows more than binarySearch's callers: the leaf in the
// array's slot 0 is the leaf it chose one level up (a subtree and its first
// child share their leftmost leaf), already open. searchLeaves takes that
// handle as `known` and opens it through its resolution instead of looking
// its identifier up again, and answers in `chosen` the open leaf of the
// entry that the descent follows (the answer minus one, raised to 0), so
// that the descent does not look that one up again either. A probe of a
// leaf whose low key the transaction has already read takes it from
// qvLowKeyTable.h without opening the leaf; every other probe is an open,
// and a refused open fails the search.
//
// Internal to the tree engine.
#pragma once

#include <cstdint>
#include <utility>

#include "btree/qvBTree.h"
#include "btree/qvDescentMemo.h"
#include "btree/qvLowKeyTable.h"
#include "btree/qvSortedArray.h"
#include "btree/qvUpdateScope.h"

namespace qvLeafSearch {

// Opens the leaf `r` for reading (through `known` when it is that leaf),
// leaves it in `leaf` and answers its low key in `low` (qvId::packed);
// false when the open is refused. The table's miss: out of the probe's
// inline path.
template <bool useTable>
[[gnu::noinline]] bool readLowKey(const qviRef<qvObj>& r, const qviHandle<qvBTree>& known, qviHandle<qvBTree>& leaf,
                                  uint64_t& low) {
  if (known != 0 && known == r) leaf = known;
  else leaf = qviHandle<qvBTree>(r);
  if (!qvEnsureRead(leaf)) return false;
  const qvBTree* n = leaf.ptr();  // open: answered from the handle's resolution
  if (!n) return false;
  const qvId l = n->lowKey().id();
  low = l.packed();
  if (useTable) qvLowKeyTable::remember(r.id(), l);
  return true;
}

// The low key of the leaf in slot i (packed): from the node's descent memo
// row (`memo`, null when none) or the transaction's table of low keys when
// either knows the leaf (`leaf` is then left as it was), otherwise read from
// the leaf, which is left open in `leaf`, and remembered. false when the
// slot is null or the open is refused. Without `useTable` every probe opens
// its leaf (binarySearch's contract).
template <bool useTable>
inline bool probe(const qvSortedArray& a, int i, const qvLowKeyTable::View& table, qvDescentMemo::Slot* memo,
                  const qviHandle<qvBTree>& known, qviHandle<qvBTree>& leaf, uint64_t& low) {
  if (useTable && memo && memo[i].low) {
    low = memo[i].low;
    return true;
  }
  const qviRef<qvObj>& r = a.at(i);
  if (r == 0) return false;
  if (!(useTable && qvLowKeyTable::find(table, r.id(), low)) && !readLowKey<useTable>(r, known, leaf, low))
    return false;
  if (useTable && memo) memo[i].low = low;
  return true;
}

// The lowest index whose leaf's low key is greater than the key, except
// that a key not above the first low key gives 0; -1 when a probed leaf is
// null or cannot be opened or a comparison fails. On success `chosen` is
// an open leaf, the one at max(answer - 1, 0) when the search opened that
// one (callers compare its identifier with the slot's).
// REQUIRES: the array is not empty.
// `memo` is the node's descent memo row (null when none), read and filled
// by the probes.
template <bool useTable, class Key>
int searchLeaves(const qvSortedArray& a, const Key& key, const qviHandle<qvBTree>& known,
                 qviHandle<qvBTree>& chosen, qvDescentMemo::Slot* memo = nullptr) {
  int lo = 0, hi = a.lastIndex();
  qviHandle<qvBTree> loLeaf, leaf;
  uint64_t low = 0;  // the probed leaf's low key, packed
  const qvLowKeyTable::View table = useTable ? qvLowKeyTable::view() : qvLowKeyTable::View();
  auto compareLow = [&] { return key.comparePacked(low); };
  // A leaf that cannot be read fails the search: answering an end position
  // instead would send the key to the wrong subtree.
  if (!probe<useTable>(a, lo, table, memo, known, loLeaf, low)) return -1;
  int c = compareLow();
  if (key.failed()) return -1;
  if (c >= 0) {
    chosen = std::move(loLeaf);
    return 0;
  }
  if (!probe<useTable>(a, hi, table, memo, known, leaf, low)) return -1;
  c = compareLow();
  if (key.failed()) return -1;
  if (c <= 0) {
    chosen = std::move(leaf);
    return hi + 1;
  }
  while (hi - lo > 1) {
    int mid = (lo + hi) / 2;
    if (!probe<useTable>(a, mid, table, memo, known, leaf, low)) return -1;
    c = compareLow();
    if (key.failed()) return -1;
    if (c > 0) {
      hi = mid;
    } else {
      lo = mid;
      if (leaf != 0) loLeaf = std::move(leaf);
    }
  }
  chosen = std::move(loLeaf);  // the answer is hi, and hi - 1 is lo
  return hi;
}

}  // namespace qvLeafSearch
