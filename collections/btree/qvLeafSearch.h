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
#include <type_traits>
#include <utility>

#include "btree/qvBTree.h"
#include "btree/qvDescentMemo.h"
#include "btree/qvLowKeyTable.h"
#include "btree/qvSortedArray.h"
#include "btree/qvUpdateScope.h"
#include "framework/qvKeyForms.h"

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
// row (`row`, null when none) or the table of low keys when either knows
// the leaf (`leaf` is then left as it was), otherwise read from the leaf,
// which is left open in `leaf`, and remembered. false when the slot is null
// or the open is refused. Without `useTable` every probe opens its leaf
// (binarySearch's contract).
template <bool useTable>
inline bool probe(const qvSortedArray& a, int i, const qvLowKeyTable::View& table, qvDescentMemo::Row* row,
                  const qviHandle<qvBTree>& known, qviHandle<qvBTree>& leaf, uint64_t& low) {
  if (useTable && row && row->lows[i]) {
    low = row->lows[i];
    return true;
  }
  const qviRef<qvObj>& r = a.at(i);
  if (r == 0) return false;
  if (!(useTable && qvLowKeyTable::find(table, r.id(), low)) && !readLowKey<useTable>(r, known, leaf, low))
    return false;
  if (useTable && row) row->learn(i, low);
  return true;
}

// Whether the key form orders by identity alone, with the key's packed
// identifier in `id`: its comparisons are then those of numbers, which a
// search makes without branches.
template <class Key>
bool byIdentity(const Key& key, uint64_t& id) {
  if constexpr (std::is_same_v<Key, qvKeyForm::Handle>) {
    id = key.keyId;
    return key.comparator == 0;
  } else {
    (void)key, (void)id;
    return false;
  }
}

// The number of values at(0..n) (ascending) that are less than `key`
// (`orEqual`: not greater), with no branch that depends on a comparison:
// in a random look-up each comparison is a coin toss that no predictor
// learns, and a mispredicted one costs more than the search's loads from
// lines already in the processor's cache. Halves the range down to
// kRun * kRun values, then counts the runs of kRun whose last value is
// below the key, then the values below it in the run that follows: two
// rounds of independent comparisons instead of a chain of log2(n)
// dependent ones.
// `runFound(first)` is told where the run that the second round counts in
// starts, before that round: a caller that reads something of the answer's
// next asks for it then.
template <bool orEqual, class At, class RunFound = void (*)(int)>
int countBelow(int n, uint64_t key, At&& at, RunFound&& runFound = [](int) {}) {
  constexpr int kRun = 8;
  if (n <= 0) return 0;
  auto below = [key](uint64_t v) { return int(orEqual ? v <= key : v < key); };
  // A key past the last value (a look-up of what is not there, beyond the
  // collection's end) answers at once, by one well predicted test.
  if (below(at(n - 1))) return n;
  int base = 0;
  while (n > kRun * kRun) {
    const int half = n / 2;
    // Arithmetic, not a conditional: the compiler keeps it free of branches.
    base += half & -below(at(base + half - 1));
    n -= half;
  }
  // The last value of the range is not below the key (the test above, or
  // the halving kept it so): neither is the last run's.
  const int runs = (n + kRun - 1) / kRun;
  int full = 0;
  for (int r = 0; r + 1 < runs; ++r) full += below(at(base + r * kRun + kRun - 1));
  const int first = base + full * kRun;
  runFound(first);
  const int end = first + kRun < base + n ? first + kRun : base + n;
  int in = 0;
  for (int i = first; i < end; ++i) in += below(at(i));
  return first + in;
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
// `row` is the node's descent memo row (null when none), whose low keys
// the probes read and fill.
template <bool useTable, class Key>
int searchLeaves(const qvSortedArray& a, const Key& key, const qviHandle<qvBTree>& known,
                 qviHandle<qvBTree>& chosen, qvDescentMemo::Row* row = nullptr) {
  qviHandle<qvBTree> loLeaf, leaf;
  const qvLowKeyTable::View table = useTable ? qvLowKeyTable::view() : qvLowKeyTable::View();
  // A leaf that cannot be read fails the search: answering an end position
  // instead would send the key to the wrong subtree.
  const int p = searchLows(
      a.lastIndex(), key,
      [&](int i, uint64_t& v) {
        if (leaf != 0) leaf = qviHandle<qvBTree>();
        return probe<useTable>(a, i, table, row, known, leaf, v) ? 1 : -1;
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
  const uint64_t* lows = row.lows;
  uint64_t k = 0;
  if (row.complete() && byIdentity(key, k)) {
    // Low keys are distinct and ascending: the slots not above the key.
    // The child followed is one of the run's or the one before it: its
    // line is asked for while the run is counted.
    const qvDescentMemo::Child* children = row.children;
    const int size = row.size;
    auto askChildren = [children, size](int first) {
      auto from = reinterpret_cast<uintptr_t>(children + (first > 0 ? first - 1 : 0)) & ~uintptr_t(63);
      const auto to = reinterpret_cast<uintptr_t>(children + (first + 8 < size ? first + 8 : size));
      for (; from < to; from += 64) __builtin_prefetch(reinterpret_cast<const void*>(from));
    };
    return lows[0] >= k ? 0 : countBelow<true>(size, k, [lows](int i) { return lows[i]; }, askChildren);
  }
  return searchLows(
      row.size - 1, key,
      [&](int i, uint64_t& v) {
        v = lows[i];
        return v ? 1 : -2;
      },
      [] {});
}

}  // namespace qvLeafSearch
