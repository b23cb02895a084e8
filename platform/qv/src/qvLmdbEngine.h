// The LMDB engine: one environment per federation directory.
#pragma once

#include <lmdb.h>

#include <mutex>

#include "qvEngine.h"

namespace qvi_detail {

class LmdbEngine : public Engine {
 public:
  enum class OpenResult { opened, created, notFederation, damaged, failed };

  // Opens the environment in `dir`. A missing or empty directory is created
  // (when `create` and not `readOnly`) with empty tables; an existing one
  // must hold an environment with every table: otherwise notFederation, or
  // damaged when its data file is shorter than the pages it refers to.
  // `readOnly` opens the files for reading only. `error` says why.
  static std::unique_ptr<LmdbEngine> open(const std::string& dir, size_t mapSize, bool create, bool readOnly,
                                          OpenResult& result, std::string& error);
  ~LmdbEngine() override;

  std::unique_ptr<EngineTxn> begin(bool write, std::string& error) override;
  bool copyTo(const std::string& dest, std::string& error) override;
  // An exclusive flock on the federation's writer.lock: LMDB's own writer
  // lock ends with each engine transaction.
  bool lockWriters(std::string& why) override;
  void unlockWriters() override;

  MDB_env* env() const { return env_; }
  MDB_dbi dbi(Table t) const { return dbis_[int(t)]; }
  // Whether table `t` is in the file (every one but the change log is).
  bool has(Table t) const { return t != Table::changes || hasChanges_; }

  // Called by a transaction that found the map full: the next update
  // transaction doubles it first.
  void noteMapFull() {
    std::lock_guard<std::mutex> lock(mapMutex_);
    growMap_ = true;
  }
  // A transaction of this process has ended.
  void ended();
  // Whether the disk of the data file is (nearly) out of room.
  bool diskFull() const;

 private:
  LmdbEngine() = default;
  bool openTables(bool create, std::string& error);
  // Under mapMutex_, with no transaction of this process open.
  void adjustMap(bool write);
  // Grows the map to at least `want`. With no transaction open here.
  bool growTo(size_t want);
  size_t usedBytes() const;  // up to the last page of the last commit
  size_t mapBytes() const;
  size_t fileBytes() const;
  // Where the data file is mapped, `mapBytes` long; null when not found.
  const char* mapAddress(size_t mapBytes);
  bool openChangeLog();

  MDB_env* env_ = nullptr;
  int writerLockFd_ = -1;  // none for a read-only open
  MDB_dbi dbis_[int(Table::count)] = {};
  // The map may change size only while no transaction of this process is
  // open (their pointers into it would dangle): begin() counts them.
  std::mutex mapMutex_;
  int open_ = 0;
  bool growMap_ = false;
  bool hasChanges_ = false;
  const char* mapped_ = nullptr;  // mapAddress's last answer, for a map of mappedBytes_
  size_t mappedBytes_ = 0;
};

}  // namespace qvi_detail
