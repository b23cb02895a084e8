// Includes every persistent class of the library: the schema unit registers
// them and the registry tests check them, both from this one list.
#pragma once

#include "btree/qvBTree.h"
#include "btree/qvBTreeNode.h"
#include "btree/qvSortedArray.h"
#include "btree/qvUnsortedArray.h"
#include "framework/qvAdmin.h"
#include "framework/qvCollection.h"
#include "framework/qvCompare.h"
#include "framework/qvHashAdmin.h"
#include "framework/qvTreeAdmin.h"
#include "hash/qvHashBucket.h"
#include "hash/qvHashChain.h"
#include "hash/qvHashMap.h"
#include "hash/qvHashMapEntry.h"
#include "hash/qvHashSet.h"
#include "tree/qvList.h"
#include "tree/qvTreeMap.h"
#include "tree/qvTreeMapNode.h"
#include "tree/qvTreeSet.h"
