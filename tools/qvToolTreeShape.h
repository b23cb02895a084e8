// The shape of a stored B-tree (tree set, tree map or tree list), walked
// level by level from the root for `qvtool show` and `qvtool dot`.
//
// The walk reads only, and goes on past damage: a node that cannot be
// opened or an entry that leads nowhere is noted in `trouble` and skipped,
// and no node is visited twice, so a broken tree still gives a picture of
// what can be reached. Needs a transaction.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "btree/qvBTree.h"

struct qvToolTreeNode {
  qvId id;
  int typeN = 0;
  int level = 0;  // 0 for the root
  bool leaf = false;
  qvId array;
  int used = 0;
  int capacity = 0;
  qvId values;                   // a tree map leaf's value array, null otherwise
  std::vector<qvId> entries;     // elements (leaf) or leftmost leaves (inner node)
  std::vector<qvId> valueIds;    // a tree map leaf's values, beside `entries`
  std::vector<size_t> children;  // indexes into qvToolTreeShape::nodes
};

struct qvToolTreeShape {
  int typeN = 0;
  qvId admin;
  qvId comparator;
  int capacity = 0;
  std::vector<qvToolTreeNode> nodes;  // level by level, the root first
  std::vector<int> perLevel;          // nodes on each level
  long elements = 0;                  // entries of the leaves reached
  std::vector<std::string> trouble;   // where the walk could not go on
  bool truncated = false;             // stopped at maxNodes
};

// Walks the tree `root`. With `entries`, every node's entries (and a map
// leaf's values) are kept too. Stops after `maxNodes` nodes.
qvToolTreeShape qvToolWalkTree(const qviHandle<qvBTree>& root, bool entries, size_t maxNodes);
