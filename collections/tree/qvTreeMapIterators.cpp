/*
 * Walks a tree map by key or by value. The inherited tree iterator keeps the position as a leaf
 * and an index, and the value is read at that same index in the leaf's value array. Both iterators
 * reach that array through a small cache of the current leaf's arrays, which also does the range
 * checks and the opening for update. The value iterator steps over keys and only then looks up the
 * value, so a null value does not end a walk.
 */
#include "tree/qvTreeMapIterators.h"

#include "btree/qvUpdateScope.h"
#include "tree/qvTreeMap.h"

qviHandle<qvUnsortedArray> qvTreeMapLeafArrays::valuesAt(const qviHandle<qvBTree>& node, int index,
                                                        qvLockMode mode) {
  if (index < 0 || !qvEnsureRead(node)) return qviHandle<qvUnsortedArray>();
  // The array handles are fetched again only when the position has moved to another leaf; steps
  // within one leaf reuse them.
  if (leaf != node.id()) {
    leaf = node.id();
    keys = qviHandle<qvUnsortedArray>(node->array());
    values = qviHandle<qvUnsortedArray>(node->values());
  }
  // The index is checked against both arrays, so a position left beyond the end by a removal gives
  // a null handle instead of a bad read. Only the values are ever opened for update here.
  if (!qvEnsureRead(keys) || index > keys->lastIndex()) return qviHandle<qvUnsortedArray>();
  if (!qvEnsureRead(values) || (mode != 0 && !qvEnsureUpdate(values)) || index > values->lastIndex())
    return qviHandle<qvUnsortedArray>();
  return values;
}

// --- qvTreeMapKeyIterator ----------------------------------------------------------

qvTreeMapKeyIterator::qvTreeMapKeyIterator(qviHandle<qvTreeMap>& map)
    : qvTreeMapKeyIterator(qviHandle<qvBTree>(map), 0) {}

qvTreeMapKeyIterator::qvTreeMapKeyIterator(qviHandle<qvBTree> tree, int) : qvTreeIterator(tree) {}

qvTreeMapKeyIterator::~qvTreeMapKeyIterator() = default;

qviRef<qvObj> qvTreeMapKeyIterator::currentValue() {
  if (const qvUnsortedArray* held = arrays.heldValues(node, nodeIndex)) return held->at(nodeIndex);
  qviHandle<qvUnsortedArray> vals = arrays.valuesAt(node, nodeIndex, 0);
  return vals == 0 ? qviRef<qvObj>() : vals->at(nodeIndex);
}

// Without a comparator the map is ordered by identity, and a move changes the key's identifier.
// The entry is therefore taken out under the old identifier and put back under the new one.
bool qvTreeMapKeyIterator::moveCurrentTo(const qviHandle<qvObj>& element) {
  qviHandle<qvTreeMap> map(collection());
  if (map == 0 || map.open(qvReadMode) != 1) return false;
  // Under a comparator the key keeps its place: only its reference changes.
  if (map->comparator() != 0) return qvTreeIterator::moveCurrentTo(element);
  if (node == 0 || !node.isValid()) return false;
  qviHandle<qvObj> key(current(0));
  if (key == 0) return false;
  // The value must be read before remove(), which takes it out together with the key.
  qviHandle<qvObj> value(currentValue());
  if (!remove()) return false;
  cachedIndex = -2;
  if (key.move(element) != 1) {
    map->put(key, value);  // the old identifier still designates the key
    return false;
  }
  return map->put(key, value) == 1;
}

// --- qvTreeMapValueIterator --------------------------------------------------------

qvTreeMapValueIterator::qvTreeMapValueIterator(qviHandle<qvTreeMap>& map)
    : qvTreeMapValueIterator(qviHandle<qvBTree>(map), 0) {}

qvTreeMapValueIterator::qvTreeMapValueIterator(qviHandle<qvBTree> tree, int) : qvTreeIterator(tree) {}

qvTreeMapValueIterator::~qvTreeMapValueIterator() = default;

qviHandle<qvUnsortedArray> qvTreeMapValueIterator::currentValues(qvLockMode mode) {
  return arrays.valuesAt(node, nodeIndex, mode);
}

qviRef<qvObj>* qvTreeMapValueIterator::currentP(qvLockMode mode) {
  // The handle is kept in a member because the returned pointer leads into that array and is used
  // after this call ends.
  handedOut = currentValues(mode);
  if (handedOut == 0) {
    nullQvObjRef = qviRef<qvObj>();  // a caller may have written through it
    return &nullQvObjRef;
  }
  return const_cast<qviRef<qvObj>*>(&handedOut->at(nodeIndex));
}

qviRef<qvObj> qvTreeMapValueIterator::current(qvLockMode mode) {
  // Only mode 0 may use the array already held; any other mode has to pass through valuesAt, which
  // opens it for update.
  if (mode == 0)
    if (const qvUnsortedArray* held = arrays.heldValues(node, nodeIndex)) return held->at(nodeIndex);
  qviHandle<qvUnsortedArray> vals = currentValues(mode);
  return vals == 0 ? qviRef<qvObj>() : vals->at(nodeIndex);
}

qviRef<qvObj> qvTreeMapValueIterator::goToIndex(int index, qvLockMode mode) {
  // The key is fetched with mode 0, so the caller's mode applies to the value alone. Keys are not
  // null, so a null key means that there is no such position.
  return qvTreeIterator::goToIndex(index, 0) == 0 ? qviRef<qvObj>() : current(mode);
}

bool qvTreeMapValueIterator::moveCurrentTo(const qviHandle<qvObj>& element) {
  qvUpdateScope scope;
  qviHandle<qvUnsortedArray> vals = currentValues(qvLockUpdate);
  if (vals == 0 || vals->at(nodeIndex) == 0) return false;
  // Moving through the stored slot makes the slot take the new identifier,
  // so the value array never holds the old, dead one.
  return (*vals)[nodeIndex].move(element) == 1;
}

qviRef<qvObj> qvTreeMapValueIterator::next(qvLockMode mode) {
  // For values x, null, z the calls answer x, null, z and then null at the end; hasNext() tells
  // the two nulls apart.
  return qvTreeIterator::next(0) == 0 ? qviRef<qvObj>() : current(mode);
}

qviRef<qvObj> qvTreeMapValueIterator::previous(qvLockMode mode) {
  return qvTreeIterator::previous(0) == 0 ? qviRef<qvObj>() : current(mode);
}

// The key stays bound, now to null, so no index shifts and a walk in progress can go on.
bool qvTreeMapValueIterator::remove() { return set(qviHandle<qvObj>()); }

bool qvTreeMapValueIterator::set(const qviHandle<qvObj>& element) {
  if (node == 0 || !node.isValid()) return false;
  qvUpdateScope scope;
  qviHandle<qvUnsortedArray> vals = currentValues(qvLockUpdate);
  return vals != 0 && vals->atPut(nodeIndex, element) == 1;
}
