// qvCheckTreeList: the structural invariants of a stored tree list, as a list
// of readable problems (empty when the list is sound).
//
// The B-tree checks (qvCheckBTree) without order: all leaves at one depth,
// every inner entry the leftmost leaf of a distinct child, every parent link
// leading back to the node whose array represents it, no empty node but the
// root, every array of the root's capacity with nothing above its last
// index; leaves may hold null elements and the same element more than once.
// Then the list's own rules:
//   - the root is a qvTreeList, every other node a qvTreeListNode, and every
//     array a qvUnsortedArray (never a sorted one);
//   - the leaf marker: a non-root leaf's lowKey designates the leaf itself;
//     the root's designates the list while the root is a leaf (an emptied
//     root may have none), and is null once it is an inner node; an inner
//     node's lowKey is null.
// Opens objects for reading only and changes nothing. Needs a transaction.
#pragma once

#include <string>
#include <vector>

#include "btree/qvBTreeChecker.h"

// With `exclusiveContainers`, also reports objects that are not parts of the
// list in the containers holding its nodes and arrays.
std::vector<std::string> qvCheckTreeList(const qviHandle<qvBTree>& list, bool exclusiveContainers = false);
