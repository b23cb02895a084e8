// A federation open in this process: its engine and settings. One per
// directory per process, shared by every qvFederation and transaction.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "qvCache.h"
#include "qvEngine.h"
#include "qv/qvSession.h"

namespace qvi_detail {

class Federation {
 public:
  // The federation in `dir`, opened once per process; nullptr on failure
  // with `error` and `why`.
  static std::shared_ptr<Federation> open(const std::string& dir, const qvFederation::Options& options,
                                          qvError& error, std::string& why);

  Engine& engine() { return *engine_; }
  const std::string& directory() const { return directory_; }
  uint16_t pageSize() const { return pageSize_; }
  // Records without a checksum are accepted (a federation of format 1).
  bool unchecked() const { return unchecked_; }
  bool readOnly() const { return readOnly_; }
  size_t cacheBudget() const { return cacheBudget_.load(std::memory_order_relaxed); }
  void setCacheBudget(size_t bytes) { cacheBudget_.store(bytes, std::memory_order_relaxed); }

  // Held by an update transaction for its whole life, so that an aborted
  // transaction's identifier counters are saved before another writer of
  // this process begins (the engine's lockWriters() does it across
  // processes).
  std::mutex& writer() { return writer_; }
  // The object cache kept between this federation's transactions, and
  // whether it keeps anything (the first open's Options::keepCache).
  CacheShelf& caches() { return caches_; }
  bool keepsCache() const { return keepCache_; }

 private:
  Federation() = default;
  bool initialise(const qvFederation::Options& options, std::string& why);
  bool readMeta(qvError& error, std::string& why);

  std::unique_ptr<Engine> engine_;
  std::string directory_;
  uint16_t pageSize_ = 8192;
  bool unchecked_ = false;
  std::atomic<size_t> cacheBudget_{0};
  bool readOnly_ = false;
  std::mutex writer_;
  CacheShelf caches_;
  bool keepCache_ = true;
};

}  // namespace qvi_detail
