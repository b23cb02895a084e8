// The application's side: federations, transactions and catalogue reads.
#include "qv/qvSession.h"

#include "qvFederationImpl.h"
#include "qvTransactionImpl.h"
#include "qvTypeRegistry.h"

using namespace qvi_detail;

// --- qvFederation ------------------------------------------------------------------

qvFederation qvFederation::open(const std::string& dir, const Options& options) {
  runPendingInitialisers();
  qvFederation fed;
  qvError error = qvieNone;
  std::string why;
  // On failure the federation is returned with a null impl_, and the methods below then answer
  // empty values or signal. On success it counts as read-only if either the options or the
  // implementation say so.
  fed.impl_ = Federation::open(dir, options, error, why);
  if (!fed.impl_) qvSignal(1, error, qvId(), why);
  else fed.readOnly_ = options.readOnly || fed.impl_->readOnly();
  return fed;
}


const std::string& qvFederation::directory() const {
  // The method returns a reference, so the empty string must outlive the call.
  static const std::string none;
  return impl_ ? impl_->directory() : none;
}

uint16_t qvFederation::pageSize() const { return impl_ ? impl_->pageSize() : 0; }

void qvFederation::setCacheBudget(size_t bytes) {
  if (impl_) impl_->setCacheBudget(bytes);
}

bool qvFederation::copyTo(const std::string& dest) const {
  if (!impl_) {
    qvSignal(1, qvieBadArgument, qvId(), "copy of a federation that is not open");
    return false;
  }
  std::string why;
  if (impl_->engine().copyTo(dest, why)) return true;
  qvSignal(1, qvieStorage, qvId(), why);
  return false;
}

bool qvFederation::setPlacement(Options::Placement placement, const std::string& server) {
  // `why` starts with the reason for the case where impl_ is null and the engine is not asked;
  // otherwise the engine is handed the string for its own reason.
  std::string why = "placement on a federation that is not open";
  if (impl_ && impl_->engine().setPlacement(int(placement), server, why)) return true;
  qvSignal(1, qvieBadArgument, qvId(), why);
  return false;
}

// --- qvTransaction -------------------------------------------------------------------

qvTransaction::qvTransaction(qvFederation& fed, Kind kind) : kind_(kind) {
  runPendingInitialisers();
  // Each refusal here leaves impl_ null, so the object exists but isActive() is false. Callers
  // have to test that, as the constructor itself only signals.
  if (!fed.isOpen()) {
    qvSignal(1, qvieBadArgument, qvId(), "transaction on a federation that is not open");
    return;
  }
  if (currentTransaction()) {
    qvSignal(1, qvieBadArgument, qvId(), "the thread already has a current transaction");
    return;
  }
  if (kind == update && fed.isReadOnly()) {
    qvSignal(1, qvieReadOnly, qvId(), "update transaction refused: the federation is open read-only");
    return;
  }
  qvError error = qvieNone;
  std::string why;
  impl_ = Transaction::begin(fed.impl(), kind == update, error, why);
  if (!impl_) qvSignal(1, error, qvId(), "cannot begin a transaction: " + why);
}

// Leaving the scope without a commit aborts. After commit() impl_ is already null and this does
// nothing.
qvTransaction::~qvTransaction() { abort(); }

bool qvTransaction::isActive() const { return impl_ && impl_->isActive(); }

bool qvTransaction::commit() {
  if (!isActive()) return false;
  bool ok = impl_->commit();
  // The implementation is dropped whether or not the commit succeeded, so a failed commit cannot
  // be tried again on this object.
  impl_.reset();
  return ok;
}

void qvTransaction::abort() {
  if (impl_) impl_->abort();
  impl_.reset();
}

// These three handles are built from fixed identifiers without reading anything or asking whether
// the transaction is active.
qviHandle<qvFDObj> qvTransaction::federation() const { return qviHandle<qvFDObj>(qvId(0, 0, 0, 1)); }
qviHandle<qvDBObj> qvTransaction::defaultDatabase() const { return qviHandle<qvDBObj>(qvId(1, 0, 0, 0)); }
qviHandle<qvContObj> qvTransaction::defaultContainer() const { return qviHandle<qvContObj>(qvId(1, 1, 0, 0)); }

size_t qvTransaction::cachedObjects() const { return isActive() ? impl_->cachedObjects() : 0; }
size_t qvTransaction::cacheBytes() const { return isActive() ? impl_->cacheBytes() : 0; }
size_t qvTransaction::loads() const { return isActive() ? impl_->loads() : 0; }

bool qvCurrentTransactionIsRead() {
  const qvi_detail::Transaction* tx = qvi_detail::currentTransaction();
  // False also when the thread has no transaction, so a false answer does not prove that an update
  // is running.
  return tx && !tx->isWrite();
}

uint64_t qvCurrentStateNumber() {
  const qvi_detail::Transaction* tx = qvi_detail::currentTransaction();
  return tx ? tx->cacheState() : 0;
}

// --- catalogue ---------------------------------------------------------------------------

namespace {

Transaction* settledTransaction() {
  Transaction* tx = currentTransaction();
  if (!tx) {
    qvSignal(1, qvieNoTransaction, qvId(), "catalogue read outside a transaction");
    return nullptr;
  }
  // The catalogue functions scan the engine directly, so the transaction must settle first. If
  // that fails they return an empty list, with no signal raised here.
  return tx->settle() ? tx : nullptr;
}

// Catalogue keys hold their numbers high byte first, so that byte order is numeric order: the
// bytes 1, 2 read as 258.
uint16_t be16(const unsigned char* p) { return uint16_t((p[0] << 8) | p[1]); }

// Signals a catalogue table that could not be read to its end, or that
// held a record that does not decode.
void noteCatalogueRead(Transaction* tx, Status st, bool refused, const qvId& scope, const char* what) {
  // A scan that finds nothing is not an error. A failed scan takes precedence over refused
  // records, so at most one signal is raised per table.
  if (st != Status::ok && st != Status::notFound)
    qvSignal(1, qvieStorage, scope, std::string("cannot read every ") + what + " record: " + tx->engine().lastError());
  else if (refused)
    qvSignal(1, qvieBadRecord, scope,
             std::string("a ") + what + " record that does not decode, or whose key is out of order, was left out");
}

long countObjects(Transaction* tx, const qvId& container) {
  long n = 0;
  // One step of 2^32 leads to the next container's key, carrying into the database number after
  // container 65535. For the very last container the sum wraps to 0, which is passed on as a scan
  // without an upper end.
  uint64_t next = container.packed() + (uint64_t(1) << 32);
  ObjectKey from = objectKey(container), to = objectKey(qvId::fromPacked(next));
  const Status st = tx->engine().scan(Table::objects, bytesOf(from), next ? bytesOf(to) : Bytes(), [&](Bytes, Bytes) {
    ++n;
    return true;
  });
  noteCatalogueRead(tx, st, false, container, "object");
  return n;
}

}  // namespace

std::vector<qvDatabaseInfo> qviListDatabases() {
  std::vector<qvDatabaseInfo> out;
  Transaction* tx = settledTransaction();
  if (!tx) return out;
  bool refused = false;
  std::string before;
  const Status st = tx->engine().scan(Table::databases, Bytes(), Bytes(), [&](Bytes key, Bytes value) {
    const std::string k(static_cast<const char*>(key.data), key.size);
    DatabaseRecord rec;
    if (key.size == 2 && k > before && rec.decode(key, value, tx->federation().unchecked()))
      out.push_back({be16(key.bytes()), rec.name, tx->federation().engine().serverOf(be16(key.bytes()))});
    else refused = true;
    // The key is remembered even when it was refused. For keys 1, 9, 2, 3 the 9 is listed if it
    // decodes, 2 is left out because it is not above 9, and 3 is listed again; the caller is
    // signalled.
    before = k;
    return true;
  });
  noteCatalogueRead(tx, st, refused, qvId(), "database");
  return out;
}

std::vector<qvContainerInfo> qviListContainers(uint16_t db) {
  std::vector<qvContainerInfo> out;
  Transaction* tx = settledTransaction();
  if (!tx) return out;
  // Database 65535 has no successor, as the number would wrap to 0, so an empty `to` stands for no
  // upper limit.
  std::string from = containerKey(db, 0), to = db == 65535 ? std::string() : containerKey(uint16_t(db + 1), 0);
  // The walk goes on past `to` until two keys in order lie beyond it: a
  // damaged key that sorts after the range (and so out of order) would
  // otherwise end the list early without a word.
  bool refused = false, beyondBefore = false;
  std::string before;
  const Status st = tx->engine().scan(Table::containers, from, Bytes(), [&](Bytes key, Bytes value) {
    const std::string k(static_cast<const char*>(key.data), key.size);
    const bool inOrder = k > before, beyond = !to.empty() && k >= to;
    before = k;
    if (!inOrder) refused = true;
    if (beyond) {
      // For database 1 and keys 1/1, 9/1, 1/2, 1/3, 2/1, 2/2, the stray 9/1 only sets
      // beyondBefore. 1/2 is refused as out of order and clears it, 1/3 is listed, and the walk
      // stops at 2/2, the second key beyond in a row.
      const bool stop = beyondBefore && inOrder;
      beyondBefore = true;
      return !stop;
    }
    beyondBefore = false;
    ContainerRecord rec;
    if (key.size == 4 && inOrder && rec.decode(key, value, tx->federation().unchecked()))
      out.push_back({qvId(db, be16(key.bytes() + 2), 0, 0), rec.typeN, rec.name, 0});
    else refused = true;
    return true;
  });
  noteCatalogueRead(tx, st, refused, qvId(db, 0, 0, 0), "container");
  // The objects are counted once the container scan has ended, so no scan runs inside another;
  // until then the count is a placeholder 0.
  for (qvContainerInfo& info : out) info.objects = countObjects(tx, info.id);
  return out;
}

std::vector<qvId> qviListObjects(const qvId& container) {
  std::vector<qvId> out;
  Transaction* tx = settledTransaction();
  if (!tx) return out;
  const uint64_t next = container.packed() + (uint64_t(1) << 32);
  // Starting one past the container's own key leaves the container itself out of the list.
  const ObjectKey from = objectKey(qvId::fromPacked(container.packed() + 1)), to = objectKey(qvId::fromPacked(next));
  const Status st = tx->engine().scan(Table::objects, bytesOf(from), next ? bytesOf(to) : Bytes(), [&](Bytes key, Bytes) {
    out.push_back(idFromKey(key));
    return true;
  });
  // Identifiers gathered before the failure are still returned, so a non-empty list alone does not
  // show that the scan was complete.
  if (st != Status::ok) qvSignal(1, qvieStorage, container, "cannot read the container's records: " + tx->engine().lastError());
  return out;
}

int qviStoredTypeN(const qvId& id) {
  Transaction* tx = currentTransaction();
  // Unlike the lists above, this neither settles the transaction nor signals when there is none;
  // it just answers 0.
  return tx ? tx->storedTypeN(id) : 0;
}
