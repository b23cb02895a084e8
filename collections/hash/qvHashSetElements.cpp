// The element operations of the hashed set: one look-up, one insertion and
// one removal, each written once over a key form (qvKeyForms.h).
#include "hash/qvHashSet.h"
#include "hash/qvHashSplit.h"
#include "framework/qvHotThreadLocal.h"
#include "framework/qvKeyForms.h"
#include "framework/qvRefuse.h"
#include "qv/qvPrefetch.h"

#include <utility>
#include <vector>

int qvHashSet::chainIn(const qviRef<qvObj>& content, const qviHandle<qvHashBucket>& bucket,
                       qviHandle<qvHashChain>& chain) {
  qviHandle<qvObj> element;
  return chainIn(content, bucket, chain, element);
}

int qvHashSet::chainIn(const qviRef<qvObj>& content, const qviHandle<qvHashBucket>& bucket,
                       qviHandle<qvHashChain>& chain, qviHandle<qvObj>& element) {
  if (content == 0 || content.id().containerId() != bucket.id().containerId()) {
    chain = nullptr;
    element = nullptr;
    return 0;
  }
  // A chain handle that already designates `content` (an iterator's) is
  // opened in place: resolved, it needs no look-up.
  if (chain == content) {
    element = nullptr;
    if (chain.open(qvReadMode) == 1) {
      // Asked through the untyped handle: no chain pointer before the test.
      const qvObj* p = static_cast<const qviHandle<qvObj>&>(chain).ptr();
      if (p && p->qvGetTypeN() == qvHashChainTypeN) return 1;
    }
    chain = nullptr;
    return isChain(content) ? -1 : 0;
  }
  // So is an element handle, or else a new handle.
  qviHandle<qvObj> h = element == content ? std::move(element) : qviHandle<qvObj>(content);
  chain = nullptr;
  element = nullptr;
  // Opening tells the type from the loaded object, one look-up instead of two.
  if (h.open(qvReadMode) == 1) {
    const qvObj* p = h.ptr();
    if (!p) return 0;
    if (p->qvGetTypeN() != qvHashChainTypeN) {
      element = std::move(h);
      return 0;
    }
    chain = qviHandle<qvHashChain>(std::move(h));
    return 1;
  }
  return isChain(content) ? -1 : 0;
}

namespace {

void prefetchElements(const qvHashChain& chain) {
  constexpr int kAtOnce = 16;
  qvId ids[kAtOnce];
  const int n = chain.elements.size();
  for (int first = 0; first < n; first += kAtOnce) {
    const int k = n - first < kAtOnce ? n - first : kAtOnce;
    for (int i = 0; i < k; ++i) ids[i] = chain.elements.elem(first + i).id();
    qviPrefetch(ids, size_t(k));
  }
}

}  // namespace

// --- the key forms ---------------------------------------------------------------

template <class Key>
bool qvHashSet::addBy(const qviHandle<qvObj>& element, uint32_t hash, const Key& key) {
  if (element == 0) return qvRefuseArgument(qvThis(0).id(), "a null element");
  if (qvKeyForm::refused(key, qvThis(0).id())) return false;
  return insertWith(
      element, hash, [&](const qviHandle<qvObj>& s) { return key.match(s); },
      [&](const qviHandle<qvObj>& s, uint32_t& h) { return key.storedHash(s, h); }, key.quick());
}

template <class Key>
int qvHashSet::locateBy(uint32_t hash, const Key& key, Place& at) const {
  if (qvKeyForm::refused(key, qvThis(0).id())) return -1;
  return locate(hash, [&](const qviHandle<qvObj>& s) { return key.match(s); }, at, key.quick());
}

template <class Key>
qviRef<qvObj> qvHashSet::getBy(uint32_t hash, const Key& key) const {
  Place at;
  return locateBy(hash, key, at) == 1 ? at.found : qviRef<qvObj>();
}

template <class Key>
bool qvHashSet::removeBy(uint32_t hash, const Key& key) {
  Place at;
  return locateBy(hash, key, at) == 1 && detach(at) == 1;
}

unsigned int qvHashSet::hashOf(const qviHandle<qvObj>& element) const {
  qviHandle<qvCompare> cmp(comparatorRef);
  uint32_t h = 0;
  return qvKeyForm::openComparator(cmp) && qvKeyForm::Handle(element, cmp).hash(h) ? h : 0;
}

// --- handle form ------------------------------------------------------------------

bool qvHashSet::add(const qviHandle<qvObj>& element) {
  qviHandle<qvCompare> cmp(comparatorRef);
  if (element == 0) return qvRefuseArgument(qvThis(0).id(), "a null element");
  if (!qvKeyForm::openComparator(cmp)) return false;
  const qvKeyForm::Handle key(element, cmp);
  uint32_t hash = 0;
  return key.hash(hash) && addBy(element, hash, key);
}

bool qvHashSet::contains(const qviHandle<qvObj>& element) const {
  if (element == 0) return qvRefuseArgument(qvThis(0).id(), "a null element");
  qviHandle<qvCompare> cmp(comparatorRef);
  if (!qvKeyForm::openComparator(cmp)) return false;
  const qvKeyForm::Handle key(element, cmp);
  uint32_t hash = 0;
  return key.hash(hash) && getBy(hash, key) != 0;
}

bool qvHashSet::remove(const qviHandle<qvObj>& element) {
  if (element == 0) return qvRefuseArgument(qvThis(0).id(), "a null element");
  qviHandle<qvCompare> cmp(comparatorRef);
  if (!qvKeyForm::openComparator(cmp)) return false;
  const qvKeyForm::Handle key(element, cmp);
  uint32_t hash = 0;
  return key.hash(hash) && removeBy(hash, key);
}

// --- raw key ----------------------------------------------------------------------

bool qvHashSet::contains(const void* key) const { return get(key) != 0; }

qviRef<qvObj> qvHashSet::get(const void* key) const {
  qviHandle<qvCompare> cmp(comparatorRef);
  // Never found without a comparator.
  if (cmp == 0 || !qvKeyForm::openComparator(cmp)) return qviRef<qvObj>();
  const qvKeyForm::RawKey form{key, cmp};
  uint32_t hash = 0;
  return form.hash(hash) ? getBy(hash, form) : qviRef<qvObj>();
}

// --- function form ----------------------------------------------------------------

bool qvHashSet::add(const qviHandle<qvObj>& element, unsigned int hash, qvKeyFunction f, qvKeyFunction g) {
  if (!g) return qvRefuseArgument(qvThis(0).id(), "a null key function");
  return addBy(element, hash, qvKeyForm::Function{f, g});
}

bool qvHashSet::contains(unsigned int hash, qvKeyFunction f) const { return get(hash, f) != 0; }

qviRef<qvObj> qvHashSet::get(unsigned int hash, qvKeyFunction f) const { return getBy(hash, qvKeyForm::Function{f}); }

bool qvHashSet::remove(unsigned int hash, qvKeyFunction f) { return removeBy(hash, qvKeyForm::Function{f}); }

// --- Java form --------------------------------------------------------------------

bool qvHashSet::add(const qviHandle<qvObj>& element, jobject& key, jobject& persistor, JNIEnv* env) {
  if (element == 0) return qvRefuseArgument(qvThis(0).id(), "a null element");
  const qvKeyForm::Java form{key, persistor, env};
  uint32_t hash = 0;
  return !qvKeyForm::refused(form, qvThis(0).id()) && form.hash(hash) && addBy(element, hash, form);
}

qviRef<qvObj> qvHashSet::get(unsigned int hash, jobject& key, jobject& persistor, JNIEnv* env) const {
  return getBy(hash, qvKeyForm::Java{key, persistor, env});
}

bool qvHashSet::contains(unsigned int hash, jobject& key, jobject& persistor, JNIEnv* env) const {
  return get(hash, key, persistor, env) != 0;
}

bool qvHashSet::remove(jobject& key, jobject& persistor, JNIEnv* env) {
  const qvKeyForm::Java form{key, persistor, env};
  uint32_t hash = 0;
  return !qvKeyForm::refused(form, qvThis(0).id()) && form.hash(hash) && removeBy(hash, form);
}

// --- re-placement -------------------------------------------------------------------

bool qvHashSet::rehash(const qviHandle<qvObj>& element, unsigned int hash) {
  if (qvHashSplit* split = qvHashSplit::active(this)) return split->place(element, hash);
  if (bucketCapacity <= 0) return false;
  qviHandle<qvHashBucket> bucket(directory.elem(directoryIndexOf(hash)));
  if (!openBucket(bucket)) return false;
  return placeAt(bucket, slotOf(hash), element) == 1;
}

// --- the shared algorithms ---------------------------------------------------------------

int qvHashSet::locate(uint32_t hash, Match match, Place& at) const { return locate(hash, match, at, nullptr); }

namespace {

// Where the buckets of the hashed collections the thread searched lay in
// the cache, by directory index, as handle hints, so that a look-up opens
// its bucket without the identifier look-up. The table is the thread's,
// shared by every collection it searches and never cleared (clearing it
// at each change of collection would cost a look-up that alternates
// between two of them the whole table): another collection's hint at the
// same index, a bucket gone from its entry or a directory grown since only
// make a hint stale, and an open through a stale hint looks the identifier
// up (qviHandle::openHinted checks it), never reaching a wrong object.
//
// How the hints fare is counted too (HintTrust): with a set much larger
// than the cache, most buckets and chains have left it since the thread
// last found them, and a hint then costs the lines of the block it names
// (asked for, and read to check it) besides the identifier look-up. While
// most recent hints of a kind failed, look-ups of it go by identifier at
// once, noting what each untried hint would have done, so that hints are
// tried again once the objects stay cached.
struct HintTrust {
  static constexpr int kBound = 8;
  int score = 0;  // hints that held minus those that failed, lately

  bool holding() const { return score >= 0; }
  void note(bool held) { score += held ? (score < kBound) : -(score > -kBound); }
};

struct BucketHints {
  const void* set = nullptr;
  std::vector<const void*> at;
  HintTrust trust;
  // Where the last bucket opened through a hint kept its slots, from the
  // start of its block (-1: unknown). Loaded buckets of one collection keep
  // them at the same place, so that the slot's line can be asked for with
  // the bucket's entry; a bucket that keeps them elsewhere only makes that
  // request useless.
  long slotsAt = -1;

  // The hint of `owner`'s bucket at `index` of its `size` entries; null
  // for an index past them.
  const void** of(const void* owner, int index, int size) {
    if (owner != set) {
      set = owner;
      slotsAt = -1;
    }
    if (at.size() < size_t(size)) at.resize(size_t(size), nullptr);
    return index >= 0 && index < size ? &at[size_t(index)] : nullptr;
  }
};

// Where the thread last found the object that a look-up's slot held (a
// chain, mostly), by the look-up's hash: every hash leads to one slot of
// one bucket, so the chain's entry is asked for together with the
// bucket's, and opened without the identifier look-up. Like the buckets'
// hints, the table is shared by the collections the thread searches and
// never cleared: hashes that share a place in it only make each other's
// hints stale, which the open finds out. At most 2^kMostBits hints
// (4 MiB), grown with the largest directory searched.
struct SlotHints {
  static constexpr int kMostBits = 19;
  int sizedFor = 0;  // the directory size `bits` was last checked against
  int bits = 0;
  std::vector<const void*> at;
  HintTrust trust;

  const void** of(uint32_t hash, int dirSize) {
    if (dirSize != sizedFor) {
      sizedFor = dirSize;
      int want = 10;
      while (want < kMostBits && (size_t(1) << want) < size_t(dirSize) * 32) ++want;
      if (want > bits) {
        bits = want;
        at.assign(size_t(1) << bits, nullptr);
      }
    }
    return &at[(hash * 0x9E3779B1u) >> (32 - bits)];
  }
};

}  // namespace

int qvHashSet::locate(uint32_t hash, Match match, Place& at, const qvId* quick) const {
  if (bucketCapacity <= 0) return 0;
  const int index = directoryIndexOf(hash);
  at.bucket = qviHandle<qvHashBucket>(directory.elem(index));
  BucketHints& hints = qvHotThreadLocal<BucketHints>::get();
  const void** hint = hints.of(this, index, directory.size());
  SlotHints& slotHints = qvHotThreadLocal<SlotHints>::get();
  const void** slotHint = slotHints.of(hash, directory.size());
  // The bucket's entry, its slot and the object the slot holds are read
  // one after the other: their lines are asked for together, so that their
  // misses overlap.
  if (*slotHint && slotHints.trust.holding()) qviPrefetchHinted(*slotHint, 3);
  const void* tried = hint && hints.trust.holding() ? *hint : nullptr;
  if (tried) {
    const char* block = static_cast<const char*>(tried);
    if (hints.slotsAt >= 0) {
      qviPrefetchHinted(block, 2);
      __builtin_prefetch(block + hints.slotsAt + 8 * long(slotOf(hash)));
    } else {
      qviPrefetchHinted(block, 14);
    }
    static_cast<const qviHandle<qvObj>&>(at.bucket).openHinted(qvNoOpen, tried);
  }
  if (!openBucket(at.bucket)) return -1;
  if (hint) {
    if (*hint) hints.trust.note(at.bucket.hint() == *hint);
    *hint = at.bucket.hint();
    const qvHashBucket* b = at.bucket.ptr();
    const long slotsAt = b->slots.size() > 0 && *hint
                             ? long(reinterpret_cast<const char*>(&b->slots.elem(0)) - static_cast<const char*>(*hint))
                             : -1;
    hints.slotsAt = slotsAt >= 0 && slotsAt < 4096 ? slotsAt : -1;
  }
  return locateIn(at, hash, match, quick, slotHint);
}

int qvHashSet::locateIn(Place& at, uint32_t hash, Match match, const qvId* quick, const void** slotHint) const {
  at.slot = slotOf(hash);
  at.chain = nullptr;
  at.chainPos = -1;
  at.found = qviRef<qvObj>();
  at.content = qviRef<qvObj>();
  const qvHashBucket* b = at.bucket.ptr();
  if (at.slot >= b->slots.size()) return 0;
  at.content = b->slots.elem(at.slot);
  if (at.content == 0) return 0;
  // An element is never a chain, so an identity hit needs no type test.
  if (quick && at.content.id() == *quick) {
    at.found = at.content;
    return 1;
  }
  qviHandle<qvObj> element;
  HintTrust& slotTrust = qvHotThreadLocal<SlotHints>::get().trust;
  if (slotHint && *slotHint && slotTrust.holding()) {
    // chainIn() opens this handle, resolved here through the hint.
    element = qviHandle<qvObj>(at.content);
    element.openHinted(qvNoOpen, *slotHint);
  }
  const int chained = chainIn(at.content, at.bucket, at.chain, element);
  if (slotHint) {
    const void* h = chained == 1 ? at.chain.hint() : element.hint();
    if (h && *slotHint) slotTrust.note(h == *slotHint);
    if (h) *slotHint = h;
  }
  if (chained < 0) return -1;
  if (chained == 0) {
    // The element opened to tell its type is handed on open, so that a
    // match that reads it (a map's entry) does not look it up again.
    const int m = element != 0 ? match(element) : match(qviHandle<qvObj>(at.content));
    if (m == 1) at.found = at.content;
    return m;
  }
  const qvHashChain* c = at.chain.ptr();
  if (quick) {
    // The identity match accepts its identifier and nothing else.
    for (int i = 0; i < c->elements.size(); ++i) {
      if (c->elements.elem(i).id() != *quick) continue;
      at.chainPos = i;
      at.found = c->elements.elem(i);
      return 1;
    }
    return 0;
  }
  // A match that opens what it tests (a map's entries, a comparator's
  // elements) would wait for each element's memory in turn: the chain's
  // cached elements are asked for together first.
  prefetchElements(*c);
  for (int i = 0; i < c->elements.size(); ++i) {
    const qviRef<qvObj> e = c->elements.elem(i);
    const int m = match(qviHandle<qvObj>(e));
    if (m == 0) continue;
    if (m == 1) {
      at.chainPos = i;
      at.found = e;
    }
    return m;
  }
  return 0;
}

int qvHashSet::makeRoom(uint32_t hash, StoredHash rehashBy, qviHandle<qvHashBucket>& bucket) {
  if (bucketCapacity <= 0) return 0;
  bucket = qviHandle<qvHashBucket>(directory.elem(directoryIndexOf(hash)));
  if (!openBucket(bucket)) return 0;
  if (!isFull(bucket->size(), bucketCapacity)) return 1;
  qvHashSplit split(*this, bucket, rehashBy);
  if (!split.gather()) return 0;
  // Elements that share the new one's hash prefix up to the directory limit
  // can never be separated: the bucket takes the new one beyond the rule.
  if (!split.separable(hash)) return 1;
  return split.execute(hash) == 1 ? -1 : 0;
}

bool qvHashSet::insertWith(const qviHandle<qvObj>& element, uint32_t hash, Match match, StoredHash rehashBy,
                           const qvId* quick) {
  // Each start-over doubled the directory or deepened the bucket of this
  // hash, so a sound structure needs fewer rounds than this.
  const int rounds = 2 * maxGlobalDepth + 2;
  for (int round = 0; round < rounds; ++round) {
    qviHandle<qvHashBucket> bucket;
    const int room = makeRoom(hash, rehashBy, bucket);
    if (room == 0) return false;
    if (room == 1) return placeNew(bucket, hash, element, match, quick);
  }
  qviHandle<qvHashBucket> bucket(directory.elem(directoryIndexOf(hash)));
  if (!openBucket(bucket)) return false;
  return placeNew(bucket, hash, element, match, quick);
}

bool qvHashSet::placeNew(qviHandle<qvHashBucket>& bucket, uint32_t hash, const qviHandle<qvObj>& element,
                         Match match, const qvId* quick) {
  Place at;
  at.bucket = bucket;
  if (locateIn(at, hash, match, quick) != 0) return false;  // present, or the match failed
  return placeAt(at, element) == 1;
}

int qvHashSet::placeAt(qviHandle<qvHashBucket>& bucket, int slot, const qviRef<qvObj>& element) {
  Place at;
  at.bucket = bucket;
  at.slot = slot;
  if (slot < 0 || slot >= bucket->slots.size()) return 0;
  at.content = bucket->slots.elem(slot);
  // An unopenable chain must be refused here: taken for an element, it would be wrapped inside a
  // new chain.
  if (chainIn(at.content, bucket, at.chain) < 0) return 0;
  return placeAt(at, element);
}

// Needs at.content and at.chain to describe the slot as it is now. A chain grows by one, an empty
// slot takes the element directly, and a single element is joined with the new one in a new chain.
int qvHashSet::placeAt(Place& at, const qviRef<qvObj>& element) {
  qviHandle<qvHashBucket>& bucket = at.bucket;
  if (at.slot < 0 || at.slot >= bucket->slots.size()) return 0;
  if (at.chain != 0) {
    // Both objects are opened for update before either changes, so that a refusal cannot leave
    // chainedCount out of step with the chain.
    if (bucket.update() != 1 || at.chain.update() != 1) return 0;
    if (!at.chain->elements.extend(element)) return 0;
    ++bucket->chainedCount;
    return 1;
  }
  if (bucket.update() != 1 || !bucket->slots.update()) return 0;
  if (at.content == 0) {
    bucket->slots.elem(at.slot) = element;
    ++bucket->unchainedCount;
    return 1;
  }
  // Created near the bucket because chainIn() recognizes chains only in the bucket's own
  // container. The slot and counts change only once the chain exists.
  qvHashChain* made = new (bucket) qvHashChain(element, at.content);
  if (!made) return 0;
  bucket->slots.elem(at.slot) = qviRef<qvObj>(made);
  // The element that stood alone now counts as chained: from 0 chained and 1 unchained to 2 and 0,
  // one more in total.
  bucket->chainedCount += 2;
  --bucket->unchainedCount;
  return 1;
}

int qvHashSet::detach(Place& at) { return detachCore(at, nullptr); }

int qvHashSet::detach(Place& at, Dispose dispose) { return detachCore(at, &dispose); }

// Takes out what locate() found. `dispose` may be null; otherwise it runs after the updates are
// granted, and its refusal leaves slots, chain and counts unchanged.
int qvHashSet::detachCore(Place& at, Dispose* dispose) {
  if (at.found == 0 || at.bucket.update() != 1 || !at.bucket->slots.update()) return 0;
  qvHashBucket* b = at.bucket.ptr();
  if (at.chainPos < 0) {
    if (dispose && !(*dispose)(at.found)) return 0;
    b->slots.elem(at.slot) = qviRef<qvObj>();
    --b->unchainedCount;
    return 1;
  }
  if (at.chain.update() != 1) return 0;
  if (dispose && !(*dispose)(at.found)) return 0;
  qvHashChain* c = at.chain.ptr();
  const int n = c->size();
  const int p = at.chainPos;
  if (n > 2) {
    // Closes the gap and keeps the order: with n = 4 and p = 1, elements 2 and 3 move to 1 and 2,
    // and the size becomes 3.
    for (int i = p; i + 1 < n; ++i) c->elements.elem(i) = c->elements.elem(i + 1);
    c->elements.resize(n - 1);
    --b->chainedCount;
    return 1;
  }
  // A chain of two dissolves and its other element returns to the slot: p = 0 keeps element 1, p =
  // 1 keeps element 0. It is copied out now because the chain is deleted next.
  const qviRef<qvObj> remaining = n == 2 ? c->elements.elem(1 - p) : qviRef<qvObj>();
  // The chain goes first so that a refused deletion changes nothing; once
  // `dispose` has acted there is no way back, and a chain whose deletion
  // was refused is left unreferenced instead.
  if (qvDelete(at.chain) != 1 && !dispose) return 0;
  b->slots.elem(at.slot) = remaining;
  // For n = 2, chainedCount drops by 2 and unchainedCount rises by 1, a net loss of the one
  // removed element. For n = 1 nothing remains and the slot becomes empty.
  b->chainedCount -= n;
  if (remaining != 0) ++b->unchainedCount;
  return 1;
}
