// qvCheckTreeMap: qvCheckBTree for the tree of a tree map, with the checks
// of its value arrays added (empty when the map is sound):
//   - every leaf has a value array (a qvUnsortedArray, not sorted) with the
//     capacity of its key array and the same used size, and nothing above
//     its last used slot; value i belongs to key i (values may be null);
//   - an inner node has no value array, except the root, which keeps its
//     own, empty, while it is an inner node;
//   - no two nodes share a value array, and each lies in an existing
//     container (with exclusiveContainers, one counted as the tree's).
// Problems name the node (DB-OC-page-slot). Opens for reading only and
// changes nothing; any depth is fine. Needs a transaction.
#pragma once

#include <string>
#include <vector>

#include "btree/qvBTreeChecker.h"

// `options` as for qvCheckBTree; its nodeHook and nodeParts, when set, run
// after the map's own.
std::vector<std::string> qvCheckTreeMap(const qviHandle<qvBTree>& root,
                                        const qvBTreeCheckOptions& options = qvBTreeCheckOptions());
