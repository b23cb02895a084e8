// The entries' block pool against a model: blocks of mixed sizes, small
// and past the slabs' largest class, taken and given back in random order.
// Every block is filled with a pattern of its own and checked when it goes
// back, so that two live blocks that overlap, or a block handed out twice,
// show; slabs emptied go back to the pool, and what stays resident keeps
// to the limit. The pool tells the blocks it handed out from any other
// address, as a handle hint's check asks it.
//
// QV_SOAK_STEPS=<n> runs longer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "../../platform/qv/src/qvBlockPool.h"

namespace {

using qvi_detail::BlockPool;

struct Live {
  unsigned char* p;
  size_t bytes;
  unsigned char fill;
  size_t asked;
};

void expectIntact(const Live& b) {
  for (size_t i = 0; i < b.bytes; ++i) ASSERT_EQ(b.p[i], b.fill) << "block of " << b.bytes << " at byte " << i;
}

size_t randomSize(std::mt19937_64& rng) {
  switch (rng() % 8) {
    case 0: return 16 + rng() % 48;                          // small objects
    case 1: return 1 + rng() % 1024;                         // the 16-byte classes
    case 2: return 1025 + rng() % (BlockPool::kLargest - 1024);  // the 128-byte classes
    case 3: return BlockPool::kLargest + 1 + rng() % 4096;   // the allocator's
    default: return 64 + 16 * (rng() % 4);                   // a few busy classes
  }
}

TEST(BlockPool, MatchesAModelAndGivesEmptySlabsBack) {
  const char* soak = std::getenv("QV_SOAK_STEPS");
  const long steps = soak ? std::atol(soak) : 200000;
  std::mt19937_64 rng(20270101);
  const size_t limit = 8 * BlockPool::kSlab;
  BlockPool pool(limit);
  std::vector<Live> live;
  for (int round = 0; round < 2; ++round) {
    for (long s = 0; s < steps; ++s) {
      const bool growing = s < steps / 2;  // mostly takes, then mostly gives
      if (live.empty() || rng() % 100 < (growing ? 60u : 35u)) {
        size_t bytes = randomSize(rng);
        auto* p = static_cast<unsigned char*>(pool.take(bytes));
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        ASSERT_GE(BlockPool::room(bytes), bytes);
        ASSERT_GE(BlockPool::cost(bytes), BlockPool::room(bytes));
        auto fill = static_cast<unsigned char>(rng());
        // All of a slab block's room is its own; the allocator's blocks are
        // used as asked (the sanitizer's allocator gives no more).
        size_t used = bytes <= BlockPool::kLargest ? BlockPool::room(bytes) : bytes;
        std::memset(p, fill, used);
        live.push_back({p, used, fill, bytes});
      } else {
        size_t i = size_t(rng() % live.size());
        expectIntact(live[i]);
        pool.give(live[i].p, live[i].asked);
        live[i] = live.back();
        live.pop_back();
      }
      if (s % 1000 == 0) {
        ASSERT_TRUE(pool.keptBytes() <= 4 * BlockPool::kSlab || pool.keptBytes() <= limit);
      }
      if (s % 20000 == 0) {
        for (const Live& b : live) expectIntact(b);
        // A hint's check: every live slab block was handed out, and no
        // address between blocks or outside the mappings was.
        for (const Live& b : live) {
          if (b.asked > BlockPool::kLargest) continue;
          ASSERT_TRUE(pool.handedOut(b.p));
          ASSERT_FALSE(pool.handedOut(b.p + 8));
        }
        ASSERT_FALSE(pool.handedOut(&live));
      }
    }
    for (const Live& b : live) {
      expectIntact(b);
      pool.give(b.p, b.asked);
    }
    live.clear();
    EXPECT_EQ(pool.slabBytes(), 0u);
    if (round == 0) pool.release();  // the second round starts on new mappings
  }
}

}  // namespace
