// Containers, databases and the federation as objects.
#include "qv/qvContainer.h"

#include "qvFaultState.h"
#include "qvTransactionImpl.h"

using namespace qvi_detail;

namespace {

// The entry and transaction of a catalogue object in runtime storage.
Entry* catalogueEntryOf(const qvObj* p, Transaction*& tx) {
  // `tx` is set before the look-up, so a non-null entry implies a usable transaction; callers
  // touch `tx` only after testing the entry.
  tx = currentTransaction();
  // The check word in front of the object must match this transaction's seal, so an object on the
  // stack or in another cache yields null.
  Entry* e = tx ? entryOf(p, tx->seal()) : nullptr;
  if (!e) {
    qvSignal(1, tx ? qvieBadArgument : qvieNoTransaction, qvId(), "not a container or database of the current transaction");
    return nullptr;
  }
  return e;
}

// Serves both operator new forms of qvContObj. They are noexcept, so when this answers null the
// new-expression skips the constructor and itself yields null.
void* newContainer(size_t size, const qvId& near) {
  Transaction* tx = currentTransaction();
  if (!tx) {
    qvSignal(1, qvieNoTransaction, near, "container creation outside a transaction");
    return nullptr;
  }
  if (refused(qvFault::create, near, near.containerId())) return nullptr;
  if (!tx->isWrite()) {
    qvSignal(1, qvieReadOnly, near, "container creation refused in a read-only transaction");
    return nullptr;
  }
  Entry* e = tx->createContainer(near, uint32_t(size));
  return e ? e->object() : nullptr;
}

void initContainer(const qvObj* self, int typeN, const char* name) {
  Transaction* tx;
  if (Entry* e = catalogueEntryOf(self, tx)) tx->initContainer(e, typeN, name);
}

}  // namespace

// --- qvContObj ---------------------------------------------------------------------

qvContObj::qvContObj(const char* name, int, int, int) { initContainer(this, qvContObjTypeN, name); }
qvContObj::qvContObj(int typeN, const char* name) { initContainer(this, typeN, name); }

const char* qvContObj::name() const {
  Transaction* tx;
  Entry* e = catalogueEntryOf(this, tx);
  ContainerState* cs = e ? tx->container(e->id.get_DB(), e->id.get_OC()) : nullptr;
  // The pointer leads into the container's state, not to a copy, so it lasts no longer than that
  // string. An unnamed container answers null, never an empty string.
  return cs && !cs->rec.name.empty() ? cs->rec.name.c_str() : nullptr;
}

int qvContObj::refreshOpen(qvMode mode, unsigned char* flagOut, unsigned char) const {
  // Cleared before anything can fail, so the caller reads 0 on every path.
  if (flagOut) *flagOut = 0;
  Transaction* tx;
  Entry* e = catalogueEntryOf(this, tx);
  if (!e) return 0;
  qviHandle<qvObj> h(e->id);
  return h.open(mode == qvNoOpen ? qvReadMode : mode);
}

long qvContObj::objectCount() const {
  Transaction* tx;
  Entry* e = catalogueEntryOf(this, tx);
  // The scan below reads the engine's table, not the cache, so settle() has to succeed first. An
  // answer of 0 can therefore also mean failure.
  if (!e || !tx->settle()) return 0;
  long n = 0;
  ObjectKey from = objectKey(e->id);
  // Adding 2^32 steps the upper half of the identifier by one and keeps the lower half:
  // 0x0002000500000000 becomes 0x0002000600000000. Keys sort by bytes, so the range ends where the
  // next container begins.
  uint64_t next = e->id.packed() + (uint64_t(1) << 32);
  ObjectKey to = objectKey(qvId::fromPacked(next));
  // If the sum wraps to 0, the empty bound lets the scan run to the table's end.
  tx->engine().scan(Table::objects, bytesOf(from), next ? bytesOf(to) : Bytes(), [&](Bytes, Bytes) {
    ++n;
    return true;
  });
  return n;
}

void* qvContObj::operator new(size_t size, const qviHandle<qvObj>& near) noexcept { return newContainer(size, near.id()); }
void* qvContObj::operator new(size_t size, const qvId& near) noexcept { return newContainer(size, near); }
void qvContObj::operator delete(void* p) noexcept { qviDeleteStorage(p); }
// The language calls this form when a constructor throws after the matching operator new, so that
// the storage is released.
void qvContObj::operator delete(void* p, const qviHandle<qvObj>&) noexcept { qviDeleteStorage(p); }
void qvContObj::operator delete(void* p, const qvId&) noexcept { qviDeleteStorage(p); }

qvGCContObj::qvGCContObj(const char* name, int, int, int) : qvContObj(qvGCContObjTypeN, name) {}

// --- qvDBObj -------------------------------------------------------------------------

qvDBObj::qvDBObj(const char* name, int, int, const char*, const char*, int, int) {
  Transaction* tx;
  if (Entry* e = catalogueEntryOf(this, tx)) tx->initDatabase(e, name);
}

const char* qvDBObj::name() const {
  Transaction* tx;
  Entry* e = catalogueEntryOf(this, tx);
  DatabaseState* ds = e ? tx->database(e->id.get_DB()) : nullptr;
  return ds && !ds->rec.name.empty() ? ds->rec.name.c_str() : nullptr;
}

uint16_t qvDBObj::number() const {
  Transaction* tx;
  Entry* e = catalogueEntryOf(this, tx);
  return e ? e->id.get_DB() : 0;
}

uint16_t qvDBObj::nextContainerNumber() const {
  Transaction* tx;
  Entry* e = catalogueEntryOf(this, tx);
  DatabaseState* ds = e ? tx->database(e->id.get_DB()) : nullptr;
  // The counter is narrowed to 16 bits only after the test against kNoneLeft; 0 covers both a
  // failed look-up and a database with no number left.
  return ds && ds->rec.nextContainer < kNoneLeft ? uint16_t(ds->rec.nextContainer) : 0;
}

int qvDBObj::setNextContainerNumber(uint16_t oc) {
  Transaction* tx;
  Entry* e = catalogueEntryOf(this, tx);
  DatabaseState* ds = e ? tx->database(e->id.get_DB()) : nullptr;
  if (!ds || !tx->markUpdate(e)) return 0;
  // The counter never moves back: with nextContainer at 7, 6 is refused while 7 and 9 are
  // accepted. 0 is refused whatever the counter.
  if (oc == 0 || oc < ds->rec.nextContainer) {
    qvSignal(1, qvieBadArgument, e->id, "container numbers below " + std::to_string(ds->rec.nextContainer) + " are given");
    return 0;
  }
  ds->rec.nextContainer = oc;
  ds->dirty = ds->allocated = true;
  return 1;
}

void* qvDBObj::operator new(size_t size, const qviHandle<qvObj>& federation) noexcept {
  Transaction* tx = currentTransaction();
  const qvId& near = federation.id();
  if (!tx) {
    qvSignal(1, qvieNoTransaction, near, "database creation outside a transaction");
    return nullptr;
  }
  if (refused(qvFault::create, near)) return nullptr;
  if (!tx->isWrite()) {
    qvSignal(1, qvieReadOnly, near, "database creation refused in a read-only transaction");
    return nullptr;
  }
  // The federation's identifier serves only the checks and messages; createDatabase() gets just
  // the size.
  if (shapeOf(near) != IdShape::federation) {
    qvSignal(1, qvieBadArgument, near, "databases are created in the federation");
    return nullptr;
  }
  Entry* e = tx->createDatabase(uint32_t(size));
  return e ? e->object() : nullptr;
}
void qvDBObj::operator delete(void* p) noexcept { qviDeleteStorage(p); }
void qvDBObj::operator delete(void* p, const qviHandle<qvObj>&) noexcept { qviDeleteStorage(p); }

// --- qvFDObj -------------------------------------------------------------------------

uint16_t qvFDObj::pageSize() const { return qvmGetPageSize(); }
