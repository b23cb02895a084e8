// The PostgreSQL engine: a federation stored in a schema of a PostgreSQL
// database reached through libpq. Each engine table is a table of the
// schema (k bytea primary key, v bytea), ordered by bytea comparison, which
// is the byte order the runtime's keys rely on.
//
// The change log is a table of its own (rows keyed by the writer's
// transaction id, read against the reader's snapshot), so that writers
// committing side by side never meet on it; a cache's position is a
// snapshot. A row above every transaction id holds the horizon below
// which it has been trimmed.
//
// Transactions run at REPEATABLE READ: every one reads a consistent snapshot,
// and two update transactions that write the same row (an object record, a
// container's allocation state, a name) cannot both commit: the later writer
// gets a serialization failure, answered as Status::conflict, and everything
// it did is rolled back by the server.
//
// Writes are kept in the transaction and sent in batches (one multi-row
// statement per table, all of them pipelined with the COMMIT); reads see
// them. Every statement is prepared once per connection and takes its
// values as parameters. Connections are pooled: a transaction takes one and
// gives it back at its end; a connection the server dropped (a restart, an
// idle timeout) is replaced at the next begin. A read-only transaction ends
// with ROLLBACK AND CHAIN, so that the next read on its connection sends no
// BEGIN: its snapshot is still taken at its own first statement.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "qvEngine.h"

struct pg_conn;

namespace qvi_detail {

struct PgSettings {
  std::string schema = "qv";   // overridden by a schema= parameter of the location
  int connectTimeout = 10;     // seconds; the location's connect_timeout wins
  int statementTimeout = 60;   // seconds; 0: none
};

// The exchanges with a server (each one round trip) this process has made
// so far, for the benchmark.
uint64_t pgRoundTrips();

// A transaction of a PostgreSQL server whose start can be sent ahead.
class PgTxnAhead : public EngineTxn {
 public:
  // Sends the round trip of changesSince(since) without waiting for its
  // answers; changesSince(since), the next call, reads them. A caller
  // thus starts transactions on several servers side by side from one
  // thread.
  virtual void send(const LogPosition* since) = 0;
  // The first half of getMany(t, keys, visit), so that one thread asks
  // several servers at once: posts the look-up without waiting for it, and
  // the next getMany of the same keys reads its answer (any other call
  // first reads it past). False, with nothing sent, where it cannot be
  // posted now (the transaction has not begun on its server, has failed,
  // or has nothing to ask the server for).
  virtual bool sendMany(Table t, const std::vector<Bytes>& keys) = 0;
};

class PgEngine : public Engine {
 public:
  enum class OpenResult { opened, created, notFederation, failed };

  // Whether `location` names a PostgreSQL federation (a postgresql:// or
  // postgres:// URI).
  static bool isLocation(const std::string& location);
  // `location` with any password removed, for messages and tools.
  static std::string redacted(const std::string& location);

  // Connects and opens the federation's schema, creating it and its tables
  // (when `create`) if it does not exist. A schema that exists and holds
  // other tables but not ours is notFederation. `error` says why and never
  // holds a password.
  static std::unique_ptr<PgEngine> open(const std::string& location, const PgSettings& settings, bool create,
                                        OpenResult& result, std::string& error);
  ~PgEngine() override;

  std::unique_ptr<EngineTxn> begin(bool write, std::string& error) override;
  // The same, for a server of a federation over several: a transaction
  // whose first round trip can be sent ahead. With a `gidPrefix`, that
  // round trip also reads, just before the transaction begins, the
  // identifiers of the prepared transactions that begin with it into
  // `prepared`, which must outlive the call of changesSince: one of them
  // committed by the snapshot is visible to it, and every one prepared at
  // the snapshot and not visible is listed.
  std::unique_ptr<PgTxnAhead> beginAhead(bool write, const std::string& gidPrefix,
                                         std::vector<std::string>& prepared, std::string& error);
  bool concurrentWriters() const override { return true; }
  bool callsAreRoundTrips() const override { return true; }
  // One statement on a connection of its own (the caller's transaction
  // holds another): the counters table's row for `key` moves past the lease.
  bool lease(Bytes key, uint64_t floor, uint64_t count, uint64_t& first, std::string& error) override;

  // A connection ready for statements outside any transaction (reset when
  // the server dropped it, a chained read-only transaction rolled back),
  // taken from the pool or new; nullptr with `error`.
  pg_conn* take(std::string& error);
  // The same, but a pooled connection may still owe the answers of a
  // read-only transaction's end (`owes`: its next exchange reads them past)
  // and may be in the read-only transaction that end chained (`chained`:
  // begun, no snapshot taken yet, so its first statement takes a fresh one).
  pg_conn* take(std::string& error, bool& owes, bool& chained);
  // Gives a connection back (`owes`, `chained` as take() answers them); one
  // that failed is closed instead.
  void give(pg_conn* conn, bool healthy, bool owes = false, bool chained = false);
  // An update transaction committed: a federation this engine created is
  // now initialised, and other processes may open it.
  void committed();
  const std::string& table(Table t) const { return tables_[int(t)]; }
  // A commit with a change-log entry: whether it is this process's turn
  // to trim the log (one commit in kTrimEvery).
  bool trimDue();
  // The schema's name (a plain identifier) and the location without it.
  const std::string& schemaName() const { return schemaName_; }
  const std::string& connectionInfo() const { return conninfo_; }
  // Runs one statement outside any transaction (it commits on its own), its
  // parameters and answers as text; `rows` gets the first column of each
  // row. False with `error` (never holding a password) on failure.
  bool query(const std::string& sql, const std::vector<std::string>& params, std::vector<std::string>* rows,
             std::string& error);

 private:
  PgEngine() = default;
  pg_conn* connect(std::string& error);
  bool prepare(pg_conn* conn, std::string& error);
  bool createSchema(pg_conn* conn, bool create, OpenResult& result, std::string& error);

  std::string conninfo_;      // the location without our own parameters
  std::string schemaName_;    // validated identifier
  std::string quotedSchema_;  // as PQescapeIdentifier quotes it
  std::string tables_[int(Table::count)];  // schema-qualified, quoted
  std::string counters_;                    // the shared counters' table, quoted
  std::string log_;                         // the change log, quoted
  static constexpr uint64_t kTrimEvery = 1000;
  std::atomic<uint64_t> logged_{0};
  PgSettings settings_;
  // Drops the pooled connections of the parent process after a fork()
  // without closing them (closing would end the parent's sessions).
  // REQUIRES: mutex_ held.
  void adoptProcess();

  std::mutex mutex_;
  struct Idle {
    pg_conn* conn;
    bool owes, chained;
  };
  std::vector<Idle> idle_;
  // The connection that created the schema holds the opening lock until the
  // first commit (the federation's first records), so that a process
  // opening it meanwhile waits instead of finding empty tables.
  pg_conn* creator_ = nullptr;
  int pid_ = 0;  // the process the pooled connections belong to
};

}  // namespace qvi_detail
