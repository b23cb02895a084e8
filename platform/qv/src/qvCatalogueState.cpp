// The catalogue state of a transaction: containers, databases, counters.
#include "qvCatalogueState.h"

#include <algorithm>
#include <string>
#include <utility>

#include "qv/qvSignal.h"

namespace qvi_detail {

// Keeps a transaction's working copies of container, database and federation records, and hands
// out new identifiers from their counters. Lookups read a record through the engine transaction
// once and then answer from the maps, so later calls see changes not yet stored. Allocation
// advances the counter in the working copy, or takes numbers from engine leases when those are on
// and the owner existed before the transaction. write() sends the dirty states to the engine;
// after an abort, saveCounters() carries over just the counters marked allocated.
ContainerState* CatalogueState::container(EngineTxn& txn, uint16_t db, uint16_t oc) {
  uint32_t number = (uint32_t(db) << 16) | oc;
  // The kept pointer survives later insertions because unordered_map does not move its elements
  // when it grows. The deleted flag is tested again since the container may have been deleted
  // after it was remembered.
  if (number == lastContainerNumber_ && lastContainer_ && !lastContainer_->deleted) return lastContainer_;
  auto it = containers_.find(number);
  if (it == containers_.end()) {
    if (deletedContainers_.count(number)) return nullptr;
    Bytes value;
    ContainerRecord rec;
    const std::string key = containerKey(db, oc);
    if (txn.get(Table::containers, key, value) != Status::ok) return nullptr;
    if (!rec.decode(key, value, unchecked_)) {
      qvSignal(1, qvieBadRecord, qvId(db, oc, 0, 0), "the container's record is damaged");
      return nullptr;
    }
    it = containers_.emplace(number, ContainerState{rec}).first;
  }
  if (it->second.deleted) return nullptr;
  lastContainerNumber_ = number;
  lastContainer_ = &it->second;
  return lastContainer_;
}

DatabaseState* CatalogueState::database(EngineTxn& txn, uint16_t db) {
  auto it = databases_.find(db);
  if (it == databases_.end()) {
    Bytes value;
    DatabaseRecord rec;
    const std::string key = databaseKey(db);
    if (txn.get(Table::databases, key, value) != Status::ok) return nullptr;
    if (!rec.decode(key, value, unchecked_)) {
      qvSignal(1, qvieBadRecord, qvId(db, 0, 0, 0), "the database's record is damaged");
      return nullptr;
    }
    it = databases_.emplace(db, DatabaseState{rec}).first;
  }
  return it->second.deleted ? nullptr : &it->second;
}

MetaRecord* CatalogueState::meta(EngineTxn& txn) {
  if (!metaLoaded_) {
    Bytes value;
    // metaLoaded_ is set only after a successful decode, so a failed read is tried again on the
    // next call.
    if (txn.get(Table::meta, metaKey(), value) != Status::ok || !meta_.decode(value)) return nullptr;
    metaLoaded_ = true;
  }
  return &meta_;
}

void CatalogueState::dirtyContainer(uint32_t number, ContainerState& cs) {
  // The flag keeps a container from being queued again at each change. addContainer() resets the
  // flag, which is how one number can be queued twice.
  if (!cs.dirty) dirtyContainers_.push_back(number);
  cs.dirty = true;
}

void CatalogueState::addContainer(uint32_t number) {
  ContainerState& cs = containers_[number];
  // Overwrites whatever state the number had, in place, so a pointer to it stays valid but now
  // sees the fresh record.
  cs = ContainerState();
  cs.isNew = true;
  dirtyContainer(number, cs);
}

void CatalogueState::addDatabase(uint16_t db) {
  DatabaseState ds;
  ds.isNew = ds.dirty = true;
  databases_[db] = ds;
}

void CatalogueState::deleteContainer(uint32_t number, ContainerState& cs) {
  cs.deleted = true;
  dirtyContainer(number, cs);
  // The number stays in this set after write() has removed the record, so inDeletedContainer()
  // goes on answering for the whole transaction.
  deletedContainers_.insert(number);
}

std::vector<uint16_t> CatalogueState::deletedDatabases() const {
  std::vector<uint16_t> out;
  for (const auto& [db, ds] : databases_)
    if (ds.deleted) out.push_back(db);
  return out;
}

std::vector<uint16_t> CatalogueState::containersOf(uint16_t db) const {
  std::vector<uint16_t> out;
  // Deleted containers are included, so callers that want live ones must check. The high 16 bits
  // of a number are the database: 0x00030007 is container 7 of database 3.
  for (const auto& kv : containers_)
    if ((kv.first >> 16) == db) out.push_back(uint16_t(kv.first));
  return out;
}

// Leased identifiers are positions: position p is page 1 + p / S, slot
// p % S, with S slots to a page (a page of small objects). A lease starts
// above what the container record says is used (by the transaction that
// created the container, or by earlier leases) and
// grows from 16 positions to 1024 as the transaction keeps creating.
qvId CatalogueState::leasedObjectId(ContainerState& cs, const qvId& container, uint16_t pageSize) {
  const uint64_t slots = std::max<uint64_t>(1, pageSize / 64);
  if (cs.leaseNext == cs.leaseEnd) {
    const ContainerRecord& r = cs.rec;
    uint64_t page = std::min(r.nextPage, kNoneLeft);
    // Turns the record's counter into a position. With 4096-byte pages S is 64, so page 2, slot 5
    // gives 1 * 64 + 5 = 69. The record may count more slots than S, as allocateObjectId() fills
    // pages by bytes; slot 70 on page 2 then gives 128, the start of page 3.
    uint64_t floor = r.nextSlot <= slots ? (page - 1) * slots + r.nextSlot : page * slots;
    cs.leaseSize = cs.leaseSize ? std::min<uint32_t>(cs.leaseSize * 2, 1024) : 16;
    uint64_t first = 0;
    std::string why;
    if (!leases_->lease(containerKey(container.get_DB(), container.get_OC()), floor, cs.leaseSize, first, why)) {
      qvSignal(1, qvieStorage, container, "cannot lease identifiers: " + why);
      return qvId();
    }
    cs.leaseNext = first;
    cs.leaseEnd = first + cs.leaseSize;
  }
  // The reverse of the floor computation: with S = 64, position 69 is page 69 / 64 + 1 = 2, slot
  // 5.
  uint64_t page = cs.leaseNext / slots + 1;
  if (page >= kNoneLeft) {
    // Drops the rest of the lease, since its later positions lie on the same page or beyond.
    cs.leaseNext = cs.leaseEnd;
    qvSignal(1, qvieIdSpace, container, "the container has no page left");
    return qvId();
  }
  qvId id(container.get_DB(), container.get_OC(), uint16_t(page), uint16_t(cs.leaseNext % slots));
  ++cs.leaseNext;
  return id;
}

uint64_t CatalogueState::leaseOne(const std::string& key, uint64_t floor, const qvId& owner) {
  uint64_t first = 0;
  std::string why;
  if (!leases_->lease(key, floor, 1, first, why)) {
    qvSignal(1, qvieStorage, owner, "cannot lease an identifier: " + why);
    return 0;
  }
  // Tested on the full 64-bit value, because callers narrow the result to 16 bits.
  if (first >= kNoneLeft) {
    qvSignal(1, qvieIdSpace, owner, "no number left");
    return 0;
  }
  return first;
}

// With leases, the container record is still written at commit, its
// counters past what this transaction gave, so that two transactions
// creating in one container, or one creating and one deleting it, cannot
// both commit.
qvId CatalogueState::allocateObjectId(ContainerState& cs, const qvId& container, uint32_t size, uint16_t pageSize) {
  if (leases_ && !cs.isNew) {
    qvId id = leasedObjectId(cs, container, pageSize);
    if (id.isNull()) return id;
    ContainerRecord& r = cs.rec;
    // Pairs compare page first, then slot, so the counter only moves forward: after page 2, slot 5
    // it is at least (2, 6). The allocated flag is left alone here, so saveCounters() skips leased
    // identifiers.
    if (std::make_pair(uint32_t(id.get_page()), uint32_t(id.get_slot()) + 1) > std::make_pair(r.nextPage, r.nextSlot)) {
      r.nextPage = id.get_page();
      r.nextSlot = id.get_slot() + 1u;
    }
    dirtyContainer(containerNumber(container), cs);
    return id;
  }
  ContainerRecord& r = cs.rec;
  // An object larger than a page is still accepted on an empty one. With 4096-byte pages, 5000
  // bytes go on a page with nothing used, and the next object, of 100 bytes, moves on because 5100
  // exceeds 4096.
  bool pageFull = r.bytesUsed > 0 && r.bytesUsed + size > pageSize;
  // The slot limit matters for small or zero sizes: an identifier holds 16 bits of slot, so slot
  // 65536 would wrap to 0 and repeat an identifier.
  if (r.nextPage < kNoneLeft && (pageFull || r.nextSlot > 65535)) {
    ++r.nextPage;
    r.nextSlot = 0;
    r.bytesUsed = 0;
  }
  if (r.nextPage >= kNoneLeft) {
    r.nextPage = kNoneLeft;
    qvSignal(1, qvieIdSpace, container, "the container has no page left");
    return qvId();
  }
  qvId id(container.get_DB(), container.get_OC(), uint16_t(r.nextPage), uint16_t(r.nextSlot));
  ++r.nextSlot;
  r.bytesUsed += size;
  // Tells saveCounters() to keep this advance if the transaction aborts.
  cs.allocated = true;
  dirtyContainer(containerNumber(container), cs);
  return id;
}

uint16_t CatalogueState::allocateContainer(DatabaseState& ds, uint16_t db) {
  if (ds.rec.nextContainer >= kNoneLeft) {
    qvSignal(1, qvieIdSpace, qvId(db, 0, 0, 0), "the database has no container number left");
    return 0;
  }
  // A leased container number leaves the database record alone, so that
  // writers creating containers in one database do not conflict (the
  // collections make containers as they grow).
  if (leases_ && !ds.isNew) {
    // The suffix gives container numbers a counter name of their own, apart from the "d" counter
    // of database numbers.
    uint16_t oc = uint16_t(leaseOne(databaseKey(db) + "c", ds.rec.nextContainer, qvId(db, 0, 0, 0)));
    if (oc) {
      // Raises the working copy without marking it dirty. If the database record is written for
      // another reason, it carries the higher counter.
      ds.rec.nextContainer = std::max<uint32_t>(ds.rec.nextContainer, oc + 1u);
      addContainer((uint32_t(db) << 16) | oc);
    }
    return oc;
  }
  uint16_t oc = uint16_t(ds.rec.nextContainer++);
  ds.dirty = ds.allocated = true;
  addContainer((uint32_t(db) << 16) | oc);
  return oc;
}

uint16_t CatalogueState::allocateDatabase(EngineTxn& txn) {
  if (!meta(txn)) {
    qvSignal(1, qvieStorage, qvId(), "the federation record cannot be read");
    return 0;
  }
  if (meta_.nextDatabase >= kNoneLeft) {
    qvSignal(1, qvieIdSpace, qvId(0, 0, 0, 1), "the federation has no database number left");
    return 0;
  }
  uint16_t db;
  if (leases_) {
    db = uint16_t(leaseOne("d", meta_.nextDatabase, qvId(0, 0, 0, 1)));
    if (!db) return 0;
    meta_.nextDatabase = std::max<uint32_t>(meta_.nextDatabase, db + 1u);
    // Unlike a leased container number, a leased database number does cause its parent record to
    // be written. metaAllocated_ stays unset, so saveCounters() stores nothing for it.
    metaDirty_ = true;
  } else {
    db = uint16_t(meta_.nextDatabase++);
    metaDirty_ = metaAllocated_ = true;
  }
  addDatabase(db);
  // Each new database gets container 1 along with it; for database 3 its number is 0x00030001.
  addContainer((uint32_t(db) << 16) | 1);
  return db;
}

// Walks only the containers marked since the last write: a transaction may
// have touched tens of thousands, and every scan writes the catalogue first.
bool CatalogueState::write(EngineTxn& txn) {
  for (uint32_t number : dirtyContainers_) {
    auto it = containers_.find(number);
    // A number queued twice is written once, as the first pass clears the flag. After a failure
    // the queue is kept, and a repeated call skips what was already written.
    if (it == containers_.end() || !it->second.dirty) continue;
    ContainerState& cs = it->second;
    std::string key = containerKey(uint16_t(number >> 16), uint16_t(number));
    Status st = cs.deleted ? txn.del(Table::containers, key) : txn.put(Table::containers, key, cs.rec.encode(key));
    // notFound is accepted because a container created and deleted between two writes has no
    // stored record to remove.
    if (st != Status::ok && st != Status::notFound) return false;
    cs.dirty = false;
  }
  dirtyContainers_.clear();
  for (auto& [number, ds] : databases_) {
    if (!ds.dirty) continue;
    std::string key = databaseKey(number);
    Status st = ds.deleted ? txn.del(Table::databases, key) : txn.put(Table::databases, key, ds.rec.encode(key));
    if (st != Status::ok && st != Status::notFound) return false;
    ds.dirty = false;
  }
  if (metaDirty_) {
    if (txn.put(Table::meta, metaKey(), meta_.encode()) != Status::ok) return false;
    metaDirty_ = false;
  }
  return true;
}

// The writer locks of this process and of the engine (across processes)
// are still held when this runs, so no writer can allocate from the old
// counters in between.
bool CatalogueState::saveCounters(Engine& engine) {
  bool any = metaAllocated_;
  // New containers and databases are left out: they vanish with the aborted transaction, so no
  // stored counter needs raising.
  for (auto& kv : containers_) any |= kv.second.allocated && !kv.second.isNew;
  for (auto& kv : databases_) any |= kv.second.allocated && !kv.second.isNew;
  if (!any) return true;
  std::string why;
  auto txn = engine.begin(true, why);
  if (!txn) return false;
  bool ok = true;
  for (auto& [number, cs] : containers_) {
    if (!cs.allocated || cs.isNew) continue;
    std::string key = containerKey(uint16_t(number >> 16), uint16_t(number));
    Bytes value;
    // Only counters are copied into a freshly read record; the working copy may hold other changes
    // that the abort must discard. A record that is gone or does not decode is passed over.
    ContainerRecord stored;
    if (txn->get(Table::containers, key, value) != Status::ok || !stored.decode(key, value, unchecked_)) continue;
    // Never lowers a stored counter: (3, 0) replaces (2, 50), but not the other way round.
    if (std::make_pair(cs.rec.nextPage, cs.rec.nextSlot) > std::make_pair(stored.nextPage, stored.nextSlot)) {
      stored.nextPage = cs.rec.nextPage;
      stored.nextSlot = cs.rec.nextSlot;
      stored.bytesUsed = cs.rec.bytesUsed;
      ok = ok && txn->put(Table::containers, key, stored.encode(key)) == Status::ok;
    }
  }
  for (auto& [number, ds] : databases_) {
    if (!ds.allocated || ds.isNew) continue;
    std::string key = databaseKey(number);
    Bytes value;
    DatabaseRecord stored;
    if (txn->get(Table::databases, key, value) != Status::ok || !stored.decode(key, value, unchecked_)) continue;
    if (ds.rec.nextContainer > stored.nextContainer) {
      stored.nextContainer = ds.rec.nextContainer;
      ok = ok && txn->put(Table::databases, key, stored.encode(key)) == Status::ok;
    }
  }
  if (metaAllocated_) {
    Bytes value;
    MetaRecord stored;
    if (txn->get(Table::meta, metaKey(), value) == Status::ok && stored.decode(value) &&
        meta_.nextDatabase > stored.nextDatabase) {
      stored.nextDatabase = meta_.nextDatabase;
      ok = ok && txn->put(Table::meta, metaKey(), stored.encode()) == Status::ok;
    }
  }
  // All counters go in one commit, so a failed put leaves the whole set unsaved.
  if (ok) ok = txn->commit() == Status::ok;
  if (!ok) qvSignal(1, qvieStorage, qvId(), "could not save identifier counters after an abort: " + txn->lastError());
  return ok;
}

}  // namespace qvi_detail
