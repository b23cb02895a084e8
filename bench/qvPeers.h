// The peers the workloads compare with, on the same keys in the same run.
//
// LmdbKeys: raw LMDB with the runtime's settings (MDB_WRITEMAP | MDB_NOTLS,
// a large map): N 8-byte big-endian keys 0..N-1 with values of a chosen size.
// SqliteKeys: the same keys in an SQLite table (INTEGER PRIMARY KEY, BLOB).
// Each call answers nanoseconds per key; put includes the commit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MDB_env;
struct sqlite3;

namespace qvBench {

class LmdbKeys {
 public:
  // Creates an environment in directory `dir` (created when missing).
  explicit LmdbKeys(const std::string& dir, size_t valueSize = 24, size_t mapSize = size_t(256) << 30);
  ~LmdbKeys();
  LmdbKeys(const LmdbKeys&) = delete;
  LmdbKeys& operator=(const LmdbKeys&) = delete;

  double put(long n);                                   // keys 0..n-1 in order, one transaction
  double get(const std::vector<uint64_t>& keys);        // one read-only transaction
  double scan();                                        // one cursor walk over every key
  uint64_t checksum() const { return checksum_; }       // of the values read, so reads are not optimised away

 private:
  MDB_env* env_ = nullptr;
  unsigned dbi_ = 0;
  size_t valueSize_;
  long n_ = 0;
  uint64_t checksum_ = 0;
};

class SqliteKeys {
 public:
  explicit SqliteKeys(const std::string& file, size_t valueSize = 24);
  ~SqliteKeys();
  SqliteKeys(const SqliteKeys&) = delete;
  SqliteKeys& operator=(const SqliteKeys&) = delete;

  double put(long n);
  double get(const std::vector<uint64_t>& keys);
  double scan();
  uint64_t checksum() const { return checksum_; }

 private:
  sqlite3* db_ = nullptr;
  size_t valueSize_;
  long n_ = 0;
  uint64_t checksum_ = 0;
};

}  // namespace qvBench
