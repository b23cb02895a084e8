// The hashed map: bindings kept as entries in the set's hash structure. Each
// operation is written once over a key form's match test and hash applied to
// an entry's key; the public overloads only choose the form.
#include "hash/qvHashMap.h"

#include <memory>
#include <utility>

#include "hash/qvHashMapIterators.h"
#include "hash/qvHashSplit.h"
#include "framework/qvRefuse.h"

namespace {

using KeyMatch = qvHashCallRef<int(const qviRef<qvObj>& storedKey)>;
using KeyHash = qvHashCallRef<bool(const qviRef<qvObj>& storedKey, uint32_t& hash)>;

// The entry that `stored` designates, opened for read through that very
// handle (so that the split's later uses of it need no look-up); nullptr
// when it cannot be opened or is no entry.
const qvHashMapEntry* openedEntry(const qviHandle<qvObj>& stored) {
  if (stored.open(qvReadMode) != 1) return nullptr;
  const qvObj* p = stored.ptr();
  return p && p->qvIsKindOf(qvHashMapEntryTypeN) ? static_cast<const qvHashMapEntry*>(p) : nullptr;
}
using IteratorPtr = std::unique_ptr<qvCollectionIterator>;

// The key form's match applied to the key of a stored entry. An entry that
// no longer exists (or a stray object that is no entry) matches nothing; one
// that exists but cannot be opened fails the look-up. The matching entry is
// left open in `matched`, so the caller need not look it up again.
int matchKeyOf(const qviHandle<qvObj>& stored, KeyMatch keyMatch, qviHandle<qvHashMapEntry>& matched) {
  if (stored.open(qvReadMode) != 1) return stored.isValid() ? -1 : 0;
  const qvObj* p = stored.ptr();
  if (!p || !p->qvIsKindOf(qvHashMapEntryTypeN)) return 0;
  const qvHashMapEntry* entry = static_cast<const qvHashMapEntry*>(p);
  const int m = keyMatch(entry->keyRef);
  if (m == 1) matched = qviHandle<qvHashMapEntry>(stored);
  return m;
}

// The hash under which a split re-places a stored entry: its key's.
bool hashKeyOf(const qviHandle<qvObj>& stored, KeyHash keyHash, uint32_t& hash) {
  if (const qvHashMapEntry* entry = openedEntry(stored)) return keyHash(entry->keyRef, hash);
  if (stored.isValid()) return false;
  // An entry that no longer exists has no key; it keeps some place (by its
  // own identity) rather than block every insertion into its bucket, until
  // removeAllDeleted() takes it out.
  hash = qvCompare::hashQvId(stored);
  return true;
}

int matchFunction(const qviRef<qvObj>& storedKey, qvKeyFunction f) {
  return qvCompare::equal(qviHandle<qvObj>(storedKey), f) ? 1 : 0;
}

int matchJava(const qviRef<qvObj>& storedKey, jobject& jkey, jobject& persistor, JNIEnv* env) {
  const int c = qvCompare::compare(qviHandle<qvObj>(storedKey), jkey, persistor, env);
  if (qvCompare::javaFailed(env)) return -1;
  return c == 0 ? 1 : 0;
}

bool javaHash(jobject& jkey, jobject& persistor, JNIEnv* env, uint32_t& hash) {
  hash = qvCompare::hash(jkey, persistor, env);
  return !qvCompare::javaFailed(env);
}

bool javaStoredHash(const qviRef<qvObj>& storedKey, jobject& persistor, JNIEnv* env, uint32_t& hash) {
  hash = qvCompare::hash(qviHandle<qvObj>(storedKey), persistor, env);
  return !qvCompare::javaFailed(env);
}

bool replaceValue(const qviHandle<qvHashMapEntry>& entry, const qviHandle<qvObj>& value) {
  if (entry.update() != 1) return false;
  entry->value(value);
  return true;
}

// A copy of `entry` made near `bucket`; null when the entry cannot be read
// or the copy cannot be created.
qviHandle<qvObj> copyNear(const qviHandle<qvObj>& entry, const qviRef<qvHashBucket>& bucket) {
  const qvHashMapEntry* old = openedEntry(entry);
  if (!old) return nullptr;
  const qviRef<qvObj> key = old->keyRef, value = old->valueRef;
  return qviHandle<qvObj>(new (bucket.id()) qvHashMapEntry(key, value));
}

bool sameContainer(const qvId& a, const qvId& b) { return a.containerId() == b.containerId(); }

}  // namespace

// --- construction and destruction -------------------------------------------------------

qvHashMap::qvHashMap(int bucketSize, int directorySize, qviHandle<qvContObj> adminContainer,
                     qviHandle<qvContObj> bucketContainer)
    : qvHashSet(bucketSize, directorySize, adminContainer, bucketContainer) {}

qvHashMap::qvHashMap(qviHandle<qvCompare>& comparator, int bucketSize, int directorySize,
                     qviHandle<qvContObj> adminContainer, qviHandle<qvContObj> bucketContainer)
    : qvHashSet(comparator, bucketSize, directorySize, adminContainer, bucketContainer) {}

qvHashMap::~qvHashMap() {
  if (!adminRef.isValid()) return;
  // The set's destructor clears through the set's own iterator, which
  // leaves entry objects behind: the entries go here, while this is a map.
  clear();
  deleteEntriesLeft();
}

void qvHashMap::deleteEntriesLeft() {
  // What a refused removal left in place; deleting the objects lets their
  // containers go with the buckets.
  qvHashIterator walk(qvThis(0));
  for (qviRef<qvObj> e = walk.next(0); e != 0; e = walk.next(0)) {
    if (e.isValid()) qvDelete(qviHandle<qvObj>(e));
  }
}

// --- the shared algorithms ---------------------------------------------------------------

qviHandle<qvHashMapEntry> qvHashMap::entryWith(uint32_t hash, KeyMatch keyMatch) const {
  Place at;
  qviHandle<qvHashMapEntry> matched;
  if (locate(hash, [&](const qviHandle<qvObj>& s) { return matchKeyOf(s, keyMatch, matched); }, at) != 1) return nullptr;
  return matched;
}

bool qvHashMap::putWith(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value, uint32_t hash, KeyMatch keyMatch,
                        KeyHash keyHash) {
  if (key == 0) return qvRefuseArgument(qvThis(0).id(), "a null key");
  // The look-up comes first, so a bound key gets its new value without any
  // split, even in a full bucket.
  Place at;
  qviHandle<qvHashMapEntry> matched;
  const int found = locate(hash, [&](const qviHandle<qvObj>& s) { return matchKeyOf(s, keyMatch, matched); }, at);
  if (found < 0) return false;
  if (found == 1) return replaceValue(matched, value);
  // A bucket with room takes the entry into the slot the look-up has just
  // read; a full one goes through the growth rules.
  if (at.bucket != 0 && !isFull(at.bucket->size(), bucketCapacity)) return placeNewEntry(at, key, value);
  qviHandle<qvHashBucket> bucket;
  return addNewEntryWith(key, value, bucket, hash, keyHash);
}

bool qvHashMap::addNewEntryWith(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value,
                                qviHandle<qvHashBucket>& bucket, uint32_t hash, KeyHash keyHash) {
  if (key == 0) return qvRefuseArgument(qvThis(0).id(), "a null key");
  auto entryHash = [&](const qviHandle<qvObj>& s, uint32_t& h) { return hashKeyOf(s, keyHash, h); };
  // As the set's insertion: each start-over doubled the directory or
  // deepened the bucket of this hash, so a sound structure needs fewer.
  const int rounds = 2 * maxGlobalDepth + 2;
  for (int round = 0; round < rounds; ++round) {
    const int room = makeRoom(hash, entryHash, bucket);
    if (room == 0) return false;
    if (room == 1) return placeNewEntry(bucket, hash, key, value);
  }
  bucket = qviHandle<qvHashBucket>(directory.elem(directoryIndexOf(hash)));
  if (!openBucket(bucket)) return false;
  return placeNewEntry(bucket, hash, key, value);
}

bool qvHashMap::placeNewEntry(qviHandle<qvHashBucket>& bucket, uint32_t hash, const qviHandle<qvObj>& key,
                              const qviHandle<qvObj>& value) {
  qvHashMapEntry* made = new (bucket) qvHashMapEntry(key, value);
  if (!made) return false;
  const qviHandle<qvObj> entry(made);
  if (placeAt(bucket, slotOf(hash), entry) == 1) return true;
  qvDelete(entry);
  return false;
}

bool qvHashMap::placeNewEntry(Place& at, const qviHandle<qvObj>& key, const qviHandle<qvObj>& value) {
  qvHashMapEntry* made = new (at.bucket) qvHashMapEntry(key, value);
  if (!made) return false;
  const qviHandle<qvObj> entry(made);
  if (placeAt(at, entry) == 1) return true;
  qvDelete(entry);
  return false;
}

bool qvHashMap::unbindWith(uint32_t hash, KeyMatch keyMatch, qviRef<qvObj>& value) {
  Place at;
  qviHandle<qvHashMapEntry> matched;
  if (locate(hash, [&](const qviHandle<qvObj>& s) { return matchKeyOf(s, keyMatch, matched); }, at) != 1) return false;
  qviRef<qvObj> kept;
  // The entry is deleted once every update the removal needs is granted and
  // before the slot changes, so a refused deletion leaves the binding whole.
  const int done = detach(at, [&](const qviRef<qvObj>&) {
    kept = matched->valueRef;
    return qvDelete(matched) == 1;
  });
  if (done != 1) return false;
  value = kept;
  return true;
}

bool qvHashMap::keyOf(const qviHandle<qvObj>& x, qviHandle<qvObj>& key) {
  if (x == 0 || x.typeN() != qvHashMapEntryTypeN) {
    key = x;
    return true;
  }
  qviHandle<qvHashMapEntry> entry(x);
  if (entry.open(qvReadMode) != 1) return false;
  key = qviHandle<qvObj>(entry->keyRef);
  return true;
}

// --- rehash --------------------------------------------------------------------------------

bool qvHashMap::rehash(const qviHandle<qvObj>& entry, unsigned int hash) {
  if (bucketCapacity <= 0 || entry == 0) return false;
  const qviRef<qvHashBucket> target = directory.elem(directoryIndexOf(hash));
  if (sameContainer(entry.id(), target.id())) return qvHashSet::rehash(entry, hash);
  const qviHandle<qvObj> copy = copyNear(entry, target);
  // Without a copy the entry moves to its new bucket as it is: it lies in
  // another container, but the binding stays.
  if (copy == 0) return qvHashSet::rehash(entry, hash);
  if (qvHashSplit::active(this)) {
    // Within a split the placement cannot be refused (the split prepared
    // everything it needs), so the old entry goes first: when its deletion
    // is refused the copy goes instead and nothing is left over.
    if (qvDelete(entry) != 1) {
      qvDelete(copy);
      return qvHashSet::rehash(entry, hash);
    }
    return qvHashSet::rehash(copy, hash);
  }
  // Alone, the placement may be refused: the given entry is kept until the
  // copy is in place.
  if (!qvHashSet::rehash(copy, hash)) {
    qvDelete(copy);
    return false;
  }
  qvDelete(entry);
  return true;
}

// --- bindings: handle form --------------------------------------------------------------------

bool qvHashMap::handleHash(const qviHandle<qvObj>& key, uint32_t& hash) const {
  // hashOf() answers 0 when the comparator cannot be opened, which would
  // look up, or place, the key under a hash that is not its own.
  return storedHashOf(key, hash);
}

bool qvHashMap::put(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value) {
  if (key == 0) return qvRefuseArgument(qvThis(0).id(), "a null key");
  uint32_t hash = 0;
  if (!handleHash(key, hash)) return false;
  return putWith(
      key, value, hash, [&](const qviRef<qvObj>& k) { return matchHandle(k, key); },
      [&](const qviRef<qvObj>& k, uint32_t& h) { return storedHashOf(k, h); });
}

bool qvHashMap::addNewEntry(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value,
                            qviHandle<qvHashBucket>& bucket, unsigned int hash) {
  return addNewEntryWith(key, value, bucket, hash,
                         [&](const qviRef<qvObj>& k, uint32_t& h) { return storedHashOf(k, h); });
}

qviHandle<qvHashMapEntry> qvHashMap::entry(const qviHandle<qvObj>& key) const {
  if (key == 0) {
    qvRefuseArgument(qvThis(0).id(), "a null key");
    return nullptr;
  }
  uint32_t hash = 0;
  if (!handleHash(key, hash)) return nullptr;
  return entryWith(hash, [&](const qviRef<qvObj>& k) { return matchHandle(k, key); });
}

qviRef<qvObj> qvHashMap::get(const qviHandle<qvObj>& key) const {
  qviHandle<qvHashMapEntry> e = entry(key);
  return e != 0 ? e->valueRef : qviRef<qvObj>();
}

bool qvHashMap::containsKey(const qviHandle<qvObj>& key) const { return entry(key) != 0; }

bool qvHashMap::contains(const qviHandle<qvObj>& x) const {
  qviHandle<qvObj> key;
  return keyOf(x, key) && containsKey(key);
}

qviRef<qvObj> qvHashMap::unbind(const qviHandle<qvObj>& key) {
  qviRef<qvObj> value;
  uint32_t hash = 0;
  if (key == 0) qvRefuseArgument(qvThis(0).id(), "a null key");
  else if (handleHash(key, hash)) unbindWith(hash, [&](const qviRef<qvObj>& k) { return matchHandle(k, key); }, value);
  return value;
}

bool qvHashMap::remove(const qviHandle<qvObj>& x) {
  if (x == 0) return qvRefuseArgument(qvThis(0).id(), "a null key");
  qviHandle<qvObj> key;
  uint32_t hash = 0;
  if (!keyOf(x, key) || !handleHash(key, hash)) return false;
  qviRef<qvObj> value;
  return unbindWith(hash, [&](const qviRef<qvObj>& k) { return matchHandle(k, key); }, value);
}

bool qvHashMap::add(const qviHandle<qvObj>& key) { return put(key, nullptr); }

// --- bindings: raw key --------------------------------------------------------------------------

qviHandle<qvHashMapEntry> qvHashMap::entry(const void* key) const {
  qviHandle<qvCompare> cmp(comparatorRef);
  if (cmp == 0 || cmp.open(qvReadMode) != 1) return nullptr;
  const void* k = key;
  return entryWith(cmp->hash(k), [&](const qviRef<qvObj>& stored) {
    // A comparator never reads a deleted object.
    return stored.isValid() && cmp->equal(qviHandle<qvObj>(stored), key) ? 1 : 0;
  });
}

qviRef<qvObj> qvHashMap::get(const void* key) const {
  qviHandle<qvHashMapEntry> e = entry(key);
  return e != 0 ? e->valueRef : qviRef<qvObj>();
}

bool qvHashMap::containsKey(const void* key) const { return entry(key) != 0; }

bool qvHashMap::contains(const void* key) const { return containsKey(key); }

// --- bindings: function form ----------------------------------------------------------------------

bool qvHashMap::put(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value, unsigned int hash, qvKeyFunction f,
                    qvKeyFunction g) {
  if (!f || !g) return qvRefuseArgument(qvThis(0).id(), "a null key function");
  return putWith(
      key, value, hash, [&](const qviRef<qvObj>& k) { return matchFunction(k, f); },
      [&](const qviRef<qvObj>& k, uint32_t& h) {
        h = qvCompare::hash(qviHandle<qvObj>(k), g);
        return true;
      });
}

bool qvHashMap::addNewEntry(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value,
                            qviHandle<qvHashBucket>& bucket, unsigned int hash, qvKeyFunction, qvKeyFunction g) {
  if (!g) return false;
  return addNewEntryWith(key, value, bucket, hash, [&](const qviRef<qvObj>& k, uint32_t& h) {
    h = qvCompare::hash(qviHandle<qvObj>(k), g);
    return true;
  });
}

qviHandle<qvHashMapEntry> qvHashMap::entry(unsigned int hash, qvKeyFunction f) const {
  if (!f) {
    qvRefuseArgument(qvThis(0).id(), "a null key function");
    return nullptr;
  }
  return entryWith(hash, [&](const qviRef<qvObj>& k) { return matchFunction(k, f); });
}

bool qvHashMap::contains(unsigned int hash, qvKeyFunction f) const { return entry(hash, f) != 0; }

qviRef<qvObj> qvHashMap::get(unsigned int hash, qvKeyFunction f) const {
  qviHandle<qvHashMapEntry> e = entry(hash, f);
  return e != 0 ? e->valueRef : qviRef<qvObj>();
}

qviRef<qvObj> qvHashMap::unbind(unsigned int hash, qvKeyFunction f) {
  qviRef<qvObj> value;
  if (!f) qvRefuseArgument(qvThis(0).id(), "a null key function");
  else unbindWith(hash, [&](const qviRef<qvObj>& k) { return matchFunction(k, f); }, value);
  return value;
}

// --- bindings: Java form ---------------------------------------------------------------------------

bool qvHashMap::put(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value, jobject& jkey, jobject& persistor,
                    JNIEnv* env) {
  if (key == 0) return qvRefuseArgument(qvThis(0).id(), "a null key");
  uint32_t hash = 0;
  if (!javaHash(jkey, persistor, env, hash)) return false;
  return putWith(
      key, value, hash, [&](const qviRef<qvObj>& k) { return matchJava(k, jkey, persistor, env); },
      [&](const qviRef<qvObj>& k, uint32_t& h) { return javaStoredHash(k, persistor, env, h); });
}

bool qvHashMap::addNewEntry(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value,
                            qviHandle<qvHashBucket>& bucket, unsigned int hash, jobject&, jobject& persistor,
                            JNIEnv* env) {
  return addNewEntryWith(key, value, bucket, hash, [&](const qviRef<qvObj>& k, uint32_t& h) {
    return javaStoredHash(k, persistor, env, h);
  });
}

qviHandle<qvHashMapEntry> qvHashMap::entry(jobject& jkey, jobject& persistor, JNIEnv* env) const {
  uint32_t hash = 0;
  if (!javaHash(jkey, persistor, env, hash)) return nullptr;
  return entryWith(hash, [&](const qviRef<qvObj>& k) { return matchJava(k, jkey, persistor, env); });
}

qviRef<qvObj> qvHashMap::get(unsigned int, jobject& jkey, jobject& persistor, JNIEnv* env) const {
  qviHandle<qvHashMapEntry> e = entry(jkey, persistor, env);
  return e != 0 ? e->valueRef : qviRef<qvObj>();
}

bool qvHashMap::contains(unsigned int hash, jobject& jkey, jobject& persistor, JNIEnv* env) const {
  return entryWith(hash, [&](const qviRef<qvObj>& k) { return matchJava(k, jkey, persistor, env); }) != 0;
}

bool qvHashMap::remove(jobject& jkey, jobject& persistor, JNIEnv* env) {
  uint32_t hash = 0;
  if (!javaHash(jkey, persistor, env, hash)) return false;
  qviRef<qvObj> value;
  return unbindWith(hash, [&](const qviRef<qvObj>& k) { return matchJava(k, jkey, persistor, env); }, value);
}

// --- values ------------------------------------------------------------------------------------------

bool qvHashMap::containsValue(const qviHandle<qvObj>& value) const {
  IteratorPtr values(valueIterator());
  return values && values->goTo(value);
}

// --- iterators ----------------------------------------------------------------------------------------

qvCollectionIterator* qvHashMap::iterator() const { return new qvHashMapIterator(qvThis(0)); }

qvCollectionIterator* qvHashMap::keyIterator() const { return new qvHashMapKeyIterator(qvThis(0)); }

qvCollectionIterator* qvHashMap::valueIterator() const { return new qvHashMapValueIterator(qvThis(0)); }

// --- bulk operations ------------------------------------------------------------------------------------

bool qvHashMap::addAll(qviHandle<qvCollection>& other) {
  const qvCollection* opened = openOther(other);
  if (!opened) return false;
  const qvCollection& source = *opened;
  if (source.qvIsKindOf(qvHashMapTypeN)) {
    putFromHashMap(source);
  } else if (source.qvIsKindOf(qvTreeMapTypeN)) {
    putFromTreeMap(source);
  } else {
    putFromCollection(source);
  }
  return !source.isEmpty();
}

void qvHashMap::putFromHashMap(const qvCollection& other) {
  IteratorPtr entries(other.iterator());
  if (!entries) return;
  for (qviRef<qvObj> r = entries->next(0); r != 0; r = entries->next(0)) {
    const qvHashMapEntry* e = openedEntry(qviHandle<qvObj>(r));
    if (!e) continue;
    const qviHandle<qvObj> key(e->keyRef), value(e->valueRef);
    put(key, value);
  }
}

void qvHashMap::putFromTreeMap(const qvCollection& other) {
  IteratorPtr keys(other.keyIterator());
  IteratorPtr values(other.valueIterator());
  if (!keys || !values) return;
  while (keys->hasNext()) {
    const qviHandle<qvObj> value(values->next(0));
    const qviHandle<qvObj> key(keys->next(0));
    if (key == 0) break;
    put(key, value);
  }
}

void qvHashMap::putFromCollection(const qvCollection& other) {
  IteratorPtr elements(other.iterator());
  if (!elements) return;
  while (elements->hasNext()) {
    const qviHandle<qvObj> element(elements->next(0));
    // A null element from a source that claimed one more means it lost its place.
    if (element == 0) break;
    put(element, nullptr);
  }
}

void qvHashMap::removeAllDeleted() {
  // Entries that no longer exist themselves.
  qvCollection::removeAllDeleted();
  // Keys that were deleted: the whole binding goes.
  IteratorPtr keys(keyIterator());
  if (!keys) return;
  for (qviRef<qvObj> k = keys->next(0); k != 0; k = keys->next(0)) {
    if (!k.isValid() && !keys->remove()) break;
  }
  // Values that were deleted: the key stays, bound to null. Values may be
  // null, so the walk asks hasNext() rather than wait for a null.
  IteratorPtr values(valueIterator());
  if (!values) return;
  while (values->hasNext()) {
    const qviRef<qvObj> v = values->next(0);
    if (v != 0 && !v.isValid()) values->remove();
  }
}
