// The schema unit: registers the library's 19 persistent classes, in the
// order of the table in qvCollections_ddl.h.
#include "store/qvCollections_ddl.h"

#include "store/qvCollectionClasses.h"

void qvDoFileInit() {
  // Bases come before the classes derived from them, as with qvUnsortedArray before qvSortedArray;
  // keep that when adding a class.
  qvCompare::qvAssocRegister();
  qvUnsortedArray::qvAssocRegister();
  qvSortedArray::qvAssocRegister();
  qvCollection::qvAssocRegister();
  qvBTree::qvAssocRegister();
  qvBTreeNode::qvAssocRegister();
  qvTreeSet::qvAssocRegister();
  qvTreeList::qvAssocRegister();
  qvTreeListNode::qvAssocRegister();
  qvTreeMap::qvAssocRegister();
  qvTreeMapNode::qvAssocRegister();
  qvAdmin::qvAssocRegister();
  qvHashAdmin::qvAssocRegister();
  qvTreeAdmin::qvAssocRegister();
  qvHashMapEntry::qvAssocRegister();
  qvHashChain::qvAssocRegister();
  qvHashBucket::qvAssocRegister();
  qvHashSet::qvAssocRegister();
  qvHashMap::qvAssocRegister();
  // Only the function's address is handed over here; no dispatch table is built until the object
  // store runs its list.
  qvtAddToVTableInitList(&qvInitVTables);
}

// qvCollection and qvBTree are abstract: no object of theirs is ever loaded.
void qvInitVTables() {
  // Seventeen of the 19 registered classes appear here. A new class with instances needs a line in
  // both functions, or its loaded objects would get no dispatch table from this unit.
  qvtStealVtblsOf<qvCompare>();
  qvtStealVtblsOf<qvUnsortedArray>();
  qvtStealVtblsOf<qvSortedArray>();
  qvtStealVtblsOf<qvBTreeNode>();
  qvtStealVtblsOf<qvTreeSet>();
  qvtStealVtblsOf<qvTreeList>();
  qvtStealVtblsOf<qvTreeListNode>();
  qvtStealVtblsOf<qvTreeMap>();
  qvtStealVtblsOf<qvTreeMapNode>();
  qvtStealVtblsOf<qvAdmin>();
  qvtStealVtblsOf<qvHashAdmin>();
  qvtStealVtblsOf<qvTreeAdmin>();
  qvtStealVtblsOf<qvHashMapEntry>();
  qvtStealVtblsOf<qvHashChain>();
  qvtStealVtblsOf<qvHashBucket>();
  qvtStealVtblsOf<qvHashSet>();
  qvtStealVtblsOf<qvHashMap>();
}

namespace {
// The comma expression runs the registration for its effect and yields true merely to initialise
// the constant. C++ leaves its order against static initialisers in other source files
// unspecified.
const bool fileInitDone [[maybe_unused]] = (qvDoFileInit(), true);
}  // namespace
