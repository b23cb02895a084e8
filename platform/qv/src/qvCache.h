// The object cache: identifier -> entry, the entries' memory against a
// budget, and eviction.
//
// Entries sit on a clock list (a singly linked queue in the order they came
// in). When the cache passes its budget, the hand walks it from the oldest
// entry on and writes back (when dirty, by the transaction using the cache)
// and drops the entries the eviction policy lets go (qvEviction.h: a clock
// that counts in how many of its passes an entry was used, so that what is
// used often stays while what was used once comes and goes).
// Entries that cannot be freed yet (pinned when forgotten) wait as zombies
// until the cache is cleared. The type numbers of objects asked about
// (typeN, isValid) but not loaded are remembered in a memo of a sixteenth
// of the budget.
//
// A cache outlives the transactions that use it. Each federation open in a
// process keeps one cache on its shelf (CacheShelf): a transaction that
// begins while it is idle takes it, warm; one that begins while another
// transaction of the process has it gets an empty cache of its own. A
// transaction gives its cache back when it ends, and the shelf keeps the
// one that is current to the newer commit. The budget bounds each cache:
// a process with k transactions running at once holds at most k budgets.
//
// What a cache holds is current to one position of the change log
// (qvChangeLog): a beginning transaction drops the entries that later
// commits changed, in this process or in any other, before it uses the
// cache; an update transaction's commit makes the cache current to its own
// position, and an abort drops what the transaction changed.
//
// Pins belong to the transaction that took them: each use of a cache has
// an epoch, and a pin counts only in the epoch it was taken in, so that
// the pins of handles kept past their transaction need no clean-up.
//
// A cache is used by one transaction at a time, on that transaction's
// thread; only the shelf is shared between threads, under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "qvBlockPool.h"
#include "qvEngine.h"
#include "qvEntry.h"
#include "qvIdMap.h"
#include "qvTypeMemo.h"

namespace qvi_detail {

class Cache {
 public:
  // What eviction asks of the transaction using the cache.
  class Writer {
   public:
    // Writes `e` when it is dirty (or deletes its record). False on an
    // engine failure: the entry then stays.
    virtual bool writeBack(Entry* e) = 0;

   protected:
    ~Writer() = default;
  };

  // An empty cache of `budget` bytes whose entries carry `seal` (a value
  // no other cache of the process uses).
  Cache(size_t budget, uint32_t seal);
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  size_t budget() const { return budget_; }
  // Changes the budget (for the next uses); entries over it go as the
  // cache is next used.
  void setBudget(size_t budget);
  // What the entries are sealed with (see entryOf()).
  uint32_t seal() const { return seal_; }

  // --- uses and pins ----------------------------------------------------------------
  // Starts a use by a transaction: a new epoch, in which no entry is pinned.
  void beginUse();
  uint16_t epoch() const { return epoch_; }
  // Pins `e` in the current epoch.
  static void pin(Entry* e, uint16_t epoch) {
    if (e->epoch != epoch) {
      e->epoch = epoch;
      e->pins = 0;
    }
    ++e->pins;
  }
  bool pinned(const Entry* e) const { return e->pins > 0 && e->epoch == epoch_; }

  // --- currency -----------------------------------------------------------------------
  // Where in the change log the entries are current to; null for a cache
  // that has never been brought up to date (it is then empty).
  const LogPosition* currentTo() const { return known_ ? &currentTo_ : nullptr; }
  void setCurrentTo(LogPosition at) {
    currentTo_ = std::move(at);
    known_ = true;
  }
  // Makes the currency unknown: the shelf will not keep the cache.
  void forgetCurrency() { known_ = false; }
  // A number for the committed state the cache stands for, unique in the
  // process: it changes whenever that state may have changed (a commit
  // found in the change log, an update transaction's end, a clear), and
  // only then, so that what a reader learnt from the objects of one state
  // holds for every later transaction that finds the same number.
  uint64_t state() const { return state_; }
  void stateChanged();
  // Takes `e` out of the look-up: its copy is no longer current. It stays
  // on the clock until the hand or a sweep frees it. REQUIRES: no
  // transaction is using the cache, or `e` is not pinned.
  void markStale(uint64_t key);
  // Frees every entry for which `doomed(e)` answers true (no stale one is
  // kept), in one pass over the clock. REQUIRES: none of them is pinned
  // by a transaction that goes on using it.
  template <class F>
  void sweep(F doomed) {
    Entry* kept = nullptr;
    Entry* last = nullptr;
    for (Entry* e = head_; e;) {
      Entry* next = e->next;
      if (e->stale || doomed(e)) {
        release(e);
      } else {
        e->next = nullptr;
        if (last) last->next = e;
        else kept = e;
        last = e;
      }
      e = next;
    }
    head_ = kept;
    tail_ = last;
    retryEvictionAt_ = 0;
    map_.shrinkWhenSparse();
  }
  // Frees the entries forgotten while pinned.
  void releaseZombies();
  // The entry a handle resolved to, in an earlier use of this cache or of
  // another, when it is still this cache's live entry of `id`; nullptr
  // otherwise. The pointer may be to memory freed since, or another cache's:
  // it is read through only once the pool knows it for a block it handed
  // out, whose check word then tells a live entry of this cache from a
  // free block. A live entry that is not stale, forgotten or deleted is the
  // one the look-up holds for its identifier.
  Entry* remembered(EntryHead* head, const qvId& id) const {
    auto* e = static_cast<Entry*>(head);
    if (!pool_.handedOut(e) || checkWordAt(e) != Entry::sealOf(e, seal_)) return nullptr;
    return e->obj && !e->deleted && e->id == id ? e : nullptr;
  }
  // The cached entry of `key` (a packed identifier), tombstones included.
  Entry* find(uint64_t key) const { return map_.find(key); }
  [[gnu::always_inline]] void prefetch(uint64_t key) const { map_.prefetch(key); }  // see IdMap::prefetch
  // Readies the look-up for many loads to come (a run of opens that found
  // nothing cached): its table takes at once the size it had at its peak,
  // as far as a quarter of the room left in the budget allows, instead of
  // doubling its way there, each doubling moving every entry.
  void expectLoads();
  TypeMemo& types() { return types_; }
  BlockPool* pool() { return &pool_; }

  // Takes `e` (not cached yet) in, sealed with `seal`.
  void insert(Entry* e, uint32_t seal);
  // Takes `e` out of the look-up and the clock while a handle or the
  // creation ring may still point at it: its memory stays until clear().
  void forget(Entry* e);
  void adjustBytes(long delta) { bytes_ += size_t(delta); }

  size_t objects() const { return map_.size(); }
  // How many entries have left the look-up since the cache was made.
  size_t departures() const { return departures_; }
  // The entries' bytes.
  size_t entryBytes() const { return bytes_; }
  // The entries' bytes and the memory of the structures that grow with them.
  size_t bytes() const { return bytes_ + map_.bytes() + types_.bytes(); }
  // Whether the entries' bytes add up to what each cached entry costs now.
  bool accountingHolds() const;

  // When the cache with `extra` bytes of its user's passes the budget,
  // writes back and drops entries through `writer` until it is an eighth
  // under it (or nothing more can go).
  void maybeEvict(size_t extra, Writer& writer) {
    size_t used = reckoned(extra);
    if (used > budget_ && used >= retryEvictionAt_) evict(used, extra, writer);
  }

  // Visits every current entry on the clock, oldest first.
  template <class F>
  void forEach(F f) const {
    for (Entry* e = head_; e;) {
      Entry* next = e->next;  // `f` may change e
      if (!e->stale) f(e);
      e = next;
    }
  }
  // Visits every entry through the look-up table (no clock order).
  template <class F>
  void forEachIndexed(F f) const {
    map_.forEach(f);
  }

  // Frees every entry, zombies included.
  void clear();

 private:
  size_t reckoned(size_t extra) const {
    // Room is kept for the type memo, which a later question may start.
    return bytes() + extra + types_.capacityBytes() - types_.bytes();
  }
  void evict(size_t used, size_t extra, Writer& writer);
  void append(Entry* e);
  // REQUIRES: the queue is not empty.
  Entry* takeHead();
  void unlink(Entry* e);
  // REQUIRES: `e` is off the clock.
  void drop(Entry* e);
  // Frees `e` (off the clock), erasing it from the look-up unless stale.
  void release(Entry* e);

  size_t budget_;
  uint32_t seal_;
  uint16_t epoch_ = 0;
  LogPosition currentTo_;
  bool known_ = false;
  uint64_t state_;
  IdMap map_;
  TypeMemo types_;  // of objects known to exist that are not in map_
  BlockPool pool_;  // every entry's block comes from it; eviction gives them back
  Entry* head_ = nullptr;  // oldest
  Entry* tail_ = nullptr;
  size_t bytes_ = 0;
  size_t retryEvictionAt_ = 0;  // after an eviction pass that could not reach its target
  std::vector<Entry*> zombies_;
  size_t departures_ = 0;
};

// The cache kept for a federation between its transactions.
class CacheShelf {
 public:
  // The kept cache when there is one (the caller then has it alone), else
  // a new empty one; either with `budget`.
  std::unique_ptr<Cache> take(size_t budget);
  // Takes a cache back when its user's transaction ends: kept when the
  // shelf is empty or holds a cache current to an older position, freed
  // otherwise. A cache whose currency is unknown is freed.
  void give(std::unique_ptr<Cache> cache);
  // Frees the kept cache (nothing may use it).
  void clear();

 private:
  std::mutex mutex_;
  std::unique_ptr<Cache> kept_;
};

}  // namespace qvi_detail
