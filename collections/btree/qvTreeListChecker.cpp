/*
 * Checks a stored tree list by running the general B-tree check with its ordering rules switched
 * off and a hook that adds the list's own type and marker rules. Findings are appended as text,
 * and one finding in a node does not keep the hook from testing the rest of that node.
 */
#include "btree/qvTreeListChecker.h"

namespace {

void report(std::vector<std::string>& problems, const qvId& id, const std::string& what) {
  problems.push_back("node " + qvIdText(id) + ": " + what);
}

void checkTypes(const qviHandle<qvBTree>& node, bool isRoot, std::vector<std::string>& problems) {
  // The match is exact: a node of the root's type below the root is reported too.
  const int expected = isRoot ? qvTreeListTypeN : qvTreeListNodeTypeN;
  if (node.typeN() != expected)
    report(problems, node.id(), "type " + std::to_string(node.typeN()) + " where " + std::to_string(expected) +
                                    " belongs");
  if (node->array().typeN() != qvUnsortedArrayTypeN)
    report(problems, node.id(), "its array has type " + std::to_string(node->array().typeN()) +
                                    ", not an unsorted array");
}

void checkMarker(const qviHandle<qvBTree>& node, bool isRoot, bool leaf, std::vector<std::string>& problems) {
  const qviRef<qvObj>& marker = node->lowKey();
  if (!leaf) {
    if (marker != 0) report(problems, node.id(), "an inner node with a leaf marker " + qvIdText(marker.id()));
    return;
  }
  // An emptied root (its leaves all removed) is a leaf by its empty array
  // and takes its marker back with the next element.
  if (isRoot && marker == 0) return;
  if (marker != node) report(problems, node.id(), "leaf marker " + qvIdText(marker.id()) + " is not the leaf itself");
}

}  // namespace

std::vector<std::string> qvCheckTreeList(const qviHandle<qvBTree>& list, bool exclusiveContainers) {
  qvBTreeCheckOptions options;
  // A list has no key order, and its lowKey holds a marker instead of the first element, so both
  // rules would report sound lists.
  options.sortedLeaves = false;
  options.lowKeyIsFirst = false;
  options.nullElements = true;
  options.exclusiveContainers = exclusiveContainers;
  // The hook borrows list by reference and so must not outlive this call.
  options.nodeHook = [&list](const qviHandle<qvBTree>& node, bool leaf, std::vector<std::string>& problems) {
    const bool isRoot = node == list;
    checkTypes(node, isRoot, problems);
    checkMarker(node, isRoot, leaf, problems);
  };
  return qvCheckBTree(list, options);
}
