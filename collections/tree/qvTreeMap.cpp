#include "tree/qvTreeMap.h"

#include <memory>

#include "framework/qvKeyForms.h"
#include "btree/qvUpdateScope.h"
#include "framework/qvAdmin.h"
#include "framework/qvFollow.h"
#include "framework/qvRefuse.h"
#include "hash/qvHashMapEntry.h"
#include "tree/qvTreeMapIterators.h"
#include "tree/qvTreeMapNode.h"

namespace {

// Within a qvUpdateScope (around the steps that change a leaf) an object is
// asked for once: what was opened before the first change cannot be refused
// half way. Searches run outside any scope: they change nothing.
template <class T>
bool openRead(const qviHandle<T>& h) {
  return qvEnsureRead(h);
}

// A leaf with its key and value arrays, all opened for reading.
struct Leaf {
  qviHandle<qvBTree> node;
  qviHandle<qvSortedArray> keys;
  qviHandle<qvUnsortedArray> values;

  // The leaf where `key` belongs, below `from`; false when an open fails or
  // the leaf's arrays disagree (a map whose leaf has no value array for its
  // keys is not written to).
  template <class Key>
  bool find(const qvBTree& from, const Key& key) {
    node = key.descend(from);
    if (!openRead(node) || (keys = qvBTree::readLeafKeys(node)) == 0) return false;
    // The search's probes depend on each other: the key array's lines load at once.
    keys->prefetchUsed();
    values = qviHandle<qvUnsortedArray>(node->values());
    return openRead(values) && values->usedSize() == keys->usedSize();
  }

  // The index of the entry matching `key`; -1 when there is none or the
  // comparison failed.
  template <class Key>
  int match(const Key& key) const {
    if (keys->isEmpty()) return -1;
    const int i = key.search(*keys, 1);
    if (i < 0 || i > keys->lastIndex()) return -1;
    return key.equal(qviHandle<qvObj>(keys->at(i))) && !key.failed() ? i : -1;
  }

  // Binds the key at i to `value`; 1, or 0 with the old value kept.
  int replace(int i, const qviHandle<qvObj>& value) {
    qvUpdateScope scope;
    return qvEnsureUpdate(values) ? values->atPut(i, value) : 0;
  }

  // Inserts key and value at i; all or nothing. Everything the insertion
  // changes is opened for update first (the leaf too when slot 0 changes,
  // since its low key follows); should a step still be refused, what went
  // in is taken back.
  int insert(int i, const qviHandle<qvObj>& key, const qviHandle<qvObj>& value) {
    qvUpdateScope scope;
    const bool newLow = i == 0;
    if (!qvEnsureUpdate(keys) || !qvEnsureUpdate(values) || (newLow && !qvEnsureUpdate(node))) return 0;
    if (values->insertBefore(value, i) != 1) return 0;
    if (keys->insertBefore(key, i) != 1) {
      values->removeIndex(i);
      return 0;
    }
    if (newLow && node->first(key) != 1) {
      keys->removeIndex(i);
      values->removeIndex(i);
      return 0;
    }
    return 1;
  }
};

// The container of `ref`'s object, noted before the object goes.
qviHandle<qvContObj> containerOf(const qviRef<qvObj>& ref) { return qviHandle<qvContObj>(ref.id().containerId()); }

// Walks `it` over every position, calling `visit` with what next(0) hands
// out (null values included); stops early when `visit` answers false or
// when next() makes no progress (a refused open).
template <class Visit>
void walk(qvCollectionIterator& it, Visit&& visit) {
  while (it.hasNext()) {
    const int before = it.cachedIndex;
    const qviRef<qvObj> e = it.next(0);
    if (e == 0 && it.cachedIndex == before) return;
    if (!visit(e)) return;
  }
}

}  // namespace

// --- construction and destruction ---------------------------------------------------

qvTreeMap::qvTreeMap(int capacity, qviHandle<qvContObj> adminContainer, qviHandle<qvContObj> arrayContainer)
    : qvTreeSet(capacity, adminContainer, arrayContainer) {
  createValueArray(capacity);
}

qvTreeMap::qvTreeMap(qviHandle<qvCompare>& comparator, int capacity, qviHandle<qvContObj> adminContainer,
                     qviHandle<qvContObj> arrayContainer)
    : qvTreeSet(comparator, capacity, adminContainer, arrayContainer) {
  createValueArray(capacity);
}

void qvTreeMap::createValueArray(int capacity) {
  if (array_ == 0) return;  // the set refused the capacity or its array
  qvUnsortedArray* v = new (array_.id()) qvUnsortedArray(capacity);
  if (v) valueArray = qviRef<qvUnsortedArray>(static_cast<const qvObj*>(v));
}

qvTreeMap::~qvTreeMap() {
  // The entries go while this is still a map (the set's teardown would walk
  // the tree as a set and leave the values behind).
  if (array_ != 0) clear();
  if (valueArray == 0) return;
  qviHandle<qvContObj> container = containerOf(valueArray);
  if (qvDelete(qviHandle<qvObj>(valueArray)) == 1) qvAdmin::deleteIfEmptyUnnamedNonGC(container);
  valueArray = qviRef<qvUnsortedArray>();
}

// --- key forms ------------------------------------------------------------------------

template <class Key>
int qvTreeMap::putWith(const Key& key, const qviHandle<qvObj>& keyObject, const qviHandle<qvObj>& value) {
  // A null key would read as an inner node's low key.
  if (keyObject == 0) return qvRefuseArgument(qvThis(0).id(), "a null key");
  if (qvKeyForm::refused(key, qvThis(0).id())) return 0;
  // One split per pass; after a split the key descends again from the root.
  for (;;) {
    Leaf leaf;
    if (!leaf.find(*this, key)) return 0;
    int i = 0;
    if (leaf.keys->notEmpty()) {
      i = key.search(*leaf.keys, 1);
      if (i < 0 || key.failed()) return 0;
      if (i <= leaf.keys->lastIndex() && key.equal(qviHandle<qvObj>(leaf.keys->at(i)))) {
        // Present: the stored key stays, only the value is replaced.
        return leaf.replace(i, value);
      }
      if (key.failed()) return 0;
      if (leaf.keys->isFull()) {
        if (leaf.node->full(0) != 1) return 0;
        continue;
      }
    }
    return leaf.insert(i, keyObject, value);
  }
}

template <class Key>
qviRef<qvObj> qvTreeMap::getWith(const Key& key) const {
  if (qvKeyForm::refused(key, qvThis(0).id())) return qviRef<qvObj>();
  // An empty map is a leaf root: found at once, and nothing matches.
  Leaf leaf;
  if (!leaf.find(*this, key)) return qviRef<qvObj>();
  const int i = leaf.match(key);
  return i < 0 ? qviRef<qvObj>() : leaf.values->at(i);
}

template <class Key>
bool qvTreeMap::removeWith(const qvBTree& from, const Key& key) {
  if (qvKeyForm::refused(key, from.qvThis(0).id())) return false;
  Leaf leaf;
  if (!leaf.find(from, key)) return false;
  // The values shift after i too: their lines load while the key is searched.
  leaf.values->prefetchUsed();
  const int i = leaf.match(key);
  // The engine's leaf removal takes the value with the key (values()).
  return i >= 0 && removeFromLeaf(leaf.node, leaf.keys, leaf.values, i);
}

bool qvTreeMap::removeKey(const qvBTree& from, const qviHandle<qvObj>& key) {
  qviHandle<qvCompare> cmp(from.comparator());
  if (cmp != 0 && !openRead(cmp)) return false;
  return removeWith(from, qvKeyForm::Handle{key, cmp});
}

int qvTreeMap::removeKeyAndValue(const qviRef<qvUnsortedArray>& keysRef, const qviRef<qvUnsortedArray>& valuesRef,
                                 int i) {
  qvUpdateScope scope;
  qviHandle<qvUnsortedArray> keys(keysRef), values(valuesRef);
  if (!openRead(keys) || i < 0 || i > keys->lastIndex()) return 0;
  if (values == 0) return keys->removeIndex(i);  // an inner node
  if (!openRead(values) || i > values->lastIndex() || !qvEnsureUpdate(keys) || !qvEnsureUpdate(values)) return 0;
  const qviRef<qvObj> key = keys->at(i);
  if (keys->removeIndex(i) != 1) return 0;
  if (values->removeIndex(i) == 1) return 1;
  keys->insertBefore(qviHandle<qvObj>(key), i);
  return 0;
}

// --- map operations ----------------------------------------------------------------------

int qvTreeMap::put(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value) {
  qviHandle<qvCompare> cmp(comparator());
  if (cmp != 0 && !openRead(cmp)) return 0;
  return putWith(qvKeyForm::Handle{key, cmp}, key, value);
}

int qvTreeMap::put(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value, qvKeyFunction f) {
  return putWith(qvKeyForm::Function{f}, key, value);
}

int qvTreeMap::put(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value, jobject& jkey, jobject& persistor,
                   JNIEnv* env) {
  return putWith(qvKeyForm::Java{jkey, persistor, env}, key, value);
}

qviRef<qvObj> qvTreeMap::get(const qviHandle<qvObj>& key) const {
  qviHandle<qvCompare> cmp(comparator());
  if (cmp != 0 && !openRead(cmp)) return qviRef<qvObj>();
  return getWith(qvKeyForm::Handle{key, cmp});
}

bool qvTreeMap::remove(qvKeyFunction f) { return removeWith(*this, qvKeyForm::Function{f}); }

bool qvTreeMap::containsValue(const qviHandle<qvObj>& value) const {
  if (value == 0) return false;
  std::unique_ptr<qvCollectionIterator> it(valueIterator());
  bool found = false;
  // Every entry is visited: a null value is no end mark.
  walk(*it, [&](const qviRef<qvObj>& v) { return !(found = v == value); });
  return found;
}

// --- qvCollection operations ---------------------------------------------------------------

bool qvTreeMap::add(const qviHandle<qvObj>& element) {
  if (qvtIsKindOf(element.typeN(), qvHashMapEntryTypeN)) {
    qviHandle<qvHashMapEntry> entry(element);
    return openRead(entry) && put(qviHandle<qvObj>(entry->key()), qviHandle<qvObj>(entry->value())) == 1;
  }
  return put(element, qviHandle<qvObj>()) == 1;
}

bool qvTreeMap::addAll(qviHandle<qvCollection>& other) {
  const qvCollection* source = openOther(other);
  if (!source) return false;
  bool allPut = true;
  auto putPair = [&](const qviRef<qvObj>& key, const qviRef<qvObj>& value) {
    allPut = put(qviHandle<qvObj>(key), qviHandle<qvObj>(value)) == 1 && allPut;
    return true;
  };
  if (source->qvIsKindOf(qvHashMapTypeN)) {
    // A hash map's iterator hands out its entries.
    std::unique_ptr<qvCollectionIterator> it(source->iterator());
    if (!it) return false;
    for (qviHandle<qvHashMapEntry> e(it->next(0)); e != 0; e = qviHandle<qvHashMapEntry>(it->next(0))) {
      const qvHashMapEntry* entry = qvOpenedAs(e, qvHashMapEntryTypeN);
      if (!entry) return false;
      putPair(entry->key(), entry->value());
    }
  } else {
    // A tree map's key iterator knows the current key's value; any other
    // collection's elements become keys bound to null.
    const bool map = source->qvIsKindOf(qvTreeMapTypeN);
    std::unique_ptr<qvCollectionIterator> it(source->keyIterator());
    if (!it) return false;
    // A null element (a list may hold one) cannot be a key: its put fails
    // and the walk goes on.
    walk(*it, [&](const qviRef<qvObj>& key) { return putPair(key, map ? it->currentValue() : qviRef<qvObj>()); });
  }
  return allPut && !source->isEmpty();
}

qviRef<qvObj> qvTreeMap::get(const void* key) const {
  qviHandle<qvCompare> cmp(comparator());
  if (!openRead(cmp)) return qviRef<qvObj>();
  return getWith(qvKeyForm::RawKey{key, cmp});
}

qvCollectionIterator* qvTreeMap::iterator() const {
  qviHandle<qvTreeMap> me = qvThis(0);
  return new qvTreeMapKeyIterator(me);
}

bool qvTreeMap::remove(const qviHandle<qvObj>& key) { return removeKey(*this, key); }

void qvTreeMap::removeAllDeleted() {
  qvCollection::removeAllDeleted();  // the entries whose key was deleted
  std::unique_ptr<qvCollectionIterator> it(valueIterator());
  walk(*it, [&](const qviRef<qvObj>& v) {
    if (v != 0 && !v.isValid()) it->remove();  // the value iterator's remove binds null
    return true;
  });
}

qvCollectionIterator* qvTreeMap::valueIterator() const {
  qviHandle<qvTreeMap> me = qvThis(0);
  return new qvTreeMapValueIterator(me);
}

// --- qvBTree operations ----------------------------------------------------------------------

int qvTreeMap::full(int) { return splitRoot(&qvTreeMapNode::make); }

int qvTreeMap::removeKeyValueAt(int i) const {
  return removeKeyAndValue(array_, isLeaf() ? valueArray : qviRef<qvUnsortedArray>(), i);
}

qviRef<qvUnsortedArray> qvTreeMap::values() const { return valueArray; }

// --- the set's own operations ------------------------------------------------------------------

bool qvTreeMap::remove(const void* key) {
  qviHandle<qvCompare> cmp(comparator());
  if (!openRead(cmp)) return false;
  return removeWith(*this, qvKeyForm::RawKey{key, cmp});
}

qviRef<qvObj> qvTreeMap::get(jobject& key, jobject& persistor, JNIEnv* env) const {
  return getWith(qvKeyForm::Java{key, persistor, env});
}

bool qvTreeMap::remove(jobject& key, jobject& persistor, JNIEnv* env) {
  return removeWith(*this, qvKeyForm::Java{key, persistor, env});
}

qviRef<qvObj> qvTreeMap::get(qvKeyFunction f) const { return getWith(qvKeyForm::Function{f}); }
