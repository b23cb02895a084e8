// The cache's index: identifier -> entry, open addressing with linear
// probing over a power-of-two table (one probe sequence in one array, no
// allocation per entry; removal shifts the following run back, so there
// are no tombstones). A large table grows without a pause: its entries
// move to the doubled one a few at each insertion (grow()). Tables of a
// megabyte or more are mapped from the system and returned to it when
// replaced: in the heap, each doubling would leave the old table's pages
// behind as a hole among the entries, at a place that depends on what
// earlier transactions freed.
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
  ~IdMap() {
    release(slots_, capacity_);
    release(old_, oldCapacity_);
  }
  IdMap(const IdMap&) = delete;
  IdMap& operator=(const IdMap&) = delete;

  size_t size() const { return size_; }
  // The memory the tables take.
  size_t bytes() const { return (capacity_ + oldCapacity_) * sizeof(Slot); }
  // The slots of the table in use, and the most it has had since the map
  // was made (clear() and shrinking keep that).
  size_t capacity() const { return capacity_; }
  size_t peakCapacity() const { return peak_; }
  static constexpr size_t bytesFor(size_t capacity) { return capacity * sizeof(Slot); }

  // Replaces the table at once by one of `capacity` slots (a power of
  // two) when it has fewer: the insertions that follow then move nothing.
  // A hint: without memory for the new table, the map stays as it is.
  void reserve(size_t capacity) {
    if (capacity <= capacity_) return;
    if (old_) migrate(oldCapacity_);
    Slot* fresh = allocate(capacity);
    if (fresh) move(fresh, capacity);
  }

  // A miss looks into the table being replaced too, while entries are
  // still moving out of it (see grow()), unless its run has moved already.
  Entry* find(uint64_t key) const {
    if (Entry* e = findIn(slots_, mask_, key)) return e;
    return __builtin_expect(old_ != nullptr, 0) && !movedOut(key) ? findIn(old_, oldCapacity_ - 1, key) : nullptr;
  }

  // Starts loading the slot where a look-up of `key` begins. Always
  // inlined: GCC takes an out-of-line function whose only effect is a
  // prefetch for one without effects, and deletes the calls to it.
  [[gnu::always_inline]] void prefetch(uint64_t key) const { __builtin_prefetch(&slots_[slotIn(key, mask_)]); }

  // REQUIRES: `key` is not in the map.
  void insert(uint64_t key, Entry* value) {
    if (old_) migrate(kMigrateStep);
    if ((size_ + 1) * 4 > capacity_ * 3) grow();
    place(key, value);
    ++size_;
  }

  void erase(uint64_t key) {
    if (eraseIn(slots_, mask_, key) || (old_ && eraseIn(old_, oldCapacity_ - 1, key))) --size_;
  }

  // Halves the table (or more) when at most an eighth of it is in use,
  // down to a quarter or more in use: after a sweep or an eviction pass
  // has dropped most entries, a table sized for the peak would take its
  // share of the budget from the entries and spread each probe over more
  // memory than the look-ups use. False when the table stays as it is
  // (not sparse, or no memory for a smaller one).
  bool shrinkWhenSparse() {
    if (old_) migrate(oldCapacity_);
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
    release(old_, oldCapacity_);
    slots_ = old_ = nullptr;
    capacity_ = oldCapacity_ = 0;
    size_ = 0;
    rehash(64);
  }

  template <class F>
  void forEach(F f) const {
    for (size_t i = 0; i < capacity_; ++i)
      if (slots_[i].value) f(slots_[i].value);
    for (size_t i = 0; i < oldCapacity_; ++i)
      if (old_[i].value) f(old_[i].value);
  }

  // Whether a table is being replaced (for tests).
  bool growing() const { return old_ != nullptr; }

 private:
  struct Slot {
    uint64_t key = 0;
    Entry* value = nullptr;
  };

  // Identifiers are dense and mostly used in order: groups of 8 neighbours
  // share a run of slots (one or two cache lines), the groups are spread.
  static size_t slotIn(uint64_t key, size_t mask) {
    uint64_t group = (key >> 3) * 0x9e3779b97f4a7c15ull;
    return (size_t(group >> 29) + size_t(key & 7)) & mask;
  }
  static Entry* findIn(const Slot* slots, size_t mask, uint64_t key) {
    for (size_t i = slotIn(key, mask);; i = (i + 1) & mask) {
      const Slot& s = slots[i];
      if (!s.value) return nullptr;
      if (s.key == key) return s.value;
    }
  }
  // Shifts back every following entry whose home is not between the hole
  // and itself. False when `key` is not there.
  static bool eraseIn(Slot* slots, size_t mask, uint64_t key) {
    size_t i = slotIn(key, mask);
    while (slots[i].value && slots[i].key != key) i = (i + 1) & mask;
    if (!slots[i].value) return false;
    for (size_t j = (i + 1) & mask; slots[j].value; j = (j + 1) & mask) {
      size_t home = slotIn(slots[j].key, mask);
      bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
      if (movable) {
        slots[i] = slots[j];
        i = j;
      }
    }
    slots[i] = Slot();
    return true;
  }
  void place(uint64_t key, Entry* value) {
    size_t i = slotIn(key, mask_);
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
  // Doubles the table. A small one moves at once; a large one is replaced
  // a few slots per insertion, so that no insertion pays for moving a
  // million entries (tens of milliseconds): the old table stays, and
  // look-ups that miss the new one try it, until it is empty.
  void grow() {
    if (old_) migrate(oldCapacity_);
    if (capacity_ < kIncremental) return rehash(capacity_ * 2);
    Slot* fresh = allocate(capacity_ * 2);
    if (!fresh) throw std::bad_alloc();
    old_ = slots_;
    oldCapacity_ = capacity_;
    slots_ = fresh;
    capacity_ *= 2;
    mask_ = capacity_ - 1;
    if (capacity_ > peak_) peak_ = capacity_;
    // Starts at a free slot, so that every run of entries moves whole.
    cursor_ = 0;
    while (old_[cursor_].value) ++cursor_;
    scanned_ = 0;
  }
  // Whether the run of the old table that would hold `key` has moved to
  // the new one. The slots gone through start and end at free slots, so a
  // home among them means its whole run has gone (an erase in the old
  // table only shifts entries within their run).
  bool movedOut(uint64_t key) const {
    const size_t mask = oldCapacity_ - 1;
    const size_t start = (cursor_ - scanned_) & mask;
    return ((slotIn(key, mask) - start) & mask) < scanned_;
  }
  // Moves the entries of at least `slots` slots of the old table, and the
  // rest of the run it ends in: a run moved in part would break the probe
  // sequences of the part left behind. Frees the old table once it has
  // been gone through. An erase in the old table only shifts entries
  // within their run, so what is left stays whole runs.
  void migrate(size_t slots) {
    const size_t mask = oldCapacity_ - 1;
    for (size_t done = 0; scanned_ < oldCapacity_;) {
      Slot& s = old_[cursor_];
      if (s.value) {
        place(s.key, s.value);
        s = Slot();
      }
      cursor_ = (cursor_ + 1) & mask;
      ++scanned_;
      if (++done >= slots && !old_[cursor_].value) break;
    }
    if (scanned_ < oldCapacity_) return;
    release(old_, oldCapacity_);
    old_ = nullptr;
    oldCapacity_ = 0;
  }
  // Places every entry into `fresh` (zeroed, of `capacity` slots) and frees
  // the old table. REQUIRES: no table is being replaced.
  void move(Slot* fresh, size_t capacity) {
    Slot* old = slots_;
    size_t oldCapacity = capacity_;
    slots_ = fresh;
    capacity_ = capacity;
    mask_ = capacity - 1;
    if (capacity > peak_) peak_ = capacity;
    for (size_t i = 0; i < oldCapacity; ++i)
      if (old[i].value) place(old[i].key, old[i].value);
    release(old, oldCapacity);
  }

  // Tables from this size on are replaced a few slots at a time.
  static constexpr size_t kIncremental = size_t(1) << 13;
  // Slots of the old table gone through per insertion: the old table is
  // empty after an eighth of its size in insertions, long before the new
  // one (three quarters full at most) is half full.
  static constexpr size_t kMigrateStep = 8;

  Slot* slots_ = nullptr;
  size_t capacity_ = 0;
  size_t mask_ = 0;
  size_t size_ = 0;
  Slot* old_ = nullptr;  // the table being replaced, while entries remain in it
  size_t oldCapacity_ = 0;
  size_t cursor_ = 0;    // the next slot of old_ to go through
  size_t scanned_ = 0;   // slots of old_ gone through
  size_t peak_ = 0;      // the largest capacity_ so far
};

}  // namespace qvi_detail
