// The schema unit. A class is registered once it is in the tree: its header,
// and for a class whose dispatch table is emitted with its out-of-line
// virtual functions, the source defining them (otherwise the unit would
// reference a dispatch table that no file provides yet). The table order is
// kept whichever classes are present.
#include "store/qvCollections_ddl.h"

#include "framework/qvCollection.h"
#include "framework/qvCompare.h"

#if __has_include("btree/qvUnsortedArray.h")
#include "btree/qvUnsortedArray.h"
#define QVC_HAS_UNSORTED_ARRAY 1
#endif
#if __has_include("btree/qvSortedArray.h")
#include "btree/qvSortedArray.h"
#define QVC_HAS_SORTED_ARRAY 1
#endif
#if __has_include("btree/qvBTree.h")
#include "btree/qvBTree.h"
#define QVC_HAS_BTREE 1
#endif
#if __has_include("btree/qvBTreeNode.h") && __has_include("btree/qvBTreeNode.cpp")
#include "btree/qvBTreeNode.h"
#define QVC_HAS_BTREE_NODE 1
#endif
#if __has_include("tree/qvTreeSet.h") && __has_include("tree/qvTreeSet.cpp")
#include "tree/qvTreeSet.h"
#define QVC_HAS_TREE_SET 1
#endif
#if __has_include("tree/qvList.h") && (__has_include("tree/qvList.cpp") || __has_include("tree/qvTreeList.cpp"))
#include "tree/qvList.h"
#define QVC_HAS_TREE_LIST 1
#endif
#if __has_include("tree/qvTreeMap.h") && __has_include("tree/qvTreeMap.cpp")
#include "tree/qvTreeMap.h"
#define QVC_HAS_TREE_MAP 1
#endif
#if __has_include("tree/qvTreeMapNode.h") && __has_include("tree/qvTreeMapNode.cpp")
#include "tree/qvTreeMapNode.h"
#define QVC_HAS_TREE_MAP_NODE 1
#endif
#if __has_include("framework/qvAdmin.h")
#include "framework/qvAdmin.h"
#define QVC_HAS_ADMIN 1
#endif
#if __has_include("framework/qvHashAdmin.h")
#include "framework/qvHashAdmin.h"
#define QVC_HAS_HASH_ADMIN 1
#endif
#if __has_include("framework/qvTreeAdmin.h")
#include "framework/qvTreeAdmin.h"
#define QVC_HAS_TREE_ADMIN 1
#endif
#if __has_include("hash/qvHashMapEntry.h")
#include "hash/qvHashMapEntry.h"
#define QVC_HAS_HASH_MAP_ENTRY 1
#endif
#if __has_include("hash/qvHashChain.h")
#include "hash/qvHashChain.h"
#define QVC_HAS_HASH_CHAIN 1
#endif
#if __has_include("hash/qvHashBucket.h")
#include "hash/qvHashBucket.h"
#define QVC_HAS_HASH_BUCKET 1
#endif
#if __has_include("hash/qvHashSet.h") && __has_include("hash/qvHashSet.cpp")
#include "hash/qvHashSet.h"
#define QVC_HAS_HASH_SET 1
#endif
#if __has_include("hash/qvHashMap.h") && __has_include("hash/qvHashMap.cpp")
#include "hash/qvHashMap.h"
#define QVC_HAS_HASH_MAP 1
#endif

void qvDoFileInit() {
  qvCompare::qvAssocRegister();
#ifdef QVC_HAS_UNSORTED_ARRAY
  qvUnsortedArray::qvAssocRegister();
#endif
#ifdef QVC_HAS_SORTED_ARRAY
  qvSortedArray::qvAssocRegister();
#endif
  qvCollection::qvAssocRegister();
#ifdef QVC_HAS_BTREE
  qvBTree::qvAssocRegister();
#endif
#ifdef QVC_HAS_BTREE_NODE
  qvBTreeNode::qvAssocRegister();
#endif
#ifdef QVC_HAS_TREE_SET
  qvTreeSet::qvAssocRegister();
#endif
#ifdef QVC_HAS_TREE_LIST
  qvTreeList::qvAssocRegister();
  qvTreeListNode::qvAssocRegister();
#endif
#ifdef QVC_HAS_TREE_MAP
  qvTreeMap::qvAssocRegister();
#endif
#ifdef QVC_HAS_TREE_MAP_NODE
  qvTreeMapNode::qvAssocRegister();
#endif
#ifdef QVC_HAS_ADMIN
  qvAdmin::qvAssocRegister();
#endif
#ifdef QVC_HAS_HASH_ADMIN
  qvHashAdmin::qvAssocRegister();
#endif
#ifdef QVC_HAS_TREE_ADMIN
  qvTreeAdmin::qvAssocRegister();
#endif
#ifdef QVC_HAS_HASH_MAP_ENTRY
  qvHashMapEntry::qvAssocRegister();
#endif
#ifdef QVC_HAS_HASH_CHAIN
  qvHashChain::qvAssocRegister();
#endif
#ifdef QVC_HAS_HASH_BUCKET
  qvHashBucket::qvAssocRegister();
#endif
#ifdef QVC_HAS_HASH_SET
  qvHashSet::qvAssocRegister();
#endif
#ifdef QVC_HAS_HASH_MAP
  qvHashMap::qvAssocRegister();
#endif
  qvtAddToVTableInitList(&qvInitVTables);
}

// qvCollection and qvBTree are abstract: no object of theirs is ever loaded.
void qvInitVTables() {
  qvtStealVtblsOf<qvCompare>();
#ifdef QVC_HAS_UNSORTED_ARRAY
  qvtStealVtblsOf<qvUnsortedArray>();
#endif
#ifdef QVC_HAS_SORTED_ARRAY
  qvtStealVtblsOf<qvSortedArray>();
#endif
#ifdef QVC_HAS_BTREE_NODE
  qvtStealVtblsOf<qvBTreeNode>();
#endif
#ifdef QVC_HAS_TREE_SET
  qvtStealVtblsOf<qvTreeSet>();
#endif
#ifdef QVC_HAS_TREE_LIST
  qvtStealVtblsOf<qvTreeList>();
  qvtStealVtblsOf<qvTreeListNode>();
#endif
#ifdef QVC_HAS_TREE_MAP
  qvtStealVtblsOf<qvTreeMap>();
#endif
#ifdef QVC_HAS_TREE_MAP_NODE
  qvtStealVtblsOf<qvTreeMapNode>();
#endif
#ifdef QVC_HAS_ADMIN
  qvtStealVtblsOf<qvAdmin>();
#endif
#ifdef QVC_HAS_HASH_ADMIN
  qvtStealVtblsOf<qvHashAdmin>();
#endif
#ifdef QVC_HAS_TREE_ADMIN
  qvtStealVtblsOf<qvTreeAdmin>();
#endif
#ifdef QVC_HAS_HASH_MAP_ENTRY
  qvtStealVtblsOf<qvHashMapEntry>();
#endif
#ifdef QVC_HAS_HASH_CHAIN
  qvtStealVtblsOf<qvHashChain>();
#endif
#ifdef QVC_HAS_HASH_BUCKET
  qvtStealVtblsOf<qvHashBucket>();
#endif
#ifdef QVC_HAS_HASH_SET
  qvtStealVtblsOf<qvHashSet>();
#endif
#ifdef QVC_HAS_HASH_MAP
  qvtStealVtblsOf<qvHashMap>();
#endif
}

namespace {
const bool fileInitDone [[maybe_unused]] = (qvDoFileInit(), true);
}  // namespace
