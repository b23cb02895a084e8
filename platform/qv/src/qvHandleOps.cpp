// The out-of-line operations behind handles and references.
#include "qv/qvHandle.h"

#include "qvFaultState.h"
#include "qvTransactionImpl.h"

namespace qvi_detail {

namespace {

// The rare paths are out of line, so that the common ones inline into
// open() with no call and a short prologue.
[[gnu::cold, gnu::noinline]] void signalNoTransaction() {
  qvSignal(1, qvieNoTransaction, qvId(), "no current transaction");
}

[[gnu::always_inline]] inline Transaction* needTransaction() {
  Transaction* tx = currentTransaction();
  if (__builtin_expect(!tx, 0)) signalNoTransaction();
  return tx;
}

// resolveEntry() for everything but a resolved handle or a cache hit.
[[gnu::noinline]] Entry* resolveSlow(Transaction* tx, const qvId& id, EntryHead*& e, uint32_t& serial) {
  if (e && serial == tx->serial()) {
    Entry* cur = static_cast<Entry*>(e);
    if (cur->deleted) {
      qvSignal(1, qvieNoObject, id, "the object has been deleted");
      return nullptr;  // the handle keeps its pin until it lets go
    }
    --cur->pins;  // a dropped copy: let go of it and load afresh
  }
  e = nullptr;
  if (id.isNull()) {
    qvSignal(1, qvieNoObject, id, "null handle");
    return nullptr;
  }
  Entry* ent = tx->load(id);
  if (!ent) return nullptr;
  e = ent;
  serial = tx->serial();
  tx->pin(ent);
  return ent;
}

// The live entry a handle designates, refreshing its cached resolution.
[[gnu::always_inline]] inline Entry* resolveEntry(Transaction* tx, const qvId& id, EntryHead*& e, uint32_t& serial) {
  if (e && serial == tx->serial()) {
    Entry* cur = static_cast<Entry*>(e);
    if (__builtin_expect(cur->obj != nullptr, 1)) {
      tx->touch(cur);
      return cur;
    }
    return resolveSlow(tx, id, e, serial);
  }
  // Most opens find their object in the cache: that path makes no call.
  // A handle kept from an earlier transaction may still know its entry.
  Entry* ent = e ? tx->remembered(e, id) : nullptr;
  if (!ent) ent = id.isNull() ? nullptr : tx->find(id);
  if (!ent || ent->deleted) return resolveSlow(tx, id, e, serial);
  tx->touch(ent);
  e = ent;
  serial = tx->serial();
  tx->pin(ent);
  return ent;
}

// open() for everything but its common case: an armed fault, an object not
// in the cache, a dropped or deleted one, a deleted container, a read-only
// transaction. The fault has been counted already.
[[gnu::noinline]] int openOther(Transaction* tx, const qvId& id, EntryHead*& e, uint32_t& serial, qvMode mode) {
  bool update = mode >= qvUpdateMode;
  if (tFaultArmed && faultFires(update ? qvFault::update : qvFault::open, id, qvId())) return 0;
  Entry* ent = resolveEntry(tx, id, e, serial);
  if (!ent) return 0;
  if (update) return tx->markUpdate(ent) ? 1 : 0;
  if (ent->mode < qvReadMode) ent->mode = qvReadMode;
  return 1;
}

// Binds a handle to `ent` (nullptr: the load failed, signalled) and opens
// it in `mode`.
int bind(Transaction* tx, Entry* ent, EntryHead*& e, uint32_t& serial, qvMode mode) {
  if (!ent) {
    e = nullptr;
    return 0;
  }
  e = ent;
  serial = tx->serial();
  tx->pin(ent);
  if (mode >= qvUpdateMode) ent->mode = qvUpdateMode;
  else if (ent->mode < qvReadMode) ent->mode = qvReadMode;
  return 1;
}

// open() of an identifier that the look-up has just found absent: loads it
// without looking it up again. A load does not count as a use (only opens
// of a cached entry do).
[[gnu::noinline]] int openAbsent(Transaction* tx, const qvId& id, EntryHead*& e, uint32_t& serial, qvMode mode) {
  if (id.isNull()) return openOther(tx, id, e, serial, mode);
  tx->noteAbsentOpen();
  return bind(tx, tx->loadAbsent(id), e, serial, mode);
}

// open() while the opens by identifier keep finding nothing cached: the
// record is read before the look-up (Transaction::readsAhead()).
[[gnu::noinline]] int openReadingAhead(Transaction* tx, const qvId& id, EntryHead*& e, uint32_t& serial,
                                       qvMode mode) {
  if (shapeOf(id) != IdShape::object) {
    tx->noteCachedOpen();
    return openOther(tx, id, e, serial, mode);
  }
  bool cached = false;
  Entry* ent = tx->loadReadingAhead(id, cached);
  if (cached) {
    if (ent->deleted || tx->anyContainerDeleted()) return openOther(tx, id, e, serial, mode);
    tx->touch(ent);  // an open of a cached entry is a use
  }
  return bind(tx, ent, e, serial, mode);
}

}  // namespace

// The common case makes no call and saves no register: every other case
// goes on in openOther() as a tail call.
int open(const qvId& id, EntryHead*& e, uint32_t& serial, qvMode mode) {
  if (mode == qvNoOpen) return 1;
  Transaction* tx = currentTransaction();
  if (__builtin_expect(!tx, 0)) return signalNoTransaction(), 0;
  bool update = mode >= qvUpdateMode;
  ++(update ? tFaultCalls.update : tFaultCalls.open);
  if (__builtin_expect(tFaultArmed || (update && !tx->isWrite()), 0)) return openOther(tx, id, e, serial, mode);
  Entry* ent;
  if (e && serial == tx->serial()) {
    ent = static_cast<Entry*>(e);
    if (__builtin_expect(!ent->obj, 0)) return openOther(tx, id, e, serial, mode);
  } else {
    ent = e ? tx->remembered(e, id) : nullptr;
    if (!ent) {
      // One probe of the look-up answers both cases: cached, or to be
      // loaded at once.
      if (__builtin_expect(tx->readsAhead(), 0)) return openReadingAhead(tx, id, e, serial, mode);
      ent = tx->cachedEntry(id);
      if (!ent) return openAbsent(tx, id, e, serial, mode);
      tx->noteCachedOpen();
      if (__builtin_expect(ent->deleted || tx->anyContainerDeleted(), 0)) return openOther(tx, id, e, serial, mode);
    }
    e = ent;
    serial = tx->serial();
    tx->pin(ent);
  }
  tx->touch(ent);
  if (update) ent->mode = qvUpdateMode;
  else if (ent->mode < qvReadMode) ent->mode = qvReadMode;
  return 1;
}

int openHinted(const qvId& id, EntryHead*& e, uint32_t& serial, qvMode mode, const void* hint) {
  Transaction* tx = currentTransaction();
  if (tx && hint && !(e && serial == tx->serial())) {
    // Validated as a kept handle's entry is; resolved here, open() then
    // takes its path for a resolved handle (fault count, mode, refusals).
    if (Entry* ent = tx->remembered(static_cast<EntryHead*>(const_cast<void*>(hint)), id)) {
      e = ent;
      serial = tx->serial();
      tx->pin(ent);
    }
  }
  return open(id, e, serial, mode);
}

qvObj* resolve(const qvId& id, EntryHead*& e, uint32_t& serial) {
  Transaction* tx = needTransaction();
  if (!tx) return nullptr;
  Entry* ent = resolveEntry(tx, id, e, serial);
  if (!ent) return nullptr;
  if (ent->mode < qvReadMode) ent->mode = qvReadMode;
  return ent->obj;
}

void attach(const qvObj* p, qvId& id, EntryHead*& e, uint32_t& serial) {
  Transaction* tx = currentTransaction();
  Entry* ent = tx ? entryOf(p, tx->seal()) : nullptr;
  if (!ent) {
    qvSignal(1, qvieBadArgument, qvId(), "a handle made from an object outside runtime storage");
    return;
  }
  id = ent->id;
  e = ent;
  serial = tx->serial();
  tx->pin(ent);
  if (ent->newPin) {
    ent->newPin = 0;
    --ent->pins;
  }
}

void unpin(EntryHead* e, uint32_t serial) { unpinIfCurrent(e, serial); }

bool isValid(const qvId& id) {
  Transaction* tx = currentTransaction();
  return tx && !id.isNull() && tx->exists(id);
}

int typeN(const qvId& id) {
  Transaction* tx = currentTransaction();
  return tx && !id.isNull() ? tx->storedTypeN(id) : 0;
}

qvId containedIn(const qvId& id) {
  switch (shapeOf(id)) {
    case IdShape::object: return id.containerId();
    case IdShape::container: return id.databaseId();
    case IdShape::database: return qvId(0, 0, 0, 1);
    default: return qvId();
  }
}

namespace {

// The source entry of a copy or move, open for reading; nullptr with a signal.
Entry* copySource(Transaction* tx, const qvId& id) {
  if (shapeOf(id) != IdShape::object) {
    qvSignal(1, qvieBadArgument, id, "only objects can be copied or moved");
    return nullptr;
  }
  Entry* src = tx->load(id);
  if (src && src->mode < qvReadMode) src->mode = qvReadMode;
  return src;
}

Entry* copyNear(Transaction* tx, Entry* src, const qvId& near) {
  if (!tx->isWrite()) {
    qvSignal(1, qvieReadOnly, src->id, "copy refused in a read-only transaction");
    return nullptr;
  }
  qvId container = tx->placementContainer(near);
  if (container.isNull()) return nullptr;
  tx->pin(src);  // creating the copy may evict
  Entry* copy = tx->copyObject(src, container);
  --src->pins;
  return copy;
}

}  // namespace

qvId copy(const qvId& id, const qvId& near) {
  Transaction* tx = needTransaction();
  if (!tx || refused(qvFault::create, near, near.containerId())) return qvId();
  Entry* src = copySource(tx, id);
  Entry* c = src ? copyNear(tx, src, near) : nullptr;
  if (!c) return qvId();
  tx->pin(c);
  c->obj->qvCopyInit();
  --c->pins;
  return c->id;
}

qvId move(const qvId& id, const qvId& near) {
  Transaction* tx = needTransaction();
  if (!tx || refused(qvFault::create, near, near.containerId())) return qvId();
  Entry* src = copySource(tx, id);
  if (!src) return qvId();
  tx->pin(src);
  src->obj->qvPreMoveInit();
  Entry* moved = copyNear(tx, src, near);
  if (moved) tx->markDeleted(src);  // the original's destructor does not run: its contents live on
  --src->pins;
  if (!moved) return qvId();
  tx->pin(moved);
  moved->obj->qvPostMoveInit();
  --moved->pins;
  return moved->id;
}

}  // namespace qvi_detail
