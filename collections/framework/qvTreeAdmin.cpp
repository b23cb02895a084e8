// Placement of a tree collection's nodes and key arrays.
#include "framework/qvTreeAdmin.h"

#include "btree/qvBTree.h"
#include "btree/qvUnsortedArray.h"

namespace {

// A tree node takes about 47 bytes of a page, so a page's worth of nodes
// goes into one container before the next one is opened.
constexpr unsigned bytesPerNode = 47;

int32_t nodesPerPage() { return int32_t(unsigned(qvmGetPageSize()) / bytesPerNode); }

// The number of objects of type T (and its subtypes) in `c`.
template <class T>
int32_t countOf(const qviRef<qvContObj>& c) {
  qviItr<T> scan;
  if (scan.scan(qviHandle<qvObj>(c), 0) != 1) return 0;
  int32_t n = 0;
  while (scan.next()) ++n;
  return n;
}

}  // namespace

qvTreeAdmin::qvTreeAdmin(qviHandle<qvBTree>& root)
    : tree(root), curNodeContainer(root.containedIn()), maxNodes(nodesPerPage()) {
  if (const qvBTree* r = root.ptr()) curVArrayContainer = r->array().containedIn();
}

qviRef<qvContObj> qvTreeAdmin::provideVArrayContainer() {
  return placeNext(curVArrayContainer, vArrayCount, maxVArrays);
}

qviRef<qvContObj> qvTreeAdmin::provideNodeContainer() { return placeNext(curNodeContainer, nodeCount, maxNodes); }

int qvTreeAdmin::nodeContainer(qviHandle<qvContObj>& c) {
  if (qvUpdate() != 1) return 0;
  curNodeContainer = c;
  nodeCount = 0;
  return 1;
}

int qvTreeAdmin::vArrayContainer(qviHandle<qvContObj>& c) {
  if (qvUpdate() != 1) return 0;
  curVArrayContainer = c;
  vArrayCount = 0;
  return 1;
}

int qvTreeAdmin::setMaxNodesPerContainer(int n) {
  if (qvUpdate() != 1) return 0;
  maxNodes = n;
  return 1;
}

int qvTreeAdmin::setMaxVArraysPerContainer(int n) {
  if (qvUpdate() != 1) return 0;
  maxVArrays = n;
  return 1;
}

int qvTreeAdmin::calculateAndSetNodeCountContainer() {
  if (qvUpdate() != 1) return -1;
  nodeCount = countOf<qvBTree>(curNodeContainer);
  return nodeCount;
}

int qvTreeAdmin::calculateAndSetVArrayCountContainer() {
  if (qvUpdate() != 1) return -1;
  vArrayCount = countOf<qvUnsortedArray>(curVArrayContainer);
  return vArrayCount;
}
