// The cache's index: identifier -> entry, open addressing with linear
// probing over a power-of-two table (one probe sequence in one array, no
// allocation per entry; removal shifts the following run back, so there
// are no tombstones).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace qvi_detail {

struct Entry;

class IdMap {
 public:
  IdMap() { rehash(64); }

  size_t size() const { return size_; }
  // The memory the table takes.
  size_t bytes() const { return slots_.capacity() * sizeof(Slot); }

  Entry* find(uint64_t key) const {
    for (size_t i = slot(key);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.value) return nullptr;
      if (s.key == key) return s.value;
    }
  }

  // REQUIRES: `key` is not in the map.
  void insert(uint64_t key, Entry* value) {
    if ((size_ + 1) * 4 > slots_.size() * 3) rehash(slots_.size() * 2);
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

  void clear() {
    slots_.assign(64, Slot());
    mask_ = 63;
    size_ = 0;
  }

  template <class F>
  void forEach(F f) const {
    for (const Slot& s : slots_)
      if (s.value) f(s.value);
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
  void rehash(size_t capacity) {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(capacity, Slot());
    mask_ = capacity - 1;
    for (const Slot& s : old)
      if (s.value) place(s.key, s.value);
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

}  // namespace qvi_detail
