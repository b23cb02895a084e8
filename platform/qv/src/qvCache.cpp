// The object cache and its eviction.
#include "qvCache.h"

#include <algorithm>
#include <atomic>

#include "qvEviction.h"

namespace qvi_detail {

namespace {

// Empty slabs stay resident up to a sixteenth of the budget: room for the
// blocks that eviction frees between the loads that take them again.
size_t poolLimit(size_t budget) { return budget / 16; }

std::atomic<uint64_t> gStates{0};

uint64_t nextState() { return gStates.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace

Cache::Cache(size_t budget, uint32_t seal)
    : budget_(budget), seal_(seal), state_(nextState()), types_(budget / 16 / 16), pool_(poolLimit(budget)) {}

void Cache::stateChanged() { state_ = nextState(); }

void Cache::expectLoads() {
  size_t used = reckoned(0);
  size_t room = used < budget_ ? (budget_ - used) / 4 : 0;
  size_t capacity = map_.peakCapacity();
  while (capacity > map_.capacity() && IdMap::bytesFor(capacity) > room) capacity /= 2;
  map_.reserve(capacity);
}

void Cache::setBudget(size_t budget) {
  if (budget == budget_) return;
  budget_ = budget;
  types_ = TypeMemo(budget / 16 / 16);
  pool_.setLimit(poolLimit(budget));
  retryEvictionAt_ = 0;
}

// Epoch 0 is never a use's: an entry made outside any use has no pins. When
// the epochs wrap, pins left from 65535 uses ago would count again, so
// they are cleared first.
void Cache::beginUse() {
  if (++epoch_ == 0) {
    for (Entry* e = head_; e; e = e->next) e->epoch = 0, e->pins = 0;
    epoch_ = 1;
  }
}

void Cache::markStale(uint64_t key) {
  types_.erase(key);
  Entry* e = map_.find(key);
  if (!e) return;
  map_.erase(key);
  ++departures_;
  e->stale = 1;
  e->obj = nullptr;
}

void Cache::release(Entry* e) {
  if (!e->stale) {
    map_.erase(e->id.packed());
    ++departures_;
  }
  bytes_ -= e->cost();
  freeEntry(e, &pool_);
}

void Cache::releaseZombies() {
  for (Entry* z : zombies_) freeEntry(z, &pool_);
  zombies_.clear();
}

Cache::~Cache() { clear(); }

void Cache::clear() {
  stateChanged();
  for (Entry* e = head_; e;) {  // in clock order, which is mostly allocation order
    Entry* next = e->next;
    freeEntry(e, &pool_);
    e = next;
  }
  for (Entry* z : zombies_) freeEntry(z, &pool_);
  // The pool keeps its mappings (their emptied slabs kept or returned to
  // the system as any others): a cache cleared at every transaction's
  // start does not map and fault in its first slabs each time.
  map_.clear();
  types_.clear();
  zombies_.clear();
  head_ = tail_ = nullptr;
  bytes_ = 0;
  retryEvictionAt_ = 0;
}

void Cache::append(Entry* e) {
  e->next = nullptr;
  if (tail_) tail_->next = e;
  else head_ = e;
  tail_ = e;
}

// Starts loading the new head: the hand reads it next, and entries lie
// scattered over the heap, so each step would otherwise wait for memory.
Entry* Cache::takeHead() {
  Entry* e = head_;
  head_ = e->next;
  if (head_) __builtin_prefetch(head_);
  else tail_ = nullptr;
  e->next = nullptr;
  return e;
}

// Walks the queue: only forget() takes an entry from its middle, which
// tests and refused deletions do, never a hot path.
void Cache::unlink(Entry* e) {
  Entry* before = nullptr;
  for (Entry* at = head_; at && at != e; at = at->next) before = at;
  if (before ? before->next != e : head_ != e) return;
  if (before) before->next = e->next;
  else head_ = e->next;
  if (tail_ == e) tail_ = before;
  e->next = nullptr;
}

void Cache::insert(Entry* e, uint32_t seal) {
  e->seal(seal);
  map_.insert(e->id.packed(), e);
  append(e);
  bytes_ += e->cost();
}

void Cache::drop(Entry* e) {
  map_.erase(e->id.packed());
  ++departures_;
  bytes_ -= e->cost();
  freeEntry(e, &pool_);
}

void Cache::forget(Entry* e) {
  map_.erase(e->id.packed());
  ++departures_;
  unlink(e);
  bytes_ -= e->cost();
  e->obj = nullptr;
  e->zombie = 1;
  zombies_.push_back(e);
}

bool Cache::accountingHolds() const {
  size_t sum = 0;
  for (const Entry* e = head_; e; e = e->next) sum += e->cost();
  return sum == bytes_;
}

// Evicts one entry at a time, so that the allocator hands the block just
// freed to the next entry: freeing whole batches spread the cache over
// more of the heap's pages than it uses (a quarter more resident memory
// after a larger transaction had fragmented the heap). The room kept for
// the type memo counts from the start of a pass, not only at its end: the
// cache stays under the budget with the memo in use too.
//
// A victim waits while the hand takes kWaiting more steps before it goes:
// its slot in the look-up, asked for as the victim is chosen, has arrived
// by the time it is erased. With a look-up of megabytes each erase was a
// miss of its own, and they came one after the other.
void Cache::evict(size_t used, size_t extra, Writer& writer) {
  size_t fixed = used - bytes_;
  size_t target = budget_ - budget_ / 8;
  target = target > fixed ? target - fixed : 0;
  // Enough passes for the hottest entry to cool and go.
  size_t limit = (kMaxHeat + 1) * map_.size() + 2;
  constexpr unsigned kWaiting = 8;
  Entry* waiting[kWaiting];
  size_t waitingCost[kWaiting];
  unsigned first = 0, count = 0;
  size_t waitingBytes = 0;
  auto dropFirst = [&] {
    waitingBytes -= waitingCost[first];
    drop(waiting[first]);
    first = (first + 1) % kWaiting;
    --count;
  };
  bool written = true;
  for (size_t seen = 0; bytes_ - waitingBytes > target && head_ && seen < limit; ++seen) {
    Entry* e = takeHead();
    if (e->stale) {
      release(e);
      continue;
    }
    if (survivesHand(e, pinned(e) || e->recent)) {
      append(e);
      continue;
    }
    map_.prefetch(e->id.packed());  // drop() erases it after the write
    if (!writer.writeBack(e)) {
      append(e);
      written = false;
      break;
    }
    if (count == kWaiting) dropFirst();
    const unsigned at = (first + count) % kWaiting;
    waiting[at] = e;
    waitingCost[at] = e->cost();
    waitingBytes += waitingCost[at];
    ++count;
  }
  while (count) dropFirst();
  if (!written) return;
  map_.shrinkWhenSparse();
  // When held entries alone pass the target, every further call would
  // walk the whole clock for nothing: wait until the cache has
  // grown by an eighth of the budget before walking it again.
  retryEvictionAt_ = bytes_ > target ? reckoned(extra) + std::max(budget_ / 8, size_t(64) << 10) : 0;
}

// --- the shelf -------------------------------------------------------------------------

namespace {

std::atomic<uint32_t> gSeals{0};

uint32_t nextSeal() {
  uint32_t s = gSeals.fetch_add(1, std::memory_order_relaxed) + 1;
  return s ? s : gSeals.fetch_add(1, std::memory_order_relaxed) + 1;  // 0 means "none"
}

}  // namespace

std::unique_ptr<Cache> CacheShelf::take(size_t budget) {
  std::unique_ptr<Cache> cache;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cache = std::move(kept_);
  }
  if (!cache) cache = std::make_unique<Cache>(budget, nextSeal());
  cache->setBudget(budget);
  cache->beginUse();
  return cache;
}

void CacheShelf::give(std::unique_ptr<Cache> cache) {
  if (const LogPosition* at = cache->currentTo()) {
    std::lock_guard<std::mutex> lock(mutex_);
    const LogPosition* kept = kept_ ? kept_->currentTo() : nullptr;
    if (!kept || kept->order < at->order) std::swap(kept_, cache);
  }
  cache.reset();  // the one not kept, freed outside the lock
}

void CacheShelf::clear() {
  std::unique_ptr<Cache> cache;
  std::lock_guard<std::mutex> lock(mutex_);
  cache = std::move(kept_);
}

}  // namespace qvi_detail
