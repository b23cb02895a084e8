// qvJavaIdCache<Id, N>: N Java method or field identifiers, looked up once
// and kept for the life of the process.
//
// Each entry point of the Java bridge owns one cache. The cache is filled
// without a lock: two threads arriving first at the same time may both look
// the identifiers up and publish equal values, which is harmless. Publishing
// stores every identifier before the flag (release), and a reader that sees
// the flag (acquire) sees the identifiers, so neither thread reads a
// half-filled cache. Only a complete set of found identifiers is published;
// a failed look-up leaves the cache empty and the next call looks again.
//
// Thread-safe. Constant-initialised: usable from any static initialiser.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

template <class Id, std::size_t N>
class qvJavaIdCache {
 public:
  constexpr qvJavaIdCache() = default;
  qvJavaIdCache(const qvJavaIdCache&) = delete;
  qvJavaIdCache& operator=(const qvJavaIdCache&) = delete;

  // True, with the identifiers in `out`, once they have been published.
  bool get(std::array<Id, N>& out) const {
    if (!ready_.load(std::memory_order_acquire)) return false;
    for (std::size_t i = 0; i < N; ++i) out[i] = ids_[i].load(std::memory_order_relaxed);
    return true;
  }

  // Stores the identifiers, then raises the flag.
  // REQUIRES: every identifier is non-null (a found one).
  void publish(const std::array<Id, N>& ids) {
    for (std::size_t i = 0; i < N; ++i) ids_[i].store(ids[i], std::memory_order_relaxed);
    ready_.store(true, std::memory_order_release);
  }

 private:
  std::atomic<Id> ids_[N] = {};
  std::atomic<bool> ready_{false};
};
