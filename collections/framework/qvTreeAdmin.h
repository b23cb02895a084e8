// qvTreeAdmin: chooses the containers of a tree collection's new nodes and
// key arrays, opening a fresh container when the current one holds its limit.
//
// Stored layout (after the dispatch pointer), in order:
//   tree                qviRef<qvBTree>    8   the collection root served
//   curNodeContainer    qviRef<qvContObj>  8   receives new tree nodes
//   curVArrayContainer  qviRef<qvContObj>  8   receives new key arrays
//   nodeCount           int32              4   nodes placed in curNodeContainer (starts 1)
//   vArrayCount         int32              4   arrays placed in curVArrayContainer (starts 1)
//   maxNodes            int32              4   page size / 47 (174 for 8192-byte pages)
//   maxVArrays          int32              4   1
#pragma once

#include "framework/qvAdmin.h"

class qvBTree;

class qvTreeAdmin : public qvAdmin {
  QV_PERSISTENT(qvTreeAdmin, qvAdmin, qvTreeAdminTypeN, "qvTreeAdmin")

 public:
  // REQUIRES: `root` is open and its array exists (the admin reads the
  // root's container and the container of the root's array).
  explicit qvTreeAdmin(qviHandle<qvBTree>& root);

  // --- virtual operations, in dispatch order (after newContainer) -----------
  // The container for the next key array / node; null when the
  // administrator cannot be opened for update.
  virtual qviRef<qvContObj> provideVArrayContainer();
  virtual qviRef<qvContObj> provideNodeContainer();

  qviRef<qvContObj> nodeContainer() const { return curNodeContainer; }
  qviRef<qvContObj> vArrayContainer() const { return curVArrayContainer; }
  // Open the administrator for update, make `c` current and reset its count
  // to 0. Answer 1, or 0 when the update is refused.
  int nodeContainer(qviHandle<qvContObj>& c);
  int vArrayContainer(qviHandle<qvContObj>& c);

  int maxNodesPerContainer() const { return maxNodes; }
  int maxVArraysPerContainer() const { return maxVArrays; }
  // Open for update and store the limit; 1 on success, 0 when refused.
  int setMaxNodesPerContainer(int n);
  int setMaxVArraysPerContainer(int n);

  // Recount the tree objects (type qvBTree) / key arrays (qvUnsortedArray)
  // in the current container, store and answer the count (-1 when the
  // administrator cannot be opened for update).
  int calculateAndSetNodeCountContainer();
  int calculateAndSetVArrayCountContainer();

  qviRef<qvBTree> treeRef() const { return tree; }
  int nodeCountInContainer() const { return nodeCount; }
  int vArrayCountInContainer() const { return vArrayCount; }

 private:
  qviRef<qvBTree> tree;
  qviRef<qvContObj> curNodeContainer;
  qviRef<qvContObj> curVArrayContainer;
  int32_t nodeCount = 1;
  int32_t vArrayCount = 1;
  int32_t maxNodes = 0;
  int32_t maxVArrays = 1;
};
