// The catalogue as one transaction sees it: the containers and databases
// it has touched, the federation record, and the identifier counters it
// advanced.
//
// States are read from the engine on first use and written by write(),
// which the transaction calls at commit and before every engine read of the
// catalogue. Identifier counters only grow: an aborted transaction's
// advanced counters are stored by saveCounters(), in a small engine
// transaction of their own, so that no identifier is handed out twice.
//
// Used by one transaction, on its thread.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qvCatalogue.h"
#include "qvEngine.h"
#include "qv/qvId.h"

namespace qvi_detail {

struct ContainerState {
  ContainerRecord rec;
  bool isNew = false;      // created in this transaction
  bool dirty = false;      // to be written at commit
  bool deleted = false;
  bool allocated = false;  // its identifier counter advanced
  // Identifiers leased for this transaction (shared counters): positions
  // leaseNext..leaseEnd-1, and the size of the last lease.
  uint64_t leaseNext = 0, leaseEnd = 0;
  uint32_t leaseSize = 0;
};

struct DatabaseState {
  DatabaseRecord rec;
  bool isNew = false;
  bool dirty = false;
  bool deleted = false;
  bool allocated = false;
};

inline uint32_t containerNumber(const qvId& id) { return (uint32_t(id.get_DB()) << 16) | id.get_OC(); }

class CatalogueState {
 public:
  // `unchecked`: records without a checksum are accepted (a federation of format 1).
  explicit CatalogueState(bool unchecked = false) : unchecked_(unchecked) {}
  // Makes the counters of containers, databases and the federation that
  // existed before this transaction come from leases of `engine` (an
  // engine with concurrent writers), so that writers of several processes
  // never hand out one identifier twice.
  void useLeases(Engine* engine) { leases_ = engine; }

  // The state of container (db, oc), read through `txn` on first use;
  // nullptr when there is none (or it was deleted).
  ContainerState* container(EngineTxn& txn, uint16_t db, uint16_t oc);
  DatabaseState* database(EngineTxn& txn, uint16_t db);
  // The federation record, read on first use; nullptr when unreadable.
  MetaRecord* meta(EngineTxn& txn);

  // Marks container `number` to be written by write().
  void dirtyContainer(uint32_t number, ContainerState& cs);
  // A fresh state for container `number`, made in this transaction.
  void addContainer(uint32_t number);
  // A fresh state for database `db`, made in this transaction.
  void addDatabase(uint16_t db);
  // Marks the container deleted (its record goes at the next write()).
  void deleteContainer(uint32_t number, ContainerState& cs);
  void deleteDatabase(DatabaseState& ds) { ds.deleted = ds.dirty = true; }

  bool anyContainerDeleted() const { return !deletedContainers_.empty(); }
  bool inDeletedContainer(const qvId& id) const {
    return !deletedContainers_.empty() && deletedContainers_.count(containerNumber(id));
  }
  const std::unordered_set<uint32_t>& deletedContainers() const { return deletedContainers_; }
  // The databases deleted in this transaction.
  std::vector<uint16_t> deletedDatabases() const;
  // The container numbers of database `db` that this transaction has states for.
  std::vector<uint16_t> containersOf(uint16_t db) const;

  // --- counters ---------------------------------------------------------------------
  // The next object identifier of container `container` for an object of
  // `size` bytes in pages of `pageSize`; null (with a signal) when the
  // container has no page left.
  qvId allocateObjectId(ContainerState& cs, const qvId& container, uint32_t size, uint16_t pageSize);
  // The next container number of `ds`; 0 (with a signal) when none is left.
  uint16_t allocateContainer(DatabaseState& ds, uint16_t db);
  // The next database number; 0 (with a signal) when none is left or the
  // federation record cannot be read.
  uint16_t allocateDatabase(EngineTxn& txn);

  // Writes every dirty state through `txn`. False on an engine failure.
  bool write(EngineTxn& txn);
  // Stores the counters this transaction advanced, after an abort, through
  // a transaction of `engine` of its own. False (with a signal) on failure.
  bool saveCounters(Engine& engine);

 private:
  std::unordered_map<uint32_t, ContainerState> containers_;
  std::vector<uint32_t> dirtyContainers_;     // marked since the last write(), maybe twice
  uint32_t lastContainerNumber_ = 0;          // the last container() answered (creation runs
  ContainerState* lastContainer_ = nullptr;   // of one container look it up every time)
  std::unordered_map<uint16_t, DatabaseState> databases_;
  std::unordered_set<uint32_t> deletedContainers_;
  // An object identifier from the container's leased positions.
  qvId leasedObjectId(ContainerState& cs, const qvId& container, uint16_t pageSize);
  // One number of the shared counter `key`, at least `floor`; 0 (with a
  // signal) on failure.
  uint64_t leaseOne(const std::string& key, uint64_t floor, const qvId& owner);

  MetaRecord meta_;
  bool metaLoaded_ = false, metaDirty_ = false, metaAllocated_ = false;
  bool unchecked_;
  Engine* leases_ = nullptr;
};

}  // namespace qvi_detail
