// The type numbers of objects a transaction knows to exist without holding
// them in its cache: remembered when the store was read for typeN() or
// isValid(), so that asking again costs no read of the store.
//
// Direct-mapped on the identifier: a colliding identifier replaces the older
// one, so the memo never grows beyond the size it is given. It answers only
// what was noted and not erased since; the transaction erases an object's
// line when the object is deleted or its record replaced, and clears the
// memo when a container or database goes.
#pragma once

#include <cstdint>
#include <memory>

namespace qvi_detail {

class TypeMemo {
 public:
  // A memo of `lines` lines (rounded down to a power of two, at least 1024),
  // allocated when the first type is noted.
  explicit TypeMemo(size_t lines) {
    count_ = 1024;
    while (count_ * 2 <= lines) count_ *= 2, --shift_;
  }

  // Starts reading the line of `id`, so that its cache miss overlaps the
  // caller's look-up in the cache before find() or note().
  void prefetch(uint64_t id) const {
    if (lines_) __builtin_prefetch(&lines_[index(id)]);
  }
  // The type number noted for `id`; 0 when none is.
  int find(uint64_t id) const {
    if (!lines_) return 0;
    const Line& l = lines_[index(id)];
    return l.id == id ? int(l.typeN) : 0;
  }
  void note(uint64_t id, int typeN) {
    if (id == 0 || typeN <= 0) return;
    if (!lines_) lines_.reset(new Line[count_]());
    lines_[index(id)] = Line{id, uint32_t(typeN)};
  }
  void erase(uint64_t id) {
    if (!lines_) return;
    Line& l = lines_[index(id)];
    if (l.id == id) l = Line();
  }
  void clear() { lines_.reset(); }
  // The memory the memo takes (0 until the first note).
  size_t bytes() const { return lines_ ? count_ * sizeof(Line) : 0; }
  // The memory it will take once used.
  size_t capacityBytes() const { return count_ * sizeof(Line); }

 private:
  struct Line {
    uint64_t id = 0;
    uint32_t typeN = 0;
  };
  // The top bits of a multiplicative hash: identifiers are dense, and only
  // the high half of the product mixes all of their bits.
  size_t index(uint64_t id) const { return size_t((id * 0x9e3779b97f4a7c15ull) >> shift_); }

  size_t count_;
  int shift_ = 54;
  std::unique_ptr<Line[]> lines_;
};

}  // namespace qvi_detail
