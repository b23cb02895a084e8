// Transactions: begin, commit and abort; creation, deletion and write-back.
#include "qvTransactionImpl.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "qv/qvLookup.h"
#include "qvRecord.h"
#include "qvTypeRegistry.h"

namespace qvi_detail {

constinit thread_local Transaction* tCurrent QV_HOT_TLS = nullptr;
constinit thread_local uint32_t tSerial QV_HOT_TLS = 0;

namespace {

std::atomic<uint32_t> gSerials{0};

uint32_t nextSerial() {
  uint32_t s = gSerials.fetch_add(1, std::memory_order_relaxed) + 1;
  return s ? s : gSerials.fetch_add(1, std::memory_order_relaxed) + 1;  // 0 means "none"
}

// The end of a container's key range: the first key of the next container.
ObjectKey containerEnd(const qvId& container, bool& open) {
  uint64_t next = container.containerId().packed() + (uint64_t(1) << 32);
  open = next == 0;  // the very last container runs to the end of the table
  return objectKey(qvId::fromPacked(next));
}

}  // namespace

IdShape shapeOf(const qvId& id) {
  if (id.get_page() != 0) return IdShape::object;
  if (id.get_slot() != 0) return id == qvId(0, 0, 0, 1) ? IdShape::federation : IdShape::none;
  if (id.get_OC() != 0) return id.get_DB() != 0 ? IdShape::container : IdShape::none;
  return id.get_DB() != 0 ? IdShape::database : IdShape::none;
}

// --- life --------------------------------------------------------------------------

Transaction::Transaction(std::shared_ptr<Federation> fed, bool write)
    : fed_(std::move(fed)),
      write_(write),
      serial_(nextSerial()),
      catalogue_(fed_->unchecked()) {}

std::unique_ptr<Transaction> Transaction::begin(std::shared_ptr<Federation> fed, bool write, qvError& error,
                                                std::string& why) {
  std::unique_ptr<Transaction> tx(new Transaction(std::move(fed), write));
  if (write) {
    tx->writerLock_ = std::unique_lock<std::mutex>(tx->fed_->writer());
    if (!tx->fed_->engine().lockWriters(why)) {
      error = qvieStorage;
      return nullptr;
    }
    tx->holdsWriters_ = true;
  }
  if (write && tx->fed_->engine().concurrentWriters()) tx->catalogue_.useLeases(&tx->fed_->engine());
  tx->etxn_ = tx->fed_->engine().begin(write, why);
  if (!tx->etxn_) {
    tx->fed_->engine().unlockWriters();
    tx->holdsWriters_ = false;
    error = qvieStorage;
    return nullptr;
  }
  tx->readAheadPays_ = !tx->fed_->engine().callsAreRoundTrips();
  tx->cache_ = tx->fed_->caches().take(tx->fed_->cacheBudget());
  tx->seal_ = tx->cache_->seal();
  tx->epoch_ = tx->cache_->epoch();
  tx->catchUp();
  tCurrent = tx.get();
  tSerial = tx->serial_;
  return tx;
}

Transaction::~Transaction() {
  if (isActive()) abort();
}

void Transaction::catchUp() {
  const LogPosition* since = cache_->currentTo();
  LogPosition now;
  bool complete = true;
  Catchup c;
  if (etxn_->changesSince(since, now, complete, [&](Bytes entry) { c.add(entry); }) != Status::ok) {
    cache_->clear();
    cache_->forgetCurrency();
    return;
  }
  if (since) {
    if (!complete || c.everything) {
      cache_->clear();
    } else {
      // What the log names may be cached or not: either way the state the
      // cache stands for is another one.
      if (!c.objects.empty() || !c.containers.empty() || !c.databases.empty()) cache_->stateChanged();
      for (uint64_t id : c.objects) cache_->markStale(id);
      if (!c.containers.empty() || !c.databases.empty()) {
        cache_->types().clear();
        cache_->sweep([&](const Entry* e) {
          return c.containers.count(e->id.containerId().packed()) || c.databases.count(e->id.databaseId().packed());
        });
      }
    }
  }
  cache_->setCurrentTo(std::move(now));
}

void Transaction::clearRing() {
  for (Entry*& e : ring_) {
    if (e) e->recent = 0;
    e = nullptr;
  }
  ringNext_ = 0;
}

namespace {

// Whether an array of `e` keeps its elements in an allocation of their own
// (created or grown in memory) rather than in the entry's block, as a load
// places them.
bool elementsApart(Entry* e) {
  const VArrayStore* stores = e->stores();
  for (unsigned i = 0; i < e->narrays; ++i)
    if (stores[i].data && !e->holdsInline(stores[i].data)) return true;
  return false;
}

}  // namespace

// Tombstones and the objects of deleted containers go; what stays is as
// stored now, to be used by the next transactions as loaded. On a local
// store, objects whose arrays grew apart from their block go too: loaded
// again, each is one block, and a walk over them (a tree's nodes) takes
// half the cache misses. So do the transaction's creations: their blocks
// lie wherever the heap put them while the transaction ran, and a later
// walk over them (a tree's leaves after a bulk add) costs more in cache
// misses than loading them again into the pool's packed blocks does. Where
// every load is a round trip to a server, both stay as they are: one load
// costs more than all the cache misses it would save.
void Transaction::settleCacheAfterCommit() {
  clearRing();
  const bool repack = !callsAreRoundTrips();
  cache_->sweep([this, repack](Entry* e) {
    if (e->deleted || (e->kind != EntryKind::database && inDeletedContainer(e->id))) return true;
    if (repack && e->kind == EntryKind::object && e->narrays && elementsApart(e)) return true;
    if (repack && e->isNew) return true;
    if (e->mode == qvUpdateMode) e->mode = qvReadMode;
    e->isNew = e->written = e->newPin = 0;
    e->referenced = 0;  // the next transaction's uses count anew; the heat stays
    return false;
  });
}

void Transaction::dropChangesAfterAbort() {
  clearRing();
  if (wroteAny_) {
    cache_->clear();
    return;
  }
  cache_->sweep([](const Entry* e) { return e->deleted || e->isNew || e->dirty(); });
}

void Transaction::end() {
  if (tCurrent == this) {
    tCurrent = nullptr;
    tSerial = 0;
  }
  cache_->releaseZombies();
  unsettled_.clear();
  unsettledAll_ = false;
  departuresAtCompaction_ = 0;
  clearRing();
  etxn_.reset();
  // Committed or not, an update leaves the next transactions another state.
  if (write_) cache_->stateChanged();
  if (!fed_->keepsCache()) cache_->clear();
  fed_->caches().give(std::move(cache_));
  if (holdsWriters_) fed_->engine().unlockWriters();
  holdsWriters_ = false;
  if (writerLock_.owns_lock()) writerLock_.unlock();
}

void Transaction::noteFailure(const std::string& what) {
  if (!failed_) {
    failure_ = what + ": " + etxn_->lastError();
    noSpace_ = etxn_->outOfRoom();
    if (failure_.find("MDB_MAP_FULL") != std::string::npos)
      failure_ += " (the federation's map is full: the next update transaction grows it)";
  }
  failed_ = true;
  qvSignal(1, failureError(), qvId(), failure_);
}

bool Transaction::commit() {
  if (!isActive()) return false;
  if (!write_) {
    end();
    return true;
  }
  std::vector<Entry*> pending;
  cache_->forEach([&](Entry* e) {
    if (needsWrite(e)) pending.push_back(e);
  });
  bool ok = !failed_ && writeInKeyOrder(pending);
  ok = ok && writeCatalogue();
  if (ok && !changes_.empty() && etxn_->logCommit(changes_.encode()) != Status::ok) {
    noteFailure("change log");
    ok = false;
  }
  if (ok && etxn_->commit() != Status::ok) {
    noteFailure("commit");
    ok = false;
  }
  if (!ok) {
    qvSignal(1, failureError(), qvId(), "commit failed, transaction aborted: " + failure_);
    abort();
    return false;
  }
  settleCacheAfterCommit();
  LogPosition at;
  if (etxn_->committedAt(at)) cache_->setCurrentTo(std::move(at));
  end();
  return true;
}

void Transaction::abort() {
  if (!isActive()) return;
  etxn_->abort();
  if (write_) {
    catalogue_.saveCounters(fed_->engine());
    dropChangesAfterAbort();
  }
  end();
}

void Transaction::forget(const qvId& id) {
  cache_->types().erase(id.packed());
  changes_.object(id.packed());
  wroteAny_ = true;
  if (Entry* e = find(id)) cache_->forget(e);
}

bool Transaction::accountingHolds() const { return cache_->accountingHolds(); }

void Transaction::markIfContainerDeleted(Entry* e) {
  if (!e->deleted && e->kind == EntryKind::object && inDeletedContainer(e->id)) markDeleted(e);
}

Entry* Transaction::load(const qvId& id) {
  if (Entry* e = find(id)) {
    if (e->deleted) {
      qvSignal(1, qvieNoObject, id, "the object has been deleted");
      return nullptr;
    }
    touch(e);
    return e;
  }
  return loadAbsent(id);
}

Entry* Transaction::loadAbsent(const qvId& id) {
  maybeEvict();
  Entry* e = nullptr;
  switch (shapeOf(id)) {
    case IdShape::object:
      e = loadObject(id);
      break;
    case IdShape::container:
      if (ContainerState* cs = container(id.get_DB(), id.get_OC()))
        e = catalogueEntry(id, cs->rec.typeN, EntryKind::container);
      else qvSignal(1, qvieNoObject, id, "no such container");
      break;
    case IdShape::database:
      if (database(id.get_DB())) e = catalogueEntry(id, qvDBObjTypeN, EntryKind::database);
      else qvSignal(1, qvieNoObject, id, "no such database");
      break;
    case IdShape::federation:
      e = catalogueEntry(id, qvFDObjTypeN, EntryKind::federation);
      break;
    case IdShape::none:
      qvSignal(1, qvieNoObject, id, "the identifier designates nothing");
      break;
  }
  if (!e) return nullptr;
  insert(e);
  return e;
}

Entry* Transaction::loadObject(const qvId& id) {
  if (inDeletedContainer(id)) {
    qvSignal(1, qvieNoObject, id, "its container has been deleted");
    return nullptr;
  }
  ObjectKey key = objectKey(id);
  Bytes value;
  Status st = etxn_->get(Table::objects, bytesOf(key), value);
  return admitRead(id, st, value);
}

// The engine is asked first and the look-up after, so that the look-up's
// cache miss (its slot, in a table of megabytes) overlaps the engine's
// instead of coming before it. Eviction goes first, as for any load: it
// may write records, and the read must see them.
Entry* Transaction::loadReadingAhead(const qvId& id, bool& cached) {
  cache_->prefetch(id.packed());
  maybeEvict();
  ObjectKey key = objectKey(id);
  Bytes value;
  Status st = etxn_->get(Table::objects, bytesOf(key), value);
  if (Entry* e = cachedEntry(id)) {
    cached = true;  // the read goes unused
    coldRun_ = 0;
    if (coldRunNeeded_ < kColdRunMost) coldRunNeeded_ *= 2;
    return e;
  }
  cached = false;
  if (inDeletedContainer(id)) {
    qvSignal(1, qvieNoObject, id, "its container has been deleted");
    return nullptr;
  }
  Entry* e = admitRead(id, st, value);
  if (e) insert(e);
  return e;
}

Entry* Transaction::admitRead(const qvId& id, Status st, Bytes value) {
  ++loads_;
  if (st == Status::notFound) {
    qvSignal(1, qvieNoObject, id, "the identifier designates nothing");
    return nullptr;
  }
  if (st != Status::ok) {
    noteFailure("read");
    return nullptr;
  }
  qvError error = qvieNone;
  std::string why;
  Entry* e = decodeStored(id, value, error, why);
  if (!e) qvSignal(1, error, id, why);
  return e;
}

Entry* Transaction::decodeStored(const qvId& id, Bytes value, qvError& error, std::string& why) {
  return decodeRecord(id, value, error, why, cache_->pool(), fed_->unchecked());
}

Entry* Transaction::catalogueEntry(const qvId& id, int typeN, EntryKind kind) {
  const TypeInfo* type = findType(typeN);
  if (!type) return nullptr;
  Entry* e = allocateEntry(id, typeN, uint32_t(type->size), kind, nullptr, true, 0, cache_->pool());
  if (!e) {
    qvSignal(1, qvieStorage, id, "out of memory loading a catalogue object");
    return nullptr;
  }
  std::memcpy(e->object(), &type->vtbl, sizeof(void*));
  return e;
}

bool Transaction::markUpdate(Entry* e) {
  if (!write_) {
    qvSignal(1, qvieReadOnly, e->id, "update refused in a read-only transaction");
    return false;
  }
  if (e->deleted) return false;
  e->mode = qvUpdateMode;
  return true;
}

Entry* Transaction::createdContaining(const void* p) const {
  const auto* at = static_cast<const unsigned char*>(p);
  auto contains = [at](Entry* e) {
    const unsigned char* begin = e->object();
    return at >= begin && at + sizeof(void*) <= begin + e->size;
  };
  for (int i = 1; i <= kRing; ++i) {
    Entry* e = ring_[(ringNext_ - i + kRing) % kRing];
    if (!e) return nullptr;
    if (contains(e)) return e;
  }
  // A constructor that created more objects than the ring holds before its
  // own members: look through every object created in this transaction.
  Entry* found = nullptr;
  cache_->forEachIndexed([&](Entry* e) {
    if (!found && e->isNew && e->kind == EntryKind::object && !e->deleted && contains(e)) found = e;
  });
  return found;
}

// --- writing -------------------------------------------------------------------------

bool Transaction::needsWrite(const Entry* e) const {
  if (e->kind != EntryKind::object || !write_) return false;
  if (e->deleted) return !(e->isNew && !e->written);
  return e->dirty() && !inDeletedContainer(e->id);
}

bool Transaction::writeInKeyOrder(std::vector<Entry*>& entries) {
  auto byKey = [](const Entry* a, const Entry* b) { return a->id.packed() < b->id.packed(); };
  // Creations come in key order already; changes to older objects do not.
  // Those are sorted on copies of their keys, not through the entries.
  if (!std::is_sorted(entries.begin(), entries.end(), byKey)) {
    std::vector<std::pair<uint64_t, Entry*>> keyed;
    keyed.reserve(entries.size());
    for (Entry* e : entries) keyed.emplace_back(e->id.packed(), e);
    std::sort(keyed.begin(), keyed.end());
    for (size_t i = 0; i < keyed.size(); ++i) entries[i] = keyed[i].second;
  }
  for (Entry* e : entries)
    if (!writeBack(e)) return false;
  return true;
}

bool Transaction::writeBack(Entry* e) {
  if (e->kind != EntryKind::object || !write_) return true;
  ObjectKey key = objectKey(e->id);
  if (e->deleted) {
    if (e->isNew && !e->written) return true;
    Status st = etxn_->del(Table::objects, bytesOf(key));
    if (st != Status::ok && st != Status::notFound) return noteFailure("delete"), false;
    noteWritten(e);
    e->written = 0;
    e->isNew = 1;  // nothing left to delete
    return true;
  }
  if (!e->dirty() || inDeletedContainer(e->id)) return true;
  Status st;
  size_t n = recordSize(e);
  void* room = etxn_->reserve(Table::objects, bytesOf(key), n, st);
  if (!room) return noteFailure("write"), false;
  encodeRecord(e, static_cast<unsigned char*>(room));
  e->written = 1;
  noteWritten(e);
  return true;
}

// The list of creations and deletions is bounded by a 64th of the budget
// (it is counted against it): a transaction that makes more objects than
// that stops listing them, and its next settle() looks through the whole
// cache instead, once.
void Transaction::noteUnsettled(const qvId& id) {
  if (unsettledAll_) return;
  if (unsettled_.size() == unsettled_.capacity() && unsettled_.size() >= 1024) {
    // Ids whose entries are gone were settled when they were evicted: drop
    // them rather than grow, and grow ahead when that frees too little.
    // While no entry has left the cache, none is gone: the list just grows.
    if (cache_->departures() != departuresAtCompaction_) {
      unsettled_.erase(std::remove_if(unsettled_.begin(), unsettled_.end(),
                                      [this](uint64_t v) { return cache_->find(v) == nullptr; }),
                       unsettled_.end());
      departuresAtCompaction_ = cache_->departures();
    }
    if (unsettled_.size() > unsettled_.capacity() / 2) {
      size_t grown = 2 * unsettled_.capacity();
      if (grown * sizeof(uint64_t) > std::max(cache_->budget() / 64, size_t(8) << 10)) {
        unsettled_.clear();
        unsettledAll_ = true;
        return;
      }
      unsettled_.reserve(grown);
    }
  }
  unsettled_.push_back(id.packed());
}

// Writes a created object not yet written, or applies a deletion.
bool Transaction::settleEntry(Entry* e) {
  return e->deleted || !e->written ? writeBack(e) : true;
}

bool Transaction::settle() {
  if (!write_) return true;
  bool ok = !failed_;
  if (unsettledAll_) {
    cache_->forEach([&](Entry* e) {
      if (ok && e->kind == EntryKind::object && (e->isNew || e->deleted)) ok = settleEntry(e);
    });
    unsettledAll_ = !ok;
  }
  for (uint64_t v : unsettled_) {
    Entry* e = cache_->find(v);
    if (e && ok) ok = settleEntry(e);
  }
  unsettled_.clear();
  return ok && writeCatalogue();
}

bool Transaction::writeCatalogue() {
  if (!write_ || catalogue_.write(*etxn_)) return true;
  noteFailure("catalogue write");
  return false;
}

// --- catalogue -------------------------------------------------------------------------

bool Transaction::exists(const qvId& id) {
  switch (shapeOf(id)) {
    case IdShape::object: {
      TypeMemo& types = cache_->types();
      types.prefetch(id.packed());
      if (Entry* e = find(id)) return !e->deleted;
      if (inDeletedContainer(id)) return false;
      if (types.find(id.packed())) return true;
      ObjectKey key = objectKey(id);
      Bytes value;
      if (etxn_->get(Table::objects, bytesOf(key), value) != Status::ok) return false;
      types.note(id.packed(), recordTypeN(value));
      return true;
    }
    case IdShape::container: return container(id.get_DB(), id.get_OC()) != nullptr;
    case IdShape::database: return database(id.get_DB()) != nullptr;
    case IdShape::federation: return true;
    case IdShape::none: return false;
  }
  return false;
}

int Transaction::storedTypeN(const qvId& id) {
  switch (shapeOf(id)) {
    case IdShape::object: {
      TypeMemo& types = cache_->types();
      types.prefetch(id.packed());
      if (Entry* e = find(id)) return e->deleted ? 0 : e->typeN;
      if (inDeletedContainer(id)) return 0;
      if (int known = types.find(id.packed())) return known;
      ObjectKey key = objectKey(id);
      Bytes value;
      if (etxn_->get(Table::objects, bytesOf(key), value) != Status::ok) return 0;
      int typeN = recordTypeN(value);
      types.note(id.packed(), typeN);
      return typeN;
    }
    case IdShape::container: {
      ContainerState* cs = container(id.get_DB(), id.get_OC());
      return cs ? cs->rec.typeN : 0;
    }
    case IdShape::database: return database(id.get_DB()) ? qvDBObjTypeN : 0;
    case IdShape::federation: return qvFDObjTypeN;
    case IdShape::none: return 0;
  }
  return 0;
}

// --- creation --------------------------------------------------------------------------

qvId Transaction::placementContainer(const qvId& near, bool nearLive) {
  qvId container;
  switch (shapeOf(near)) {
    case IdShape::object:
      if ((nearLive && !catalogue_.anyContainerDeleted()) || exists(near)) container = near.containerId();
      break;
    case IdShape::container: container = near; break;
    case IdShape::database: container = qvId(near.get_DB(), 1, 0, 0); break;
    case IdShape::federation: container = qvId(1, 1, 0, 0); break;
    case IdShape::none: break;
  }
  if (container.isNull() || !this->container(container.get_DB(), container.get_OC())) {
    qvSignal(1, qvieNoObject, near, "the placement hint designates nothing");
    return qvId();
  }
  return container;
}

Entry* Transaction::createEntry(const qvId& id, int typeN, uint32_t size, EntryKind kind, const TypeInfo* type,
                                size_t room) {
  Entry* e = allocateEntry(id, typeN, size, kind, type, true, room, cache_->pool());
  if (!e) return nullptr;
  e->isNew = 1;
  e->mode = qvUpdateMode;
  e->newPin = 1;
  e->pins = 1;
  e->epoch = epoch_;
  insert(e);
  return e;
}

Entry* Transaction::createObject(int typeN, uint32_t size, const qvId& container) {
  ContainerState* cs = this->container(container.get_DB(), container.get_OC());
  if (!cs) {
    qvSignal(1, qvieNoObject, container, "the container does not exist");
    return nullptr;
  }
  qvId id = catalogue_.allocateObjectId(*cs, container, size, fed_->pageSize());
  if (id.isNull()) return nullptr;
  const TypeInfo* type = findType(typeN);
  size_t room = type && !type->arrays.empty()
                    ? createdElementsRoom(size, unsigned(type->arrays.size()),
                                          type->firstArrayBytes.load(std::memory_order_relaxed))
                    : 0;
  Entry* e = createEntry(id, typeN, size, EntryKind::object, type, room);
  if (!e) {
    qvSignal(1, qvieStorage, id, "out of memory creating an object");
    return nullptr;
  }
  // Remember it as being under construction, for its arrays' constructors.
  if (Entry* old = ring_[ringNext_]) old->recent = 0;
  ring_[ringNext_] = e;
  ringNext_ = (ringNext_ + 1) % kRing;
  e->recent = 1;
  noteUnsettled(id);
  // After the insertion, so that the new entry's growth of the map and the
  // unsettled list is paid for at once (it is pinned and cannot go itself).
  maybeEvict();
  return e;
}

Entry* Transaction::copyObject(Entry* source, const qvId& container) {
  Entry* e = createObject(source->typeN, source->size, container);
  if (!e) return nullptr;
  e->newPin = 0;
  e->pins = 0;
  std::memcpy(e->object(), source->object(), source->size);
  const TypeInfo* type = e->narrays ? findType(e->typeN) : nullptr;
  size_t before = e->cost();
  for (unsigned i = 0; i < e->narrays; ++i) {
    const VArrayStore& s = source->stores()[i];
    // The first array's elements take the new block's room when they fit.
    if (i == 0 && s.count && size_t(s.count) * s.elemSize <= e->inlineBytes()) {
      fillArrayAt(e, 0, type->arrays[0].offset, s.count, s.data, e->inlineStart());
      continue;
    }
    if (!fillArray(e, int(i), type->arrays[i].offset, s.count, s.data)) {
      qvSignal(1, qvieStorage, e->id, "out of memory copying an array");
      fillArray(e, int(i), type->arrays[i].offset, 0, nullptr);
    }
  }
  cache_->adjustBytes(long(e->cost() - before));
  return e;
}

Entry* Transaction::createContainer(const qvId& near, uint32_t size) {
  uint16_t db = shapeOf(near) == IdShape::federation ? 1 : near.get_DB();
  if (shapeOf(near) == IdShape::none || (shapeOf(near) == IdShape::object && !exists(near))) db = 0;
  DatabaseState* ds = db ? database(db) : nullptr;
  if (!ds) {
    qvSignal(1, qvieNoObject, near, "the placement hint designates no database");
    return nullptr;
  }
  uint16_t oc = catalogue_.allocateContainer(*ds, db);
  if (!oc) return nullptr;
  maybeEvict();
  return createEntry(qvId(db, oc, 0, 0), qvContObjTypeN, size, EntryKind::container, nullptr, 0);
}

Entry* Transaction::createDatabase(uint32_t size) {
  uint16_t db = catalogue_.allocateDatabase(*etxn_);
  if (!db) return nullptr;
  maybeEvict();
  return createEntry(qvId(db, 0, 0, 0), qvDBObjTypeN, size, EntryKind::database, nullptr, 0);
}

// A name too long to store is refused here, where it is given (the
// container or database stays unnamed), not by the engine at commit.
static bool nameFits(const qvId& id, const char* name) {
  if (std::strlen(name) <= qvMaxNameBytes) return true;
  qvSignal(1, qvieBadArgument, id, "a name longer than " + std::to_string(qvMaxNameBytes) + " bytes");
  return false;
}

void Transaction::initContainer(Entry* e, int typeN, const char* name) {
  ContainerState* cs = container(e->id.get_DB(), e->id.get_OC());
  if (!cs) return;
  cs->rec.typeN = typeN;
  dirtyContainer(containerNumber(e->id), *cs);
  e->typeN = typeN;
  if (!name || !*name || !nameFits(e->id, name)) return;
  std::string key = nameKey(e->id.databaseId(), name);
  Bytes value;
  if (etxn_->get(Table::names, key, value) == Status::ok) {
    qvSignal(1, qvieNameTaken, e->id, std::string("container name \"") + name + "\" is taken in its database");
    return;
  }
  if (etxn_->put(Table::names, key, encodeName(key, e->id)) != Status::ok) return noteFailure("naming");
  cs->rec.name = name;
}

void Transaction::initDatabase(Entry* e, const char* name) {
  DatabaseState* ds = database(e->id.get_DB());
  if (!ds || !name || !*name || !nameFits(e->id, name)) return;
  Bytes value;
  if (etxn_->get(Table::dbnames, std::string(name), value) == Status::ok) {
    qvSignal(1, qvieNameTaken, e->id, std::string("database name \"") + name + "\" is taken");
    return;
  }
  const std::string key(name);
  if (etxn_->put(Table::dbnames, key, encodeDbName(key, e->id.get_DB())) != Status::ok)
    return noteFailure("naming");
  ds->rec.name = name;
  ds->dirty = true;
}

// --- deletion ----------------------------------------------------------------------------

void Transaction::markDeleted(Entry* e) {
  if (e->deleted) return;
  e->deleted = 1;
  e->obj = nullptr;
  VArrayStore* stores = e->stores();
  for (unsigned i = 0; i < e->narrays; ++i) {
    cache_->adjustBytes(-long(heapElementsCost(e, stores[i])));
    if (!e->holdsInline(stores[i].data)) std::free(stores[i].data);
    stores[i].data = nullptr;
    stores[i].count = 0;
  }
  // A creation never written has nothing to delete, and its identifier is
  // still listed from its creation (it has never left the cache).
  if (e->kind == EntryKind::object) {
    cache_->types().erase(e->id.packed());
    if (!(e->isNew && !e->written)) noteUnsettled(e->id);
  }
}

bool Transaction::emptyContainer(const qvId& id, ContainerState& cs) {
  ObjectKey from = objectKey(id.containerId());
  bool open = false;
  ObjectKey to = containerEnd(id, open);
  if (etxn_->delRange(Table::objects, bytesOf(from), open ? Bytes() : bytesOf(to)) != Status::ok)
    return noteFailure("container delete"), false;
  wroteAny_ = true;
  changes_.container(id.containerId().packed());
  if (!cs.rec.name.empty()) etxn_->del(Table::names, nameKey(id.databaseId(), cs.rec.name));
  cs.rec.name.clear();
  dirtyContainer(containerNumber(id), cs);
  return true;
}

// Cached objects of a deleted container become tombstones lazily, in find():
// container numbers are never reused, so the mark never goes stale.
void Transaction::forgetContainer(const qvId& id, ContainerState& cs) {
  catalogue_.deleteContainer(containerNumber(id), cs);
  if (Entry* e = find(id)) markDeleted(e);
}

bool Transaction::deleteContainer(const qvId& id) {
  ContainerState* cs = container(id.get_DB(), id.get_OC());
  if (!cs || !emptyContainer(id, *cs)) return false;
  cache_->types().clear();
  if (id.get_OC() != 1) {
    forgetContainer(id, *cs);
    return true;
  }
  // A database keeps its default container: deleting it only empties it.
  uint32_t number = containerNumber(id);
  std::vector<Entry*> inside;
  cache_->forEachIndexed([&](Entry* e) {
    if (e->kind == EntryKind::object && containerNumber(e->id) == number) inside.push_back(e);
  });
  for (Entry* e : inside) markDeleted(e);
  return true;
}

bool Transaction::deleteDatabase(uint16_t db) {
  DatabaseState* ds = database(db);
  if (!ds) return false;
  cache_->types().clear();
  // Every container of the database: those stored and those made in this transaction.
  std::vector<uint16_t> ocs;
  std::string from = containerKey(db, 0), to = db == 65535 ? std::string() : containerKey(uint16_t(db + 1), 0);
  etxn_->scan(Table::containers, from, to, [&](Bytes key, Bytes) {
    if (key.size == 4) ocs.push_back(uint16_t((key.bytes()[2] << 8) | key.bytes()[3]));
    return true;
  });
  for (uint16_t oc : catalogue_.containersOf(db)) ocs.push_back(oc);
  for (uint16_t oc : ocs) {
    qvId id(db, oc, 0, 0);
    ContainerState* cs = container(db, oc);
    if (!cs || !emptyContainer(id, *cs)) continue;
    forgetContainer(id, *cs);
  }
  if (!ds->rec.name.empty()) etxn_->del(Table::dbnames, ds->rec.name);
  catalogue_.deleteDatabase(*ds);
  changes_.database(qvId(db, 0, 0, 0).packed());
  if (Entry* e = find(qvId(db, 0, 0, 0))) markDeleted(e);
  return true;
}

}  // namespace qvi_detail
