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
// row (`lows`, null when none) or the table of low keys when either knows
// the leaf (`leaf` is then left as it was), otherwise read from the leaf,
// which is left open in `leaf`, and remembered. false when the slot is null
// or the open is refused. Without `useTable` every probe opens its leaf
// (binarySearch's contract).
template <bool useTable>
inline bool probe(const qvSortedArray& a, int i, const qvLowKeyTable::View& table, uint64_t* lows,
                  const qviHandle<qvBTree>& known, qviHandle<qvBTree>& leaf, uint64_t& low) {
  if (useTable && lows && lows[i]) {
    low = lows[i];
    return true;
  }
  const qviRef<qvObj>& r = a.at(i);
  if (r == 0) return false;
  if (!(useTable && qvLowKeyTable::find(table, r.id(), low)) && !readLowKey<useTable>(r, known, leaf, low))
    return false;
  if (useTable && lows) lows[i] = low;
  return true;
}

// The binary search over the low keys of slots 0..last: the lowest index
// whose low key is greater than the key, except that a key not above the
// first low key gives 0. `low(i, v)` answers slot i's low key in v and 1,
// or what the search answers instead (-1: a failure); a failed comparison
// answers -1. `keep()` is called after each probe whose slot becomes the
// candidate below the answer.
template <class Key, class Low, class Keep>
int searchLows(int last, const Key& key, Low&& low, Keep&& keep) {
  int lo = 0, hi = last;
  uint64_t v = 0;
  int r = low(lo, v);
  if (r != 1) return r;
  int c = key.comparePacked(v);
  if (key.failed()) return -1;
  if (c >= 0) {
    keep();
    return 0;
  }
  if ((r = low(hi, v)) != 1) return r;
  c = key.comparePacked(v);
  if (key.failed()) return -1;
  if (c <= 0) {
    keep();
    return hi + 1;
  }
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if ((r = low(mid, v)) != 1) return r;
    c = key.comparePacked(v);
    if (key.failed()) return -1;
    if (c > 0) {
      hi = mid;
    } else {
      lo = mid;
      keep();
    }
  }
  return hi;
}

// The lowest index whose leaf's low key is greater than the key, except
// that a key not above the first low key gives 0; -1 when a probed leaf is
// null or cannot be opened or a comparison fails. On success `chosen` is
// an open leaf, the one at max(answer - 1, 0) when the search opened that
// one (callers compare its identifier with the slot's).
// REQUIRES: the array is not empty.
// `lows` is the node's descent memo row's low keys (null when none), read
// and filled by the probes.
template <bool useTable, class Key>
int searchLeaves(const qvSortedArray& a, const Key& key, const qviHandle<qvBTree>& known,
                 qviHandle<qvBTree>& chosen, uint64_t* lows = nullptr) {
  qviHandle<qvBTree> loLeaf, leaf;
  const qvLowKeyTable::View table = useTable ? qvLowKeyTable::view() : qvLowKeyTable::View();
  // A leaf that cannot be read fails the search: answering an end position
  // instead would send the key to the wrong subtree.
  const int p = searchLows(
      a.lastIndex(), key,
      [&](int i, uint64_t& v) {
        if (leaf != 0) leaf = qviHandle<qvBTree>();
        return probe<useTable>(a, i, table, lows, known, leaf, v) ? 1 : -1;
      },
      [&] {
        if (leaf != 0) loLeaf = std::move(leaf);
      });
  if (p >= 0) chosen = std::move(loLeaf);
  return p;
}

// searchLeaves over a descent memo row alone: -2 when a slot it probes has
// no low key in the row yet.
template <class Key>
int searchRow(const qvDescentMemo::Row& row, const Key& key) {
  const uint64_t* lows = row.lows.get();
  return searchLows(
      row.size - 1, key,
      [&](int i, uint64_t& v) {
        v = lows[i];
        return v ? 1 : -2;
      },
      [] {});
}

}  // namespace qvLeafSearch
