// Federations, transactions and the catalogue, the application's side.
//
//   qvFederation fed = qvFederation::open("catalogue.qvfd");   // created when missing
//   {
//     qvTransaction tx(fed, qvTransaction::update);
//     qviHandle<Thing> t = new (tx.defaultContainer()) Thing(...);
//     tx.commit();                        // not committed: aborted at scope end
//   }
//
// A federation is a directory (an LMDB environment) or a schema of a
// PostgreSQL database (a postgresql:// location, a libpq URI). A process
// opens it once; every qvFederation::open of the same location shares it.
// Read-only transactions run beside writers on the last committed state.
//
// In a directory, update transactions are serialized across threads and
// processes (a second one waits). A long-lived read-only transaction keeps
// old pages alive and the file grows until it ends: keep readers short.
//
// On PostgreSQL, update transactions of different processes and machines
// run at the same time (those of one process still take turns). Two that
// change the same object, or create objects in the same container, cannot
// both commit: the later commit answers false with qvieConflict, leaves no
// trace, and the application may run the transaction again. A server that
// cannot be reached or stops answering is a qvieStorage failure after the
// connect or statement timeout; the next transaction connects again.
//
// A PostgreSQL federation may spread its databases over several servers
// (Options::servers): a transaction then reads each server on a snapshot
// of its own start there, so a read across servers while others commit may
// see a commit on one server and not yet on another; a commit that wrote
// on several servers commits on all or none of them (two-phase), and a
// server down fails only the transactions that need it.
//
// Each thread has at most one current transaction; handles, creation and
// every collection call use it. The object cache belongs to the transaction:
// within it an identifier has one object in memory. Objects opened for update
// are written at commit, or earlier when the cache passes its budget, so a
// transaction may touch far more objects than fit in memory. Abort drops
// everything, including identifiers given out (they are never given again).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qv/qvContainer.h"
#include "qv/qvHandle.h"

namespace qvi_detail { class Federation; class Transaction; }

class qvFederation {
 public:
  struct Options {
    uint16_t pageSize = 8192;           // used when the federation is created
    size_t cacheBudget = size_t(64) << 20;  // bytes of objects kept in memory per cache (see qvTransaction)
    // Whether the object cache outlives the transaction (see qvTransaction);
    // false: every transaction starts with an empty cache. The first open of
    // a federation in the process decides.
    bool keepCache = true;
    // A directory (LMDB): the address space mapped for reading the data
    // file, which costs neither disk nor memory (the file has the size of
    // what was written). A transaction that writes past it fails with
    // qvieNoSpace, and the map grows (doubling) before the next update
    // transaction, as it does once more than half of it is used; it grows
    // only when the update transaction begins while no other transaction
    // of this process is open (a reader kept open on another thread puts
    // it off until a later one). The default is large enough for any
    // transaction never to meet it.
    size_t mapSize = size_t(256) << 30;
    bool create = true;                 // create the federation when missing (or an empty directory)
    // Opens the files for reading only: works on files the user may only
    // read, and refuses update transactions (qvieReadOnly). Never creates.
    // A later qvFederation::open of the same federation in this process
    // shares the read-only open, and is read-only too.
    bool readOnly = false;
    // A PostgreSQL federation (a postgresql:// location):
    std::string schema = "qv";          // its schema, unless the location has ?schema=NAME
    int connectTimeout = 10;            // seconds; the location's connect_timeout wins
    int statementTimeout = 60;          // seconds a statement may take; 0: no limit
    // A federation over several PostgreSQL servers: the location is its
    // first server, which keeps the catalogue (names, the federation
    // record, which server holds each database); `servers` lists further
    // servers (libpq URIs; the same schema on each unless one names its
    // own). The list is remembered on the first server: a later open needs
    // only the location, and one that lists a server the federation does
    // not have yet adds it. Stored without passwords: give those through
    // PGPASSWORD, ~/.pgpass or a service file. See the README.
    std::vector<std::string> servers;
    // Where a new database goes (one the application creates, or one an
    // administrator opens when its database's container numbers run out):
    // the server with the fewest objects (the server's own live-row
    // statistics), the servers in turn by database number, or the server
    // `placeOn` (its URI as given in `servers` or the location). Database 1
    // ("default") is on the first server. Each process places by its own
    // setting; setPlacement() changes it.
    enum class Placement { fewestObjects, roundRobin, named };
    Placement placement = Placement::fewestObjects;
    std::string placeOn;
  };

  qvFederation() = default;
  // Opens the federation at `dir` (a directory, or a postgresql:// URI whose
  // parameters libpq takes, plus schema=NAME), creating it when missing (and
  // options.create). A directory's data file is `data.mdb` in it. On failure
  // answers a federation whose isOpen() is false, with a signal:
  // qvieNotFederation (the location holds something that is not a
  // federation), qvieDamaged (a federation whose data file is truncated,
  // or lacks its federation record or database "default": never opened as
  // an empty one) or qvieStorage (unreadable, engine error).
  static qvFederation open(const std::string& dir, const Options& options);
  static qvFederation open(const std::string& dir) { return open(dir, Options()); }

  bool isOpen() const { return impl_ != nullptr; }
  bool isReadOnly() const { return readOnly_; }
  // The location: the canonical directory, or the URI without its password
  // and with its schema.
  const std::string& directory() const;
  uint16_t pageSize() const;
  // Changes the cache budget from the next transaction begun on.
  void setCacheBudget(size_t bytes);
  // Writes a consistent, compacted copy of the federation (its last
  // committed state, without the free pages) into the directory `dest`,
  // which the call creates: `dest` must not exist, and nothing is ever
  // overwritten. Other threads and processes may go on writing meanwhile;
  // the copy runs in a transaction of its own, beside the caller's, so any
  // thread may call it. True when the copy is complete; false with a
  // signal otherwise (qvieBadArgument: not open; qvieStorage: `dest` exists
  // or cannot be created or written, with the reason), when no partial
  // copy is left behind.
  bool copyTo(const std::string& dest) const;
  // Where the databases that this process creates from now on go, on a
  // federation over several servers (see Options::placement). False with
  // qvieBadArgument for a federation of one server or a server it does
  // not have. Any thread may call it.
  bool setPlacement(Options::Placement placement, const std::string& server = std::string());

  std::shared_ptr<qvi_detail::Federation> impl() const { return impl_; }

 private:
  std::shared_ptr<qvi_detail::Federation> impl_;
  bool readOnly_ = false;
};

class qvTransaction {
 public:
  enum Kind { read = 1, update = 2 };

  // Begins a transaction of `kind` on `fed` and makes it the thread's current
  // one. An update transaction waits for any other writer, of this process
  // or another. Fails (isActive() false, with a signal) when the federation
  // is not open or the thread already has a current transaction
  // (qvieBadArgument), or an update is asked of a federation opened
  // read-only (qvieReadOnly).
  //
  // The object cache outlives the transaction. A process keeps one cache per
  // open federation: the next transaction that begins while no other uses
  // it takes it, with what earlier transactions loaded and wrote, less what
  // commits since (of any thread or process) changed; a transaction that
  // begins while another of the process uses it gets an empty cache of its
  // own, kept instead of the other when it ends on a newer commit. An abort
  // drops what the transaction changed. The budget bounds each cache, so a
  // process holds at most one budget per transaction running at once, and
  // one for the kept cache while none runs. Any thread may begin
  // transactions; a transaction and its handles belong to its thread. On a
  // PostgreSQL federation, whose writers commit side by side, every
  // transaction starts with an empty cache.
  qvTransaction(qvFederation& fed, Kind kind);
  ~qvTransaction();  // aborts unless committed
  qvTransaction(const qvTransaction&) = delete;
  qvTransaction& operator=(const qvTransaction&) = delete;

  bool isActive() const;
  Kind kind() const { return kind_; }
  // Writes every object opened for update and makes the changes durable.
  // True on success; on failure (with a signal) the transaction is aborted
  // and nothing of it is stored. A full disk or map answers false with
  // qvieNoSpace: the process goes on, what was committed before stays, and
  // a later transaction works once there is room. A read-only transaction
  // just ends.
  bool commit();
  void abort();

  qviHandle<qvFDObj> federation() const;
  qviHandle<qvDBObj> defaultDatabase() const;     // "default", number 1
  qviHandle<qvContObj> defaultContainer() const;  // its container OC 1

  // Objects currently in the transaction's cache (loaded by it or kept from
  // earlier transactions) and the bytes they use.
  size_t cachedObjects() const;
  size_t cacheBytes() const;
  // Objects this transaction has read from the store so far (the opens
  // its cache could not answer).
  size_t loads() const;

 private:
  Kind kind_;
  std::unique_ptr<qvi_detail::Transaction> impl_;
};

// A number for the thread's current transaction, 0 when there is none. No
// two transactions of the process get the same one (until 2^32 have
// begun), so that a thread's memo of what its transaction read can tell
// that it belongs to an ended one. One read of a thread-local.
inline uint32_t qvCurrentTransactionNumber() { return qvi_detail::currentSerial(); }
// Whether the thread has a current transaction and it is a read
// transaction: nothing it reads can change until it ends.
bool qvCurrentTransactionIsRead();
// A number for the committed state the thread's current transaction began
// on, 0 when there is none; unique in the process. Two transactions that
// answer the same number read the same objects of the same federation (no
// commit changed any since), so that what a read transaction learnt from
// them holds in the next one that answers its number. An update
// transaction answers the number of the state it began on while it runs
// (its own changes are its own to follow) and leaves the next transactions
// a new one when it ends, committed or not.
uint64_t qvCurrentStateNumber();

// --- catalogue ------------------------------------------------------------------
// Reads of the current transaction's federation, for tools.

struct qvDatabaseInfo {
  uint16_t number;
  std::string name;
  std::string server;  // the server holding it (URI without password); empty with one server
};
struct qvContainerInfo {
  qvId id;         // DB.OC.0.0
  int typeN;       // qvContObjTypeN or qvGCContObjTypeN
  std::string name;  // empty when unnamed
  long objects;
};

// The databases, and the containers of database `db`, in number order. A
// record that does not decode is left out with a signal (qvieBadRecord); a
// table the engine cannot read to its end answers what it read, with a
// signal (qvieStorage).
std::vector<qvDatabaseInfo> qviListDatabases();
std::vector<qvContainerInfo> qviListContainers(uint16_t db);
// The type number of the stored object `id` without loading it; 0 when none.
int qviStoredTypeN(const qvId& id);
// The identifier of every record stored in the container `container`, in
// identifier order, whatever its type number (a class this process does not
// know, or none at all), without loading any. What the engine could read
// when it fails part way, with a signal (qvieStorage).
std::vector<qvId> qviListObjects(const qvId& container);
