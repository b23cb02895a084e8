// Opening federations: the per-process registry of environments, creation
// of a new federation and the check of an existing one.
#include "qvFederationImpl.h"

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
  e.schema = options.schema;
  e.connectTimeout = options.connectTimeout;
  e.statementTimeout = options.statementTimeout;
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
    error = result == OpenResult::notFederation ? qvieNotFederation : qvieStorage;
    return nullptr;
  }
  std::shared_ptr<Federation> fed(new Federation);
  fed->engine_ = std::move(engine);
  fed->directory_ = key;
  fed->cacheBudget_ = options.cacheBudget;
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
// container, in one transaction.
bool Federation::initialise(const qvFederation::Options& options, std::string& why) {
  auto txn = engine_->begin(true, why);
  if (!txn) return false;
  MetaRecord meta;
  meta.pageSize = options.pageSize ? options.pageSize : 8192;
  DatabaseRecord db;
  db.name = "default";
  ContainerRecord cont;
  std::string dbNumber = databaseKey(1);
  bool ok = txn->put(Table::meta, metaKey(), meta.encode()) == Status::ok &&
            txn->put(Table::databases, dbNumber, db.encode()) == Status::ok &&
            txn->put(Table::dbnames, db.name, encodeDbName(1)) == Status::ok &&
            txn->put(Table::containers, containerKey(1, 1), cont.encode()) == Status::ok &&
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
  Bytes value;
  MetaRecord meta;
  if (txn->get(Table::meta, metaKey(), value) != Status::ok || !meta.decode(value)) {
    error = qvieNotFederation;
    why = directory_ + " holds no federation";
    return false;
  }
  if ((meta.version != kFormatVersion && !meta.unchecked()) || meta.pageSize == 0 || meta.pageSize > 65535) {
    error = qvieNotFederation;
    why = directory_ + ": unsupported federation format " + std::to_string(meta.version);
    return false;
  }
  pageSize_ = uint16_t(meta.pageSize);
  unchecked_ = meta.unchecked();
  return true;
}

}  // namespace qvi_detail
