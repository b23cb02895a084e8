// The schema unit. It registers the classes that qvCollectionClasses.h finds
// in the tree, keeping the table order whichever are present.
#include "store/qvCollections_ddl.h"

#include "store/qvCollectionClasses.h"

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
