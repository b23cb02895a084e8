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

// Writes the most significant byte first, so that comparing bytes orders keys as numbers: 258
// becomes six zero bytes, then 1, then 2.
void bigEndian(uint64_t v, unsigned char* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}

// Ends the program unless a scan met every key put.
void checkScan(const char* peer, long seen, long put) {
  if (seen == put) return;
  std::fprintf(stderr, "qvbench: %s scan met %ld keys of %ld\n", peer, seen, put);
  std::exit(1);
}

// The value stored with key i: i's bytes first, a fixed filler after them.
void fillValue(std::vector<unsigned char>& value, uint64_t i) {
  // Only the front of the buffer is rewritten, so one buffer serves a whole put: at 24 bytes, 8
  // change with each key and 16 keep the filler. A value shorter than 8 bytes takes just the first
  // bytes of i.
  std::memcpy(value.data(), &i, sizeof i < value.size() ? sizeof i : value.size());
}

}  // namespace

std::vector<uint64_t> keysInOrder(long n) {
  // A negative n gives no keys; cast straight to size_t it would ask for a huge vector.
  std::vector<uint64_t> keys(size_t(n > 0 ? n : 0));
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = i;
  return keys;
}

std::vector<uint64_t> everyOther(const std::vector<uint64_t>& keys) {
  std::vector<uint64_t> half;
  // Rounds up because the first key is always taken: of 5 keys, those at 0, 2 and 4 make 3.
  half.reserve((keys.size() + 1) / 2);
  for (size_t i = 0; i < keys.size(); i += 2) half.push_back(keys[i]);
  return half;
}

// --- LMDB --------------------------------------------------------------------------

namespace {

// Any code but success ends the program, MDB_NOTFOUND included, so a get or remove of an absent
// key stops here.
void check(int rc, const char* what) {
  if (rc == MDB_SUCCESS) return;
  std::fprintf(stderr, "qvbench: %s: %s\n", what, mdb_strerror(rc));
  std::exit(1);
}

}  // namespace

LmdbKeys::LmdbKeys(const std::string& dir, size_t valueSize, size_t mapSize) : valueSize_(valueSize) {
  std::filesystem::create_directories(dir);
  check(mdb_env_create(&env_), "mdb_env_create");
  // The map size and the number of named databases are set between creating the environment and
  // opening it; LMDB refuses the latter once the environment is open.
  check(mdb_env_set_mapsize(env_, mapSize), "mdb_env_set_mapsize");
  check(mdb_env_set_maxdbs(env_, 2), "mdb_env_set_maxdbs");
  check(mdb_env_open(env_, dir.c_str(), MDB_NOTLS, 0644), "mdb_env_open");
  MDB_txn* txn;
  check(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
  MDB_dbi dbi;
  check(mdb_dbi_open(txn, "keys", MDB_CREATE, &dbi), "mdb_dbi_open");
  // A database handle opened in a transaction can be used by later ones only once that transaction
  // commits, so dbi_ is set after this.
  check(mdb_txn_commit(txn), "mdb_txn_commit");
  dbi_ = dbi;
}

LmdbKeys::~LmdbKeys() { mdb_env_close(env_); }

double LmdbKeys::put(long n) { return put(keysInOrder(n)); }

// One transaction (read-only, aborted after, or written and committed) that
// hands each key of `keys` to perKey(txn, key number, its MDB_val); answers
// ns per key, the commit included.
template <class PerKey>
double LmdbKeys::timed(const std::vector<uint64_t>& keys, bool write, PerKey perKey) {
  Stopwatch sw;
  MDB_txn* txn;
  check(mdb_txn_begin(env_, nullptr, write ? 0 : MDB_RDONLY, &txn), "mdb_txn_begin");
  unsigned char bytes[8];
  for (uint64_t i : keys) {
    bigEndian(i, bytes);
    // k points into the buffer that the next key overwrites, so perKey must be done with it when
    // it returns.
    MDB_val k{8, bytes};
    perKey(txn, i, k);
  }
  // Either branch ends the transaction and frees it. The commit falls inside the timed span, so
  // its cost is spread over the keys.
  if (write) check(mdb_txn_commit(txn), "mdb_txn_commit");
  else mdb_txn_abort(txn);
  return sw.nsPer(long(keys.size()));
}

double LmdbKeys::put(const std::vector<uint64_t>& keys) {
  // Counts each key as new. With flags 0, mdb_put overwrites a key already there, so a repeated
  // key would leave n_ above the number stored and the next scan would end the program.
  n_ += long(keys.size());
  std::vector<unsigned char> value(valueSize_, 0x5a);
  return timed(keys, true, [&](MDB_txn* txn, uint64_t i, MDB_val& k) {
    fillValue(value, i);
    MDB_val v{valueSize_, value.data()};
    check(mdb_put(txn, dbi_, &k, &v, 0), "mdb_put");
  });
}

double LmdbKeys::get(const std::vector<uint64_t>& keys) {
  return timed(keys, false, [&](MDB_txn* txn, uint64_t, MDB_val& k) {
    MDB_val v;
    check(mdb_get(txn, dbi_, &k, &v), "mdb_get");
    // v points into the memory map, so reading a byte is what touches the value's page; the
    // pointer holds only while the transaction is open.
    checksum_ += static_cast<const unsigned char*>(v.mv_data)[0];
  });
}

double LmdbKeys::remove(const std::vector<uint64_t>& keys) {
  const double ns = timed(keys, true, [&](MDB_txn* txn, uint64_t, MDB_val& k) {
    // No data is passed: the table was opened without MDB_DUPSORT, so a key has one value and the
    // key alone picks the entry.
    check(mdb_del(txn, dbi_, &k, nullptr), "mdb_del");
  });
  n_ -= long(keys.size());
  return ns;
}

double LmdbKeys::scan() {
  Stopwatch sw;
  MDB_txn* txn;
  MDB_cursor* cur;
  check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
  check(mdb_cursor_open(txn, dbi_, &cur), "mdb_cursor_open");
  MDB_val k, v;
  long seen = 0;
  // This loop does not use check, since MDB_NOTFOUND is its normal end. Another error ends it too,
  // and shows up as a count below n_.
  for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == MDB_SUCCESS; rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
    checksum_ += static_cast<const unsigned char*>(v.mv_data)[0];
    ++seen;
  }
  // LMDB does not free the cursors of a read-only transaction with it, so the cursor is closed
  // explicitly.
  mdb_cursor_close(cur);
  mdb_txn_abort(txn);
  const double ns = sw.nsPer(seen);
  checkScan("lmdb", seen, n_);
  return ns;
}

// --- SQLite ------------------------------------------------------------------------

namespace {

[[noreturn]] void sqlFail(sqlite3* db, const char* what) {
  // sqlite3_open mostly hands back a connection even when it fails, which holds the message; db is
  // null only when none could be allocated.
  std::fprintf(stderr, "qvbench: sqlite %s: %s\n", what, db ? sqlite3_errmsg(db) : "no connection");
  std::exit(1);
}

void sqlCheck(sqlite3* db, int rc, const char* what) {
  if (rc != SQLITE_OK) sqlFail(db, what);
}

// The table of each shape and the statements on it: ?1 is the key, ?2 a
// map's value; a look-up and the walk read the column that a set or a map
// answers (the key itself, or the value bound to it).
struct TableSql {
  const char* create;
  const char* insert;
  const char* find;
  const char* walk;
  const char* erase;
};

const TableSql& tableSql(SqliteKeys::Table table) {
  static const TableSql set{"CREATE TABLE keys(k BLOB PRIMARY KEY) WITHOUT ROWID",
                            "INSERT INTO keys(k) VALUES(?1)", "SELECT k FROM keys WHERE k = ?1",
                            "SELECT k FROM keys ORDER BY k", "DELETE FROM keys WHERE k = ?1"};
  static const TableSql map{"CREATE TABLE keys(k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID",
                            "INSERT INTO keys(k, v) VALUES(?1, ?2)", "SELECT v FROM keys WHERE k = ?1",
                            "SELECT v FROM keys ORDER BY k", "DELETE FROM keys WHERE k = ?1"};
  // The bare names are the local statements above; the qualified one is the enumerator.
  return table == SqliteKeys::set ? set : map;
}

}  // namespace

SqliteKeys::SqliteKeys(const std::string& file, Table table, size_t valueSize, size_t cacheMiB)
    : table_(table), valueSize_(valueSize) {
  if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) sqlFail(db_, "open");
  sqlCheck(db_, sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), "journal mode");
  // A commit is on disk when it returns, as the runtime's LMDB commits are.
  sqlCheck(db_, sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr), "synchronous");
  if (cacheMiB > 0) {
    // A negative cache_size counts KiB rather than pages, so 64 MiB is passed as -65536, whatever
    // the page size.
    const std::string pragma = "PRAGMA cache_size=-" + std::to_string(cacheMiB * 1024);
    sqlCheck(db_, sqlite3_exec(db_, pragma.c_str(), nullptr, nullptr, nullptr), "cache size");
  }
  const TableSql& sql = tableSql(table);
  // There is no IF NOT EXISTS, so a file that already has the table ends the program. The table
  // must also exist before the statements below are prepared, as they are compiled against it.
  sqlCheck(db_, sqlite3_exec(db_, sql.create, nullptr, nullptr, nullptr), "create table");
  begin_ = prepare("BEGIN");
  commit_ = prepare("COMMIT");
  insert_ = prepare(sql.insert);
  find_ = prepare(sql.find);
  walk_ = prepare(sql.walk);
  erase_ = prepare(sql.erase);
}

SqliteKeys::~SqliteKeys() {
  // Statements go first: sqlite3_close refuses a connection that still has unfinalized ones.
  for (sqlite3_stmt* s : {begin_, commit_, insert_, find_, walk_, erase_}) sqlite3_finalize(s);
  sqlite3_close(db_);
}

sqlite3_stmt* SqliteKeys::prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  sqlCheck(db_, sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr), sql);
  return statement;
}

void SqliteKeys::run(sqlite3_stmt* statement, const char* what) {
  // A constraint violation or a failed commit also arrives here as a result other than
  // SQLITE_DONE.
  if (sqlite3_step(statement) != SQLITE_DONE) sqlFail(db_, what);
  // The reset lets the statement be bound and stepped again for the next key.
  sqlite3_reset(statement);
}

void SqliteKeys::sumColumn(sqlite3_stmt* statement) {
  const void* bytes = sqlite3_column_blob(statement, 0);
  // SQLite answers a null pointer for a zero-length blob, which then adds nothing. The bytes must
  // be read before the statement is stepped or reset.
  if (bytes) checksum_ += static_cast<const unsigned char*>(bytes)[0];
}

double SqliteKeys::put(long n) { return put(keysInOrder(n)); }

// One transaction, commit included, that hands each key of `keys` to
// perKey(key number, its 8 bytes); answers ns per key.
template <class PerKey>
double SqliteKeys::timed(const std::vector<uint64_t>& keys, PerKey perKey) {
  unsigned char key[8];
  Stopwatch sw;
  run(begin_, "begin");
  for (uint64_t k : keys) {
    bigEndian(k, key);
    perKey(k, key);
  }
  run(commit_, "commit");
  return sw.nsPer(long(keys.size()));
}

void SqliteKeys::missing(uint64_t k, const char* what) {
  std::fprintf(stderr, "qvbench: sqlite: key %llu %s\n", static_cast<unsigned long long>(k), what);
  std::exit(1);
}

double SqliteKeys::put(const std::vector<uint64_t>& keys) {
  n_ += long(keys.size());
  std::vector<unsigned char> value(valueSize_, 0x5a);
  return timed(keys, [&](uint64_t k, const unsigned char* key) {
    // SQLITE_STATIC makes SQLite keep the pointer and not copy, so the buffer must stay unchanged
    // until run has stepped the statement. A plain INSERT fails on a key already stored, where the
    // LMDB peer overwrites it.
    sqlite3_bind_blob(insert_, 1, key, 8, SQLITE_STATIC);
    // A set's statement has no second parameter to bind.
    if (table_ == map) {
      fillValue(value, k);
      sqlite3_bind_blob(insert_, 2, value.data(), int(valueSize_), SQLITE_STATIC);
    }
    run(insert_, "insert");
  });
}

double SqliteKeys::get(const std::vector<uint64_t>& keys) {
  return timed(keys, [&](uint64_t k, const unsigned char* key) {
    sqlite3_bind_blob(find_, 1, key, 8, SQLITE_STATIC);
    // One step is enough, as k is the primary key and matches one row at most.
    if (sqlite3_step(find_) != SQLITE_ROW) missing(k, "not found");
    sumColumn(find_);
    sqlite3_reset(find_);
  });
}

double SqliteKeys::remove(const std::vector<uint64_t>& keys) {
  const double ns = timed(keys, [&](uint64_t k, const unsigned char* key) {
    sqlite3_bind_blob(erase_, 1, key, 8, SQLITE_STATIC);
    run(erase_, "delete");
    // A DELETE that matches no row still finishes with SQLITE_DONE, so only the change count shows
    // that the key was there.
    if (sqlite3_changes(db_) != 1) missing(k, "not deleted");
  });
  n_ -= long(keys.size());
  return ns;
}

double SqliteKeys::scan() {
  Stopwatch sw;
  run(begin_, "begin");
  long seen = 0;
  int rc;
  while ((rc = sqlite3_step(walk_)) == SQLITE_ROW) {
    sumColumn(walk_);
    ++seen;
  }
  // Tells the end of the rows from an error in the middle of the walk.
  if (rc != SQLITE_DONE) sqlFail(db_, "walk");
  sqlite3_reset(walk_);
  run(commit_, "commit");
  // The time is taken before the count is checked, and covers the begin and the commit as well as
  // the walk.
  const double ns = sw.nsPer(seen);
  checkScan("sqlite", seen, n_);
  return ns;
}

}  // namespace qvBench
