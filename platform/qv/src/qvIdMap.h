// The cache's index: identifier -> entry, open addressing with linear
// probing over a power-of-two table (one probe sequence in one array, no
// allocation per entry; removal shifts the following run back, so there
// are no tombstones). Tables of a megabyte or more are mapped from the
// system and returned to it when replaced: in the heap, each doubling would
// leave the old table's pages behind as a hole among the entries, at a
// place that depends on what earlier transactions freed.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace qvi_detail {

struct Entry;

class IdMap {
 public:
  IdMap() { rehash(64); }
  ~IdMap() { release(slots_, capacity_); }
  IdMap(const IdMap&) = delete;
  IdMap& operator=(const IdMap&) = delete;

  size_t size() const { return size_; }
  // The memory the table takes.
  size_t bytes() const { return capacity_ * sizeof(Slot); }

  Entry* find(uint64_t key) const {
    for (size_t i = slot(key);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.value) return nullptr;
      if (s.key == key) return s.value;
    }
  }

  // Starts loading the slot where a look-up of `key` begins.
  void prefetch(uint64_t key) const { __builtin_prefetch(&slots_[slot(key)]); }

  // REQUIRES: `key` is not in the map.
  void insert(uint64_t key, Entry* value) {
    if ((size_ + 1) * 4 > capacity_ * 3) rehash(capacity_ * 2);
    place(key, value);
    ++size_;
  }

  void erase(uint64_t key) {
    size_t i = slot(key);
    while (slots_[i].value && slots_[i].key != key) i = (i + 1) & mask_;
    if (!slots_[i].value) return;
    // Shift back every following entry whose home is not between the hole and itself.
    for (size_t j = (i + 1) & mask_; slots_[j].value; j = (j + 1) & mask_) {
      size_t home = slot(slots_[j].key);
      bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
      if (movable) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot();
    --size_;
  }

  // Halves the table (or more) when at most an eighth of it is in use,
  // down to a quarter or more in use: after a sweep or an eviction pass
  // has dropped most entries, a table sized for the peak would take its
  // share of the budget from the entries and spread each probe over more
  // memory than the look-ups use. False when the table stays as it is
  // (not sparse, or no memory for a smaller one).
  bool shrinkWhenSparse() {
    if (capacity_ <= 64 || size_ * 8 > capacity_) return false;
    size_t capacity = 64;
    while (capacity * 3 < size_ * 8) capacity *= 2;
    Slot* fresh = allocate(capacity);
    if (!fresh) return false;
    move(fresh, capacity);
    return true;
  }

  void clear() {
    release(slots_, capacity_);
    slots_ = nullptr;
    capacity_ = 0;
    size_ = 0;
    rehash(64);
  }

  template <class F>
  void forEach(F f) const {
    for (size_t i = 0; i < capacity_; ++i)
      if (slots_[i].value) f(slots_[i].value);
  }

 private:
  struct Slot {
    uint64_t key = 0;
    Entry* value = nullptr;
  };

  // Identifiers are dense and mostly used in order: groups of 8 neighbours
  // share a run of slots (one or two cache lines), the groups are spread.
  size_t slot(uint64_t key) const {
    uint64_t group = (key >> 3) * 0x9e3779b97f4a7c15ull;
    return (size_t(group >> 29) + size_t(key & 7)) & mask_;
  }
  void place(uint64_t key, Entry* value) {
    size_t i = slot(key);
    while (slots_[i].value) i = (i + 1) & mask_;
    slots_[i] = Slot{key, value};
  }
  // Zeroed slots (a null value marks a free one).
  static constexpr size_t kMapped = size_t(1) << 20;
  static Slot* allocate(size_t capacity) {
    size_t bytes = capacity * sizeof(Slot);
    if (bytes < kMapped) return static_cast<Slot*>(std::calloc(capacity, sizeof(Slot)));
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    madvise(p, bytes, MADV_HUGEPAGE);  // a fault per 2 MiB of a growing table, not per page
    return static_cast<Slot*>(p);
  }
  static void release(Slot* slots, size_t capacity) {
    if (!slots) return;
    if (capacity * sizeof(Slot) < kMapped) std::free(slots);
    else munmap(slots, capacity * sizeof(Slot));
  }
  // Out of memory is fatal here (std::bad_alloc): the map cannot lose
  // entries.
  void rehash(size_t capacity) {
    Slot* fresh = allocate(capacity);
    if (!fresh) throw std::bad_alloc();
    move(fresh, capacity);
  }
  // Places every entry into `fresh` (zeroed, of `capacity` slots) and frees the old table.
  void move(Slot* fresh, size_t capacity) {
    Slot* old = slots_;
    size_t oldCapacity = capacity_;
    slots_ = fresh;
    capacity_ = capacity;
    mask_ = capacity - 1;
    for (size_t i = 0; i < oldCapacity; ++i)
      if (old[i].value) place(old[i].key, old[i].value);
    release(old, oldCapacity);
  }

  Slot* slots_ = nullptr;
  size_t capacity_ = 0;
  size_t mask_ = 0;
  size_t size_ = 0;
};

}  // namespace qvi_detail
