// Blocks of cache entries that eviction let go of, kept by size for the
// loads that follow it.
//
// Under eviction every load of an object follows the drop of another, and
// the sizes of both come from the same few classes. Handing a dropped
// block to the next load of its size skips the allocator's search of its
// bins and the consolidation of freed chunks that a mix of sizes made it
// do at every call. Blocks are grouped as the allocator's own chunks are
// (16 bytes, its 8-byte header included), so a block of a class holds any
// request of that class, and the pool keeps at most `limit` bytes: beyond
// it, and for blocks over a kilobyte, blocks go back to the allocator.
// The kept blocks are memory the allocator would otherwise hold in its
// bins, so they are not counted against the cache budget.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace qvi_detail {

class BlockPool {
 public:
  explicit BlockPool(size_t limit) : limit_(limit) {}
  ~BlockPool() { release(); }
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // A block of at least `bytes`: a kept one of its class, or a new one;
  // nullptr when memory runs out.
  void* take(size_t bytes) {
    size_t c = sizeClass(bytes);
    if (c >= kClasses) return std::malloc(bytes);
    if (Free* f = lists_[c]) {
      lists_[c] = f->next;
      kept_ -= classBytes(c);
      return f;
    }
    return std::malloc(classBytes(c));
  }
  // Takes back a block that take(bytes) answered.
  void give(void* p, size_t bytes) {
    size_t c = sizeClass(bytes);
    if (c >= kClasses || kept_ + classBytes(c) > limit_) return std::free(p);
    Free* f = static_cast<Free*>(p);
    f->next = lists_[c];
    lists_[c] = f;
    kept_ += classBytes(c);
  }
  size_t keptBytes() const { return kept_; }
  void setLimit(size_t limit) { limit_ = limit; }
  // Frees every kept block.
  void release() {
    for (Free*& head : lists_)
      while (Free* f = head) {
        head = f->next;
        std::free(f);
      }
    kept_ = 0;
  }

 private:
  struct Free {
    Free* next;
  };
  // The class of a request: its allocator chunk in units of 16 bytes.
  static size_t sizeClass(size_t bytes) { return (bytes + 8 + 15) / 16; }
  static size_t classBytes(size_t c) { return c * 16 - 8; }
  static constexpr size_t kClasses = 65;  // chunks up to a kilobyte

  Free* lists_[kClasses] = {};
  size_t kept_ = 0;
  size_t limit_;
};

}  // namespace qvi_detail
