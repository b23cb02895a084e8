// qvCollections_ddl: the schema unit of libqvcollections. It registers the
// library's persistent classes with the object store's type registry when
// the library is loaded; no persistent object is created by it.
//
// Classes, in registration order (type numbers in qvTypeNumbers.h):
//
//   class            base             type  instances
//   qvCompare        qvObj            4013  yes
//   qvUnsortedArray  qvObj            4022  yes
//   qvSortedArray    qvUnsortedArray  4026  yes
//   qvCollection     qvObj            4023  abstract
//   qvBTree          qvCollection     4015  abstract
//   qvBTreeNode      qvBTree          4016  yes
//   qvTreeSet        qvBTree          4017  yes
//   qvTreeList       qvBTree          4020  yes
//   qvTreeListNode   qvBTree          4021  yes
//   qvTreeMap        qvTreeSet        4018  yes
//   qvTreeMapNode    qvBTree          4019  yes
//   qvAdmin          qvObj            4014  yes
//   qvHashAdmin      qvAdmin          4011  yes
//   qvTreeAdmin      qvAdmin          4010  yes
//   qvHashMapEntry   qvObj            4029  yes
//   qvHashChain      qvObj            4027  yes
//   qvHashBucket     qvObj            4024  yes
//   qvHashSet        qvCollection     4025  yes
//   qvHashMap        qvHashSet        4028  yes
//
// Every type number is stored in the records of its objects: never change one.
#pragma once

// Runs once when the library is loaded (a static initialiser): calls
// qvAssocRegister of every class in table order, then hands qvInitVTables to
// qvtAddToVTableInitList.
void qvDoFileInit();

// Run by the object store with its dispatch-table initialisers, before the
// first transaction: for each class with instances, in table order, builds a
// transient instance with the qvInternalObj constructor in a local buffer and
// hands it to qvtStealVtbls, so that every object of the class that the
// object store brings into memory gets the class's dispatch table. Running it
// again hands over the same tables, which the registry accepts.
void qvInitVTables();
