// Raw LMDB and SQLite on N integer keys.
#include "qvPeers.h"

#include <lmdb.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "qvBench.h"

namespace qvBench {

namespace {

void check(int rc, const char* what) {
  if (rc == MDB_SUCCESS) return;
  std::fprintf(stderr, "qvbench: %s: %s\n", what, mdb_strerror(rc));
  std::exit(1);
}

void bigEndian(uint64_t v, unsigned char* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}

}  // namespace

LmdbKeys::LmdbKeys(const std::string& dir, size_t valueSize, size_t mapSize) : valueSize_(valueSize) {
  std::filesystem::create_directories(dir);
  check(mdb_env_create(&env_), "mdb_env_create");
  check(mdb_env_set_mapsize(env_, mapSize), "mdb_env_set_mapsize");
  check(mdb_env_set_maxdbs(env_, 2), "mdb_env_set_maxdbs");
  check(mdb_env_open(env_, dir.c_str(), MDB_WRITEMAP | MDB_NOTLS, 0644), "mdb_env_open");
  MDB_txn* txn;
  check(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
  MDB_dbi dbi;
  check(mdb_dbi_open(txn, "keys", MDB_CREATE, &dbi), "mdb_dbi_open");
  check(mdb_txn_commit(txn), "mdb_txn_commit");
  dbi_ = dbi;
}

LmdbKeys::~LmdbKeys() { mdb_env_close(env_); }

double LmdbKeys::put(long n) {
  n_ = n;
  std::vector<unsigned char> value(valueSize_, 0x5a);
  Stopwatch sw;
  MDB_txn* txn;
  check(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
  unsigned char key[8];
  for (long i = 0; i < n; ++i) {
    bigEndian(uint64_t(i), key);
    std::memcpy(value.data(), &i, sizeof i < valueSize_ ? sizeof i : valueSize_);
    MDB_val k{8, key}, v{valueSize_, value.data()};
    check(mdb_put(txn, dbi_, &k, &v, 0), "mdb_put");
  }
  check(mdb_txn_commit(txn), "mdb_txn_commit");
  return sw.nsPer(n);
}

double LmdbKeys::get(const std::vector<uint64_t>& keys) {
  Stopwatch sw;
  MDB_txn* txn;
  check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
  unsigned char key[8];
  for (uint64_t i : keys) {
    bigEndian(i, key);
    MDB_val k{8, key}, v;
    check(mdb_get(txn, dbi_, &k, &v), "mdb_get");
    checksum_ += static_cast<const unsigned char*>(v.mv_data)[0];
  }
  mdb_txn_abort(txn);
  return sw.nsPer(long(keys.size()));
}

double LmdbKeys::scan() {
  Stopwatch sw;
  MDB_txn* txn;
  MDB_cursor* cur;
  check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
  check(mdb_cursor_open(txn, dbi_, &cur), "mdb_cursor_open");
  MDB_val k, v;
  long seen = 0;
  for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == MDB_SUCCESS; rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
    checksum_ += static_cast<const unsigned char*>(v.mv_data)[0];
    ++seen;
  }
  mdb_cursor_close(cur);
  mdb_txn_abort(txn);
  return sw.nsPer(seen);
}

// --- SQLite ------------------------------------------------------------------------

namespace {

void sqlCheck(sqlite3* db, int rc, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  std::fprintf(stderr, "qvbench: %s: %s\n", what, sqlite3_errmsg(db));
  std::exit(1);
}

}  // namespace

SqliteKeys::SqliteKeys(const std::string& file, size_t valueSize) : valueSize_(valueSize) {
  sqlCheck(db_, sqlite3_open(file.c_str(), &db_), "sqlite3_open");
  sqlCheck(db_, sqlite3_exec(db_, "PRAGMA journal_mode=WAL; CREATE TABLE keys(k INTEGER PRIMARY KEY, v BLOB)",
                             nullptr, nullptr, nullptr),
           "create table");
}

SqliteKeys::~SqliteKeys() { sqlite3_close(db_); }

double SqliteKeys::put(long n) {
  n_ = n;
  std::vector<unsigned char> value(valueSize_, 0x5a);
  Stopwatch sw;
  sqlite3_stmt* st;
  sqlCheck(db_, sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr), "begin");
  sqlCheck(db_, sqlite3_prepare_v2(db_, "INSERT INTO keys VALUES(?, ?)", -1, &st, nullptr), "prepare");
  for (long i = 0; i < n; ++i) {
    sqlite3_bind_int64(st, 1, i);
    sqlite3_bind_blob(st, 2, value.data(), int(valueSize_), SQLITE_STATIC);
    sqlCheck(db_, sqlite3_step(st), "insert");
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlCheck(db_, sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), "commit");
  return sw.nsPer(n);
}

double SqliteKeys::get(const std::vector<uint64_t>& keys) {
  Stopwatch sw;
  sqlite3_stmt* st;
  sqlCheck(db_, sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr), "begin");
  sqlCheck(db_, sqlite3_prepare_v2(db_, "SELECT v FROM keys WHERE k = ?", -1, &st, nullptr), "prepare");
  for (uint64_t k : keys) {
    sqlite3_bind_int64(st, 1, int64_t(k));
    sqlCheck(db_, sqlite3_step(st), "select");
    checksum_ += static_cast<const unsigned char*>(sqlite3_column_blob(st, 0))[0];
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlCheck(db_, sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), "commit");
  return sw.nsPer(long(keys.size()));
}

double SqliteKeys::scan() {
  Stopwatch sw;
  sqlite3_stmt* st;
  sqlCheck(db_, sqlite3_prepare_v2(db_, "SELECT v FROM keys ORDER BY k", -1, &st, nullptr), "prepare");
  long seen = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    checksum_ += static_cast<const unsigned char*>(sqlite3_column_blob(st, 0))[0];
    ++seen;
  }
  sqlite3_finalize(st);
  return sw.nsPer(seen);
}

}  // namespace qvBench
