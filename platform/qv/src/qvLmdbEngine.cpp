// The LMDB engine.
//
// LMDB writes the file with pwrite (no MDB_WRITEMAP), and the map is only
// address space for reading it. So a full disk is an ENOSPC answer to the
// write that met it: the commit fails with qvieNoSpace, the process lives,
// what was committed stays, and the next transaction works once there is
// room. The data file has the size of what was written (no sparse file, no
// room reserved ahead). The map can be large (Options::mapSize, 256 GiB by
// default) without costing disk or memory, so a transaction on a disk with
// room never finds it full, however much it writes.
//
// The price is memory: LMDB keeps every page a transaction changes in heap
// memory until the commit, and spills them to the file only past about
// 128K pages (512 MiB of 4 KiB pages), so a large transaction's private
// memory grows with what it writes, up to that. Measured on a shared
// 15-core machine (noisy), peak RssAnon against a write map backed ahead:
// `qvbench 1000000 treeset_cap64 hashset_b101` (default 64 MiB cache;
// the harness alone: 23 MiB) 135 and 143 MiB against 95 and 102; one
// transaction creating 2,000,000 small objects and adding them to a tree
// set (a 255 MiB file) 333 MiB against 84. A write map would keep those
// pages in the file map, but then the file has to be backed by disk for
// real before use (a full disk under a write map is SIGBUS), which bounds
// a transaction by the room the file has when it begins: a bulk load
// larger than that fails on a disk with plenty of room, and the map
// cannot grow while the transaction is open. Never failing such a commit
// is worth the memory.
//
// A map the user chose small can still fill: the transaction answers
// qvieNoSpace (MDB_MAP_FULL), and the map grows (doubling) before the next
// update transaction, as it does once more than half of it is used. It
// grows only while no transaction of this process is open (their pointers
// into the old map would dangle). Another process that grew it past the
// data is followed when a transaction begins (MDB_MAP_RESIZED).
//
// MDB_NOTLS lets read-only transactions be used from any thread.
#include "qvLmdbEngine.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>

namespace qvi_detail {

namespace {

const char* const kTableNames[int(Table::count)] = {"objects", "containers", "databases", "dbnames",
                                                    "names",   "meta",       "changes"};

MDB_val val(Bytes b) { return MDB_val{b.size, const_cast<void*>(b.data)}; }
Bytes bytes(const MDB_val& v) { return Bytes(v.mv_data, v.mv_size); }

Status status(int rc) {
  if (rc == MDB_SUCCESS) return Status::ok;
  if (rc == MDB_NOTFOUND) return Status::notFound;
  if (rc == MDB_MAP_FULL || rc == MDB_TXN_FULL || rc == ENOSPC || rc == EDQUOT) return Status::full;
  return Status::error;
}

bool noRoom(int rc) { return rc == MDB_MAP_FULL || rc == ENOSPC || rc == EDQUOT; }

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
  // A scan of objects asks this at every step: their 8-byte keys compare
  // as two numbers, without a call.
  if (key.mv_size == 8 && to.size == 8) {
    uint64_t x, y;
    std::memcpy(&x, key.mv_data, 8);
    std::memcpy(&y, to.data, 8);
    return __builtin_bswap64(x) < __builtin_bswap64(y);
  }
  size_t n = key.mv_size < to.size ? key.mv_size : to.size;
  int c = std::memcmp(key.mv_data, to.data, n);
  return c < 0 || (c == 0 && key.mv_size < to.size);
}

class LmdbTxn : public EngineTxn {
 public:
  // `map`, `mapBytes`: where the data file is mapped (null when unknown);
  // `fileBytes`: the file's size as a read-only transaction begins.
  LmdbTxn(LmdbEngine& engine, MDB_txn* txn, bool write, const char* map, size_t mapBytes, size_t fileBytes)
      : engine_(engine), txn_(txn), write_(write), mapStart_(map), mapEnd_(map ? map + mapBytes : nullptr),
        // A write transaction may spill pages to the file beyond the size it had.
        fileEnd_(write || !map ? mapEnd_ : map + std::min(mapBytes, fileBytes)) {}
  ~LmdbTxn() override { abort(); }

  Status get(Table t, Bytes key, Bytes& value) override {
    if (!engine_.has(t)) return Status::notFound;
    MDB_val k = val(key), v;
    int rc = t == Table::objects ? getObject(k, v) : mdb_get(txn_, engine_.dbi(t), &k, &v);
    if (rc == MDB_SUCCESS) rc = inFile(v);
    if (rc == MDB_SUCCESS) value = bytes(v);
    return note(rc);
  }
  Status put(Table t, Bytes key, Bytes value) override {
    if (!engine_.has(t)) return missing();
    MDB_val k = val(key), v = val(value);
    return note(mdb_put(txn_, engine_.dbi(t), &k, &v, 0));
  }
  void* reserve(Table t, Bytes key, size_t size, Status& st) override {
    if (!engine_.has(t)) return st = missing(), nullptr;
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
    if (!engine_.has(t)) return Status::notFound;
    MDB_val k = val(key), v;
    MDB_cursor* cur = t == Table::objects ? objects() : nullptr;
    follows(key);
    if (!cur) return note(mdb_del(txn_, engine_.dbi(t), &k, nullptr));
    int rc = mdb_cursor_get(cur, &k, &v, MDB_SET);
    return note(rc == MDB_SUCCESS ? mdb_cursor_del(cur, 0) : rc);
  }
  Status scan(Table t, Bytes from, Bytes to,
              const std::function<bool(Bytes, Bytes)>& visit) override {
    if (!engine_.has(t)) return Status::ok;
    MDB_cursor* cur = nullptr;
    int rc = mdb_cursor_open(txn_, engine_.dbi(t), &cur);
    if (rc != MDB_SUCCESS) return note(rc);
    MDB_val k = val(from), v;
    rc = mdb_cursor_get(cur, &k, &v, from.size ? MDB_SET_RANGE : MDB_FIRST);
    if (rc == MDB_SUCCESS) rc = inFile(k, v);
    while (rc == MDB_SUCCESS && before(k, to)) {
      if (!visit(bytes(k), bytes(v))) break;
      rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT);
      if (rc == MDB_SUCCESS) rc = inFile(k, v);
    }
    mdb_cursor_close(cur);
    return rc == MDB_NOTFOUND ? Status::ok : note(rc);
  }
  // In key order through one cursor: neighbours are answered from the
  // page the cursor stands on.
  Status getMany(Table t, const std::vector<Bytes>& keys,
                 const std::function<void(size_t, Bytes)>& visit) override {
    if (!engine_.has(t)) return Status::ok;
    std::vector<size_t> order(keys.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      MDB_val x = val(keys[a]), y = val(keys[b]);
      return compareKeys(&x, &y) < 0;
    });
    MDB_cursor* cur = nullptr;
    int rc = mdb_cursor_open(txn_, engine_.dbi(t), &cur);
    if (rc != MDB_SUCCESS) return note(rc);
    for (size_t i : order) {
      MDB_val k = val(keys[i]), v;
      rc = mdb_cursor_get(cur, &k, &v, MDB_SET_KEY);
      if (rc == MDB_SUCCESS) rc = inFile(v);
      if (rc == MDB_SUCCESS) visit(i, bytes(v));
      else if (rc != MDB_NOTFOUND) break;
    }
    mdb_cursor_close(cur);
    return rc == MDB_NOTFOUND ? Status::ok : note(rc);
  }
  Status delRange(Table t, Bytes from, Bytes to) override {
    if (!engine_.has(t)) return Status::ok;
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
    engine_.ended();
    return note(rc);
  }
  void abort() override {
    closeObjects();
    if (!txn_) return;
    mdb_txn_abort(txn_);
    txn_ = nullptr;
    engine_.ended();
  }
  std::string lastError() const override { return error_; }
  bool outOfRoom() const override { return outOfRoom_; }

 private:
  Status missing() {
    error_ = "the federation has no change log table";
    return Status::error;
  }
  // MDB_CORRUPTED when the bytes LMDB hands out for `v` do not lie within
  // the data file: a damaged page's sizes or page numbers, which reading
  // would answer with a fault. Pages this write transaction changed are
  // held outside the map and are its own.
  int inFile(const MDB_val& v) const {
    if (!mapStart_) return MDB_SUCCESS;
    const char* p = static_cast<const char*>(v.mv_data);
    const bool inMap = p >= mapStart_ && p < mapEnd_;
    if (!inMap) return write_ ? MDB_SUCCESS : MDB_CORRUPTED;
    return v.mv_size <= size_t(fileEnd_ - p) ? MDB_SUCCESS : MDB_CORRUPTED;
  }
  int inFile(const MDB_val& k, const MDB_val& v) const {
    const int rc = inFile(k);
    return rc == MDB_SUCCESS ? inFile(v) : rc;
  }

  Status note(int rc) {
    if (rc == EIO && engine_.diskFull()) rc = ENOSPC;
    if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) {
      error_ = mdb_strerror(rc);
      if (noRoom(rc)) outOfRoom_ = true;
      if (rc == MDB_MAP_FULL) engine_.noteMapFull();
    }
    return status(rc);
  }

  // One cursor on the objects table serves the transaction's record reads
  // and writes. Records are mostly read and written near the one before
  // (commit and eviction write in key order, walks load in key order), and
  // a cursor answers a key on the page it stands on without descending
  // from the root. LMDB keeps the cursor right across every change made
  // through other cursors of the transaction. nullptr when it cannot be
  // opened: the calls then go through mdb_get, mdb_put and mdb_del.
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
  // Reads a record of the objects table. A read near the last one goes
  // through the cursor as it stands (LMDB searches the page it stands on
  // first). In a read-only transaction a far one does too, from a renewed
  // cursor: renewing forgets the page it stood on, so the read descends
  // from the root at once, and it leaves the cursor on the record's page
  // for the reads near it. A read a few records after the one the cursor
  // stands on walks forward to it instead (a hash bucket's chains follow
  // the bucket, often on the next page, where LMDB would descend again).
  // A write transaction's cursor cannot be renewed, and writes move it, so
  // its far reads go through mdb_get and it never walks.
  int getObject(MDB_val& k, MDB_val& v) {
    const uint64_t from = standsOn_;
    standsOn_ = 0;
    const bool near = follows(Bytes(k.mv_data, k.mv_size));
    MDB_cursor* cur = near || !write_ ? objects() : nullptr;
    if (!cur) return mdb_get(txn_, engine_.dbi(Table::objects), &k, &v);
    const uint64_t key = bigEndianKey(k);
    int rc;
    if (from && k.mv_size == 8 && key > from && key - from <= kSteps) {
      rc = walkTo(cur, k, v);
    } else {
      if (!near && mdb_cursor_renew(txn_, cur) != MDB_SUCCESS) return mdb_get(txn_, engine_.dbi(Table::objects), &k, &v);
      rc = mdb_cursor_get(cur, &k, &v, MDB_SET);
    }
    if (rc == MDB_SUCCESS && !write_ && k.mv_size == 8) standsOn_ = key;
    return rc;
  }
  // Steps the cursor forward to `k`: MDB_NOTFOUND once it passes it. After
  // kSteps records without reaching it, searches for it.
  int walkTo(MDB_cursor* cur, const MDB_val& k, MDB_val& v) {
    for (uint64_t step = 0; step < kSteps; ++step) {
      MDB_val at;
      const int rc = mdb_cursor_get(cur, &at, &v, MDB_NEXT);
      if (rc != MDB_SUCCESS) return rc;
      const int c = compareKeys(&at, &k);
      if (c == 0) return MDB_SUCCESS;
      if (c > 0) return MDB_NOTFOUND;
    }
    MDB_val key = k;
    return mdb_cursor_get(cur, &key, &v, MDB_SET);
  }
  void closeObjects() {
    if (objects_) mdb_cursor_close(objects_);
    objects_ = nullptr;
  }

  LmdbEngine& engine_;
  MDB_txn* txn_;
  const bool write_;
  // The map, and the end of the data file in it when the transaction began.
  const char* const mapStart_;
  const char* const mapEnd_;
  const char* const fileEnd_;
  bool outOfRoom_ = false;
  MDB_cursor* objects_ = nullptr;
  bool objectsFailed_ = false;
  static constexpr uint64_t kNear = 64;  // identifiers: a fraction of an LMDB page of small records
  uint64_t lastKey_ = 0;
  static constexpr uint64_t kSteps = 16;  // records a read walks forward over
  uint64_t standsOn_ = 0;  // in a read-only transaction, the key the cursor stands on (0: unknown)
  uint64_t appendFloor_ = 0;  // no key at or below it is appended
  std::string error_;
};

}  // namespace

namespace {

// The two header pages every environment starts with, at the smallest page size.
constexpr uintmax_t kSmallestEnvironment = 2 * 4096;

int openEnvironment(MDB_env*& env, const std::string& dir, size_t mapSize, unsigned flags) {
  int rc = mdb_env_create(&env);
  if (rc == MDB_SUCCESS) rc = mdb_env_set_maxdbs(env, int(Table::count) + 2);
  if (rc == MDB_SUCCESS) rc = mdb_env_set_mapsize(env, mapSize);
  if (rc == MDB_SUCCESS) rc = mdb_env_open(env, dir.c_str(), flags, 0644);
  if (rc != MDB_SUCCESS && env) {
    mdb_env_close(env);
    env = nullptr;
  }
  return rc;
}

// The lock under which the opens of every process that may write are
// made one at a time: an exclusive fcntl lock on the first byte of
// writer.lock, owned by the open file (independent of the flock that
// writers take on it). So no open sees the data file that another one is
// creating, empty for a moment, and takes it for a damaged one.
class OpenLock {
 public:
  explicit OpenLock(int fd) : fd_(fd) { set(F_WRLCK); }
  ~OpenLock() { set(F_UNLCK); }
  OpenLock(const OpenLock&) = delete;
  OpenLock& operator=(const OpenLock&) = delete;

 private:
  void set(short type) {
    if (fd_ < 0) return;
    struct flock l = {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    l.l_len = 1;
    while (fcntl(fd_, F_OFD_SETLKW, &l) != 0 && errno == EINTR) {
    }
  }
  int fd_;
};

// Whether `dir` holds nothing, or only the lock files of a creation that
// did not get as far as the data file.
bool holdsNoData(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name != "writer.lock" && name != "lock.mdb") return false;
  }
  return !ec;
}

}  // namespace

std::unique_ptr<LmdbEngine> LmdbEngine::open(const std::string& dir, size_t mapSize, bool create, bool readOnly,
                                             OpenResult& result, std::string& error) {
  namespace fs = std::filesystem;
  auto refuse = [&](OpenResult r, std::string why) {
    result = r;
    error = std::move(why);
    return nullptr;
  };
  std::error_code ec;
  const fs::path data = fs::path(dir) / "data.mdb";
  const bool creating = create && !readOnly;
  if (!fs::exists(dir, ec)) {
    if (!creating) return refuse(OpenResult::notFederation, "no federation at " + dir);
    if (!fs::create_directories(dir, ec)) return refuse(OpenResult::failed, "cannot create " + dir + ": " + ec.message());
  } else if (!fs::is_directory(dir, ec)) {
    return refuse(OpenResult::notFederation, dir + " is not a federation (not a directory)");
  }

  std::unique_ptr<LmdbEngine> engine(new LmdbEngine);
  if (!readOnly) {
    // Never start an environment in a directory that holds something else.
    if (!fs::exists(data, ec) && !holdsNoData(dir))
      return refuse(OpenResult::notFederation, dir + " is not a federation (no data.mdb)");
    std::string lockPath = dir + "/writer.lock";
    engine->writerLockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (engine->writerLockFd_ < 0)
      return refuse(OpenResult::failed, lockPath + ": " + std::strerror(errno) + " (open the federation read-only to read it)");
  }
  OpenLock lock(engine->writerLockFd_);
  const bool fresh = !fs::exists(data, ec);
  if (fresh && !creating) return refuse(OpenResult::notFederation, dir + " holds no federation");
  // LMDB would start a new environment in an empty data file: a
  // federation whose file was truncated must not open as an empty one.
  auto size = [&](uintmax_t& bytes) {
    bytes = fs::file_size(data, ec);
    return !ec;
  };
  uintmax_t dataSize = 0;
  if (!fresh && !size(dataSize)) return refuse(OpenResult::failed, data.string() + ": " + ec.message());
  if (!fresh && dataSize < kSmallestEnvironment)
    return refuse(OpenResult::damaged, data.string() + " is damaged: truncated to " + std::to_string(dataSize) + " bytes");
  const unsigned flags = MDB_NOTLS | (readOnly ? MDB_RDONLY : 0);
  int rc = openEnvironment(engine->env_, dir, mapSize, flags);
  // Readers take a slot in the lock file, which a user who may only read
  // the federation cannot write: such a reader goes without it. It then
  // does not hold back a writer of another process from reusing pages it
  // still reads, so it should not run beside one (the tools say so).
  if (readOnly && (rc == EACCES || rc == EROFS || rc == EPERM))
    rc = openEnvironment(engine->env_, dir, mapSize, flags | MDB_NOLOCK);
  if (rc != MDB_SUCCESS) {
    if (rc == MDB_INVALID || rc == MDB_VERSION_MISMATCH)
      return refuse(OpenResult::notFederation, dir + " is not a federation (" + mdb_strerror(rc) + ")");
    return refuse(OpenResult::failed, dir + ": " + mdb_strerror(rc));
  }
  // Every page the environment refers to must be inside the file: a read
  // past its end would kill the process (SIGBUS) instead of answering.
  // Nothing has been written here yet (LMDB writes the file only in update
  // transactions). The size is read after the pages' reach: writers of
  // other processes only ever lengthen the file, and write a commit's
  // pages before the header that refers to them.
  size_t reach = engine->usedBytes();
  if (!fresh && !size(dataSize)) return refuse(OpenResult::failed, data.string() + ": " + ec.message());
  if (!fresh && reach > dataSize)
    return refuse(OpenResult::damaged, data.string() + " is damaged: truncated to " + std::to_string(dataSize) +
                                           " bytes, its pages reach " + std::to_string(reach));
  if (!readOnly) {
    int dead = 0;
    mdb_reader_check(engine->env_, &dead);  // readers left behind by killed processes
  }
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
  for (int t = 0; rc == MDB_SUCCESS && t < int(Table::changes); ++t) {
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
  return rc == MDB_SUCCESS && openChangeLog();
}

// The change log came to federations after their first files: one made
// before it gets the table from the first process that opens it. Where it
// cannot be made (a read-only file), the table stays missing: reads find
// nothing there, and every transaction then starts with an empty cache.
bool LmdbEngine::openChangeLog() {
  for (unsigned flags : {0u, unsigned(MDB_CREATE)}) {
    MDB_txn* txn = nullptr;
    MDB_dbi& dbi = dbis_[int(Table::changes)];
    int rc = mdb_txn_begin(env_, nullptr, flags ? 0 : MDB_RDONLY, &txn);
    if (rc == MDB_SUCCESS) rc = mdb_dbi_open(txn, kTableNames[int(Table::changes)], flags, &dbi);
    if (rc == MDB_SUCCESS) rc = mdb_set_compare(txn, dbi, compareKeys);
    if (rc == MDB_SUCCESS) {
      rc = mdb_txn_commit(txn);
      txn = nullptr;
    }
    if (txn) mdb_txn_abort(txn);
    if (rc == MDB_SUCCESS) {
      hasChanges_ = true;
      return true;
    }
  }
  return true;
}

void LmdbEngine::ended() {
  std::lock_guard<std::mutex> lock(mapMutex_);
  --open_;
}

size_t LmdbEngine::usedBytes() const {
  MDB_envinfo info;
  MDB_stat st;
  if (mdb_env_info(env_, &info) != MDB_SUCCESS || mdb_env_stat(env_, &st) != MDB_SUCCESS) return 0;
  return (size_t(info.me_last_pgno) + 1) * st.ms_psize;
}

bool LmdbEngine::diskFull() const {
  // LMDB answers EIO to a write the disk cut short, which leaves the disk
  // with less room than the rest of that write: at most a run of pages,
  // or one large object.
  constexpr unsigned long long kShortWriteRoom = 8ull << 20;
  mdb_filehandle_t fd;
  struct statvfs st;
  if (mdb_env_get_fd(env_, &fd) != MDB_SUCCESS || fstatvfs(fd, &st) != 0) return false;
  return (unsigned long long)st.f_bavail * st.f_frsize < kShortWriteRoom;
}

size_t LmdbEngine::mapBytes() const {
  MDB_envinfo info;
  return mdb_env_info(env_, &info) == MDB_SUCCESS ? info.me_mapsize : 0;
}

bool LmdbEngine::growTo(size_t want) {
  return want <= mapBytes() || mdb_env_set_mapsize(env_, want) == MDB_SUCCESS;
}

void LmdbEngine::adjustMap(bool write) {
  if (!write) return;
  size_t map = mapBytes(), used = usedBytes();
  if (!map || (!growMap_ && used <= map / 2)) return;
  // Doubles it, and at least twice what is used.
  if (growTo(std::max(2 * map, 2 * used))) growMap_ = false;
}

LmdbEngine::~LmdbEngine() {
  if (env_) mdb_env_close(env_);
  if (writerLockFd_ >= 0) ::close(writerLockFd_);
}

bool LmdbEngine::lockWriters(std::string& why) {
  if (writerLockFd_ < 0) {
    why = "the federation is open read-only";
    return false;
  }
  int rc;
  do rc = ::flock(writerLockFd_, LOCK_EX);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) why = std::string("cannot lock writer.lock: ") + std::strerror(errno);
  return rc == 0;
}

void LmdbEngine::unlockWriters() {
  if (writerLockFd_ >= 0) ::flock(writerLockFd_, LOCK_UN);
}

size_t LmdbEngine::fileBytes() const {
  mdb_filehandle_t fd;
  struct stat st;
  if (mdb_env_get_fd(env_, &fd) != MDB_SUCCESS || fstat(fd, &st) != 0) return 0;
  return size_t(st.st_size);
}

// LMDB does not say where it mapped the file: the process's own list of
// mappings does (the one of the data file's inode, as long as the map).
// Looked up again when the map has changed size, since it moves then.
const char* LmdbEngine::mapAddress(size_t mapBytes) {
  if (mapBytes == mappedBytes_) return mapped_;
  mapped_ = nullptr;
  mappedBytes_ = mapBytes;
  mdb_filehandle_t fd;
  struct stat st;
  if (mdb_env_get_fd(env_, &fd) != MDB_SUCCESS || fstat(fd, &st) != 0) return nullptr;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long from = 0, to = 0, inode = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx %*s %*s %*s %lu", &from, &to, &inode) == 3 && inode == st.st_ino &&
        to - from == mapBytes) {
      mapped_ = reinterpret_cast<const char*>(from);
      break;
    }
  }
  return mapped_;
}

std::unique_ptr<EngineTxn> LmdbEngine::begin(bool write, std::string& error) {
  std::lock_guard<std::mutex> lock(mapMutex_);
  if (open_ == 0) adjustMap(write);
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(env_, nullptr, write ? 0 : MDB_RDONLY, &txn);
  // Another process grew the map and wrote past this one's: a size of
  // zero adopts the size it recorded.
  if (rc == MDB_MAP_RESIZED && open_ == 0 && mdb_env_set_mapsize(env_, 0) == MDB_SUCCESS)
    rc = mdb_txn_begin(env_, nullptr, write ? 0 : MDB_RDONLY, &txn);
  if (rc != MDB_SUCCESS) {
    error = mdb_strerror(rc);
    if (rc == MDB_MAP_RESIZED) error += " (another process grew the map; retry when this process's transactions end)";
    return nullptr;
  }
  ++open_;
  const size_t map = mapBytes();
  return std::make_unique<LmdbTxn>(*this, txn, write, mapAddress(map), map, write ? 0 : fileBytes());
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
