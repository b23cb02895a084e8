// The entry, key and value iterators of the hashed map. They walk entries
// with qvHashIterator's stepping and hand out what each entry holds.
#include "hash/qvHashMapIterators.h"

#include <vector>

#include "qv/qvBatchLoad.h"

namespace {

qviHandle<qvHashMapEntry> openEntry(const qviHandle<qvObj>& entryRef, bool forUpdate) {
  if (entryRef == 0) return nullptr;
  if (entryRef.open(forUpdate ? qvUpdateMode : qvReadMode) != 1) return nullptr;
  const qvObj* p = entryRef.ptr();
  if (!p || !p->qvIsKindOf(qvHashMapEntryTypeN)) return nullptr;
  return qviHandle<qvHashMapEntry>(entryRef);
}

// Moves the object `*p` designates near `target` and stores its new reference
// in `*p`. REQUIRES: what holds `*p` is open for update and pinned.
bool moveInPlace(qviRef<qvObj>* p, const qviHandle<qvObj>& target) {
  if (!p || *p == 0) return false;
  qviRef<qvObj> moved = *p;
  if (moved.move(target) != 1) return false;
  *p = moved;
  return true;
}

}  // namespace

// --- entries ----------------------------------------------------------------------------

qvHashMapIterator::qvHashMapIterator(const qviHandle<qvHashMap>& map) : qvHashIterator(qviHandle<qvHashSet>(map)) {}

qviHandle<qvHashMapEntry> qvHashMapIterator::currentEntry(bool forUpdate) {
  const qviRef<qvObj> entry = stored();
  return entry == 0 ? nullptr : openEntry(held(entry), forUpdate);
}

qviRef<qvObj> qvHashMapIterator::keyOrValue(const qviRef<qvObj>& entryRef, bool wantKey, bool forUpdate) {
  if (entryRef == 0) return qviRef<qvObj>();
  qviRef<qvObj> key, value;
  if (!forUpdate && streamedBinding(entryRef, key, value)) return wantKey ? key : value;
  qviHandle<qvHashMapEntry> entry = openEntry(held(entryRef), forUpdate);
  if (entry == 0) return qviRef<qvObj>();
  return wantKey ? entry->keyRef : entry->valueRef;
}

qviRef<qvObj>* qvHashMapIterator::keyOrValueP(bool wantKey, bool forUpdate) {
  pinnedEntry_ = currentEntry(forUpdate);
  if (pinnedEntry_ == 0) return nullptr;
  qvHashMapEntry* entry = pinnedEntry_.ptr();
  return wantKey ? &entry->keyRef : &entry->valueRef;
}

bool qvHashMapIterator::moveInEntry(bool wantKey, const qviHandle<qvObj>& target) {
  return moveInPlace(keyOrValueP(wantKey, true), target);
}

bool qvHashMapIterator::moveCurrentTo(const qviHandle<qvObj>& target) {
  // An entry sits where its key's hash puts it, whatever its own identifier,
  // so the moved entry's reference replaces the old one in place, with or
  // without a comparator. (Removing and adding it again, as for a set
  // without a comparator, would bind the entry object as a key.)
  return moveInPlace(storedP(1), target);
}

qviRef<qvObj> qvHashMapIterator::steppedForward(const qviRef<qvObj>& entry) {
  if (entry != 0) loadBucketAhead();
  return entry;
}

void qvHashMapIterator::loadBucketAhead() {
  // Steps within one bucket keep their directory index: one test each. A
  // walk that goes on in a later transaction may find its cache emptied.
  const uint32_t now = qvCurrentTransactionNumber();
  if (dictionaryIndex == aheadAt_ && now == aheadIn_) return;
  aheadAt_ = dictionaryIndex;
  aheadIn_ = now;
  // From a local file a batch costs what its objects' single loads cost;
  // from a server it saves a round trip per entry.
  if (dictionaryIndex < 0 || !qviBatchedLoadsPay()) return;
  if (hashSet.open(qvReadMode) != 1 || dictionaryIndex >= hashSet->directorySize()) return;
  const qviHandle<qvHashBucket> bucket(hashSet->directoryEntry(dictionaryIndex));
  if (!qvHashSet::openBucket(bucket)) return;
  // The set's walk has the bucket's slots resolved (entries and chains,
  // in batches of their own); what the chains hold comes in one more.
  std::vector<qvId> ids;
  const qvHashBucket* b = bucket.ptr();
  for (int k = 0; k < b->slots.size(); ++k) {
    const qviRef<qvObj> content = b->slots.elem(k);
    if (content.id().containerId() != bucket.id().containerId() || !qviIsCached(content.id())) continue;
    qviHandle<qvHashChain> chain;
    if (qvHashSet::chainIn(content, bucket, chain) != 1) continue;
    for (int j = 0; j < chain->elements.size(); ++j) ids.push_back(chain->elements.elem(j).id());
  }
  if (!ids.empty()) qviLoadMany(ids.data(), ids.size());
}

bool qvHashMapIterator::streamedBinding(const qviRef<qvObj>& entryRef, qviRef<qvObj>& key, qviRef<qvObj>& value) {
  const uint32_t now = qvCurrentTransactionNumber();
  if (now != streamedIn_) {
    streamed_.clear();
    streamedIn_ = now;
    // What was streamed stays the current copy only where nothing can
    // change it; a map the cache holds, or one on a server (whose walk
    // batches instead: loadBucketAhead()), is walked through its opens.
    streams_ = qvCurrentTransactionIsRead() && hashSet.open(qvReadMode) == 1 &&
               static_cast<const qvHashMap*>(hashSet.ptr())->readsEntriesInPlace();
  }
  if (!streams_) return false;
  const qvId& id = entryRef.id();
  if (streamed_.find(id, key, value)) return true;
  // An entry the stream did not hand (another class, another version) and
  // one the cache holds anyway are opened.
  const qvId container = id.containerId();
  if (streamed_.holds(container) || qviIsCached(id)) return false;
  // A container that holds more than a bucket's entries is shared with
  // other objects (or other maps): what it held past the limit is opened,
  // and the walk streams no more in this transaction.
  if (!streamed_.fill(container, kStreamLimit)) streams_ = false;
  return streamed_.find(id, key, value);
}

bool qvHashMapIterator::disposeRemoved(const qviRef<qvObj>& stored) {
  if (qvDelete(qviHandle<qvObj>(stored)) == 1) return true;
  // An entry that no longer exists is simply taken out.
  return !stored.isValid();
}

// --- keys --------------------------------------------------------------------------------

qvHashMapKeyIterator::qvHashMapKeyIterator(const qviHandle<qvHashMap>& map) : qvHashMapIterator(map) {}

qviRef<qvObj>* qvHashMapKeyIterator::currentP(qvLockMode mode) {
  qviRef<qvObj>* p = keyOrValueP(true, mode != 0);
  return p ? p : nullStored();
}

qviRef<qvObj> qvHashMapKeyIterator::current(qvLockMode mode) { return keyOrValue(stored(), true, mode != 0); }

qviRef<qvObj> qvHashMapKeyIterator::currentValue() {
  if (steppedEntry_ != 0 && standsWhereStepped()) {
    qviRef<qvObj> key, value;
    if (streamedBinding(steppedEntry_, key, value)) return value;
    const qviHandle<qvObj>& entry = held(steppedEntry_);
    if (entry.open(qvReadMode) == 1) {
      const qvObj* p = entry.ptr();
      if (p && p->qvIsKindOf(qvHashMapEntryTypeN)) return static_cast<const qvHashMapEntry*>(p)->valueRef;
    }
  }
  return keyOrValue(stored(), false, false);
}

qviRef<qvObj> qvHashMapKeyIterator::stepped(const qviRef<qvObj>& entry) {
  steppedEntry_ = entry;
  steppedAt_[0] = dictionaryIndex, steppedAt_[1] = slotIndex, steppedAt_[2] = chainIndex;
  steppedAt_[3] = cachedIndex;
  return entry;
}

bool qvHashMapKeyIterator::standsWhereStepped() const {
  return steppedAt_[0] == dictionaryIndex && steppedAt_[1] == slotIndex && steppedAt_[2] == chainIndex &&
         steppedAt_[3] == cachedIndex && cachedIndex >= 0;
}

qviRef<qvObj> qvHashMapKeyIterator::next(qvLockMode mode) {
  return keyOrValue(stepped(steppedForward(stepNext(0))), true, mode == 2);
}

qviRef<qvObj> qvHashMapKeyIterator::previous(qvLockMode mode) {
  return keyOrValue(stepped(stepPrevious(0)), true, mode == 1);
}

bool qvHashMapKeyIterator::moveCurrentTo(const qviHandle<qvObj>& target) {
  steppedEntry_ = qviRef<qvObj>();
  if (hashSet.open(qvReadMode) != 1) return false;
  // With a comparator the key's hash does not depend on its identifier: the
  // moved key's reference replaces the old one in the entry.
  if (hashSet->comparator() != 0) return moveInEntry(true, target);
  return rebindMoved(target);
}

bool qvHashMapKeyIterator::rebindMoved(const qviHandle<qvObj>& target) {
  // Identity hashing: the moved key hashes elsewhere, so its binding is
  // removed and made again, with the same value, under the new identifier.
  qviHandle<qvHashMapEntry> entry = currentEntry(false);
  if (entry == 0 || entry->keyRef == 0) return false;
  qviHandle<qvObj> key(entry->keyRef);
  const qviHandle<qvObj> value(entry->valueRef);
  entry = nullptr;
  if (!remove()) return false;
  const qviRef<qvObj> before = current(0);  // the key remove() left this iterator on
  const bool moved = key.move(target) == 1;
  // A refused move leaves the key where it was: its binding is made again as it was.
  qviHandle<qvHashMap>(hashSet)->put(key, value);
  // The put may have split buckets and re-created entries under the
  // position, so the key before is found again from the start.
  rewind();
  if (before != 0) {
    for (qviRef<qvObj> e = stepNext(0); e != 0; e = stepNext(0)) {
      if (keyOrValue(e, true, false) == before) break;
    }
  }
  return moved;
}

// --- values --------------------------------------------------------------------------------

qvHashMapValueIterator::qvHashMapValueIterator(const qviHandle<qvHashMap>& map) : qvHashMapIterator(map) {}

qviRef<qvObj>* qvHashMapValueIterator::currentP(qvLockMode mode) {
  qviRef<qvObj>* p = keyOrValueP(false, mode != 0);
  return p ? p : nullStored();
}

qviRef<qvObj> qvHashMapValueIterator::current(qvLockMode mode) { return keyOrValue(stored(), false, mode != 0); }

qviRef<qvObj> qvHashMapValueIterator::next(qvLockMode mode) {
  return keyOrValue(steppedForward(stepNext(0)), false, mode == 2);
}

qviRef<qvObj> qvHashMapValueIterator::previous(qvLockMode mode) {
  return keyOrValue(stepPrevious(0), false, mode == 1);
}

bool qvHashMapValueIterator::moveCurrentTo(const qviHandle<qvObj>& target) {
  // A value plays no part in the hashing: it moves in place.
  return moveInEntry(false, target);
}

bool qvHashMapValueIterator::remove() {
  if (stored() == 0) return true;
  qviHandle<qvHashMapEntry> entry = currentEntry(true);
  if (entry == 0) return false;
  entry->value(qviRef<qvObj>());
  return true;
}

bool qvHashMapValueIterator::set(const qviHandle<qvObj>& element) {
  qviHandle<qvHashMapEntry> entry = currentEntry(true);
  if (entry == 0) return false;
  entry->value(element);
  return true;
}
