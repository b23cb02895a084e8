// Includes every persistent class of the library that is in the tree and
// defines QVC_HAS_<CLASS> for each one present (qvCompare and qvCollection
// are always present). A class counts as present once its header is in the
// tree and, for a class whose dispatch table is emitted with its out-of-line
// virtual functions, also the source defining them, so that nothing refers
// to a dispatch table that no file provides yet. The schema unit registers
// exactly these classes; the registry tests cover exactly these.
#pragma once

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
