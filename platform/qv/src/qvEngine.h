// The storage engine underneath the runtime: a few ordered key/value tables
// with transactions. The runtime talks to the engine only through this
// interface; openEngine() picks LMDB (qvLmdbEngine: a directory) or
// PostgreSQL (qvPgEngine: a postgresql:// location; qvPgCluster when the
// federation spreads over several servers) by the location.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvi_detail {

// The engine's tables. Keys are compared as bytes (memcmp order).
enum class Table : int {
  objects = 0,   // 8-byte big-endian identifier -> object record
  containers,    // DB,OC (4 bytes BE) -> container record
  databases,     // DB (2 bytes BE) -> database record
  dbnames,       // database name -> DB (2 bytes BE)
  names,         // scope identifier (8 bytes BE) + name -> identifier (8 bytes BE)
  meta,          // "federation" -> federation record
  changes,       // commit number (8 bytes BE) -> what that commit changed (the default change log)
  count
};

struct Bytes {
  const void* data = nullptr;
  size_t size = 0;
  Bytes() = default;
  Bytes(const void* d, size_t n) : data(d), size(n) {}
  Bytes(const std::string& s) : data(s.data()), size(s.size()) {}
  const unsigned char* bytes() const { return static_cast<const unsigned char*>(data); }
};

// Where a cache's contents stand in the change log (qvChangeLog): which
// commits they reflect. `order` grows with time, so that the caches of one
// process can be told apart by age; `detail` is the engine's own account
// (empty for a log of numbered commits, where `order` says it all).
struct LogPosition {
  uint64_t order = 0;
  std::string detail;
};

// conflict: another transaction changed what this one writes and committed
// first (engines with concurrent writers); this one can only abort.
enum class Status { ok, notFound, full, conflict, error };

// A transaction of the engine. A value read stays valid until the next
// call on the same transaction or its end; a scan's values during the visit.
class EngineTxn {
 public:
  virtual ~EngineTxn() = default;
  virtual Status get(Table t, Bytes key, Bytes& value) = 0;
  virtual Status put(Table t, Bytes key, Bytes value) = 0;
  // Room for a value of `size` bytes under `key`, to be filled by the caller
  // before the next call on this transaction; nullptr on failure.
  virtual void* reserve(Table t, Bytes key, size_t size, Status& status) = 0;
  virtual Status del(Table t, Bytes key) = 0;
  // Visits the pairs with from <= key < to in key order (an empty `to`:
  // to the end) until the visitor answers false. Loading a container's
  // objects goes through here: they are one key range.
  virtual Status scan(Table t, Bytes from, Bytes to,
                      const std::function<bool(Bytes key, Bytes value)>& visit) = 0;
  // Loads the values of several keys in one call: `visit(i, value)` for
  // each keys[i] present, in an order of the engine's choosing (absent
  // keys are skipped). Values are valid during the visit only. The answer
  // is ok when every key was looked up (present or not). An engine whose
  // calls are round trips answers them all in one.
  virtual Status getMany(Table t, const std::vector<Bytes>& keys,
                         const std::function<void(size_t i, Bytes value)>& visit) {
    for (size_t i = 0; i < keys.size(); ++i) {
      Bytes value;
      Status st = get(t, keys[i], value);
      if (st == Status::ok) visit(i, value);
      else if (st != Status::notFound) return st;
    }
    return Status::ok;
  }
  // --- the change log -------------------------------------------------------------
  // The default keeps the log as numbered entries in Table::changes, for an
  // engine whose update transactions commit one at a time.
  //
  // Reads what the commits that this transaction sees, and a cache standing
  // at `since` does not, changed: visit(entry) for each such commit's entry
  // (a ChangeSet's encoding), in no particular order. `now` is where this
  // transaction stands; a null `since` reads nothing else. `complete` is
  // false when the log no longer reaches back to `since`: the cache must
  // then drop everything. Not ok when the log cannot be read. Called first,
  // before anything else of the transaction.
  virtual Status changesSince(const LogPosition* since, LogPosition& now, bool& complete,
                              const std::function<void(Bytes entry)>& visit);
  // Makes `entry` what the log says this update transaction's commit
  // changed; it is stored with the commit, or not at all.
  virtual Status logCommit(Bytes entry);
  // After commit() answered ok: where a cache stands that holds what the
  // transaction began on and what it changed itself. False when the engine
  // cannot say (a commit of another writer may lie between); such a cache
  // stays where the transaction began.
  virtual bool committedAt(LogPosition& at) const;

  // Deletes every pair with from <= key < to.
  virtual Status delRange(Table t, Bytes from, Bytes to) = 0;
  virtual Status commit() = 0;
  virtual void abort() = 0;
  // Sends the writes the transaction keeps so far to the engine now (an
  // engine that writes at once has nothing to send).
  virtual Status flush() { return Status::ok; }
  // The first phase of a two-phase commit: everything is written and made
  // durable under the global identifier `gid` (letters, digits, '_' and
  // ':'), but neither visible nor released until the engine is told to
  // finish it; the transaction ends here either way. An engine without
  // the protocol answers error.
  virtual Status prepare(const std::string& gid) {
    (void)gid;
    return Status::error;
  }
  // The engine's message for the last failure.
  virtual std::string lastError() const = 0;
  // Whether a failure of this transaction was a conflict with another one
  // (then commit() answers conflict and the caller may retry).
  virtual bool conflicted() const { return false; }
  // Whether a failure of this transaction was for want of room (a full
  // disk or map); the transaction can then only abort.
  virtual bool outOfRoom() const { return false; }

 private:
  // The default log's numbers: where the transaction began, and its commit's.
  uint64_t logBegan_ = 0, logNumber_ = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Nullptr on failure, with `error` set.
  virtual std::unique_ptr<EngineTxn> begin(bool write, std::string& error) = 0;
  // Writes a consistent, compacted copy of the whole store into the new
  // directory `dest`, which the call creates (it must not exist), while other
  // transactions go on. False with `error` when it cannot; a directory it
  // created is then removed. An engine that cannot copy itself answers false.
  virtual bool copyTo(const std::string& dest, std::string& error) {
    error = "this storage engine cannot copy a federation: " + dest + " not written";
    return false;
  }
  // Update transactions of every process hold this from before begin()
  // until an aborted one has saved its identifier counters (in a second
  // engine transaction, which another process's writer must not precede).
  // An engine whose own writer lock spans that needs none. False, with
  // `why`, when it cannot be taken.
  virtual bool lockWriters(std::string& why) { (void)why; return true; }
  virtual void unlockWriters() {}
  // Whether each call of a transaction is a round trip to a server (then
  // one getMany or scan for many keys saves all but one).
  virtual bool callsAreRoundTrips() const { return false; }
  // Whether update transactions of other processes run beside this one's.
  // Then the identifier counters are shared and leased through lease(),
  // outside the transactions, instead of advanced in them.
  virtual bool concurrentWriters() const { return false; }
  // Reserves `count` numbers of the counter named `key`, none below `floor`,
  // in a short transaction of its own that commits at once (an abort of
  // the caller's transaction does not give them back). `first` is the first
  // number; false with `error` on failure.
  virtual bool lease(Bytes key, uint64_t floor, uint64_t count, uint64_t& first, std::string& error) {
    (void)key, (void)floor, (void)count, (void)first;
    error = "this engine has no shared counters";
    return false;
  }
  // The server that holds database `db`, for tools; empty for an engine
  // of one store.
  virtual std::string serverOf(uint16_t db) { (void)db; return std::string(); }
  // Where the databases created from now on go (see qvFederation::Placement);
  // false with `why` for an engine of one store or a server it does not know.
  virtual bool setPlacement(int policy, const std::string& server, std::string& why) {
    (void)policy, (void)server;
    why = "the federation has one server";
    return false;
  }
};

enum class OpenResult { opened, created, notFederation, damaged, failed };

struct EngineOptions {
  bool create = true;
  size_t mapSize = 0;          // LMDB: the room the file starts with
  bool readOnly = false;       // LMDB: open the files for reading only
  std::string schema = "qv";   // PostgreSQL: the schema (the location's schema= wins)
  int connectTimeout = 10;     // PostgreSQL: seconds
  int statementTimeout = 60;   // PostgreSQL: seconds, 0 for none
  std::vector<std::string> servers;  // PostgreSQL: further servers of the federation
  int placement = 0;           // PostgreSQL: qvFederation::Placement of new databases
  std::string placeOn;         // PostgreSQL: the server named for Placement::named
};

// The engine for `location`: PostgreSQL for a postgresql:// URI, LMDB for a
// directory. `name` is the location as messages and the registry of open
// federations show it (canonical, without password). Nullptr on failure,
// with `result` and `error`.
std::unique_ptr<Engine> openEngine(const std::string& location, const EngineOptions& options, OpenResult& result,
                                   std::string& name, std::string& error);
// The name openEngine() would give `location`.
std::string engineName(const std::string& location, const EngineOptions& options);

}  // namespace qvi_detail
