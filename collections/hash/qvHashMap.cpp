// The hashed map: bindings kept as entries in the set's hash structure. Each
// operation is written once over a key form's match test and hash applied to
// an entry's key; the public overloads only choose the form.
#include "hash/qvHashMap.h"

#include <cstring>
#include <memory>
#include <utility>

#include "hash/qvHashMapIterators.h"
#include "hash/qvHashSplit.h"
#include "framework/qvKeyForms.h"
#include "framework/qvRefuse.h"
#include "qv/qvBatchLoad.h"
#include "qv/qvStream.h"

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

// The stored key and value of an entry that the cache does not hold, read
// in place and not kept (qviPeekObject): a look-up passes over most of the
// entries it compares, and entries brought into the cache push out the
// buckets and chains that every look-up needs. An entry the transaction
// has cached, changed or deleted, is not read: its stored copy is current
// whenever it is not cached, since eviction writes back. 1 when read; 0
// when it is to be opened (cached, or not readable in place: the open then
// answers); -1 when the read failed.
int peekEntry(const qviHandle<qvObj>& stored, qvId& key, qvId& value) {
  return qviPeekObject(stored.id(), qvHashMapEntryTypeN, [&](const void* body) {
    // The entry's bytes after the dispatch pointer: keyRef, then valueRef.
    std::memcpy(&key, body, sizeof key);
    std::memcpy(&value, static_cast<const unsigned char*>(body) + sizeof key, sizeof value);
  });
}

// The key form's match applied to the key of a stored entry. An entry that
// no longer exists (or a stray object that is no entry) matches nothing; one
// that exists but cannot be opened fails the look-up. The matching entry is
// left open in `matched`, so the caller need not look it up again; when
// `peeks`, the others are read in place.
int matchKeyOf(const qviHandle<qvObj>& stored, KeyMatch keyMatch, qviHandle<qvHashMapEntry>& matched, bool peeks) {
  bool keyMatched = false;
  if (peeks) {
    qvId key, value;
    const int peeked = peekEntry(stored, key, value);
    if (peeked < 0) return -1;
    if (peeked == 1) {
      const int m = keyMatch(qviRef<qvObj>(key));
      if (m != 1) return m;
      keyMatched = true;
    }
  }
  if (stored.open(qvReadMode) != 1) return stored.isValid() ? -1 : 0;
  const qvObj* p = stored.ptr();
  if (!p || !p->qvIsKindOf(qvHashMapEntryTypeN)) return 0;
  const qvHashMapEntry* entry = static_cast<const qvHashMapEntry*>(p);
  const int m = keyMatched ? 1 : keyMatch(entry->keyRef);
  if (m == 1) matched = qviHandle<qvHashMapEntry>(stored);
  return m;
}

// The match of a look-up that needs only the value: with `peeks`, no entry
// is opened, the matching one included.
int matchValueOf(const qviHandle<qvObj>& stored, KeyMatch keyMatch, bool peeks, bool& found, qviRef<qvObj>& value) {
  if (peeks) {
    qvId key, bound;
    const int peeked = peekEntry(stored, key, bound);
    if (peeked < 0) return -1;
    if (peeked == 1) {
      const int m = keyMatch(qviRef<qvObj>(key));
      if (m == 1) found = true, value = qviRef<qvObj>(bound);
      return m;
    }
  }
  qviHandle<qvHashMapEntry> matched;
  const int m = matchKeyOf(stored, keyMatch, matched, false);
  if (m == 1) found = true, value = matched->valueRef;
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

// A key form's match test and re-placing hash, applied to an entry's stored key.
template <class Key>
auto keyMatchOf(const Key& form) {
  return [&form](const qviRef<qvObj>& storedKey) { return form.match(qviHandle<qvObj>(storedKey)); };
}
template <class Key>
auto keyHashOf(const Key& form) {
  return [&form](const qviRef<qvObj>& storedKey, uint32_t& h) { return form.storedHash(qviHandle<qvObj>(storedKey), h); };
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

bool qvHashMap::readsEntriesInPlace() const {
  // About as many entries as a quarter of the slots the directory reaches:
  // buckets split at nine tenths of their slots, most slots hold chains,
  // and several directory entries share a bucket. Each costs the cache a
  // 64-byte block and its share of the identifier map.
  constexpr int64_t kCachedEntryBytes = 96;
  const int64_t entries = int64_t(directorySize()) * bucketCapacity / 4;
  return entries * kCachedEntryBytes > int64_t(qviCacheBudget() / 2) && !qviBatchedLoadsPay();
}

qviHandle<qvHashMapEntry> qvHashMap::entryWith(uint32_t hash, KeyMatch keyMatch) const {
  const bool peeks = readsEntriesInPlace();
  Place at;
  qviHandle<qvHashMapEntry> matched;
  if (locate(hash, [&](const qviHandle<qvObj>& s) { return matchKeyOf(s, keyMatch, matched, peeks); }, at) != 1) return nullptr;
  return matched;
}

bool qvHashMap::valueWith(uint32_t hash, KeyMatch keyMatch, qviRef<qvObj>& value) const {
  Place at;
  bool found = false;
  const bool peeks = readsEntriesInPlace();
  const int m = locate(hash, [&](const qviHandle<qvObj>& s) { return matchValueOf(s, keyMatch, peeks, found, value); }, at);
  return m == 1 && found;
}

bool qvHashMap::putWith(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value, uint32_t hash, KeyMatch keyMatch,
                        KeyHash keyHash) {
  if (key == 0) return qvRefuseArgument(qvThis(0).id(), "a null key");
  // The look-up comes first, so a bound key gets its new value without any
  // split, even in a full bucket.
  const bool peeks = readsEntriesInPlace();
  Place at;
  qviHandle<qvHashMapEntry> matched;
  const int found = locate(hash, [&](const qviHandle<qvObj>& s) { return matchKeyOf(s, keyMatch, matched, peeks); }, at);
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
  const bool peeks = readsEntriesInPlace();
  Place at;
  qviHandle<qvHashMapEntry> matched;
  if (locate(hash, [&](const qviHandle<qvObj>& s) { return matchKeyOf(s, keyMatch, matched, peeks); }, at) != 1) return false;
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
// The key's hash is the re-placing one: a key whose object was deleted keeps
// its identity hash.

bool qvHashMap::put(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value) {
  if (key == 0) return qvRefuseArgument(qvThis(0).id(), "a null key");
  qviHandle<qvCompare> cmp(comparatorRef);
  if (!qvKeyForm::openComparator(cmp)) return false;
  const qvKeyForm::Handle form(key, cmp);
  uint32_t hash = 0;
  return form.storedHash(key, hash) && putWith(key, value, hash, keyMatchOf(form), keyHashOf(form));
}

bool qvHashMap::addNewEntry(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value,
                            qviHandle<qvHashBucket>& bucket, unsigned int hash) {
  qviHandle<qvCompare> cmp(comparatorRef);
  if (!qvKeyForm::openComparator(cmp)) return false;
  const qvKeyForm::Handle form(key, cmp);
  return addNewEntryWith(key, value, bucket, hash, keyHashOf(form));
}

bool qvHashMap::withKey(const qviHandle<qvObj>& key, LookUp lookUp) const {
  if (key == 0) return qvRefuseArgument(qvThis(0).id(), "a null key");
  qviHandle<qvCompare> cmp(comparatorRef);
  if (!qvKeyForm::openComparator(cmp)) return false;
  const qvKeyForm::Handle form(key, cmp);
  uint32_t hash = 0;
  return form.storedHash(key, hash) && lookUp(hash, keyMatchOf(form));
}

qviHandle<qvHashMapEntry> qvHashMap::entry(const qviHandle<qvObj>& key) const {
  qviHandle<qvHashMapEntry> e;
  withKey(key, [&](uint32_t hash, KeyMatch match) { return (e = entryWith(hash, match)) != 0; });
  return e;
}

qviRef<qvObj> qvHashMap::get(const qviHandle<qvObj>& key) const {
  qviRef<qvObj> value;
  withKey(key, [&](uint32_t hash, KeyMatch match) { return valueWith(hash, match, value); });
  return value;
}

bool qvHashMap::containsKey(const qviHandle<qvObj>& key) const {
  qviRef<qvObj> value;
  return withKey(key, [&](uint32_t hash, KeyMatch match) { return valueWith(hash, match, value); });
}

bool qvHashMap::contains(const qviHandle<qvObj>& x) const {
  qviHandle<qvObj> key;
  return keyOf(x, key) && containsKey(key);
}

bool qvHashMap::unbindKey(const qviHandle<qvObj>& key, qviRef<qvObj>& value) {
  if (key == 0) return qvRefuseArgument(qvThis(0).id(), "a null key");
  qviHandle<qvCompare> cmp(comparatorRef);
  if (!qvKeyForm::openComparator(cmp)) return false;
  const qvKeyForm::Handle form(key, cmp);
  uint32_t hash = 0;
  return form.storedHash(key, hash) && unbindWith(hash, keyMatchOf(form), value);
}

qviRef<qvObj> qvHashMap::unbind(const qviHandle<qvObj>& key) {
  qviRef<qvObj> value;
  unbindKey(key, value);
  return value;
}

bool qvHashMap::remove(const qviHandle<qvObj>& x) {
  if (x == 0) return qvRefuseArgument(qvThis(0).id(), "a null key");
  qviHandle<qvObj> key;
  qviRef<qvObj> value;
  return keyOf(x, key) && unbindKey(key, value);
}

bool qvHashMap::add(const qviHandle<qvObj>& key) { return put(key, nullptr); }

// --- bindings: raw key --------------------------------------------------------------------------

bool qvHashMap::withKey(const void* key, LookUp lookUp) const {
  qviHandle<qvCompare> cmp(comparatorRef);
  // Never found without a comparator.
  if (cmp == 0 || !qvKeyForm::openComparator(cmp)) return false;
  const qvKeyForm::RawKey form{key, cmp};
  uint32_t hash = 0;
  return form.hash(hash) && lookUp(hash, keyMatchOf(form));
}

qviHandle<qvHashMapEntry> qvHashMap::entry(const void* key) const {
  qviHandle<qvHashMapEntry> e;
  withKey(key, [&](uint32_t hash, KeyMatch match) { return (e = entryWith(hash, match)) != 0; });
  return e;
}

qviRef<qvObj> qvHashMap::get(const void* key) const {
  qviRef<qvObj> value;
  withKey(key, [&](uint32_t hash, KeyMatch match) { return valueWith(hash, match, value); });
  return value;
}

bool qvHashMap::containsKey(const void* key) const {
  qviRef<qvObj> value;
  return withKey(key, [&](uint32_t hash, KeyMatch match) { return valueWith(hash, match, value); });
}

bool qvHashMap::contains(const void* key) const { return containsKey(key); }

// --- bindings: function form ----------------------------------------------------------------------

bool qvHashMap::put(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value, unsigned int hash, qvKeyFunction f,
                    qvKeyFunction g) {
  if (!f || !g) return qvRefuseArgument(qvThis(0).id(), "a null key function");
  const qvKeyForm::Function form{f, g};
  return putWith(key, value, hash, keyMatchOf(form), keyHashOf(form));
}

bool qvHashMap::addNewEntry(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value,
                            qviHandle<qvHashBucket>& bucket, unsigned int hash, qvKeyFunction, qvKeyFunction g) {
  if (!g) return qvRefuseArgument(qvThis(0).id(), "a null key function");
  const qvKeyForm::Function form{nullptr, g};
  return addNewEntryWith(key, value, bucket, hash, keyHashOf(form));
}

qviHandle<qvHashMapEntry> qvHashMap::entry(unsigned int hash, qvKeyFunction f) const {
  const qvKeyForm::Function form{f};
  return qvKeyForm::refused(form, qvThis(0).id()) ? nullptr : entryWith(hash, keyMatchOf(form));
}

bool qvHashMap::contains(unsigned int hash, qvKeyFunction f) const { return entry(hash, f) != 0; }

qviRef<qvObj> qvHashMap::get(unsigned int hash, qvKeyFunction f) const {
  qviHandle<qvHashMapEntry> e = entry(hash, f);
  return e != 0 ? e->valueRef : qviRef<qvObj>();
}

qviRef<qvObj> qvHashMap::unbind(unsigned int hash, qvKeyFunction f) {
  qviRef<qvObj> value;
  const qvKeyForm::Function form{f};
  if (!qvKeyForm::refused(form, qvThis(0).id())) unbindWith(hash, keyMatchOf(form), value);
  return value;
}

// --- bindings: Java form ---------------------------------------------------------------------------

bool qvHashMap::put(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value, jobject& jkey, jobject& persistor,
                    JNIEnv* env) {
  if (key == 0) return qvRefuseArgument(qvThis(0).id(), "a null key");
  const qvKeyForm::Java form{jkey, persistor, env};
  uint32_t hash = 0;
  if (qvKeyForm::refused(form, qvThis(0).id()) || !form.hash(hash)) return false;
  return putWith(key, value, hash, keyMatchOf(form), keyHashOf(form));
}

bool qvHashMap::addNewEntry(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value,
                            qviHandle<qvHashBucket>& bucket, unsigned int hash, jobject& jkey, jobject& persistor,
                            JNIEnv* env) {
  const qvKeyForm::Java form{jkey, persistor, env};
  return addNewEntryWith(key, value, bucket, hash, keyHashOf(form));
}

qviHandle<qvHashMapEntry> qvHashMap::entry(jobject& jkey, jobject& persistor, JNIEnv* env) const {
  const qvKeyForm::Java form{jkey, persistor, env};
  uint32_t hash = 0;
  if (qvKeyForm::refused(form, qvThis(0).id()) || !form.hash(hash)) return nullptr;
  return entryWith(hash, keyMatchOf(form));
}

qviRef<qvObj> qvHashMap::get(unsigned int, jobject& jkey, jobject& persistor, JNIEnv* env) const {
  qviHandle<qvHashMapEntry> e = entry(jkey, persistor, env);
  return e != 0 ? e->valueRef : qviRef<qvObj>();
}

bool qvHashMap::contains(unsigned int hash, jobject& jkey, jobject& persistor, JNIEnv* env) const {
  const qvKeyForm::Java form{jkey, persistor, env};
  return entryWith(hash, keyMatchOf(form)) != 0;
}

bool qvHashMap::remove(jobject& jkey, jobject& persistor, JNIEnv* env) {
  const qvKeyForm::Java form{jkey, persistor, env};
  uint32_t hash = 0;
  qviRef<qvObj> value;
  if (qvKeyForm::refused(form, qvThis(0).id()) || !form.hash(hash)) return false;
  return unbindWith(hash, keyMatchOf(form), value);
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
