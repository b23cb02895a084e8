// qvCheckBTree: the structural invariants of a stored B-tree, as a list of
// readable problems (empty when the tree is sound).
//
// Checked, level by level from the root:
//   1. all leaves at the same depth (a level is all leaves or all inner nodes);
//   2. (sortedLeaves) every leaf sorted under the tree's order with no two
//      entries equal, also across neighbouring leaves; (lowKeyIsFirst) a
//      leaf's lowKey designates its slot 0;
//   3. every inner entry is the leftmost leaf of a distinct child, and the
//      children are found in entry order;
//   4. every parent link leads to the node whose array represents it; no
//      non-root node is empty; the root has no parent;
//   5. every array has the root's capacity and holds no null entry in use,
//      nothing above lastIndex();
//   6. every node and array exists, has the right type, and lies in an existing
//      container (with exclusiveContainers: one that holds nothing but this
//      tree's parts, the root's own container excepted).
// Problems name the node (DB-OC-page-slot). The checker opens objects for
// reading only and changes nothing; its walks are loops, so any depth is fine.
// Extend it for other trees through the options: a tree list turns off the
// order and the low-key rule, a tree map adds a per-node hook for its value
// arrays. Needs a transaction.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "btree/qvBTree.h"

struct qvBTreeCheckOptions {
  // Set and map trees keep their leaves sorted and unique; the list does not.
  bool sortedLeaves = true;
  // A leaf's lowKey is its slot 0 (the list keeps a marker there instead).
  bool lowKeyIsFirst = true;
  // Leaves may hold null references (a list's elements may be null); inner
  // entries never may.
  bool nullElements = false;
  // Scan every container holding a node or array (but the root's own) for
  // objects that are not parts of this tree.
  bool exclusiveContainers = false;
  // Called once per node after the generic checks, with whether the node is a
  // leaf; appends problems of its own (a map's value array, a list's marker).
  std::function<void(const qviHandle<qvBTree>& node, bool leaf, std::vector<std::string>& problems)> nodeHook;
  // Further objects of a node that belong to the tree (a map's value array):
  // their containers must exist, and exclusiveContainers counts them as
  // parts of the tree.
  std::function<std::vector<qvId>(const qviHandle<qvBTree>& node)> nodeParts;
  // Stops collecting after this many problems.
  size_t maxProblems = 200;
};

std::vector<std::string> qvCheckBTree(const qviHandle<qvBTree>& root,
                                      const qvBTreeCheckOptions& options = qvBTreeCheckOptions());

// "DB-OC-page-slot", for problem texts.
std::string qvIdText(const qvId& id);
