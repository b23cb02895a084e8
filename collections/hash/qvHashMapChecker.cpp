/*
 * Verifies the entries of a hashed map on top of the structure checks inherited from
 * qvHashChecker. Hashing unwraps an entry to its key and leaves the rest to the base; inspection
 * reports an unreadable or keyless entry and stops there, otherwise it tests the key for
 * uniqueness. That test keeps state between calls, so a slot's entries must arrive consecutively.
 */
#include "hash/qvHashMapChecker.h"

#include "framework/qvFollow.h"

qvHashMapChecker::qvHashMapChecker(const qviHandle<qvHashMap>& map) : qvHashChecker(qviHandle<qvHashSet>(map)) {}

// False for an entry that cannot be opened or has a null key; inspect() reports both cases itself.
bool qvHashMapChecker::storedHash(const qviRef<qvObj>& stored, uint32_t& hash) {
  const qvHashMapEntry* entry = qvOpenedAs(qviHandle<qvHashMapEntry>(stored), qvHashMapEntryTypeN);
  if (!entry || entry->keyRef == 0) return false;
  return qvHashChecker::storedHash(entry->keyRef, hash);
}

void qvHashMapChecker::inspect(const qviRef<qvObj>& stored, const Location& at) {
  const std::string what = name(stored.id()) + " at " + where(at);
  const qviHandle<qvObj> any(stored);
  if (any.open(qvReadMode) != 1) {
    problem(what + (stored.isValid() ? " cannot be opened" : " designates no object"));
    return;
  }
  const qvHashMapEntry* entry = qvOpenedAs(qviHandle<qvHashMapEntry>(any), qvHashMapEntryTypeN);
  if (!entry) {
    problem(what + " is a " + any->qvGetTypeName() + ", not a qvHashMapEntry");
    return;
  }
  if (entry->keyRef == 0) {
    problem("entry " + what + " has a null key");
    return;
  }
  checkUnique(entry->keyRef, what, at);
  if (near_) {
    const qviRef<qvHashBucket> bucket = root_->directoryEntry(at.directoryIndex);
    if (bucket.id().containerId() != stored.id().containerId())
      problem("entry " + what + " lies outside the container of its bucket " + name(bucket.id()));
  }
}

void qvHashMapChecker::checkUnique(const qviRef<qvObj>& key, const std::string& what, const Location& at) {
  // Returning here keeps a repeated object out of slotKeys_, so it is not also reported as equal
  // to itself.
  if (!keys_.insert(key.id().packed()).second) {
    problem("key " + name(key.id()) + " of entry " + what + " is bound twice");
    return;
  }
  if (root_->comparator() == 0) return;
  // Keys are compared pairwise within one slot: a third key is tested against the first two.
  if (at.directoryIndex != slotRange_ || at.slot != slot_) {
    slotRange_ = at.directoryIndex;
    slot_ = at.slot;
    slotKeys_.clear();
  }
  // A comparator never reads a deleted object.
  if (!key.isValid()) return;
  const qviHandle<qvObj> k(key);
  for (const qviRef<qvObj>& other : slotKeys_) {
    if (root_->equal(qviHandle<qvObj>(other), k))
      problem("key " + name(key.id()) + " of entry " + what + " equals key " + name(other.id()) + " bound before it");
  }
  slotKeys_.push_back(key);
}

// Keys left behind would count as bound twice in another walk.
void qvHashMapChecker::finish() {
  keys_.clear();
  slotKeys_.clear();
  slotRange_ = slot_ = -1;
}

std::vector<std::string> qvCheckHashMap(const qviHandle<qvHashMap>& map) { return qvHashMapChecker(map).check(); }
