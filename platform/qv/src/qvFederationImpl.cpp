// Opening federations: the per-process registry of environments, creation
// of a new federation and the check of an existing one.
#include "qvFederationImpl.h"

#include <cstring>
#include <map>

#include "qvCatalogue.h"
#include "qv/qvObj.h"

namespace qvi_detail {

namespace {

std::mutex gRegistryMutex;
std::map<std::string, std::weak_ptr<Federation>>& registry() {
  static auto* r = new std::map<std::string, std::weak_ptr<Federation>>;
  return *r;
}

EngineOptions engineOptions(const qvFederation::Options& options) {
  EngineOptions e;
  e.create = options.create;
  e.mapSize = options.mapSize;
  e.readOnly = options.readOnly;
  e.schema = options.schema;
  e.connectTimeout = options.connectTimeout;
  e.statementTimeout = options.statementTimeout;
  e.servers = options.servers;
  e.placement = int(options.placement);
  e.placeOn = options.placeOn;
  return e;
}

}  // namespace

std::shared_ptr<Federation> Federation::open(const std::string& dir, const qvFederation::Options& options,
                                             qvError& error, std::string& why) {
  EngineOptions settings = engineOptions(options);
  std::string key = engineName(dir, settings);
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  if (auto known = registry()[key].lock()) return known;

  OpenResult result;
  auto engine = openEngine(dir, settings, result, key, why);
  if (!engine) {
    error = result == OpenResult::notFederation ? qvieNotFederation
            : result == OpenResult::damaged     ? qvieDamaged
                                                : qvieStorage;
    return nullptr;
  }
  std::shared_ptr<Federation> fed(new Federation);
  fed->engine_ = std::move(engine);
  fed->directory_ = key;
  fed->cacheBudget_ = options.cacheBudget;
  fed->keepCache_ = options.keepCache;
  fed->readOnly_ = options.readOnly;
  if (result == OpenResult::created) {
    if (!fed->initialise(options, why)) {
      error = qvieStorage;
      return nullptr;
    }
  }
  if (!fed->readMeta(error, why)) return nullptr;
  registry()[key] = fed;
  return fed;
}

// A new federation: the meta record, database 1 "default" and its default
// container, in one transaction. Another process may have created it in
// the meantime (both found the directory empty): its records stay.
bool Federation::initialise(const qvFederation::Options& options, std::string& why) {
  auto txn = engine_->begin(true, why);
  if (!txn) return false;
  Bytes existing;
  if (txn->get(Table::meta, metaKey(), existing) == Status::ok) return true;
  MetaRecord meta;
  meta.pageSize = options.pageSize ? options.pageSize : 8192;
  DatabaseRecord db;
  db.name = "default";
  ContainerRecord cont;
  const std::string dbNumber = databaseKey(1), contNumber = containerKey(1, 1);
  bool ok = txn->put(Table::meta, metaKey(), meta.encode()) == Status::ok &&
            txn->put(Table::databases, dbNumber, db.encode(dbNumber)) == Status::ok &&
            txn->put(Table::dbnames, db.name, encodeDbName(db.name, 1)) == Status::ok &&
            txn->put(Table::containers, contNumber, cont.encode(contNumber)) == Status::ok &&
            txn->commit() == Status::ok;
  if (!ok) why = "cannot create the federation: " + txn->lastError();
  return ok;
}

bool Federation::readMeta(qvError& error, std::string& why) {
  auto txn = engine_->begin(false, why);
  if (!txn) {
    error = qvieStorage;
    return false;
  }
  // The tables are ours: a federation without its record or its database
  // "default" has lost them, and is not to be taken for an empty one.
  Bytes value;  // empty when there is none
  MetaRecord meta;
  if (txn->get(Table::meta, metaKey(), value) != Status::ok || !meta.decode(value)) {
    bool ours = value.size >= 8 && std::memcmp(value.data, kMagic, 8) == 0;
    if (value.size && !ours) {
      error = qvieNotFederation;
      why = directory_ + " holds no federation (a foreign record where the federation's belongs)";
    } else {
      error = qvieDamaged;
      why = directory_ + " is damaged: its federation record is missing or unreadable";
    }
    return false;
  }
  if ((meta.version != kFormatVersion && !meta.unchecked()) || meta.pageSize == 0 || meta.pageSize > 65535) {
    error = qvieNotFederation;
    why = directory_ + ": unsupported federation format " + std::to_string(meta.version);
    return false;
  }
  DatabaseRecord db;
  if (txn->get(Table::databases, databaseKey(1), value) != Status::ok ||
      !db.decode(databaseKey(1), value, meta.unchecked()) ||
      txn->get(Table::dbnames, std::string("default"), value) != Status::ok) {
    error = qvieDamaged;
    why = directory_ + " is damaged: its database \"default\" is missing or unreadable";
    return false;
  }
  pageSize_ = uint16_t(meta.pageSize);
  unchecked_ = meta.unchecked();
  return true;
}

}  // namespace qvi_detail
