// qvObj and the creation and deletion of persistent objects.
#include "qv/qvObj.h"

#include <cstring>

#include "qvFaultState.h"
#include "qvTransactionImpl.h"
#include "qvTypeRegistry.h"
#include "qv/qvHandle.h"

using namespace qvi_detail;

namespace {

// The entry of an object of the current transaction; nullptr with a signal.
Entry* liveEntryOf(const void* p, Transaction*& tx) {
  tx = currentTransaction();
  if (!tx) {
    qvSignal(1, qvieNoTransaction, qvId(), "no current transaction");
    return nullptr;
  }
  Entry* e = entryOf(p, tx->seal());
  if (!e) {
    qvSignal(1, qvieBadArgument, qvId(), "the object is not in the current transaction's storage");
    return nullptr;
  }
  return e;
}

// `nearLive`: the caller holds `near` open in this transaction (so it
// exists, unless a deleted container has still to mark it).
void* newObject(int typeN, size_t size, const qvId& near, bool nearLive) {
  Transaction* tx = currentTransaction();
  if (!tx) {
    qvSignal(1, qvieNoTransaction, near, "creation outside a transaction");
    return nullptr;
  }
  if (refused(qvFault::create, near, near.containerId())) return nullptr;
  if (!tx->isWrite()) {
    qvSignal(1, qvieReadOnly, near, "creation refused in a read-only transaction");
    return nullptr;
  }
  if (tx->failed()) {
    qvSignal(1, qvieStorage, near, "creation refused after a storage failure: " + tx->failure());
    return nullptr;
  }
  runPendingInitialisers();
  const TypeInfo* type = findType(typeN);
  if (!type) {
    qvSignal(1, qvieUnknownType, near, "creation of unregistered type number " + std::to_string(typeN));
    return nullptr;
  }
  if (type->size != size) {
    // A class derived without its own type number would be stored under its
    // base's number and could never be loaded again.
    qvSignal(1, qvieBadArgument, near,
             "creation of " + std::to_string(size) + " bytes as type " + std::to_string(typeN) + " of " +
                 std::to_string(type->size) + " bytes");
    return nullptr;
  }
  qvId container = tx->placementContainer(near, nearLive);
  if (container.isNull()) return nullptr;
  Entry* e = tx->createObject(typeN, uint32_t(size), container);
  return e ? e->object() : nullptr;
}

}  // namespace

// --- qvObj ---------------------------------------------------------------------------

int qvObj::qvUpdate() const {
  Transaction* tx;
  Entry* e = liveEntryOf(this, tx);
  if (!e || refused(qvFault::update, e->id)) return 0;
  return tx->markUpdate(e) ? 1 : 0;
}

qviHandle<qvObj> qvObj::qvThis(qvMode mode) const {
  qviHandle<qvObj> h(this);
  if (mode) h.open(mode);
  return h;
}

void qvObj::qvThis(qviHandle<qvObj>& out, qvMode mode) const { out = qvThis(mode); }
void qvObj::qvThis(qviRef<qvObj>& out, qvMode mode) const { out = qvThis(mode); }

void qvObj::operator delete(void* p) noexcept { qviDeleteStorage(p); }

bool qvId::isValid() const { return qvi_detail::isValid(*this); }

// --- creation --------------------------------------------------------------------------

// Only an object's identifier has a page (a container hint is found by its number).
void* qviNewObj(int typeN, size_t size, const qviHandle<qvObj>& near) {
  const bool nearLive = near.id().get_page() != 0 && near.openedObject() != nullptr;
  return newObject(typeN, size, near.id(), nearLive);
}

void* qviNewObj(int typeN, size_t size, const qvId& near) { return newObject(typeN, size, near, false); }

void* qviNewObj(int typeN, size_t size, const qvObj* near) {
  Transaction* tx = currentTransaction();
  Entry* e = near && tx ? entryOf(near, tx->seal()) : nullptr;
  if (!e) {
    qvSignal(1, qvieBadArgument, qvId(), "placement near an object outside runtime storage");
    return nullptr;
  }
  return newObject(typeN, size, e->id, e->obj && !e->deleted);
}

const qviHandle<qvObj>& qviSessionDataGetFunction() {
  thread_local qviHandle<qvObj> hint;
  hint = currentTransaction() ? qviHandle<qvObj>(qvId(1, 1, 0, 0)) : qviHandle<qvObj>();
  return hint;
}

uint16_t qvmGetPageSize() {
  Transaction* tx = currentTransaction();
  return tx ? tx->federation().pageSize() : 0;
}

// --- deletion --------------------------------------------------------------------------

namespace {

// Removes what `e` designates from the store: an object (whose destructor
// has run), a container with its contents, a database with its containers.
int removeEntry(Transaction* tx, Entry* e) {
  switch (e->kind) {
    case EntryKind::object: tx->markDeleted(e); return 1;
    case EntryKind::container: return tx->deleteContainer(e->id) ? 1 : 0;
    case EntryKind::database:
      if (e->id.get_DB() == 1) {
        qvSignal(1, qvieBadArgument, e->id, "the default database cannot be deleted");
        return 0;
      }
      return tx->deleteDatabase(e->id.get_DB()) ? 1 : 0;
    case EntryKind::federation:
      qvSignal(1, qvieBadArgument, e->id, "the federation cannot be deleted");
      return 0;
  }
  return 0;
}

}  // namespace

void qviDeleteStorage(void* p) noexcept {
  Transaction* tx;
  Entry* e = liveEntryOf(p, tx);
  if (!e || e->deleted) return;
  if (refused(qvFault::update, e->id) || !tx->markUpdate(e)) {
    // The destructor has run on the cached copy. A clean copy is dropped, so
    // the next use reads the stored object again; a changed one gets its
    // dispatch pointer back and keeps its changes.
    if (!e->dirty()) tx->forget(e->id);
    else if (const TypeInfo* type = findType(e->typeN)) std::memcpy(e->object(), &type->vtbl, sizeof(void*));
    return;
  }
  removeEntry(tx, e);
}

int qvDelete(const qviHandle<qvObj>& h) {
  // A copy keeps the handle's resolution (no look-up when it has one) and
  // its own pin, whatever the destructor does to `h`.
  qviHandle<qvObj> local(h);
  if (local.open(qvUpdateMode) != 1) return 0;
  Transaction* tx = currentTransaction();
  Entry* e = tx ? entryOf(local.ptr(), tx->seal()) : nullptr;
  if (!e) return 0;
  if (e->kind == EntryKind::object) e->obj->~qvObj();
  return removeEntry(tx, e);
}
