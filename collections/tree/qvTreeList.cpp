#include "tree/qvTreeList.h"

#include <memory>

#include "framework/qvFollow.h"
#include "btree/qvLeafLoadAhead.h"
#include "btree/qvUpdateScope.h"
#include "framework/qvAdmin.h"
#include "tree/qvTreeListIterator.h"
#include "tree/qvTreeListNode.h"

namespace {

// Opened for read and of the handle's class.
template <class T>
bool openRead(const qviHandle<T>& h) {
  return qvOpenedAs(h, T::qvTypeN) != nullptr;
}

using IteratorPtr = std::unique_ptr<qvCollectionIterator>;

// A new unnamed container near `near`, of the kind the list's own container
// is (garbage-collectable or plain).
qviHandle<qvContObj> newContainerNear(const qviHandle<qvObj>& near, bool garbageCollectable) {
  if (garbageCollectable) return qviHandle<qvContObj>(new (near) qvGCContObj(nullptr, 0, 1, 0));
  return qviHandle<qvContObj>(new (near) qvContObj(nullptr, 0, 1, 0));
}

// Deletes the object `r` designates, then its container when that is left
// empty, unnamed and not garbage-collectable.
void deleteWithContainer(const qviRef<qvObj>& r) {
  if (r == 0) return;
  qviHandle<qvContObj> container(r.id().containerId());
  if (qvDelete(qviHandle<qvObj>(r)) == 1) qvAdmin::deleteIfEmptyUnnamedNonGC(container);
}

// The other collection of a bulk operation, open for reading; nullptr when
// it cannot be opened.
// Steps `it` to the next element into `e`; false at the end or when the
// element cannot be read. Only a tree list holds null elements: from any
// other source a null answer means that the iterator lost its place.
bool nextOf(qvCollectionIterator& it, qviRef<qvObj>& e) {
  if (auto* list = dynamic_cast<qvTreeListIterator*>(&it)) return list->nextElement(e);
  if (!it.hasNext()) return false;
  e = it.next(0);
  return e != 0;
}

}  // namespace

struct qvTreeList::Position {
  qviHandle<qvBTree> leaf;
  qviHandle<qvUnsortedArray> array;  // opened for reading
  int offset = 0;                    // the position inside the leaf
};

// --- construction and teardown -----------------------------------------------------

qvTreeList::qvTreeList(int capacity, qviHandle<qvContObj> adminContainer, qviHandle<qvContObj> arrayContainer) {
  qviHandle<qvTreeList> me = qvThis(0);
  if (capacity < 2) {
    qvSignal(2, qvieBadArgument, me.id(), "a tree list needs a capacity of at least 2");
    return;
  }
  if (capacity > qvMaxRecordEntries) {
    qvSignal(2, qvieBadArgument, me.id(), "a tree list's capacity is above what one node's record holds");
    return;
  }
  const bool garbageCollectable = qvtIsKindOf(me.containedIn().typeN(), qvGCContObjTypeN);
  if (adminContainer == 0) adminContainer = newContainerNear(me, garbageCollectable);
  if (arrayContainer == 0) arrayContainer = newContainerNear(me, garbageCollectable);
  if (arrayContainer == 0 || adminContainer == 0) return;
  qvUnsortedArray* a = new (arrayContainer) qvUnsortedArray(capacity);
  if (!a) return;
  array_ = qviRef<qvUnsortedArray>(qviHandle<qvObj>(a));
  // The administrator reads the list's container and its array's, so it
  // comes after the array.
  qviHandle<qvBTree> tree = me;
  qvTreeAdmin* admin = new (adminContainer) qvTreeAdmin(tree);
  if (admin) adminRef = qviRef<qvTreeAdmin>(qviHandle<qvObj>(admin));
  lowKey_ = qviRef<qvObj>(me);  // an empty root is a leaf
}

qvTreeList::~qvTreeList() {
  clear();
  deleteWithContainer(array_);
  deleteWithContainer(adminRef);
}

// --- qvCollection operations --------------------------------------------------------

bool qvTreeList::add(const qviHandle<qvObj>& element) { return addLast(element) == 1; }

bool qvTreeList::addAll(qviHandle<qvCollection>& other) {
  if (other == qvThis(0)) return false;
  const qvCollection* source = openOther(other);
  if (!source) return false;
  IteratorPtr keys(source->keyIterator());
  if (!keys) return false;
  // A list source may hold null elements, which are copied like any other.
  qviRef<qvObj> e;
  int added = 0;
  for (; nextOf(*keys, e); ++added)
    if (addLast(qviHandle<qvObj>(e)) != 1) return false;
  // A walk that stopped early (a refused read) is a failure too.
  return added == source->size();
}

qviRef<qvAdmin> qvTreeList::admin() const { return qviRef<qvAdmin>(adminRef); }

qviRef<qvCompare> qvTreeList::comparator() const { return qviRef<qvCompare>(); }

bool qvTreeList::contains(const void* key) const {
  return key != nullptr && contains(*static_cast<const qviHandle<qvObj>*>(key));
}

bool qvTreeList::contains(const qviHandle<qvObj>& element) const {
  qvLoopGuard along;
  qvLeafLoadAhead ahead;
  for (qviHandle<qvBTree> leaf(atFirst()); leaf != 0; leaf = qviHandle<qvBTree>(leaf->next())) {
    if (!openRead(leaf) || along.revisits(leaf.id())) return false;
    qviHandle<qvUnsortedArray> a(leaf->array());
    if (!openRead(a)) return false;
    if (a->contains(element)) return true;
    ahead.beforeStepFrom(leaf);
  }
  return false;
}

qviRef<qvObj> qvTreeList::get(const void*) const { return qviRef<qvObj>(); }

qvCollectionIterator* qvTreeList::iterator() const {
  qviHandle<qvTreeList> me = qvThis(0);
  return new qvTreeListIterator(me);
}

bool qvTreeList::remove(const qviHandle<qvObj>& element) {
  IteratorPtr it(iterator());
  // The list iterator's goTo searches forward by identity: the first occurrence.
  return it->goTo(element) && it->remove();
}

void qvTreeList::removeAllDeleted() {
  qviHandle<qvTreeList> me = qvThis(0);
  qvTreeListIterator it(me);
  // Null elements are stepped over: they are elements of the list, not
  // references to deleted objects.
  qviRef<qvObj> e;
  while (it.nextElement(e)) {
    if (e != 0 && !e.isValid() && !it.remove()) return;
  }
}

// --- qvBTree operations of the root ----------------------------------------------------

int qvTreeList::first(const qviHandle<qvObj>&) { return 1; }

int qvTreeList::full(int mode) {
  const bool leaf = isLeaf();
  // The marker goes when the root stops being a leaf: open the list before
  // anything moves, so that the last step cannot be refused.
  if (leaf && !qvEnsureUpdate(qvThis(0))) return 0;
  const int left = qvTreeListNode::splitPoint(mode, maxNumberOfChildren(), true);
  if (splitRoot(leaf ? &qvTreeListNode::makeLeaf : &qvTreeListNode::makeInner, left) != 1) return 0;
  if (leaf) lowKey_ = qviRef<qvObj>();
  return 1;
}

int qvTreeList::newLow(qviHandle<qvBTree>&) { return 1; }

qviHandle<qvBTree> qvTreeList::parent() const { return qviHandle<qvBTree>(); }

int qvTreeList::parent(const qviHandle<qvBTree>&) { return 0; }

int qvTreeList::removeNode(qviHandle<qvBTree>& x) {
  if (!openRead(x)) return 0;
  qviHandle<qvUnsortedArray> a(x->array());
  if (a != 0 && (!openRead(a) || a->notEmpty())) return 0;
  return deleteNodeAndContainers(x);
}

qviRef<qvObj> qvTreeList::first() const { return qvTreeListNode::firstElementBelow(*this); }

// --- positional operations ---------------------------------------------------------

bool qvTreeList::findPosition(int index, bool atEnd, Position& out) const {
  int base = 0;
  qvLoopGuard along;
  qvLeafLoadAhead ahead;
  for (qviHandle<qvBTree> leaf(atFirst()); leaf != 0; leaf = qviHandle<qvBTree>(leaf->next())) {
    if (!openRead(leaf) || along.revisits(leaf.id())) return false;
    qviHandle<qvUnsortedArray> a(leaf->array());
    if (!openRead(a)) return false;
    const int last = atEnd ? a->usedSize() : a->lastIndex();
    if (index <= base + last) {
      out.leaf = leaf;
      out.array = a;
      out.offset = index - base;
      return true;
    }
    base += a->usedSize();
    ahead.beforeStepFrom(leaf);
  }
  return false;
}

bool qvTreeList::markEmptiedRoot() {
  if (lowKey_ != 0) return true;
  qviHandle<qvUnsortedArray> a(array_);
  if (!openRead(a)) return false;
  if (a->notEmpty()) return true;
  // Without the marker the root would count as an inner node as soon as its
  // array held an element.
  if (!qvEnsureUpdate(qvThis(0))) return false;
  lowKey_ = qviRef<qvObj>(qvThis(0));
  return true;
}

bool qvTreeList::locate(Where where, int index, Position& out) const {
  if (where == Where::index) return findPosition(index, true, out);
  out.leaf = qviHandle<qvBTree>(where == Where::front ? atFirst() : atLast());
  if (!openRead(out.leaf)) return false;
  out.array = qviHandle<qvUnsortedArray>(out.leaf->array());
  if (!openRead(out.array)) return false;
  out.offset = where == Where::front ? 0 : out.array->usedSize();
  return true;
}

int qvTreeList::insert(const qviHandle<qvObj>& element, Where where, int index) {
  // Each pass splits at most one node; the insertion then starts again from
  // the top, since its place may have moved to the new node.
  for (;;) {
    Position at;
    if (!locate(where, index, at)) return 0;
    // Only the changes of the pass run in the update scope: the walk to the
    // leaf stays outside, so that it pins nothing.
    qvUpdateScope scope;
    if (!markEmptiedRoot() || !qvEnsureUpdate(at.array)) return 0;
    if (at.array->notFull()) return at.array->insertBefore(element, at.offset);
    if (at.leaf->full(int(where)) != 1) return 0;
  }
}

int qvTreeList::add(int index, const qviHandle<qvObj>& element) {
  if (index < 0) return 0;
  return index == 0 ? addFirst(element) : insert(element, Where::index, index);
}

int qvTreeList::addFirst(const qviHandle<qvObj>& element) { return insert(element, Where::front, 0); }

int qvTreeList::addLast(const qviHandle<qvObj>& element) { return insert(element, Where::back, 0); }

int qvTreeList::add(const qviHandle<qvObj>&, qvKeyFunction) { return 0; }

bool qvTreeList::addAll(int index, qviHandle<qvCollection>& other) {
  if (other == qvThis(0)) return false;
  const qvCollection* source = openOther(other);
  if (!source) return false;
  IteratorPtr keys(source->keyIterator());
  if (!keys) return false;
  qviRef<qvObj> e;
  int added = 0;
  for (; nextOf(*keys, e); ++added)
    if (add(index + added, qviHandle<qvObj>(e)) != 1) return false;
  return added == source->size();
}

int qvTreeList::set(int index, const qviHandle<qvObj>& element) {
  Position at;
  if (index < 0 || !findPosition(index, false, at)) return 0;
  return at.array->atPut(at.offset, qviRef<qvObj>(element));
}

int qvTreeList::removeRange(int from, int to) {
  if (from < 0 || to < from || to >= size()) return 0;
  IteratorPtr it(iterator());
  it->goToIndex(to, 0);
  // Each remove() steps back to the element before the removed one, so the
  // positions go from `to` down to `from`. The iterator must stand on each
  // position before it removes there: one that lost its place (a refused
  // read while stepping back) would otherwise take an element outside the range.
  for (int p = to; p >= from; --p) {
    if (it->currentIndex() != p || !it->remove()) return 0;
  }
  return 1;
}
