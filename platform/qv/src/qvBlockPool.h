// The blocks of a cache's entries: slabs of one size class each, carved
// from large mappings of the cache's own.
//
// A slab is 64 KiB, aligned to its size, and starts with a header: its
// class, its live blocks, its free list and how far it has been carved.
// A block finds its slab by masking its address, so a block carries no
// header of its own (the allocator's 8 bytes, and its rounding to 16 with
// them, were a fifth of a small object's entry). Slabs come from mappings
// of 2 MiB, aligned so that the system can back them (all but the first)
// with huge pages: a cold load then takes a page fault per 2 MiB of new
// entries instead of one per 4 KiB. Under eviction every load follows the drop of another of
// the same few classes, and the block just dropped serves the next load.
//
// A slab whose blocks have all gone is kept, resident, for any class, up
// to `limit` bytes of such slabs; beyond that its pages go back to the
// system while its addresses stay with the pool (the rest of the program
// allocates elsewhere, so idle slabs would be memory no one else can use).
// Kept slabs are the memory an allocator would hold in its bins after the
// same frees, so they are not counted against the budget. Blocks over
// kLargest bytes come from the allocator. The mappings are returned when
// the pool is released, which requires that no block is live.
//
// The address sanitizer does not see into the pool's mappings on its own:
// free blocks are marked poisoned there, so that a use of an entry after
// it was freed is still reported.
//
// Not thread-safe: a pool belongs to its cache.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QV_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define QV_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define QV_POOL_POISON(p, n) ((void)(p), (void)(n))
#define QV_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace qvi_detail {

class BlockPool {
 public:
  static constexpr size_t kSlab = size_t(64) << 10;
  static constexpr size_t kMapping = size_t(2) << 20;
  static constexpr size_t kLargest = 8192;  // larger blocks come from the allocator

  explicit BlockPool(size_t limit) : limit_(limit) {}
  ~BlockPool() { release(); }
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // The bytes a block asked for with `bytes` holds: its class's size in a
  // slab, the allocator's chunk (less its header) beyond.
  static size_t room(size_t bytes) {
    return bytes <= kLargest ? classBytes(classOf(bytes)) : ((bytes + 8 + 15) & ~size_t(15)) - 8;
  }
  // What a block asked for with `bytes` costs: room(), and the allocator's
  // header for the large ones.
  static size_t cost(size_t bytes) { return bytes <= kLargest ? room(bytes) : room(bytes) + 8; }

  // A block of at least `bytes` (16-byte aligned); nullptr when memory runs out.
  void* take(size_t bytes) {
    if (bytes > kLargest) return std::malloc(bytes);
    size_t c = classOf(bytes);
    Slab* s = partial_[c];
    if (!s && !(s = newSlab(c))) return nullptr;
    // The block that the next take() of the class will answer is fetched
    // now, for writing: by then it is in the processor's cache (a load in
    // between waits on the engine, which hides the fetch), and reading its
    // link or writing the new entry into it costs no miss.
    void* p;
    if (Free* f = s->free) {
      QV_POOL_UNPOISON(f, classBytes(c));
      s->free = f->next;
      p = f;
      if (s->free) __builtin_prefetch(s->free, 1);
    } else {
      p = reinterpret_cast<unsigned char*>(s) + kHeader + size_t(s->carved++) * classBytes(c);
      QV_POOL_UNPOISON(p, classBytes(c));
      __builtin_prefetch(static_cast<unsigned char*>(p) + classBytes(c), 1);
    }
    if (++s->live == s->capacity) unlinkPartial(s);
    return p;
  }
  // Takes back a block that take(bytes) answered.
  void give(void* p, size_t bytes) {
    if (bytes > kLargest) return std::free(p);
    Slab* s = slabOf(p);
    Free* f = static_cast<Free*>(p);
    f->next = s->free;
    s->free = f;
    QV_POOL_POISON(p, classBytes(s->cls));
    if (s->live-- == s->capacity) linkPartial(s);
    if (s->live == 0) retire(s);
  }

  // Whether `p` is where a block of this pool starts that has been handed
  // out since its slab was last given its class: a block in use, or one
  // given back. Reads nothing outside the pool's own mappings, and there
  // only a slab's header, so it may be asked of any address (a pointer kept
  // from before the block went). Blocks from the allocator answer false.
  __attribute__((no_sanitize("address"))) bool handedOut(const void* p) const {
    auto a = reinterpret_cast<uintptr_t>(p);
    if (!isMapping(a & ~(kMapping - 1))) return false;
    const Slab* s = slabOf(const_cast<void*>(p));
    size_t offset = a - reinterpret_cast<uintptr_t>(s);
    if (s->live == 0 || offset < kHeader) return false;  // a slab not in use reads as zeroes or has no live block
    size_t size = classBytes(s->cls);
    return (offset - kHeader) % size == 0 && (offset - kHeader) / size < s->carved;
  }

  // Whether `start` is one of the mappings' starts: a search with no branch
  // on its comparisons, which a hint's check of a random block would
  // mispredict half the time.
  bool isMapping(uintptr_t start) const {
    const uintptr_t* m = mappings_.data();
    size_t n = mappings_.size();
    if (n == 0) return false;
    while (n > 1) {
      const size_t half = n / 2;
      m += half & -size_t(m[half - 1] < start);
      n -= half;
    }
    return *m == start;  // the halving ends on `start` when it is there
  }

  // The bytes of slabs that hold no live block and are kept resident.
  size_t keptBytes() const { return kept_.size() * kSlab; }
  // The bytes of slabs in use (partly or wholly live).
  size_t slabBytes() const { return used_ * kSlab; }
  void setLimit(size_t limit) {
    limit_ = limit;
    while (keptBytes() > limit_ && kept_.size() > kAlwaysKept) retireCold(popKept());
  }
  // Returns every mapping to the system. REQUIRES: no block is live.
  void release() {
    for (uintptr_t a : mappings_) {
      void* m = reinterpret_cast<void*>(a);
      QV_POOL_UNPOISON(m, kMapping);
      munmap(m, kMapping);
    }
    mappings_.clear();
    kept_.clear();
    cold_.clear();
    for (Slab*& s : partial_) s = nullptr;
    carvedTo_ = carvedEnd_ = nullptr;
    used_ = 0;
  }

 private:
  struct Free {
    Free* next;
  };
  struct Slab {
    Slab* prev;  // among the partial slabs of its class
    Slab* next;
    Free* free;
    uint32_t live;
    uint32_t carved;  // blocks handed out from the start at some time
    uint32_t capacity;
    uint32_t cls;
  };
  static constexpr size_t kHeader = 64;
  static_assert(sizeof(Slab) <= kHeader, "a slab's header fits before its first block");
  // Classes of 16 bytes up to a kilobyte, of 128 bytes up to kLargest.
  static size_t classOf(size_t bytes) {
    return bytes <= 1024 ? (bytes + 15) / 16 : 64 + (bytes - 1024 + 127) / 128;
  }
  static size_t classBytes(size_t c) { return c <= 64 ? c * 16 : 1024 + (c - 64) * 128; }
  static constexpr size_t kClasses = 64 + (kLargest - 1024) / 128 + 1;

  static Slab* slabOf(void* p) { return reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(p) & ~(kSlab - 1)); }

  void linkPartial(Slab* s) {
    s->prev = nullptr;
    s->next = partial_[s->cls];
    if (s->next) s->next->prev = s;
    partial_[s->cls] = s;
  }
  void unlinkPartial(Slab* s) {
    if (s->prev) s->prev->next = s->next;
    else partial_[s->cls] = s->next;
    if (s->next) s->next->prev = s->prev;
    s->prev = s->next = nullptr;
  }

  // A slab of class `c`, made the first partial one of its class.
  Slab* newSlab(size_t c) {
    Slab* s = !kept_.empty() ? popKept() : !cold_.empty() ? popCold() : carve();
    if (!s) return nullptr;
    QV_POOL_UNPOISON(s, kHeader);
    s->free = nullptr;
    s->live = 0;
    s->carved = 0;
    s->capacity = uint32_t((kSlab - kHeader) / classBytes(c));
    s->cls = uint32_t(c);
    linkPartial(s);
    ++used_;
    return s;
  }
  // A slab never used, from the current mapping or a new one.
  Slab* carve() {
    if (carvedTo_ == carvedEnd_) {
      // Mapped twice the size, so that an aligned run of kMapping lies inside.
      void* m = mmap(nullptr, 2 * kMapping, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (m == MAP_FAILED) return nullptr;
      auto start = reinterpret_cast<uintptr_t>(m);
      uintptr_t aligned = (start + kMapping - 1) & ~(kMapping - 1);
      if (aligned > start) munmap(m, aligned - start);
      if (aligned + kMapping < start + 2 * kMapping) munmap(reinterpret_cast<void*>(aligned + kMapping), start + kMapping - aligned);
      // The first mapping is left to small pages: a cache that holds a few
      // objects (a short transaction's) then takes the pages it touches,
      // not 2 MiB zeroed at its first load.
      if (!mappings_.empty()) madvise(reinterpret_cast<void*>(aligned), kMapping, MADV_HUGEPAGE);
      mappings_.insert(std::upper_bound(mappings_.begin(), mappings_.end(), aligned), aligned);
      carvedTo_ = reinterpret_cast<unsigned char*>(aligned);
      carvedEnd_ = carvedTo_ + kMapping;
      QV_POOL_POISON(carvedTo_, kMapping);
    }
    Slab* s = reinterpret_cast<Slab*>(carvedTo_);
    carvedTo_ += kSlab;
    return s;
  }
  // A slab whose last block has gone.
  void retire(Slab* s) {
    unlinkPartial(s);
    --used_;
    QV_POOL_POISON(s, kSlab);
    if (keptBytes() + kSlab <= limit_ || kept_.size() < kAlwaysKept) kept_.push_back(s);
    else retireCold(s);
  }
  void retireCold(Slab* s) {
    QV_POOL_UNPOISON(s, kSlab);
    madvise(s, kSlab, MADV_DONTNEED);
    QV_POOL_POISON(s, kSlab);
    cold_.push_back(s);
  }
  Slab* popKept() {
    Slab* s = kept_.back();
    kept_.pop_back();
    return s;
  }
  // Its pages come back in one call rather than a fault at each first
  // write (a 64 KiB slab is sixteen pages, each fault a trip through the
  // kernel; a system without the call faults them in one by one).
  Slab* popCold() {
    Slab* s = cold_.back();
    cold_.pop_back();
#ifdef MADV_POPULATE_WRITE
    madvise(s, kSlab, MADV_POPULATE_WRITE);
#endif
    return s;
  }
  // Empty slabs kept whatever the limit, so that a slab emptied and filled
  // again in turn does not go to the system at every turn.
  static constexpr size_t kAlwaysKept = 4;

  Slab* partial_[kClasses] = {};
  std::vector<Slab*> kept_;  // empty, resident
  std::vector<Slab*> cold_;  // empty, pages returned to the system
  std::vector<uintptr_t> mappings_;  // their starts, in order
  unsigned char* carvedTo_ = nullptr;
  unsigned char* carvedEnd_ = nullptr;
  size_t used_ = 0;
  size_t limit_;
};

}  // namespace qvi_detail
