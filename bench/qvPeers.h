// The peers the workloads compare with, on the same keys in the same run.
//
// Both hold N keys 0..N-1 as 8-byte big-endian strings, so that byte order
// is number order in either engine.
//
// LmdbKeys: raw LMDB with the runtime's settings (MDB_NOTLS, pages written
// with pwrite, a large map), each key with a value of a chosen size.
//
// SqliteKeys: the keys as the primary key of an SQLite table WITHOUT ROWID,
// so that the table is one B-tree ordered by the key, as a collection's
// tree is, and a look-up is one descent:
//
//   set   CREATE TABLE keys(k BLOB PRIMARY KEY) WITHOUT ROWID
//   map   CREATE TABLE keys(k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID
//
// A set's peer stores the keys alone, a map's peer binds each key to a
// value of a chosen size. The statements are prepared once, with the table.
//
// put(keys) writes the keys of `keys` in that order in one transaction,
// commit included, and put(n) the keys 0..n-1 in order; get(keys) finds each
// key of `keys` in one read transaction; scan() walks every key in key order
// in one read transaction; remove(keys) deletes each key of `keys` in that
// order in one transaction, commit included. Each answers nanoseconds per
// key. A failing call, a missing key or a scan that does not meet every key
// left ends the program with a message: a peer that did less than it was
// asked measures nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct MDB_env;
struct sqlite3;
struct sqlite3_stmt;

namespace qvBench {

class LmdbKeys {
 public:
  // Creates an environment in directory `dir` (created when missing).
  explicit LmdbKeys(const std::string& dir, size_t valueSize = 24, size_t mapSize = size_t(256) << 30);
  ~LmdbKeys();
  LmdbKeys(const LmdbKeys&) = delete;
  LmdbKeys& operator=(const LmdbKeys&) = delete;

  double put(long n);
  double put(const std::vector<uint64_t>& keys);
  double get(const std::vector<uint64_t>& keys);
  double scan();  // one cursor walk
  double remove(const std::vector<uint64_t>& keys);
  uint64_t checksum() const { return checksum_; }  // of the values read, so reads are not optimised away

 private:
  template <class PerKey>
  double timed(const std::vector<uint64_t>& keys, bool write, PerKey perKey);

  MDB_env* env_ = nullptr;
  unsigned dbi_ = 0;
  size_t valueSize_;
  long n_ = 0;  // keys put and not removed
  uint64_t checksum_ = 0;
};

class SqliteKeys {
 public:
  enum Table { set, map };

  // Creates database file `file` (WAL journal, synchronous=FULL: durable at
  // each commit) with the table of `table`;
  // valueSize is the size of a map's values; a page cache of cacheMiB MiB,
  // or SQLite's default (2 MiB) for 0.
  SqliteKeys(const std::string& file, Table table, size_t valueSize = 24, size_t cacheMiB = 0);
  ~SqliteKeys();
  SqliteKeys(const SqliteKeys&) = delete;
  SqliteKeys& operator=(const SqliteKeys&) = delete;

  double put(long n);
  double put(const std::vector<uint64_t>& keys);
  double get(const std::vector<uint64_t>& keys);
  double scan();
  double remove(const std::vector<uint64_t>& keys);
  uint64_t checksum() const { return checksum_; }

 private:
  sqlite3_stmt* prepare(const char* sql);
  void run(sqlite3_stmt* statement, const char* what);  // a statement that answers no rows
  void sumColumn(sqlite3_stmt* statement);
  template <class PerKey>
  double timed(const std::vector<uint64_t>& keys, PerKey perKey);
  [[noreturn]] static void missing(uint64_t k, const char* what);  // ends the program

  sqlite3* db_ = nullptr;
  Table table_;
  size_t valueSize_;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* walk_ = nullptr;
  sqlite3_stmt* erase_ = nullptr;
  long n_ = 0;  // keys put and not removed
  uint64_t checksum_ = 0;
};

// One peer's figures in nanoseconds per key; 0 for a call not made.
struct PeerFigures {
  double put = 0, get = 0, scan = 0, remove = 0;
};

// The keys 0..n-1 in order.
std::vector<uint64_t> keysInOrder(long n);
// Every other key of `keys`, from the first: the half that a workload removes.
std::vector<uint64_t> everyOther(const std::vector<uint64_t>& keys);

// On `keys`: put(putOrder), then, unless `order` is empty, get(order),
// scan(), and remove of every other key of `order`; without an order only
// put and scan.
template <class Keys>
PeerFigures measurePeer(Keys& keys, const std::vector<uint64_t>& putOrder, const std::vector<uint64_t>& order) {
  PeerFigures f;
  f.put = keys.put(putOrder);
  if (!order.empty()) f.get = keys.get(order);
  f.scan = keys.scan();
  if (!order.empty()) f.remove = keys.remove(everyOther(order));
  return f;
}

}  // namespace qvBench
