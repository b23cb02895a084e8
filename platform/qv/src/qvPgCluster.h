// A federation over several PostgreSQL servers: one PgEngine per server, and
// an engine that sends every key to the server of its database.
//
// The first server (the federation's location) keeps the catalogue that is
// not a database's own: names, database names, the federation record and the
// meta rows of the cluster itself (the servers, under "server"+N; which
// server holds each database, under "placement"+DB; the decisions of commits
// across servers, under "decision"+gid). A database's record, its containers
// and its objects live on its server: their keys begin with the database
// number. Database 1 is on the first server; a new database goes where the
// placement policy says, and stays there.
//
// A transaction begins on every server when it begins (to read the change
// logs; one round trip, sent to every server before any answer is read), and
// reads each on a snapshot of its own moment. Within a server, a transaction
// sees a consistent snapshot as on one server. Across servers, it sees every
// commit that wrote on several of them whole or not at all: the snapshots
// are not taken at one instant and such a commit becomes visible on one
// server after another, so the start checks what it got and begins again on
// every server when it sees a commit on some of its servers and not on
// others. It tells so by the change logs (a commit across servers logs, on
// each server it wrote on, an entry naming itself and those servers: one
// that a server's news holds must be in the news of each of them) and by the
// prepared transactions each server other than the first holds (one whose
// decision the first server's snapshot sees as commit is missed there). What
// it misses it commits itself (COMMIT PREPARED; the coordinator may be doing
// the same, or dead) before it begins again. Against a position that saw
// every such commit whole, the news find every commit seen on some servers
// only. A start without one on a server (a process's first start, a server
// that was down, a log trimmed past the cache's position) takes one first
// and checks against that a round trip later: a commit seen half then too is
// decided, so the later start finds its part prepared where it misses it
// (each server lists its prepared transactions just before it takes the
// snapshot, so a part not yet visible in the snapshot is in the list). A
// start that still finds something half after 8 restarts (the later ones
// after a pause, so that the second phases it meets can end) reads
// nothing: every call of the transaction fails with a signal.
//
// A commit that wrote on one server is a plain commit there. One that wrote
// on several is a two-phase commit: the decision row goes to the first
// server first (sent, not committed), every other server then prepares
// (PREPARE TRANSACTION), the first server commits (its writes and the
// decision together: that is the moment the transaction commits), and every
// prepared one is committed (COMMIT PREPARED). A server that cannot be told
// is told later: by this process before its next transaction there, and by
// every open of the federation, which resolves each prepared transaction of
// the federation by its decision. A prepared transaction with no decision is
// rolled back once the decision can no longer come: the resolver writes
// "abort" under the same key, which waits for a coordinator still running
// and makes a late one fail.
//
// The object cache is kept across transactions by each server's change log:
// a transaction reads them all at its start, and a commit logs what it
// changed on every server it wrote on.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qvEngine.h"
#include "qvPgEngine.h"

namespace qvi_detail {

// The engine of a PostgreSQL location: the plain engine of its server, or a
// PgCluster when the federation has (or `options.servers` gives it) further
// servers. Nullptr on failure, with `result` and `error`.
std::unique_ptr<Engine> openPgFederation(const std::string& location, const PgSettings& settings,
                                         const EngineOptions& options, PgEngine::OpenResult& result,
                                         std::string& error);

class PgCluster : public Engine {
 public:
  struct Server {
    std::string location;  // what it is reached by (may hold a password)
    std::string name;      // the location without password: stored, shown
    std::unique_ptr<PgEngine> engine;  // opened at first use
    bool recovered = false;            // its prepared transactions were resolved
    std::chrono::steady_clock::time_point recoveredAt{};  // when, last
  };

  PgCluster(std::vector<Server> servers, const PgSettings& settings, const EngineOptions& options);

  std::unique_ptr<EngineTxn> begin(bool write, std::string& error) override;
  bool concurrentWriters() const override { return true; }
  bool callsAreRoundTrips() const override { return true; }
  // On the server of the counter's database (the first for the others).
  bool lease(Bytes key, uint64_t floor, uint64_t count, uint64_t& first, std::string& error) override;
  std::string serverOf(uint16_t db) override;
  bool setPlacement(int policy, const std::string& server, std::string& why) override;

  size_t size() const { return servers_.size(); }
  const std::string& name(size_t i) const { return servers_[i].name; }
  // The engine of server i, opened (and its prepared transactions
  // resolved) at its first use; nullptr with `error` when it cannot be
  // reached. A caller that holds nothing on any server yet (a
  // transaction's start: `starting`) has them resolved again some seconds
  // after the last time, or after a failure there, so that what a
  // committer which died between the phases left is settled for a
  // process already running too: it holds no lock, and no commit stays
  // half seen. (A caller holding rows could wait on a committer that
  // waits on those rows.)
  PgEngine* engine(size_t i, std::string& error, bool starting = false);

  // A server that failed a transaction's start: for a few seconds the
  // starts of transactions pass it over instead of waiting on it again
  // (those that need it still try it).
  void markDown(size_t i);
  bool recentlyDown(size_t i);

  // Placements known to this process (they never change once committed).
  bool placed(uint16_t db, uint16_t& server);
  void learn(uint16_t db, uint16_t server);
  // The server for new database `db` under the process's policy.
  uint16_t choose(uint16_t db);

  // A new global transaction identifier of this federation.
  std::string newGid();
  // The decision for `gid`: 1 commit, 0 abort (recorded now if none was),
  // -1 when the first server cannot tell.
  int decide(const std::string& gid);
  // Commits or rolls back the prepared transaction `gid` on server i; true
  // when it is no longer prepared there.
  bool finish(size_t i, const std::string& gid, bool commit);
  // A prepared transaction that server i was not told the outcome of: it is
  // resolved before this process's next transaction there.
  void unfinished(size_t i, const std::string& gid);
  // The prefix of this federation's global transaction identifiers.
  std::string gidPrefix() const;
  // Where the last start of a transaction in this process stood on every
  // server (a transaction's position, '|' between the servers').
  std::string lastBegun();
  void setLastBegun(std::string position);
  // Removes a decision no server needs any more.
  void dropDecision(const std::string& gid);

  // Meta rows (the server list) that the first update commit of a new
  // federation writes; taken by that commit.
  std::vector<std::pair<std::string, std::string>> takePendingRows();
  void restorePendingRows(std::vector<std::pair<std::string, std::string>> rows);
  void setPendingRows(std::vector<std::pair<std::string, std::string>> rows) { pendingRows_ = std::move(rows); }

  // Resolves the prepared transactions of this federation on server i.
  void recover(size_t i);
  // Removes the decisions that no server has a prepared transaction of
  // any more (those that interrupted commits leave behind), when every
  // server can be asked.
  void dropSettledDecisions();
  // A statement on server i failed other than by a conflict (it may have
  // waited on a row that a committer which died left prepared): the
  // server's prepared transactions are resolved again at the next start
  // of a transaction there.
  void recheck(size_t i);

 private:
  void settleUnfinished(size_t i);

  std::vector<Server> servers_;
  PgSettings settings_;
  bool create_;
  std::mutex open_;    // opening servers
  std::mutex state_;   // what follows
  std::map<uint16_t, uint16_t> placed_;
  int policy_;
  uint16_t named_ = 0;
  std::vector<std::pair<size_t, std::string>> unfinished_;
  std::map<size_t, std::chrono::steady_clock::time_point> down_;
  std::vector<std::pair<std::string, std::string>> pendingRows_;
  uint64_t gids_ = 0;
  std::string lastBegun_;
};

// Meta keys of the cluster on the first server.
std::string serverKey(uint16_t n);
std::string placementKey(uint16_t db);
std::string decisionKey(const std::string& gid);

}  // namespace qvi_detail
