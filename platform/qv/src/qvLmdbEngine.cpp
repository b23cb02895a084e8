// The LMDB engine.
//
// The environment is opened with MDB_WRITEMAP, so that pages written by a
// large transaction live in the file map rather than in anonymous memory
// (which keeps the object cache the only large user of private memory), and
// MDB_NOTLS, so that read-only transactions may be used from any thread.
#include "qvLmdbEngine.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

namespace qvi_detail {

namespace {

const char* const kTableNames[int(Table::count)] = {"objects", "containers", "databases",
                                                    "dbnames", "names",      "meta"};

MDB_val val(Bytes b) { return MDB_val{b.size, const_cast<void*>(b.data)}; }
Bytes bytes(const MDB_val& v) { return Bytes(v.mv_data, v.mv_size); }

Status status(int rc) {
  if (rc == MDB_SUCCESS) return Status::ok;
  if (rc == MDB_NOTFOUND) return Status::notFound;
  if (rc == MDB_MAP_FULL || rc == MDB_TXN_FULL) return Status::full;
  return Status::error;
}

// The order of every table: LMDB's own (bytes, then the shorter first),
// with the 8-byte keys of the objects table compared as two big-endian
// numbers instead of through memcmp. The order is the same, so records
// written by either comparison read back with the other.
int compareKeys(const MDB_val* a, const MDB_val* b) {
  if (a->mv_size == 8 && b->mv_size == 8) {
    uint64_t x, y;
    std::memcpy(&x, a->mv_data, 8);
    std::memcpy(&y, b->mv_data, 8);
    x = __builtin_bswap64(x);
    y = __builtin_bswap64(y);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  size_t n = a->mv_size < b->mv_size ? a->mv_size : b->mv_size;
  int c = n ? std::memcmp(a->mv_data, b->mv_data, n) : 0;
  if (c) return c;
  return a->mv_size < b->mv_size ? -1 : a->mv_size > b->mv_size ? 1 : 0;
}

bool before(const MDB_val& key, Bytes to) {
  if (to.size == 0) return true;
  size_t n = key.mv_size < to.size ? key.mv_size : to.size;
  int c = std::memcmp(key.mv_data, to.data, n);
  return c < 0 || (c == 0 && key.mv_size < to.size);
}

class LmdbTxn : public EngineTxn {
 public:
  LmdbTxn(const LmdbEngine& engine, MDB_txn* txn) : engine_(engine), txn_(txn) {}
  ~LmdbTxn() override { abort(); }

  Status get(Table t, Bytes key, Bytes& value) override {
    MDB_val k = val(key), v;
    MDB_cursor* cur = t == Table::objects && follows(key) ? objects() : nullptr;
    int rc = cur ? mdb_cursor_get(cur, &k, &v, MDB_SET) : mdb_get(txn_, engine_.dbi(t), &k, &v);
    if (rc == MDB_SUCCESS) value = bytes(v);
    return note(rc);
  }
  Status put(Table t, Bytes key, Bytes value) override {
    MDB_val k = val(key), v = val(value);
    return note(mdb_put(txn_, engine_.dbi(t), &k, &v, 0));
  }
  void* reserve(Table t, Bytes key, size_t size, Status& st) override {
    MDB_val k = val(key), v{size, nullptr};
    MDB_cursor* cur = t == Table::objects ? objects() : nullptr;
    follows(key);
    int rc = cur ? putAtEnd(cur, k, v) : MDB_KEYEXIST;
    if (rc == MDB_KEYEXIST)
      rc = cur ? mdb_cursor_put(cur, &k, &v, MDB_RESERVE) : mdb_put(txn_, engine_.dbi(t), &k, &v, MDB_RESERVE);
    st = note(rc);
    return st == Status::ok ? v.mv_data : nullptr;
  }
  Status del(Table t, Bytes key) override {
    MDB_val k = val(key), v;
    MDB_cursor* cur = t == Table::objects ? objects() : nullptr;
    follows(key);
    if (!cur) return note(mdb_del(txn_, engine_.dbi(t), &k, nullptr));
    int rc = mdb_cursor_get(cur, &k, &v, MDB_SET);
    return note(rc == MDB_SUCCESS ? mdb_cursor_del(cur, 0) : rc);
  }
  Status scan(Table t, Bytes from, Bytes to,
              const std::function<bool(Bytes, Bytes)>& visit) override {
    MDB_cursor* cur = nullptr;
    int rc = mdb_cursor_open(txn_, engine_.dbi(t), &cur);
    if (rc != MDB_SUCCESS) return note(rc);
    MDB_val k = val(from), v;
    rc = mdb_cursor_get(cur, &k, &v, from.size ? MDB_SET_RANGE : MDB_FIRST);
    while (rc == MDB_SUCCESS && before(k, to)) {
      if (!visit(bytes(k), bytes(v))) break;
      rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT);
    }
    mdb_cursor_close(cur);
    return rc == MDB_NOTFOUND ? Status::ok : note(rc);
  }
  Status delRange(Table t, Bytes from, Bytes to) override {
    MDB_cursor* cur = nullptr;
    int rc = mdb_cursor_open(txn_, engine_.dbi(t), &cur);
    if (rc != MDB_SUCCESS) return note(rc);
    MDB_val k = val(from), v;
    rc = mdb_cursor_get(cur, &k, &v, from.size ? MDB_SET_RANGE : MDB_FIRST);
    while (rc == MDB_SUCCESS && before(k, to)) {
      rc = mdb_cursor_del(cur, 0);
      if (rc != MDB_SUCCESS) break;
      // After a delete, MDB_NEXT answers the pair that followed the deleted one.
      rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT);
    }
    mdb_cursor_close(cur);
    return rc == MDB_NOTFOUND ? Status::ok : note(rc);
  }
  Status commit() override {
    if (!txn_) return Status::error;
    closeObjects();
    int rc = mdb_txn_commit(txn_);
    txn_ = nullptr;
    return note(rc);
  }
  void abort() override {
    closeObjects();
    if (txn_) mdb_txn_abort(txn_);
    txn_ = nullptr;
  }
  std::string lastError() const override { return error_; }

 private:
  Status note(int rc) {
    if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) error_ = mdb_strerror(rc);
    return status(rc);
  }

  // One cursor on the objects table serves the transaction's record reads
  // and writes. Records are mostly read and written near the one before
  // (commit and eviction write in key order, walks load in key order), and
  // a cursor answers a key on the page it stands on without descending
  // from the root. LMDB keeps the cursor right across every change made
  // through other cursors of the transaction. nullptr when it cannot be
  // opened: the calls then go by the table as before.
  MDB_cursor* objects() {
    if (!objects_ && !objectsFailed_ && mdb_cursor_open(txn_, engine_.dbi(Table::objects), &objects_) != MDB_SUCCESS) {
      objects_ = nullptr;
      objectsFailed_ = true;
    }
    return objects_;
  }
  // Appends a record whose key is above every key of the table (a new
  // container's objects, written in key order at commit), which spares
  // LMDB the search for its place. MDB_KEYEXIST when the key is not above
  // the last one (LMDB checks it); `appendFloor_` remembers the last key
  // known, so that writes below it do not try again.
  int putAtEnd(MDB_cursor* cur, MDB_val& k, MDB_val& v) {
    uint64_t key = bigEndianKey(k);
    if (k.mv_size != 8 || key <= appendFloor_) return MDB_KEYEXIST;
    int rc = mdb_cursor_put(cur, &k, &v, MDB_RESERVE | MDB_APPEND);
    if (rc == MDB_SUCCESS) appendFloor_ = key;
    if (rc != MDB_KEYEXIST) return rc;
    MDB_val last, data;
    appendFloor_ = mdb_cursor_get(cur, &last, &data, MDB_LAST) == MDB_SUCCESS && last.mv_size == 8
                       ? bigEndianKey(last)
                       : ~uint64_t(0);
    return MDB_KEYEXIST;
  }
  static uint64_t bigEndianKey(const MDB_val& k) {
    uint64_t v = 0;
    if (k.mv_size == 8) std::memcpy(&v, k.mv_data, 8);
    return __builtin_bswap64(v);
  }

  // Whether `key` lies near the record used before it (and notes it as the
  // last one). Writes always go through the cursor: they come in key order
  // and the page it stands on is the one just written. A read far from the
  // last one goes from the root: the cursor would first compare the key
  // with the ends of a page it left, two more cache misses for nothing.
  bool follows(Bytes key) {
    if (key.size != 8) return false;
    uint64_t v = bigEndianKey(MDB_val{key.size, const_cast<void*>(key.data)});
    bool near = v - lastKey_ + kNear <= 2 * kNear;
    lastKey_ = v;
    return near;
  }
  void closeObjects() {
    if (objects_) mdb_cursor_close(objects_);
    objects_ = nullptr;
  }

  const LmdbEngine& engine_;
  MDB_txn* txn_;
  MDB_cursor* objects_ = nullptr;
  bool objectsFailed_ = false;
  static constexpr uint64_t kNear = 64;  // identifiers: a fraction of an LMDB page of small records
  uint64_t lastKey_ = 0;
  uint64_t appendFloor_ = 0;  // no key at or below it is appended
  std::string error_;
};

}  // namespace

std::unique_ptr<LmdbEngine> LmdbEngine::open(const std::string& dir, size_t mapSize, bool create,
                                             OpenResult& result, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  bool fresh = false;
  if (!fs::exists(dir, ec)) {
    if (!create) {
      result = OpenResult::notFederation;
      error = "no federation at " + dir;
      return nullptr;
    }
    if (!fs::create_directories(dir, ec)) {
      result = OpenResult::failed;
      error = "cannot create " + dir + ": " + ec.message();
      return nullptr;
    }
    fresh = true;
  } else if (!fs::is_directory(dir, ec) || !fs::exists(fs::path(dir) / "data.mdb", ec)) {
    // Never start an environment in a directory that holds something else.
    result = OpenResult::notFederation;
    error = dir + " is not a federation";
    return nullptr;
  }

  std::unique_ptr<LmdbEngine> engine(new LmdbEngine);
  int rc = mdb_env_create(&engine->env_);
  if (rc == MDB_SUCCESS) rc = mdb_env_set_maxdbs(engine->env_, int(Table::count) + 2);
  if (rc == MDB_SUCCESS) rc = mdb_env_set_mapsize(engine->env_, mapSize);
  if (rc == MDB_SUCCESS) rc = mdb_env_open(engine->env_, dir.c_str(), MDB_WRITEMAP | MDB_NOTLS, 0644);
  if (rc != MDB_SUCCESS) {
    result = fresh ? OpenResult::failed : OpenResult::notFederation;
    error = dir + ": " + mdb_strerror(rc);
    return nullptr;
  }
  int dead = 0;
  mdb_reader_check(engine->env_, &dead);  // readers left behind by killed processes
  if (!engine->openTables(fresh, error)) {
    result = fresh ? OpenResult::failed : OpenResult::notFederation;
    return nullptr;
  }
  result = fresh ? OpenResult::created : OpenResult::opened;
  return engine;
}

bool LmdbEngine::openTables(bool create, std::string& error) {
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(env_, nullptr, create ? 0 : MDB_RDONLY, &txn);
  for (int t = 0; rc == MDB_SUCCESS && t < int(Table::count); ++t) {
    rc = mdb_dbi_open(txn, kTableNames[t], create ? MDB_CREATE : 0, &dbis_[t]);
    // Set once per process, before any access: LMDB keeps it for the environment.
    if (rc == MDB_SUCCESS) rc = mdb_set_compare(txn, dbis_[t], compareKeys);
  }
  if (rc == MDB_SUCCESS) {
    rc = mdb_txn_commit(txn);
    txn = nullptr;
  }
  if (txn) mdb_txn_abort(txn);
  if (rc != MDB_SUCCESS) error = std::string("not a federation: ") + mdb_strerror(rc);
  return rc == MDB_SUCCESS;
}

LmdbEngine::~LmdbEngine() {
  if (env_) mdb_env_close(env_);
}

std::unique_ptr<EngineTxn> LmdbEngine::begin(bool write, std::string& error) {
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(env_, nullptr, write ? 0 : MDB_RDONLY, &txn);
  if (rc != MDB_SUCCESS) {
    error = mdb_strerror(rc);
    return nullptr;
  }
  return std::make_unique<LmdbTxn>(*this, txn);
}

// LMDB's compacting copy runs in a read-only transaction of its own, so it
// sees one committed state while writers go on, and writes only the pages
// in use, renumbered, without the free ones.
bool LmdbEngine::copyTo(const std::string& dest, std::string& error) {
  // mkdir refuses a path that exists, whatever it is: nothing is overwritten.
  if (::mkdir(dest.c_str(), 0755) != 0) {
    error = "cannot create " + dest + ": " + std::strerror(errno);
    return false;
  }
  const int rc = mdb_env_copy2(env_, dest.c_str(), MDB_CP_COMPACT);
  if (rc == MDB_SUCCESS) return true;
  error = "cannot copy to " + dest + ": " + mdb_strerror(rc);
  std::error_code ec;
  std::filesystem::remove_all(dest, ec);
  return false;
}

}  // namespace qvi_detail
