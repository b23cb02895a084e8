// Named look-up: databases by name in the federation, everything else in
// the names table under its scope.
#include "qv/qvLookup.h"

#include <cstring>

#include "qvTransactionImpl.h"
#include "qvTypeRegistry.h"

using namespace qvi_detail;

namespace {

Transaction* needTransaction() {
  Transaction* tx = currentTransaction();
  if (!tx) qvSignal(1, qvieNoTransaction, qvId(), "look-up outside a transaction");
  return tx;
}

qvId damagedName(const qvId& scope, const std::string& name) {
  qvSignal(1, qvieBadRecord, scope, "the record of name \"" + name + "\" is damaged");
  return qvId();
}

// Whether the engine found `key` in `table`; a read that failed (a damaged
// page, say) is signalled, so that it never passes for an unknown name.
bool found(Transaction* tx, Table table, const std::string& key, Bytes& value, const qvId& scope) {
  const Status st = tx->engine().get(table, key, value);
  if (st != Status::ok && st != Status::notFound)
    qvSignal(1, qvieStorage, scope, "look-up of a name: " + tx->engine().lastError());
  return st == Status::ok;
}

// The identifier `name` designates in `scope`; null when none (or damaged).
qvId named(Transaction* tx, const qvId& scope, const std::string& name) {
  Bytes value;
  const bool unchecked = tx->federation().unchecked();
  uint16_t number = 0;
  if (shapeOf(scope) == IdShape::federation && found(tx, Table::dbnames, name, value, scope)) {
    if (!decodeDbName(name, value, unchecked, number)) return damagedName(scope, name);
    qvId db(number, 0, 0, 0);
    if (tx->exists(db)) return db;
  }
  const std::string key = nameKey(scope, name);
  if (!found(tx, Table::names, key, value, scope)) return qvId();
  qvId id;
  if (!decodeName(key, value, unchecked, id)) return damagedName(scope, name);
  return tx->exists(id) ? id : qvId();
}

qvId namedOfType(int typeN, const qviHandle<qvObj>& scope, const char* name) {
  Transaction* tx = needTransaction();
  if (!tx || scope.isNull() || !name) return qvId();
  qvId id = named(tx, scope.id(), name);
  if (id.isNull()) return qvId();
  // A named object that exists has a type: none means its record is damaged
  // or could not be read, which must not pass for a name of another type.
  const int stored = tx->storedTypeN(id);
  if (stored == 0) {
    qvSignal(1, qvieBadRecord, id, "the record of the object named \"" + std::string(name) + "\" is damaged");
    return qvId();
  }
  return qvtIsKindOf(stored, typeN) ? id : qvId();
}

}  // namespace

int qviLookupObj(int typeN, const qviHandle<qvObj>& scope, const char* name, qvMode mode, qviHandle<qvObj>& out) {
  qvId id = namedOfType(typeN, scope, name);
  if (id.isNull()) return 0;
  qviHandle<qvObj> found(id);
  if (found.open(mode) != 1) return 0;
  // `out` changes only once the object is open, so a failed look-up leaves the caller's handle as
  // it was.
  out = found;
  return 1;
}

bool qviExist(int typeN, const qviHandle<qvObj>& scope, const char* name) {
  return !namedOfType(typeN, scope, name).isNull();
}

int qviNameObj(const qviHandle<qvObj>& scope, const char* name, const qviHandle<qvObj>& obj) {
  Transaction* tx = needTransaction();
  if (!tx || scope.isNull() || obj.isNull() || !name || !*name) return 0;
  if (!tx->isWrite()) {
    qvSignal(1, qvieReadOnly, obj.id(), "naming refused in a read-only transaction");
    return 0;
  }
  if (std::strlen(name) > qvMaxNameBytes) {
    qvSignal(1, qvieBadArgument, obj.id(), "a name longer than " + std::to_string(qvMaxNameBytes) + " bytes");
    return 0;
  }
  if (!tx->exists(scope.id()) || !tx->exists(obj.id())) {
    qvSignal(1, qvieNoObject, tx->exists(scope.id()) ? obj.id() : scope.id(), "naming: the identifier designates nothing");
    return 0;
  }
  if (!named(tx, scope.id(), name).isNull()) {
    qvSignal(1, qvieNameTaken, obj.id(), std::string("name \"") + name + "\" is taken in its scope");
    return 0;
  }
  const std::string key = nameKey(scope.id(), name);
  return tx->engine().put(Table::names, key, encodeName(key, obj.id())) == Status::ok ? 1 : 0;
}

int qviUnnameObj(const qviHandle<qvObj>& scope, const char* name) {
  Transaction* tx = needTransaction();
  if (!tx || scope.isNull() || !name || !tx->isWrite()) return 0;
  // Only the names table is touched: a database's own name cannot be removed here. An absent name
  // returns 0.
  return tx->engine().del(Table::names, nameKey(scope.id(), name)) == Status::ok ? 1 : 0;
}
