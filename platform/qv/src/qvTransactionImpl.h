// A transaction of the runtime: the engine transaction, the object cache
// and the catalogue state (containers, databases, identifier counters) it
// has touched.
//
// Cache: identifier -> entry, plus a clock list for eviction. Objects
// opened for update are written at commit, or when the cache passes its
// budget: then unpinned entries are written (when dirty) and dropped, oldest
// first, with a second chance for entries used since the hand last passed.
// Deleted objects stay as tombstones until their record is deleted. The
// type numbers of objects asked about (typeN, isValid) but not loaded are
// remembered in a memo of a sixteenth of the budget.
//
// Catalogue: container and database states are read on first use and
// written at commit; names are written to the engine at once (an abort
// discards them with everything else). Identifier counters only grow: an
// abort saves the counters it advanced in a small transaction of its own.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qvBlockPool.h"
#include "qvCatalogue.h"
#include "qvEntry.h"
#include "qvFederationImpl.h"
#include "qvIdMap.h"
#include "qvTypeMemo.h"

namespace qvi_detail {

struct ContainerState {
  ContainerRecord rec;
  bool isNew = false;      // created in this transaction
  bool dirty = false;      // to be written at commit
  bool deleted = false;
  bool allocated = false;  // its identifier counter advanced
};

struct DatabaseState {
  DatabaseRecord rec;
  bool isNew = false;
  bool dirty = false;
  bool deleted = false;
  bool allocated = false;
};

enum class IdShape { none, federation, database, container, object };
IdShape shapeOf(const qvId& id);

class Transaction {
 public:
  // Begins a transaction and makes it the thread's current one; nullptr
  // with `error`/`why` on failure.
  static std::unique_ptr<Transaction> begin(std::shared_ptr<Federation> fed, bool write, qvError& error,
                                            std::string& why);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool isWrite() const { return write_; }
  bool isActive() const { return etxn_ != nullptr; }
  // An engine write failed: the transaction can only abort (commit does).
  bool failed() const { return failed_; }
  const std::string& failure() const { return failure_; }
  uint32_t serial() const { return serial_; }
  Federation& federation() { return *fed_; }
  EngineTxn& engine() { return *etxn_; }

  // Writes everything and commits; on failure aborts (with a signal).
  bool commit();
  void abort();

  // --- the cache ----------------------------------------------------------------
  // The cached entry of `id` (tombstones included), nullptr when not cached.
  // Inline, as the first step of every open: the entry itself is touched
  // only when a container was deleted, so the caller's own first look at it
  // is the one cache miss.
  Entry* find(const qvId& id) {
    Entry* e = map_.find(id.packed());
    if (e && !deletedContainers_.empty()) markIfContainerDeleted(e);
    return e;
  }
  // The cached entry of `id` when it is live and no container has been
  // deleted in this transaction (which find() would have to look into);
  // nullptr otherwise. Touches no entry but the one it answers.
  Entry* findLive(const qvId& id) const {
    Entry* e = map_.find(id.packed());
    return e && !e->deleted && deletedContainers_.empty() ? e : nullptr;
  }
  // The live entry of `id`, brought into memory when needed; nullptr with
  // a signal when it designates nothing or cannot be loaded.
  Entry* load(const qvId& id);
  // Opens `e` for update; false (with a signal) in a read-only transaction.
  bool markUpdate(Entry* e);
  void touch(Entry* e) { e->referenced = 1; }
  void adjustBytes(long delta) { bytes_ += size_t(delta); }
  size_t cachedObjects() const { return map_.size(); }
  // The entries' bytes and the memory of the structures that grow with them.
  size_t cacheBytes() const {
    return bytes_ + map_.bytes() + unsettled_.capacity() * sizeof(uint64_t) + types_.bytes();
  }

  // --- creation and deletion ------------------------------------------------------
  // The container a new object placed near `near` goes to; null (with a
  // signal) when `near` designates nothing. `nearLive`: the caller knows
  // `near` is live in this transaction (an open handle), which spares the
  // look-up unless a container has been deleted (whose objects find() marks).
  qvId placementContainer(const qvId& near, bool nearLive = false);
  // A new object in `container`. REQUIRES: an update transaction.
  Entry* createObject(int typeN, uint32_t size, const qvId& container);
  // A new container in the database of `near`; a new database.
  Entry* createContainer(const qvId& near, uint32_t size);
  Entry* createDatabase(uint32_t size);
  // Completes a container's or database's creation (its constructor).
  void initContainer(Entry* e, int typeN, const char* name);
  void initDatabase(Entry* e, const char* name);
  // A new object with the type and bytes (arrays too) of `source`.
  Entry* copyObject(Entry* source, const qvId& container);
  // Marks an object deleted (its destructor has run or is not to run).
  void markDeleted(Entry* e);
  // Deletes a container with its objects, a database with its containers.
  bool deleteContainer(const qvId& id);
  bool deleteDatabase(uint16_t db);

  // The most recently created object whose storage contains `p` (the
  // object under construction when a member constructor asks).
  Entry* createdContaining(const void* p) const;

  // --- catalogue ------------------------------------------------------------------
  ContainerState* container(uint16_t db, uint16_t oc);  // nullptr when none (or deleted)
  DatabaseState* database(uint16_t db);
  bool exists(const qvId& id);
  int storedTypeN(const qvId& id);  // 0 when none
  bool inDeletedContainer(const qvId& id) const;
  // Writes the catalogue states, so that engine reads of the catalogue see them.
  bool writeCatalogue();
  // Marks container `number` to be written by writeCatalogue().
  void dirtyContainer(uint32_t number, ContainerState& cs);
  // A fresh state for container `number`, made in this transaction.
  void addContainer(uint32_t number);
  // Writes new objects and applies deletions, so that engine reads (scans,
  // counts) see every object that exists in this transaction.
  bool settle();
  // Writes `e` when it is dirty (or deletes its record). False on an engine failure.
  bool writeBack(Entry* e);
  // Drops any cached copy of `id` (for tests that rewrite records).
  void forget(const qvId& id);
  // Whether the entries' bytes add up to what each cached entry costs now.
  bool accountingHolds() const;

 private:
  Transaction(std::shared_ptr<Federation> fed, bool write);
  void insert(Entry* e);
  void unlink(Entry* e);
  void append(Entry* e);
  // REQUIRES: the queue is not empty.
  Entry* takeHead();
  void drop(Entry* e);
  void maybeEvict();
  void markIfContainerDeleted(Entry* e);
  // Whether writeBack(e) would write or delete e's record.
  bool needsWrite(const Entry* e) const;
  // Writes the entries sorted by identifier (the vector is sorted in place).
  bool writeInKeyOrder(std::vector<Entry*>& entries);
  Entry* loadObject(const qvId& id);
  Entry* catalogueEntry(const qvId& id, int typeN, EntryKind kind);
  qvId allocateObjectId(ContainerState& cs, const qvId& container, uint32_t size);
  void noteUnsettled(const qvId& id);
  bool settleEntry(Entry* e);
  bool emptyContainer(const qvId& id, ContainerState& cs);
  void forgetContainer(const qvId& id, ContainerState& cs);
  void noteFailure(const std::string& what);
  bool saveCounters();
  void end();

  std::shared_ptr<Federation> fed_;
  bool write_;
  uint32_t serial_;
  std::unique_lock<std::mutex> writerLock_;
  std::unique_ptr<EngineTxn> etxn_;
  size_t budget_;
  bool failed_ = false;
  std::string failure_;

  IdMap map_;
  TypeMemo types_;  // of objects known to exist that are not in map_
  BlockPool pool_;  // every entry's block comes from it; eviction gives them back
  Entry* head_ = nullptr;  // oldest
  Entry* tail_ = nullptr;
  size_t bytes_ = 0;
  size_t retryEvictionAt_ = 0;  // after an eviction pass that could not reach its target
  std::vector<Entry*> zombies_;
  std::vector<uint64_t> unsettled_;  // created and deleted objects that settle() writes
  bool unsettledAll_ = false;        // too many to list: settle() looks through the cache
  size_t leftSinceCompaction_ = 0;   // entries dropped or forgotten since the list was last compacted

  // The most recent creations: searched newest first by array members under
  // construction, and never evicted, since a constructor may still be
  // writing to them through `this` after its own handles are gone.
  static constexpr int kRing = 4096;
  Entry* ring_[kRing] = {};
  int ringNext_ = 0;

  std::unordered_map<uint32_t, ContainerState> containers_;
  std::vector<uint32_t> dirtyContainers_;  // marked since the last writeCatalogue(), maybe twice
  uint32_t lastContainerNumber_ = 0;     // the last container() answered (creation runs
  ContainerState* lastContainer_ = nullptr;  // of one container look it up every time)
  std::unordered_map<uint16_t, DatabaseState> databases_;
  std::unordered_set<uint32_t> deletedContainers_;
  MetaRecord meta_;
  bool metaLoaded_ = false, metaDirty_ = false, metaAllocated_ = false;
};

// Thread-locals on the hot paths use the initial-exec model (a plain
// offset from the thread pointer instead of a call to __tls_get_addr) and
// are constinit (no check for a dynamic initialiser at each read).
#define QV_HOT_TLS __attribute__((tls_model("initial-exec")))

// The thread's current transaction (nullptr when none) and its serial.
extern constinit thread_local Transaction* tCurrent QV_HOT_TLS;
inline Transaction* currentTransaction() { return tCurrent; }

}  // namespace qvi_detail
