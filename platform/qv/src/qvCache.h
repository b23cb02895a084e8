// The object cache: identifier -> entry, the entries' memory against a
// budget, and eviction.
//
// Entries sit on a clock list (a singly linked queue in the order they came
// in). When the cache passes its budget, unpinned entries are written back
// (when dirty, by the transaction using the cache) and dropped, oldest
// first, with a second chance for entries used since the hand last passed.
// Entries that cannot be freed yet (pinned when forgotten) wait as zombies
// until the cache is cleared. The type numbers of objects asked about
// (typeN, isValid) but not loaded are remembered in a memo of a sixteenth
// of the budget.
//
// A cache is used by one transaction at a time, on that transaction's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qvBlockPool.h"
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

  explicit Cache(size_t budget);
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  size_t budget() const { return budget_; }
  // The cached entry of `key` (a packed identifier), tombstones included.
  Entry* find(uint64_t key) const { return map_.find(key); }
  void prefetch(uint64_t key) const { map_.prefetch(key); }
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

  // Visits every entry on the clock, oldest first.
  template <class F>
  void forEach(F f) const {
    for (Entry* e = head_; e;) {
      Entry* next = e->next;  // `f` may change e
      f(e);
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

  size_t budget_;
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

}  // namespace qvi_detail
