#include "hash/qvHashIterator.h"

#include "framework/qvKeyForms.h"
#include "qv/qvBatchLoad.h"

#include <algorithm>
#include <utility>

// A position found by a forward scan; the objects that hold it are left in
// atBucket_, atChain_ and atElement_.
struct qvHashIterator::Step {
  int d = -1;
  int slot = -1;
  int chain = -1;
  qviRef<qvObj> found;
};

// A position found by a backward scan, with the opened objects that hold it.
struct qvHashIterator::Scan {
  int d = -1;
  int slot = -1;
  int chain = -1;
  qviRef<qvObj> found;
  qviHandle<qvHashBucket> bucket;
  qviHandle<qvHashChain> chainHandle;
  qviHandle<qvObj> element;  // `found`, when the scan opened it to read its type
};

namespace {

// A key form's match of what the iterator hands out.
template <class Key>
auto matchOf(const Key& form) {
  return [&form](const qviRef<qvObj>& v) { return form.match(qviHandle<qvObj>(v)); };
}

}  // namespace

const qvHashSet* qvHashIterator::openedSet() { return openOnce(hashSet) ? hashSet.ptr() : nullptr; }

qvHashIterator::qvHashIterator(const qviHandle<qvHashSet>& set) : hashSet(set) { cachedIndex = -1; }

qvHashIterator::~qvHashIterator() = default;

qviRef<qvObj>* qvHashIterator::nullStored() {
  thread_local qviRef<qvObj> none;
  none = qviRef<qvObj>();
  return &none;
}

qviHandle<qvCollection> qvHashIterator::collection() { return qviHandle<qvCollection>(hashSet); }

void qvHashIterator::rewind() {
  dictionaryIndex = slotIndex = chainIndex = -1;
  cachedIndex = -1;
  pastEnd_ = false;
  noted_ = qvId();
}

// --- positions -----------------------------------------------------------------------

// The bucket at entry d of local depth L covers the aligned range of
// 2^(G - L) entries around d; its neighbours start right outside it. A depth
// out of range (a damaged structure) falls back to comparing entries.
int qvHashIterator::nextDistinct(int d, int localDepth) const {
  const qvHashSet* set = hashSet.ptr();
  const int g = set->depth();
  if (localDepth >= 0 && localDepth <= g) {
    const int span = pow2(g - localDepth);
    return (d & ~(span - 1)) + span;
  }
  const qviRef<qvHashBucket> b = set->directoryEntry(d);
  for (++d; d < set->directorySize() && set->directoryEntry(d) == b; ++d) {
  }
  return d;
}

int qvHashIterator::previousDistinct(int d, int localDepth) const {
  // Lands on the first entry of the previous bucket, the entry through which
  // a forward walk reaches it.
  const qvHashSet* set = hashSet.ptr();
  const int g = set->depth();
  if (localDepth >= 0 && localDepth <= g) {
    d &= ~(pow2(g - localDepth) - 1);
  } else {
    const qviRef<qvHashBucket> b = set->directoryEntry(d);
    while (d > 0 && set->directoryEntry(d - 1) == b) --d;
  }
  if (--d < 0) return -1;
  qviHandle<qvHashBucket> before(set->directoryEntry(d));
  if (qvHashSet::openBucket(before) && before->localDepth >= 0 && before->localDepth <= g) {
    return d & ~(pow2(g - before->localDepth) - 1);
  }
  const qviRef<qvHashBucket> b = set->directoryEntry(d);
  while (d > 0 && set->directoryEntry(d - 1) == b) --d;
  return d;
}

const qviHandle<qvHashBucket>* qvHashIterator::bucketAt(const qvHashSet* set, int d) {
  const qviRef<qvHashBucket> b = set->directoryEntry(d);
  if (atBucket_ != b) {
    // The class is asked once, when the walk first holds the entry's bucket.
    atBucket_ = qviHandle<qvHashBucket>(b);
    if (!qvHashSet::openBucket(atBucket_)) {
      atBucket_ = qviHandle<qvHashBucket>();
      return nullptr;
    }
  }
  return openOnce(atBucket_) ? &atBucket_ : nullptr;
}

bool qvHashIterator::currentIn(const qviHandle<qvHashBucket>& b) {
  const qviVArray<qviRef<qvObj>>& slots = b.ptr()->slots;
  if (slotIndex < 0 || slotIndex >= slots.size()) return false;
  const qviRef<qvObj> content = slots.elem(slotIndex);
  if (content == 0) return false;
  if (chainIndex < 0) {
    // An element outside the bucket's container is never a chain; one
    // inside is told by opening it, through the held handle when it is that.
    if (content.id().containerId() != b.id().containerId()) return true;
    qviHandle<qvHashChain> none;
    return qvHashSet::chainIn(content, b, none, atElement_) == 0;
  }
  // The usual case: the slot still holds the chain of the last step. That
  // handle only ever designates an object found to be a chain, and an
  // identifier keeps its object's type, so opening it is the whole test. A
  // refused open ends the step; it is not asked again.
  if (atChain_ == content) {
    if (!openOnce(atChain_)) return false;
    const qvHashChain* c = atChain_.ptr();
    return c && chainIndex < c->size();
  }
  qviHandle<qvObj> none;
  return qvHashSet::chainIn(content, b, atChain_, none) == 1 && chainIndex < atChain_->size();
}

void qvHashIterator::warmUp(const qviHandle<qvHashBucket>& b) {
  warm_.clear();
  warmSlot_.clear();
  warmNext_ = 0;
  const qviVArray<qviRef<qvObj>>& slots = b.ptr()->slots;
  const int n = slots.size();
  const qvId own = b.id().containerId();
  for (int k = 0; k < n; ++k) {
    const qvId& content = slots.elem(k).id();
    // Elements in other containers (and null slots) are never chains: a
    // scan does not open them.
    if (content.containerId() != own) continue;
    warmSlot_.push_back(k);
    warm_.emplace_back(content);
  }
  // First every look-up (together, where that saves round trips), then
  // every chain's elements: each pass's misses are independent of one
  // another.
  if (!warm_.empty() && qviBatchedLoadsPay()) {
    std::vector<qvId> ids;
    ids.reserve(warm_.size());
    for (const qviHandle<qvObj>& h : warm_) ids.push_back(h.id());
    qviLoadMany(ids.data(), ids.size());
  }
  for (const qviHandle<qvObj>& h : warm_) h.ptr();
  for (const qviHandle<qvObj>& h : warm_) {
    const qvObj* p = h.ptr();
    if (!p || p->qvGetTypeN() != qvHashChainTypeN) continue;
    const qvHashChain* c = static_cast<const qvHashChain*>(p);
    if (c->size() > 0) __builtin_prefetch(&c->elements.elem(0));
  }
}

void qvHashIterator::loadAhead(const qvHashSet* set, int d) {
  if (!qviBatchedLoadsPay()) return;
  const uint32_t now = qvCurrentTransactionNumber();
  if (aheadIn_ == now && d < aheadTo_) return;  // the last batch reached past d
  aheadIn_ = now;
  std::vector<qvId> buckets;
  const int entries = set->directorySize();
  qvId last = set->directoryEntry(d).id();
  int i = d + 1;
  for (; i < entries && int(buckets.size()) < kAheadBuckets; ++i) {
    const qvId b = set->directoryEntry(i).id();
    if (b == last || b.isNull()) continue;
    buckets.push_back(b);
    last = b;
  }
  aheadTo_ = i - 1;
  if (buckets.empty() || qviLoadMany(buckets.data(), buckets.size()) < 0) return;
  // Their chains (a map's entries): what warmUp() resolves in each bucket.
  std::vector<qvId> held;
  for (const qvId& id : buckets) {
    if (!qviIsCached(id)) continue;  // left out of the batch: the walk loads it
    qviHandle<qvHashBucket> b(id);
    const qvHashBucket* bucket = b.ptr();
    if (!bucket) continue;
    const qvId own = id.containerId();
    for (int k = 0; k < bucket->slots.size(); ++k)
      if (const qvId& content = bucket->slots.elem(k).id(); content.containerId() == own) held.push_back(content);
  }
  qviLoadMany(held.data(), held.size());
}

qviHandle<qvObj> qvHashIterator::takeWarm(int slot, const qviRef<qvObj>& content) {
  while (warmNext_ < warm_.size() && warmSlot_[warmNext_] < slot) ++warmNext_;
  if (warmNext_ == warm_.size() || warmSlot_[warmNext_] != slot || warm_[warmNext_] != content) return nullptr;
  return std::move(warm_[warmNext_++]);
}

int qvHashIterator::scanForward(Step& s) {
  const qvHashSet* set = openedSet();
  if (!set) return -1;
  const bool fresh = dictionaryIndex < 0;
  const int entries = set->directorySize();
  if (!fresh && dictionaryIndex >= entries) return -2;
  int d = fresh ? 0 : dictionaryIndex;
  int slot = fresh ? 0 : (chainIndex < 0 ? slotIndex + 1 : slotIndex);
  int chainFrom = (fresh || chainIndex < 0) ? -1 : chainIndex + 1;
  bool first = !fresh;
  while (d < entries) {
    const qviHandle<qvHashBucket>* at = bucketAt(set, d);
    if (!at) return -1;
    const qviHandle<qvHashBucket>& b = *at;
    // The step starts from the current element, which must still be there.
    if (first && !currentIn(b)) return -2;
    first = false;
    const qvHashBucket* bucket = b.ptr();
    const int slots = bucket->slots.size();
    if (slot == 0 && chainFrom < 0) {
      loadAhead(set, d);
      warmUp(b);
    }
    for (; slot < slots; ++slot, chainFrom = -1) {
      if (chainFrom >= 0) {
        // The position's own chain, checked by currentIn().
        const qvHashChain* c = atChain_.ptr();
        if (chainFrom < c->size()) {
          s.d = d, s.slot = slot, s.chain = chainFrom, s.found = c->elements.elem(chainFrom);
          return 1;
        }
        continue;
      }
      const qviRef<qvObj> content = bucket->slots.elem(slot);
      if (content == 0) continue;
      qviHandle<qvHashChain> c;
      qviHandle<qvObj> e = takeWarm(slot, content);
      const int chained = qvHashSet::chainIn(content, b, c, e);
      if (chained < 0) return -1;
      if (chained == 0) {
        s.d = d, s.slot = slot, s.chain = -1, s.found = content;
        if (e != 0) atElement_ = std::move(e);
        return 1;
      }
      if (c->size() > 0) {
        s.d = d, s.slot = slot, s.chain = 0, s.found = c->elements.elem(0);
        atChain_ = std::move(c);
        return 1;
      }
    }
    d = nextDistinct(d, bucket->localDepth);
    slot = 0;
    chainFrom = -1;
  }
  return 0;
}

int qvHashIterator::scanBackward(Scan& s) {
  s = Scan();
  const qvHashSet* set = openedSet();
  if (!set) return -1;
  if (dictionaryIndex < 0) return 0;
  int d = dictionaryIndex;
  bool first = true;
  while (d >= 0) {
    qviHandle<qvHashBucket> b(set->directoryEntry(d));
    if (!qvHashSet::openBucket(b)) return -1;
    const int slots = b->slots.size();
    int k = slots - 1;
    if (first) {
      qviHandle<qvHashChain> c;
      if (chainIndex > 0 && slotIndex < slots) {
        const int chained = qvHashSet::chainIn(b->slots.elem(slotIndex), b, c);
        if (chained < 0) return -1;
      }
      if (c != 0) {
        const int pos = std::min(chainIndex - 1, c->size() - 1);
        if (pos >= 0) {
          s.d = d, s.slot = slotIndex, s.chain = pos, s.found = c->elements.elem(pos), s.bucket = b,
          s.chainHandle = c;
          return 1;
        }
      }
      k = std::min(slotIndex - 1, slots - 1);
    }
    for (; k >= 0; --k) {
      const qviRef<qvObj> content = b->slots.elem(k);
      if (content == 0) continue;
      qviHandle<qvHashChain> c;
      const int chained = qvHashSet::chainIn(content, b, c);
      if (chained < 0) return -1;
      if (chained == 0) {
        s.d = d, s.slot = k, s.chain = -1, s.found = content, s.bucket = b;
        return 1;
      }
      if (c->size() > 0) {
        s.d = d, s.slot = k, s.chain = c->size() - 1, s.found = c->elements.elem(s.chain), s.bucket = b,
        s.chainHandle = c;
        return 1;
      }
    }
    d = previousDistinct(d, b->localDepth);
    first = false;
  }
  return 0;
}

void qvHashIterator::resettle() {
  qvId target = noted_;
  if (target.isNull()) {
    cachedIndex = -1;  // so that the look below does not settle again
    if (qviRef<qvObj>* p = storedP(0)) target = p->id();
  }
  rewind();
  if (target.isNull()) return;
  for (qviRef<qvObj> r = stepNext(0); r != 0; r = stepNext(0)) {
    if (r.id() == target) return;
  }
}

bool qvHashIterator::ready(qvLockMode mode, qvLockMode readyValue) {
  if (mode != readyValue) return true;
  return chainIndex >= 0 ? atChain_.update() == 1 : atBucket_->slots.update();
}

// --- stepping ----------------------------------------------------------------------------

void qvHashIterator::hold(Scan& s) {
  atBucket_ = std::move(s.bucket);
  atChain_ = std::move(s.chainHandle);
  atElement_ = std::move(s.element);
}

const qviHandle<qvObj>& qvHashIterator::held(const qviRef<qvObj>& stored) {
  if (atElement_ != stored) atElement_ = qviHandle<qvObj>(stored);
  return atElement_;
}

qviRef<qvObj> qvHashIterator::stepNext(qvLockMode mode, qvLockMode readyValue) {
  settle();
  if (pastEnd_) return qviRef<qvObj>();
  Step s;
  const int found = scanForward(s);
  // The current element has gone, or a bucket could not be opened: the
  // position stays.
  if (found < 0) return qviRef<qvObj>();
  if (found == 0) {
    if (cachedIndex >= -1) ++cachedIndex;
    chainIndex = -1;
    ++slotIndex;
    pastEnd_ = true;
    return qviRef<qvObj>();
  }
  if (cachedIndex >= -1) ++cachedIndex;
  dictionaryIndex = s.d, slotIndex = s.slot, chainIndex = s.chain;
  if (!ready(mode, readyValue)) return qviRef<qvObj>();
  return s.found;
}

qviRef<qvObj> qvHashIterator::stepPrevious(qvLockMode mode, qvLockMode readyValue) {
  settle();
  if (cachedIndex < 0) return qviRef<qvObj>();
  Scan s;
  if (cachedIndex == 0) {
    rewind();
    return qviRef<qvObj>();
  }
  const int found = scanBackward(s);
  if (found < 0) return qviRef<qvObj>();
  if (found == 0) {
    rewind();
    return qviRef<qvObj>();
  }
  --cachedIndex;
  pastEnd_ = false;
  dictionaryIndex = s.d, slotIndex = s.slot, chainIndex = s.chain;
  hold(s);
  if (!ready(mode, readyValue)) return qviRef<qvObj>();
  return s.found;
}

qviRef<qvObj> qvHashIterator::next(qvLockMode mode) { return stepNext(mode, 2); }

qviRef<qvObj> qvHashIterator::previous(qvLockMode mode) { return stepPrevious(mode, 1); }

bool qvHashIterator::hasNext() {
  settle();
  if (pastEnd_) return false;
  Step s;
  return scanForward(s) == 1;
}

// --- the current element ------------------------------------------------------------------

qviRef<qvObj>* qvHashIterator::storedP(qvLockMode mode) {
  settle();
  pinnedBucket_ = nullptr;
  pinnedChain_ = nullptr;
  if (pastEnd_ || dictionaryIndex < 0 || slotIndex < 0) return nullptr;
  const qvHashSet* set = openedSet();
  if (!set || dictionaryIndex >= set->directorySize()) return nullptr;
  const qviHandle<qvHashBucket>* at = bucketAt(set, dictionaryIndex);
  if (!at || !currentIn(*at)) return nullptr;
  const qviHandle<qvHashBucket>& b = *at;
  if (chainIndex < 0) {
    if (mode == 1 && !b->slots.update()) return nullptr;
    pinnedBucket_ = b;
    return &pinnedBucket_->slots.elem(slotIndex);
  }
  if (mode != 0 && atChain_.update() != 1) return nullptr;
  pinnedBucket_ = b;
  pinnedChain_ = atChain_;
  return &pinnedChain_->elements.elem(chainIndex);
}

qviRef<qvObj>* qvHashIterator::currentP(qvLockMode mode) {
  qviRef<qvObj>* p = storedP(mode);
  return p ? p : nullStored();
}

qviRef<qvObj> qvHashIterator::current(qvLockMode mode) {
  qviRef<qvObj>* p = storedP(mode);
  return p ? *p : qviRef<qvObj>();
}

int qvHashIterator::currentIndex() {
  settle();
  return cachedIndex;
}

qviRef<qvObj> qvHashIterator::goToIndex(int index, qvLockMode mode) {
  settle();
  while (cachedIndex < index) {
    if (stepNext(0) == 0) return qviRef<qvObj>();
  }
  while (cachedIndex > index) {
    if (stepPrevious(0) == 0) return qviRef<qvObj>();
  }
  return current(mode);
}

// --- search by key ---------------------------------------------------------------------------

bool qvHashIterator::search(qvHashCallRef<int(const qviRef<qvObj>& candidate)> match) {
  rewind();
  while (stepNext(0) != 0) {
    // What this iterator hands out: the element, or a map's entry, key or value.
    const qviRef<qvObj> v = current(0);
    if (v == 0) continue;
    const int m = match(v);
    if (m == 1) return true;
    if (m < 0) return false;
  }
  return false;
}

bool qvHashIterator::goTo(const qviHandle<qvObj>& element) {
  const qvHashSet* set = openedSet();
  if (!set) return false;
  qviHandle<qvCompare> cmp(set->comparator());
  if (!qvKeyForm::openComparator(cmp)) return false;
  const qvKeyForm::Handle form(element, cmp);
  return !qvKeyForm::refused(form, hashSet.id()) && search(matchOf(form));
}

bool qvHashIterator::goTo(const void* key) {
  const qvHashSet* set = openedSet();
  if (!set) return false;
  qviHandle<qvCompare> cmp(set->comparator());
  if (cmp == 0 || !qvKeyForm::openComparator(cmp)) return false;
  const qvKeyForm::RawKey form{key, cmp};
  return search(matchOf(form));
}

bool qvHashIterator::goTo(unsigned int, qvKeyFunction f) {
  const qvKeyForm::Function form{f};
  return !qvKeyForm::refused(form, hashSet.id()) && search(matchOf(form));
}

bool qvHashIterator::goTo(unsigned int, jobject& key, jobject& persistor, JNIEnv* env) {
  const qvKeyForm::Java form{key, persistor, env};
  return !qvKeyForm::refused(form, hashSet.id()) && search(matchOf(form));
}

// --- changes through the iterator --------------------------------------------------------------

bool qvHashIterator::disposeRemoved(const qviRef<qvObj>&) { return true; }

bool qvHashIterator::remove() {
  settle();
  if (cachedIndex < 0 || pastEnd_ || dictionaryIndex < 0) return false;
  if (hashSet.update() != 1) return false;
  qvHashSet* set = hashSet.ptr();
  qvHashSet::Place at;
  const qviHandle<qvHashBucket>* held = bucketAt(set, dictionaryIndex);
  if (!held || slotIndex >= (*held)->slots.size()) return false;
  at.bucket = *held;
  at.slot = slotIndex;
  const qviRef<qvObj> content = at.bucket->slots.elem(slotIndex);
  at.chain = atChain_;
  qviHandle<qvObj> element = atElement_;
  const int chained = qvHashSet::chainIn(content, at.bucket, at.chain, element);
  if (content == 0 || chained < 0 || (chained == 1) != (chainIndex >= 0)) return false;
  int chainSize = 0;
  if (chainIndex < 0) {
    at.found = content;
  } else {
    if (chainIndex >= at.chain->size()) return false;
    chainSize = at.chain->size();
    at.chainPos = chainIndex;
    at.found = at.chain->elements.elem(chainIndex);
  }
  if (set->detach(at, [this](const qviRef<qvObj>& r) { return disposeRemoved(r); }) != 1) return false;
  pinnedBucket_ = nullptr;
  pinnedChain_ = nullptr;
  const int removedIndex = cachedIndex;
  if (chainIndex > 0) {
    // The element before it is the chain's previous one; a chain of two has
    // dissolved and that element is now held in the slot itself.
    cachedIndex = removedIndex - 1;
    chainIndex = chainSize == 2 ? -1 : chainIndex - 1;
    return true;
  }
  // The position still names the removed element's place, so a backward
  // scan from it finds the element before it.
  Scan s;
  if (removedIndex == 0 || scanBackward(s) != 1) {
    rewind();
    return true;
  }
  cachedIndex = removedIndex - 1;
  dictionaryIndex = s.d, slotIndex = s.slot, chainIndex = s.chain;
  return true;
}

bool qvHashIterator::moveCurrentTo(const qviHandle<qvObj>& element) {
  settle();
  if (openedSet() == nullptr) return false;
  qvHashSet* set = hashSet.ptr();
  if (set->comparator() != 0) {
    // The hash does not depend on the identifier: the moved reference
    // replaces the old one in place.
    qviRef<qvObj>* p = storedP(1);
    if (!p || *p == 0) return false;
    qviRef<qvObj> moved = *p;
    if (moved.move(element) != 1) return false;
    *p = moved;
    return true;
  }
  // Identity hashing: the new identifier hashes elsewhere, so the element
  // leaves its slot and is added again under its new identifier.
  const qviRef<qvObj> r = stored();
  if (r == 0 || !remove()) return false;
  const qvId before = stored().id();  // where remove() left this iterator
  qviHandle<qvObj> moved(r);
  const bool ok = moved.move(element) == 1;
  set->add(ok ? moved : qviHandle<qvObj>(r));
  // The add may have split buckets or doubled the directory under the
  // position: find the element before again when the index is next needed.
  if (before.isNull()) {
    rewind();
  } else {
    cachedIndex = -2;
    noted_ = before;
  }
  return ok;
}
