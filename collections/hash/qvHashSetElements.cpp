// The element operations of the hashed set: one look-up, one insertion and
// one removal, each written once over the key form's match test and hash.
#include "hash/qvHashSet.h"
#include "hash/qvHashSplit.h"
#include "framework/qvRefuse.h"

#include <utility>

namespace {

// The handle form: the set's comparator, opened once per operation, or
// identity when there is none.
struct HandleForm {
  explicit HandleForm(const qviRef<qvCompare>& c) : cmp(c), ok(c == 0 || cmp.open(qvReadMode) == 1) {}

  uint32_t hash(const qviHandle<qvObj>& e) const {
    return cmp == 0 ? qvCompare::hashQvId(e) : cmp.ptr()->hash(e);
  }
  // A comparator may read the object, so it is never handed a reference
  // whose object has been deleted; such a reference matches nothing and is
  // re-placed by its identity hash.
  int match(const qviRef<qvObj>& stored, const qviHandle<qvObj>& key) const {
    if (cmp == 0) return stored == key ? 1 : 0;
    if (!stored.isValid()) return 0;
    return cmp.ptr()->equal(qviHandle<qvObj>(stored), key) ? 1 : 0;
  }
  bool storedHash(const qviHandle<qvObj>& stored, uint32_t& h) const {
    h = (cmp != 0 && !stored.isValid()) ? qvCompare::hashQvId(stored) : hash(stored);
    return true;
  }
  const qvId* quick(const qviHandle<qvObj>& key) const { return cmp == 0 ? &key.id() : nullptr; }

  qviHandle<qvCompare> cmp;
  bool ok;
};

// The raw-key form; needs a comparator.
struct RawForm {
  explicit RawForm(const qviRef<qvCompare>& c) : cmp(c), ok(c != 0 && cmp.open(qvReadMode) == 1) {}

  uint32_t hash(const void* key) const {
    const void* k = key;
    return cmp.ptr()->hash(k);
  }
  int match(const qviRef<qvObj>& stored, const void* key) const {
    if (!stored.isValid()) return 0;
    return cmp.ptr()->equal(qviHandle<qvObj>(stored), key) ? 1 : 0;
  }

  qviHandle<qvCompare> cmp;
  bool ok;
};

int matchFunction(const qviRef<qvObj>& stored, qvKeyFunction f) {
  return qvCompare::equal(qviHandle<qvObj>(stored), f) ? 1 : 0;
}

int matchJava(const qviRef<qvObj>& stored, jobject& key, jobject& persistor, JNIEnv* env) {
  const int c = qvCompare::compare(qviHandle<qvObj>(stored), key, persistor, env);
  if (qvCompare::javaFailed(env)) return -1;
  return c == 0 ? 1 : 0;
}

bool javaHash(jobject& key, jobject& persistor, JNIEnv* env, uint32_t& h) {
  h = qvCompare::hash(key, persistor, env);
  return !qvCompare::javaFailed(env);
}

}  // namespace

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
      const qvObj* p = chain.ptr();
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

// --- hashes and matches of the handle form -------------------------------------

unsigned int qvHashSet::hashOf(const qviHandle<qvObj>& element) const {
  HandleForm form(comparatorRef);
  return form.ok ? form.hash(element) : 0;
}

int qvHashSet::matchHandle(const qviRef<qvObj>& stored, const qviHandle<qvObj>& key) const {
  HandleForm form(comparatorRef);
  return form.ok ? form.match(stored, key) : -1;
}

bool qvHashSet::storedHashOf(const qviRef<qvObj>& stored, uint32_t& hash) const {
  HandleForm form(comparatorRef);
  return form.ok && form.storedHash(qviHandle<qvObj>(stored), hash);
}

// --- add ---------------------------------------------------------------------------

bool qvHashSet::add(const qviHandle<qvObj>& element) {
  if (element == 0) return qvRefuseArgument(qvThis(0).id(), "a null element");
  HandleForm form(comparatorRef);
  if (!form.ok) return false;
  return insertWith(
      element, form.hash(element), [&](const qviHandle<qvObj>& s) { return form.match(s, element); },
      [&](const qviHandle<qvObj>& s, uint32_t& h) { return form.storedHash(s, h); }, form.quick(element));
}

bool qvHashSet::add(const qviHandle<qvObj>& element, unsigned int hash, qvKeyFunction f, qvKeyFunction g) {
  if (element == 0) return qvRefuseArgument(qvThis(0).id(), "a null element");
  if (!f || !g) return qvRefuseArgument(qvThis(0).id(), "a null key function");
  return insertWith(
      element, hash, [&](const qviHandle<qvObj>& s) { return matchFunction(s, f); },
      [&](const qviHandle<qvObj>& s, uint32_t& h) {
        h = qvCompare::hash(s, g);
        return true;
      },
      nullptr);
}

bool qvHashSet::add(const qviHandle<qvObj>& element, jobject& key, jobject& persistor, JNIEnv* env) {
  if (element == 0) return qvRefuseArgument(qvThis(0).id(), "a null element");
  uint32_t hash = 0;
  if (!javaHash(key, persistor, env, hash)) return false;
  return insertWith(
      element, hash, [&](const qviHandle<qvObj>& s) { return matchJava(s, key, persistor, env); },
      [&](const qviHandle<qvObj>& s, uint32_t& h) {
        h = qvCompare::hash(s, persistor, env);
        return !qvCompare::javaFailed(env);
      },
      nullptr);
}

bool qvHashSet::rehash(const qviHandle<qvObj>& element, unsigned int hash) {
  if (qvHashSplit* split = qvHashSplit::active(this)) return split->place(element, hash);
  if (bucketCapacity <= 0) return false;
  qviHandle<qvHashBucket> bucket(directory.elem(directoryIndexOf(hash)));
  if (!openBucket(bucket)) return false;
  return placeAt(bucket, slotOf(hash), element) == 1;
}

// --- look-ups ------------------------------------------------------------------------

bool qvHashSet::contains(const qviHandle<qvObj>& element) const {
  if (element == 0) return qvRefuseArgument(qvThis(0).id(), "a null element");
  HandleForm form(comparatorRef);
  if (!form.ok) return false;
  Place at;
  return locate(form.hash(element), [&](const qviHandle<qvObj>& s) { return form.match(s, element); }, at,
                form.quick(element)) == 1;
}

bool qvHashSet::contains(const void* key) const { return get(key) != 0; }

qviRef<qvObj> qvHashSet::get(const void* key) const {
  RawForm form(comparatorRef);
  if (!form.ok) return qviRef<qvObj>();
  return findWith(form.hash(key), [&](const qviHandle<qvObj>& s) { return form.match(s, key); });
}

qviRef<qvObj> qvHashSet::get(unsigned int hash, jobject& key, jobject& persistor, JNIEnv* env) const {
  return findWith(hash, [&](const qviHandle<qvObj>& s) { return matchJava(s, key, persistor, env); });
}

bool qvHashSet::contains(unsigned int hash, jobject& key, jobject& persistor, JNIEnv* env) const {
  return get(hash, key, persistor, env) != 0;
}

bool qvHashSet::contains(unsigned int hash, qvKeyFunction f) const { return get(hash, f) != 0; }

qviRef<qvObj> qvHashSet::get(unsigned int hash, qvKeyFunction f) const {
  if (!f) {
    qvRefuseArgument(qvThis(0).id(), "a null key function");
    return qviRef<qvObj>();
  }
  return findWith(hash, [&](const qviHandle<qvObj>& s) { return matchFunction(s, f); });
}

// --- remove ------------------------------------------------------------------------------

bool qvHashSet::remove(const qviHandle<qvObj>& element) {
  if (element == 0) return qvRefuseArgument(qvThis(0).id(), "a null element");
  HandleForm form(comparatorRef);
  if (!form.ok) return false;
  Place at;
  if (locate(form.hash(element), [&](const qviHandle<qvObj>& s) { return form.match(s, element); }, at,
             form.quick(element)) != 1)
    return false;
  return detach(at) == 1;
}

bool qvHashSet::remove(jobject& key, jobject& persistor, JNIEnv* env) {
  uint32_t hash = 0;
  if (!javaHash(key, persistor, env, hash)) return false;
  return removeWith(hash, [&](const qviHandle<qvObj>& s) { return matchJava(s, key, persistor, env); });
}

bool qvHashSet::remove(unsigned int hash, qvKeyFunction f) {
  if (!f) return qvRefuseArgument(qvThis(0).id(), "a null key function");
  return removeWith(hash, [&](const qviHandle<qvObj>& s) { return matchFunction(s, f); });
}

// --- the shared algorithms ---------------------------------------------------------------

int qvHashSet::locate(uint32_t hash, Match match, Place& at) const { return locate(hash, match, at, nullptr); }

int qvHashSet::locate(uint32_t hash, Match match, Place& at, const qvId* quick) const {
  if (bucketCapacity <= 0) return 0;
  at.bucket = qviHandle<qvHashBucket>(directory.elem(directoryIndexOf(hash)));
  if (!openBucket(at.bucket)) return -1;
  return locateIn(at, hash, match, quick);
}

int qvHashSet::locateIn(Place& at, uint32_t hash, Match match, const qvId* quick) const {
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
  const int chained = chainIn(at.content, at.bucket, at.chain, element);
  if (chained < 0) return -1;
  if (chained == 0) {
    // The element opened to tell its type is handed on open, so that a
    // match that reads it (a map's entry) does not look it up again.
    const int m = element != 0 ? match(element) : match(qviHandle<qvObj>(at.content));
    if (m == 1) at.found = at.content;
    return m;
  }
  const qvHashChain* c = at.chain.ptr();
  for (int i = 0; i < c->elements.size(); ++i) {
    const qviRef<qvObj> e = c->elements.elem(i);
    const int m = (quick && e.id() == *quick) ? 1 : match(qviHandle<qvObj>(e));
    if (m == 0) continue;
    if (m == 1) {
      at.chainPos = i;
      at.found = e;
    }
    return m;
  }
  return 0;
}

qviRef<qvObj> qvHashSet::findWith(uint32_t hash, Match match) const {
  Place at;
  return locate(hash, match, at, nullptr) == 1 ? at.found : qviRef<qvObj>();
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

bool qvHashSet::insertWith(const qviHandle<qvObj>& element, uint32_t hash, Match match, StoredHash rehashBy) {
  return insertWith(element, hash, match, rehashBy, nullptr);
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
  if (chainIn(at.content, bucket, at.chain) < 0) return 0;
  return placeAt(at, element);
}

int qvHashSet::placeAt(Place& at, const qviRef<qvObj>& element) {
  qviHandle<qvHashBucket>& bucket = at.bucket;
  if (at.slot < 0 || at.slot >= bucket->slots.size()) return 0;
  if (at.chain != 0) {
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
  qvHashChain* made = new (bucket) qvHashChain(element, at.content);
  if (!made) return 0;
  bucket->slots.elem(at.slot) = qviRef<qvObj>(made);
  bucket->chainedCount += 2;
  --bucket->unchainedCount;
  return 1;
}

bool qvHashSet::removeWith(uint32_t hash, Match match) {
  Place at;
  if (locate(hash, match, at, nullptr) != 1) return false;
  return detach(at) == 1;
}

int qvHashSet::detach(Place& at) { return detachCore(at, nullptr); }

int qvHashSet::detach(Place& at, Dispose dispose) { return detachCore(at, &dispose); }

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
    for (int i = p; i + 1 < n; ++i) c->elements.elem(i) = c->elements.elem(i + 1);
    c->elements.resize(n - 1);
    --b->chainedCount;
    return 1;
  }
  const qviRef<qvObj> remaining = n == 2 ? c->elements.elem(1 - p) : qviRef<qvObj>();
  // The chain goes first so that a refused deletion changes nothing; once
  // `dispose` has acted there is no way back, and a chain whose deletion
  // was refused is left unreferenced instead.
  if (qvDelete(at.chain) != 1 && !dispose) return 0;
  b->slots.elem(at.slot) = remaining;
  b->chainedCount -= n;
  if (remaining != 0) ++b->unchainedCount;
  return 1;
}
