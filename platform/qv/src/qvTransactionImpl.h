// A transaction of the runtime: its engine transaction, the object cache
// it uses (qvCache) and the catalogue state it has touched
// (qvCatalogueState). Creation, deletion and write-back go through here,
// since each of them changes both.
//
// The cache comes from the federation's shelf when the transaction begins
// and goes back when it ends (qvCache.h says who shares it). Before the
// transaction uses it, the entries that commits made since the cache was
// current have changed are dropped (qvChangeLog). Objects opened for update
// are written at commit, or when the cache passes its budget (the cache
// asks writeBack()); an update commit writes what it changed to the change
// log in the same engine transaction. Deleted objects stay as tombstones
// until the transaction ends. An abort drops from the cache every entry the
// transaction changed (the whole cache, once it has written records, which
// it may have read back). Names are written to the engine at once (an
// abort discards them with everything else).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qvCache.h"
#include "qvCatalogue.h"
#include "qvChangeLog.h"
#include "qvCatalogueState.h"
#include "qvEntry.h"
#include "qvFederationImpl.h"

namespace qvi_detail {

enum class IdShape { none, federation, database, container, object };
IdShape shapeOf(const qvId& id);

class Transaction : public Cache::Writer {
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
  // Handles resolved in this transaction carry its serial; entries of its
  // cache carry the cache's seal.
  uint32_t serial() const { return serial_; }
  uint32_t seal() const { return seal_; }
  // The cache's state number (Cache::state()).
  uint64_t cacheState() const { return cache_->state(); }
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
    Entry* e = cache_->find(id.packed());
    if (e && catalogue_.anyContainerDeleted()) markIfContainerDeleted(e);
    return e;
  }
  // The cached entry of `id` as the look-up holds it (tombstones included),
  // before any check for a deleted container (see find()). Touches no entry.
  Entry* cachedEntry(const qvId& id) const { return cache_->find(id.packed()); }
  // Whether a container has been deleted in this transaction, which every
  // cached entry must be checked against (find() does).
  bool anyContainerDeleted() const { return catalogue_.anyContainerDeleted(); }
  // The entry `e` that a handle of `id` resolved to in an earlier
  // transaction, when it is still the live entry of `id` in this
  // transaction's cache and no container has been deleted in this
  // transaction (which find() would have to look into); nullptr otherwise. Spares the look-up
  // for handles kept across transactions.
  Entry* remembered(EntryHead* e, const qvId& id) const {
    return catalogue_.anyContainerDeleted() ? nullptr : cache_->remembered(e, id);
  }
  // The live entry of `id`, brought into memory when needed; nullptr with
  // a signal when it designates nothing or cannot be loaded.
  Entry* load(const qvId& id);
  // load() for an identifier the caller has just found absent from the
  // cache (cachedEntry() answered nullptr): no second look-up.
  Entry* loadAbsent(const qvId& id);
  // Whether the opens by identifier have found nothing cached for a while
  // (the last coldRunNeeded_ of them), on an engine whose reads are no
  // round trips: the next one then reads the record before it looks into
  // the cache (loadReadingAhead()), a read that goes unused when the
  // object turns out to be cached.
  bool readsAhead() const { return coldRun_ >= coldRunNeeded_; }
  // Counts an open by identifier that the cache answered, or not.
  void noteCachedOpen() { coldRun_ = 0; }
  // A run long enough to read ahead also readies the cache for the loads
  // to come (Cache::expectLoads()).
  void noteAbsentOpen() {
    if (coldRun_ < coldRunNeeded_ && readAheadPays_ && ++coldRun_ == coldRunNeeded_) cache_->expectLoads();
  }
  // The cached entry of object `id` when there is one (`cached` true, as
  // cachedEntry() answers it), else the entry loaded from its record, read
  // before the look-up; nullptr with a signal when it designates nothing
  // or cannot be loaded. REQUIRES: `id` designates an object (shapeOf()).
  Entry* loadReadingAhead(const qvId& id, bool& cached);
  // Batched loads (qv/qvBatchLoad.h): the objects among `ids` that are
  // stored and not cached, and the first `count` objects of the container
  // of `first` from it on, each in one engine call. The number loaded, or
  // -1 with a signal when the engine fails.
  int loadMany(const qvId* ids, size_t count);
  int loadRange(const qvId& first, size_t count);
  // The stored objects of `typeN` in `container`, handed out without
  // caching them (qv/qvStream.h).
  int streamObjects(const qvId& container, int typeN, const std::function<bool(const qvId&, const void*)>& visit);
  int peekObject(const qvId& id, int typeN, const std::function<void(const void*)>& visit);
  size_t cacheBudget() const { return cache_->budget(); }
  // Starts loading the cached entries of `ids` into the processor's cache
  // (qv/qvPrefetch.h). Changes nothing.
  void prefetch(const qvId* ids, size_t count) const;
  // Whether each call to the engine is a round trip to a server.
  bool callsAreRoundTrips() { return fed_->engine().callsAreRoundTrips(); }
  // Opens `e` for update; false (with a signal) in a read-only transaction.
  bool markUpdate(Entry* e);
  void touch(Entry* e) { e->referenced = 1; }
  // Pins `e` for this transaction.
  void pin(Entry* e) { Cache::pin(e, epoch_); }
  void adjustBytes(long delta) { cache_->adjustBytes(delta); }
  size_t cachedObjects() const { return cache_->objects(); }
  // Objects read from the engine by this transaction.
  size_t loads() const { return loads_; }
  // The entries' bytes and the memory of the structures that grow with them.
  size_t cacheBytes() const { return cache_->bytes() + unsettledBytes(); }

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
  ContainerState* container(uint16_t db, uint16_t oc) {  // nullptr when none (or deleted)
    return catalogue_.container(*etxn_, db, oc);
  }
  DatabaseState* database(uint16_t db) { return catalogue_.database(*etxn_, db); }
  bool exists(const qvId& id);
  int storedTypeN(const qvId& id);  // 0 when none
  bool inDeletedContainer(const qvId& id) const { return catalogue_.inDeletedContainer(id); }
  // Writes the catalogue states, so that engine reads of the catalogue see them.
  bool writeCatalogue();
  // Marks container `number` to be written by writeCatalogue().
  void dirtyContainer(uint32_t number, ContainerState& cs) { catalogue_.dirtyContainer(number, cs); }
  // Writes new objects and applies deletions, so that engine reads (scans,
  // counts) see every object that exists in this transaction.
  bool settle();
  // Writes `e` when it is dirty (or deletes its record). False on an engine failure.
  bool writeBack(Entry* e) override;
  // Drops any cached copy of `id` (for tests that rewrite records).
  void forget(const qvId& id);
  // Whether the entries' bytes add up to what each cached entry costs now.
  bool accountingHolds() const;

 private:
  Transaction(std::shared_ptr<Federation> fed, bool write);
  void insert(Entry* e) { cache_->insert(e, seal_); }
  void maybeEvict() { cache_->maybeEvict(unsettledBytes(), *this); }
  size_t unsettledBytes() const { return unsettled_.capacity() * sizeof(uint64_t); }
  void markIfContainerDeleted(Entry* e);
  // Whether writeBack(e) would write or delete e's record.
  bool needsWrite(const Entry* e) const;
  // Writes the entries sorted by identifier (the vector is sorted in place).
  bool writeInKeyOrder(std::vector<Entry*>& entries);
  Entry* loadObject(const qvId& id);
  // The entry of the record `value` that the engine's read of object `id`
  // answered with `st` (counted as a load); nullptr with a signal when
  // there is none or it cannot be decoded.
  Entry* admitRead(const qvId& id, Status st, Bytes value);
  // The entry of the stored record `value` of `id`, checked and upgraded as
  // every load does it; nullptr with `error` and `why` when refused.
  Entry* decodeStored(const qvId& id, Bytes value, qvError& error, std::string& why);
  // Takes a batch's decoded entry in (freeing it when `id` is cached by
  // now); the bytes it added to the cache.
  size_t admitLoaded(Entry* e);
  Entry* catalogueEntry(const qvId& id, int typeN, EntryKind kind);
  // A new entry of `kind` for `id`, pinned until a handle attaches.
  Entry* createEntry(const qvId& id, int typeN, uint32_t size, EntryKind kind, const TypeInfo* type, size_t room);
  void noteUnsettled(const qvId& id);
  bool settleEntry(Entry* e);
  bool emptyContainer(const qvId& id, ContainerState& cs);
  void forgetContainer(const qvId& id, ContainerState& cs);
  void noteFailure(const std::string& what);
  qvError failureError() const {
    return etxn_->conflicted() ? qvieConflict : noSpace_ ? qvieNoSpace : qvieStorage;
  }
  // Notes a record written or deleted; creations need not be listed for
  // other caches, which cannot hold them.
  void noteWritten(const Entry* e) {
    wroteAny_ = true;
    if (!e->isNew) changes_.object(e->id.packed());
  }
  // Drops from the cache what commits since it was current have changed.
  void catchUp();
  // Leaves the cache as it is to be kept after a commit, or an abort.
  void settleCacheAfterCommit();
  void dropChangesAfterAbort();
  // Lets the recent creations go (they may be evicted from now on).
  void clearRing();
  void end();

  std::shared_ptr<Federation> fed_;
  bool write_;
  uint32_t serial_;
  std::unique_lock<std::mutex> writerLock_;
  std::unique_ptr<EngineTxn> etxn_;
  bool holdsWriters_ = false;  // the engine's writer lock across processes
  bool failed_ = false;
  bool noSpace_ = false;       // the failure was for want of room
  std::string failure_;

  std::unique_ptr<Cache> cache_;
  uint32_t seal_ = 0;
  uint16_t epoch_ = 0;
  ChangeSet changes_;      // what other caches must drop after the commit
  bool wroteAny_ = false;  // records written or deleted in the engine transaction
  size_t loads_ = 0;
  // Consecutive opens by identifier that found nothing cached, up to
  // coldRunNeeded_; counted only where a read costs no round trip. A run
  // that long is a walk into objects not cached (a first pass, a cold
  // loop), where reading ahead hides the look-up's miss; a single cached
  // object in between stops it, so a mostly cached workload never reads
  // ahead. A read gone unused costs about ten times what a useful one
  // saves, so each one doubles the run needed: a workload whose misses
  // come in long runs broken by hits (a cache too small for it) soon stops
  // reading ahead.
  static constexpr unsigned kColdRun = 16, kColdRunMost = 1u << 16;
  unsigned coldRun_ = 0;
  unsigned coldRunNeeded_ = kColdRun;
  bool readAheadPays_ = false;
  CatalogueState catalogue_;
  std::vector<uint64_t> unsettled_;  // created and deleted objects that settle() writes
  bool unsettledAll_ = false;        // too many to list: settle() looks through the cache
  size_t departuresAtCompaction_ = 0;  // the cache's departures when the list was last compacted

  // The most recent creations: searched newest first by array members under
  // construction, and never evicted, since a constructor may still be
  // writing to them through `this` after its own handles are gone.
  static constexpr int kRing = 4096;
  Entry* ring_[kRing] = {};
  int ringNext_ = 0;
};

// Thread-locals on the hot paths use the initial-exec model (a plain
// offset from the thread pointer instead of a call to __tls_get_addr) and
// are constinit (no check for a dynamic initialiser at each read).
#define QV_HOT_TLS __attribute__((tls_model("initial-exec")))

// The thread's current transaction (nullptr when none) and its serial.
extern constinit thread_local Transaction* tCurrent QV_HOT_TLS;
inline Transaction* currentTransaction() { return tCurrent; }

}  // namespace qvi_detail
