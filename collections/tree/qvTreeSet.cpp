#include "tree/qvTreeSet.h"
#include "btree/qvUpdateScope.h"

#include "framework/qvKeyForms.h"
#include "framework/qvAdmin.h"
#include "framework/qvRefuse.h"

namespace {

template <class T>
bool openRead(const qviHandle<T>& h) {
  return qvEnsureRead(h);
}

qviHandle<qvSortedArray> readArray(const qviHandle<qvBTree>& n) {
  qviHandle<qvSortedArray> a(n->array());
  return openRead(a) ? a : qviHandle<qvSortedArray>();
}


// A new unnamed container near the set, of the set's own kind.
qviHandle<qvContObj> newContainerNear(const qviHandle<qvObj>& set, bool gc) {
  qvContObj* c = gc ? new (set) qvGCContObj(nullptr, 0, 1, 0) : new (set) qvContObj(nullptr, 0, 1, 0);
  return c ? qviHandle<qvContObj>(static_cast<const qvObj*>(c)) : qviHandle<qvContObj>();
}

// Deletes `ref`'s object and then its container when that is left empty,
// unnamed and not garbage-collectable.
void deleteWithContainer(const qviRef<qvObj>& ref) {
  if (ref == 0) return;
  qviHandle<qvContObj> container(ref.id().containerId());
  if (qvDelete(qviHandle<qvObj>(ref)) == 1) qvAdmin::deleteIfEmptyUnnamedNonGC(container);
}

// The addition in one key form; each pass performs at most one split and a
// split sends the element down again from the root.
// A null element would read as an inner node's low key and break the tree:
// it is refused, as is a key form that cannot be used.
template <class Key>
bool refused(const qvTreeSet& set, const Key& key) {
  // The set's identifier, which names it in the signal, only when refusing.
  return key.refusal() && qvKeyForm::refused(key, set.qvThis(0).id());
}

template <class Key>
bool addWith(qvTreeSet& set, const qviHandle<qvObj>& h, const Key& key) {
  if (h == 0) return qvRefuseArgument(set.qvThis(0).id(), "a null element");
  if (refused(set, key)) return false;
  for (;;) {
    qviHandle<qvBTree> leaf = key.descend(set);
    qviHandle<qvSortedArray> a;
    if (!openRead(leaf) || (a = readArray(leaf)) == 0) return false;
    a->prefetchUsed();
    int p = 0;
    if (a->notEmpty()) {
      p = key.search(*a, 1);
      if (p < 0) return false;
      if (p <= a->lastIndex() && key.equal(qviHandle<qvObj>(a->at(p)))) return false;
      if (key.failed()) return false;
      if (a->isFull()) {
        if (leaf->full(0) != 1) return false;
        continue;
      }
    }
    // The leaf's low key changes with slot 0: open the leaf first so that a
    // refusal changes nothing.
    qvUpdateScope scope;
    if (!qvEnsureUpdate(a) || (p == 0 && !qvEnsureUpdate(leaf))) return false;
    if (a->insertBefore(h, p) != 1) return false;
    if (p == 0 && leaf->first(h) != 1) {
      a->removeIndex(0);
      return false;
    }
    return true;
  }
}

// The stored element matching the key, null when none.
// An empty set is a leaf root with an empty array: the descent answers the
// root and the search finds nothing, without a look at the root first.
template <class Key>
qviRef<qvObj> findWith(const qvTreeSet& set, const Key& key) {
  if (refused(set, key)) return qviRef<qvObj>();
  qviHandle<qvBTree> leaf = key.descend(set);
  qviHandle<qvSortedArray> a;
  if (!openRead(leaf) || (a = qvBTree::readLeafKeys(leaf)) == 0) return qviRef<qvObj>();
  // The search's probes depend on each other: loading all the array's lines
  // at once has their misses overlap instead of following one another.
  a->prefetchUsed();
  const int p = key.search(*a, 1);
  if (p < 0 || p > a->lastIndex()) return qviRef<qvObj>();
  const qviRef<qvObj> e = a->at(p);
  return key.equal(qviHandle<qvObj>(e)) ? e : qviRef<qvObj>();
}

template <class Key>
bool removeWith(qvTreeSet& set, const Key& key) {
  if (refused(set, key)) return false;
  qviHandle<qvBTree> leaf = key.descend(set);
  qviHandle<qvSortedArray> a;
  if (!openRead(leaf) || (a = readArray(leaf)) == 0) return false;
  a->prefetchUsed();
  const int p = key.search(*a, 1);
  if (p < 0 || p > a->lastIndex() || !key.equal(qviHandle<qvObj>(a->at(p)))) return false;
  return qvBTree::removeFromLeaf(leaf, a, qviHandle<qvUnsortedArray>(leaf->values()), p);
}

}  // namespace

// --- construction and destruction ---------------------------------------------------

qvTreeSet::qvTreeSet(int capacity, qviHandle<qvContObj> adminContainer, qviHandle<qvContObj> arrayContainer) {
  qviHandle<qvCompare> none;
  construct(none, capacity, adminContainer, arrayContainer);
}

qvTreeSet::qvTreeSet(qviHandle<qvCompare>& comparator, int capacity, qviHandle<qvContObj> adminContainer,
                     qviHandle<qvContObj> arrayContainer) {
  construct(comparator, capacity, adminContainer, arrayContainer);
}

void qvTreeSet::construct(qviHandle<qvCompare>& comparator, int capacity, qviHandle<qvContObj> adminContainer,
                          qviHandle<qvContObj> arrayContainer) {
  qviHandle<qvTreeSet> me = qvThis(0);
  if (capacity < 2) {
    // A node of fewer than two entries cannot split: refuse rather than
    // build a set that loops or overflows on its first full leaf.
    qvSignal(2, qvieBadArgument, me.id(), "qvTreeSet: capacity below 2");
    return;
  }
  if (capacity > qvMaxRecordEntries) {
    qvSignal(2, qvieBadArgument, me.id(), "qvTreeSet: capacity above what one node's record holds");
    return;
  }
  if (comparator != 0 && !qvtIsKindOf(comparator.typeN(), qvCompareTypeN)) {
    qvSignal(2, qvieBadArgument, me.id(), "qvTreeSet: the comparator is not a qvCompare");
    return;
  }
  qvUpdate();
  const bool gc = qvtIsKindOf(qviHandle<qvObj>(me.id().containerId()).typeN(), qvGCContObjTypeN);
  if (adminContainer == 0) adminContainer = newContainerNear(me, gc);
  if (arrayContainer == 0) arrayContainer = newContainerNear(me, gc);
  if (adminContainer == 0 || arrayContainer == 0) return;
  qvSortedArray* a = new (arrayContainer) qvSortedArray(capacity);
  if (!a) return;
  array_ = qviRef<qvUnsortedArray>(static_cast<const qvObj*>(a));
  comparatorRef = comparator;
  // The administrator reads the array's container, so it comes after it.
  qviHandle<qvBTree> root = me;
  qvTreeAdmin* admin = new (adminContainer) qvTreeAdmin(root);
  if (admin) adminRef = qviRef<qvTreeAdmin>(static_cast<const qvObj*>(admin));
}

qvTreeSet::~qvTreeSet() {
  if (array_ != 0) clear();
  deleteWithContainer(array_);
  array_ = qviRef<qvUnsortedArray>();
  deleteWithContainer(adminRef);
  adminRef = qviRef<qvTreeAdmin>();
}

// --- qvCollection operations ---------------------------------------------------------

bool qvTreeSet::add(const qviHandle<qvObj>& h) {
  qviHandle<qvCompare> cmp(comparatorRef);
  if (cmp != 0 && !openRead(cmp)) return false;
  return addWith(*this, h, qvKeyForm::Handle{h, cmp});
}

qviRef<qvAdmin> qvTreeSet::admin() const { return qviRef<qvAdmin>(adminRef); }

qviRef<qvCompare> qvTreeSet::comparator() const { return comparatorRef; }

// The set's own look-up, not the dispatched get: a tree map's get answers
// the value, which is null for a key bound to null.
bool qvTreeSet::contains(const void* key) const { return qvTreeSet::get(key) != 0; }

bool qvTreeSet::contains(const qviHandle<qvObj>& h) const {
  qviHandle<qvCompare> cmp(comparatorRef);
  if (cmp != 0 && !openRead(cmp)) return false;
  return findWith(*this, qvKeyForm::Handle{h, cmp}) != 0;
}

qviRef<qvObj> qvTreeSet::get(const void* key) const {
  qviHandle<qvCompare> cmp(comparatorRef);
  if (!openRead(cmp)) return qviRef<qvObj>();
  return findWith(*this, qvKeyForm::RawKey{key, cmp});
}

bool qvTreeSet::remove(const qviHandle<qvObj>& h) {
  qviHandle<qvCompare> cmp(comparatorRef);
  if (cmp != 0 && !openRead(cmp)) return false;
  return removeWith(*this, qvKeyForm::Handle{h, cmp});
}

// --- root roles ----------------------------------------------------------------------

int qvTreeSet::newLow(qviHandle<qvBTree>&) { return 1; }

qviHandle<qvBTree> qvTreeSet::parent() const { return qviHandle<qvBTree>(); }

int qvTreeSet::parent(const qviHandle<qvBTree>&) { return 0; }

int qvTreeSet::removeNode(qviHandle<qvBTree>& x) {
  if (!openRead(x)) return 0;
  qviHandle<qvUnsortedArray> a(x->array());
  if (a != 0 && (!openRead(a) || a->notEmpty())) return 0;
  if (!qvEnsureUpdate(x)) return 0;
  return deleteNodeAndContainers(x);
}

// --- the set's own operations and further key forms ------------------------------------

bool qvTreeSet::remove(const void* key) {
  qviHandle<qvCompare> cmp(comparatorRef);
  if (!openRead(cmp)) return false;
  return removeWith(*this, qvKeyForm::RawKey{key, cmp});
}

qviRef<qvObj> qvTreeSet::get(jobject& key, jobject& persistor, JNIEnv* env) const {
  return findWith(*this, qvKeyForm::Java{key, persistor, env});
}

bool qvTreeSet::remove(jobject& key, jobject& persistor, JNIEnv* env) {
  return removeWith(*this, qvKeyForm::Java{key, persistor, env});
}

qviRef<qvObj> qvTreeSet::get(qvKeyFunction f) const { return findWith(*this, qvKeyForm::Function{f}); }

bool qvTreeSet::add(const qviHandle<qvObj>& h, qvKeyFunction f) { return addWith(*this, h, qvKeyForm::Function{f}); }

bool qvTreeSet::add(const qviHandle<qvObj>& h, jobject& key, jobject& persistor, JNIEnv* env) {
  return addWith(*this, h, qvKeyForm::Java{key, persistor, env});
}

bool qvTreeSet::contains(qvKeyFunction f) const { return qvTreeSet::get(f) != 0; }

bool qvTreeSet::contains(jobject& key, jobject& persistor, JNIEnv* env) const {
  return qvTreeSet::get(key, persistor, env) != 0;
}

bool qvTreeSet::remove(qvKeyFunction f) { return removeWith(*this, qvKeyForm::Function{f}); }
