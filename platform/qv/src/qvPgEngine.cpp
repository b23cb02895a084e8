// The PostgreSQL engine.
//
// Every connection stays in libpq's pipeline mode and non-blocking: an
// operation sends its statements and a sync, then reads the answers up to
// the sync, waiting on the socket with a deadline. A server that stops
// answering is a failure after the statement timeout (plus a margin), never
// a hang; the connection is then closed and the server rolls back what it
// held.
#include "qvPgEngine.h"

#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <optional>

namespace qvi_detail {

namespace {

// The server's table of each engine table (a new engine table needs its name here).
const char* const kTableNames[] = {"objects", "containers", "databases", "dbnames", "names", "meta", "changes"};
static_assert(std::size(kTableNames) == size_t(Table::count));

using Clock = std::chrono::steady_clock;

std::atomic<uint64_t> gRoundTrips{0};

bool validIdentifier(const std::string& s) {
  if (s.empty() || s.size() > 63) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

std::string quoteIdentifier(PGconn* conn, const std::string& s) {
  char* q = PQescapeIdentifier(conn, s.data(), s.size());
  if (!q) return std::string();
  std::string out(q);
  PQfreemem(q);
  return out;
}

// The location split into what libpq takes and the schema parameter,
// which is ours.
void splitLocation(const std::string& location, std::string& conninfo, std::string& schema) {
  size_t q = location.find('?');
  if (q == std::string::npos) {
    conninfo = location;
    return;
  }
  conninfo = location.substr(0, q);
  std::string rest;
  size_t at = q + 1;
  while (at <= location.size()) {
    size_t amp = location.find('&', at);
    if (amp == std::string::npos) amp = location.size();
    std::string param = location.substr(at, amp - at);
    if (param.rfind("schema=", 0) == 0)
      schema = param.substr(7);
    else if (!param.empty())
      rest += (rest.empty() ? "" : "&") + param;
    at = amp + 1;
  }
  if (!rest.empty()) conninfo += "?" + rest;
}

void ignoreNotice(void*, const char*) {}

// SQLSTATEs that mean another transaction got there first: serialization
// failure, deadlock, a key inserted concurrently.
bool isConflict(const PGresult* r) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  return state && (!std::strcmp(state, "40001") || !std::strcmp(state, "40P01") || !std::strcmp(state, "23505"));
}

std::string trimmed(const char* message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

void put32be(std::string& s, uint32_t v) {
  char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  s.append(b, 4);
}

// A one-dimensional bytea[] in the binary array format.
class ByteaArray {
 public:
  void add(const std::string& item) {
    put32be(items_, uint32_t(item.size()));
    items_ += item;
    ++count_;
  }
  size_t count() const { return count_; }
  std::string encode() const {
    std::string s;
    put32be(s, 1);   // dimensions
    put32be(s, 0);   // no nulls
    put32be(s, 17);  // bytea
    put32be(s, uint32_t(count_));
    put32be(s, 1);   // lower bound
    return s + items_;
  }

 private:
  std::string items_;
  size_t count_ = 0;
};

// One statement to send: a prepared statement's name (or SQL text for the
// transaction statements) and its parameters: binary (keys, values,
// arrays) up to `textFrom`, text (numbers) from there.
struct Statement {
  std::string name;
  std::vector<std::string> params;
  int textFrom = 1 << 30;
  bool sql = false;  // `name` is SQL without parameters
};

// What a statement does, for messages: "writing objects".
std::string describe(const Statement& s) {
  if (s.sql || s.name.size() < 2 || s.name[1] < '0' || s.name[1] > '9') return s.name;
  int t = std::atoi(s.name.c_str() + 1);
  const char* table = t >= 0 && t < int(Table::count) ? kTableNames[t] : "?";
  const char* what = s.name[0] == 'g' || s.name[0] == 'm' ? "reading " : s.name[0] == 's' || s.name[0] == 'o' ? "scanning "
                   : s.name[0] == 'p' ? "writing " : "deleting from ";
  return what + std::string(table);
}

// A pipelined exchange on one connection.
class Exchange {
 public:
  Exchange(PGconn* conn, int timeoutSeconds) : conn_(conn), timeout_(timeoutSeconds) {}

  // Sends the statements and a sync and collects every answer. False when
  // the connection failed or timed out (`lost`), or when a statement failed
  // (`conflict` tells whether another transaction was in the way). The
  // results of the statements are in results(), nullptr for one not run.
  bool run(const std::vector<Statement>& statements, std::string& error, bool& conflict, bool& lost) {
    conflict = lost = false;
    if (!post(statements)) return fail(error, lost);
    return answers(statements, error, conflict, lost);
  }
  // The second half of run(), after post(statements).
  bool answers(const std::vector<Statement>& statements, std::string& error, bool& conflict, bool& lost) {
    conflict = lost = false;
    gRoundTrips.fetch_add(1, std::memory_order_relaxed);
    if (owed_) {
      owed_ = false;
      if (!drain()) return fail(error, lost);
    }
    return collect(statements, error, conflict, lost);
  }
  // Sends the statements and a sync without waiting for the answers: the
  // connection then owes them (see owe()). False when sending failed.
  bool post(const std::vector<Statement>& statements) {
    deadline_ = Clock::now() + std::chrono::seconds(timeout_ > 0 ? timeout_ + 5 : 3600);
    for (const Statement& s : statements) {
      int ok;
      if (s.sql) {
        // SQL text takes its parameters, if any, as text.
        std::vector<const char*> values;
        for (const std::string& p : s.params) values.push_back(p.c_str());
        ok = PQsendQueryParams(conn_, s.name.c_str(), int(values.size()), nullptr, values.data(), nullptr, nullptr,
                               s.params.empty() ? 1 : 0);
      } else {
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (size_t i = 0; i < s.params.size(); ++i) {
          values.push_back(s.params[i].data());
          lengths.push_back(int(s.params[i].size()));
          formats.push_back(int(i) >= s.textFrom ? 0 : 1);
        }
        ok = PQsendQueryPrepared(conn_, s.name.c_str(), int(values.size()), values.data(), lengths.data(),
                                 formats.data(), 1);
      }
      if (!ok) return false;
    }
    return PQpipelineSync(conn_) && flushOut();
  }
  // The connection owes the answers of statements posted earlier: run()
  // reads them past, after sending its own (they cost no wait of their own).
  void owe() { owed_ = true; }
  // Reads and drops the answers up to the next sync; false when the
  // connection failed or the deadline passed.
  bool drain() {
    for (;;) {
      bool gone = false;
      PGresult* r = next(gone);
      if (gone) return false;
      if (!r) continue;
      bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
      PQclear(r);
      if (sync) return true;
    }
  }

 private:
  bool collect(const std::vector<Statement>& statements, std::string& error, bool& conflict, bool& lost) {
    results_.assign(statements.size(), nullptr);
    // Each statement's answers end with a null; the sync's comes last.
    bool failed = false;
    size_t at = 0;
    for (;;) {
      bool gone = false;
      PGresult* r = next(gone);
      if (gone) return fail(error, lost);
      if (!r) {
        ++at;
        continue;
      }
      ExecStatusType st = PQresultStatus(r);
      if (st == PGRES_PIPELINE_SYNC) {
        PQclear(r);
        break;
      }
      if (st == PGRES_FATAL_ERROR && !failed) {
        failed = true;
        conflict = isConflict(r);
        error = trimmed(PQresultErrorMessage(r));
        if (at < statements.size()) error += " (" + describe(statements[at]) + ")";
      }
      if ((st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) && at < results_.size() && !results_[at])
        results_[at] = r;
      else
        PQclear(r);
    }
    return !failed;
  }

 public:
  ~Exchange() {
    for (PGresult* r : results_)
      if (r) PQclear(r);
  }
  PGresult* result(size_t i) const { return i < results_.size() ? results_[i] : nullptr; }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  // Takes over the connection and the results of `other` (a second try on
  // another connection).
  void takeOver(Exchange& other) {
    for (PGresult* r : results_)
      if (r) PQclear(r);
    results_.clear();
    std::swap(results_, other.results_);
    conn_ = other.conn_;
  }
  // Forgets the first `n` statements' results (ones the caller added in front).
  void dropFirst(size_t n) {
    n = std::min(n, results_.size());
    for (size_t i = 0; i < n; ++i)
      if (results_[i]) PQclear(results_[i]);
    results_.erase(results_.begin(), results_.begin() + long(n));
  }

 private:
  bool fail(std::string& error, bool& lost) {
    lost = true;
    if (error.empty()) error = timedOut_ ? "the server did not answer in time" : trimmed(PQerrorMessage(conn_));
    if (error.empty()) error = "the connection to the server was lost";
    return false;
  }
  bool wait(short events) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) {
      timedOut_ = true;
      return false;
    }
    pollfd p{PQsocket(conn_), events, 0};
    if (p.fd < 0) return false;
    int rc = poll(&p, 1, int(left > 1000 ? 1000 : left));
    return rc >= 0 || errno == EINTR;
  }
  bool flushOut() {
    for (;;) {
      int rc = PQflush(conn_);
      if (rc == 0) return true;
      if (rc < 0 || !wait(POLLOUT | POLLIN)) return false;
      if (!PQconsumeInput(conn_)) return false;
    }
  }
  // The next result (nullptr: the end of one statement's answers), waiting
  // for it until the deadline; `gone` when the connection failed or the
  // deadline passed.
  PGresult* next(bool& gone) {
    while (PQisBusy(conn_)) {
      if (PQstatus(conn_) == CONNECTION_BAD || !wait(POLLIN) || !PQconsumeInput(conn_)) {
        gone = true;
        return nullptr;
      }
    }
    PGresult* r = PQgetResult(conn_);
    if (!r && PQstatus(conn_) == CONNECTION_BAD) gone = true;
    if (r && PQstatus(conn_) == CONNECTION_BAD && PQresultStatus(r) != PGRES_PIPELINE_SYNC) {
      PQclear(r);
      gone = true;
      return nullptr;
    }
    return r;
  }

  PGconn* conn_;
  int timeout_;
  Clock::time_point deadline_;
  bool timedOut_ = false;
  bool owed_ = false;
  std::vector<PGresult*> results_;
};

std::string keyString(Bytes b) { return std::string(static_cast<const char*>(b.data), b.size); }

// The transaction statements, prepared on every connection so that the
// server need not parse them each time.
const char* const kBeginWrite = "beginning an update transaction";
const char* const kBeginRead = "beginning a read transaction";
const char* const kRollback = "rolling back";
const char* const kEndRead = "ending a read transaction";

// The change log's statements (prepared on every connection), and the key
// of its horizon's row: the greatest xid8, above every transaction's.
const std::string kHorizonXid = "'18446744073709551615'::xid8";
// The change log's statements (prepared on every connection).
const char* const kLogRead = "reading the change log";
const char* const kLogWrite = "writing the change log";
const char* const kLogTrim = "trimming the change log";
const char* const kPreparedRead = "reading the prepared transactions";

// The xmin and xmax of a snapshot in its text form ("xmin:xmax:xip,...").
bool snapshotBounds(const std::string& snapshot, uint64_t& xmin, uint64_t& xmax) {
  char* end = nullptr;
  const char* at = snapshot.c_str();
  errno = 0;
  xmin = std::strtoull(at, &end, 10);
  if (end == at || *end != ':' || errno) return false;
  at = end + 1;
  xmax = std::strtoull(at, &end, 10);
  return end != at && *end == ':' && !errno && xmin <= xmax;
}

// The statements prepared on every connection, per table.
std::string stmt(char what, Table t) { return std::string(1, what) + std::to_string(int(t)); }

class PgTxn : public PgTxnAhead {
 public:
  PgTxn(PgEngine& engine, PGconn* conn, bool owes, bool chained, bool write, int timeout)
      : engine_(engine), conn_(conn), write_(write), timeout_(timeout), owes_(owes), chained_(chained) {}
  // The first round trip also reads the prepared transactions whose
  // identifiers begin with `prefix` into `into`.
  void watch(const std::string& prefix, std::vector<std::string>& into) {
    watchPrefix_ = prefix;
    watched_ = &into;
  }
  ~PgTxn() override { abort(); }

  Status get(Table t, Bytes key, Bytes& value) override {
    if (const Pending* p = pending(t, key)) {
      if (!p->value) return Status::notFound;
      value = Bytes(p->value->data(), p->value->size());
      return Status::ok;
    }
    Exchange x(conn_, timeout_);
    Status st = exchange(x, {{stmt('g', t), {keyString(key)}}});
    if (st != Status::ok) return st;
    PGresult* r = x.result(0);
    if (!r || PQntuples(r) == 0) return Status::notFound;
    held_.assign(PQgetvalue(r, 0, 0), size_t(PQgetlength(r, 0, 0)));
    value = Bytes(held_.data(), held_.size());
    return Status::ok;
  }

  // The keys that the transaction's own writes do not answer go in one
  // statement.
  Status getMany(Table t, const std::vector<Bytes>& keys,
                 const std::function<void(size_t i, Bytes value)>& visit) override {
    std::map<std::string, std::vector<size_t>> where;
    std::vector<Statement> asked = manyStatements(t, keys, &visit, where);
    if (asked.empty()) {
      settleMany();
      return Status::ok;
    }
    Exchange x(conn_, timeout_);
    Status st;
    if (many_ && many_->statements[0].name == asked[0].name && many_->statements[0].params == asked[0].params) {
      std::unique_ptr<Many> m = std::move(many_);
      bool conflict = false, lost = false;
      std::string error;
      st = m->x.answers(m->statements, error, conflict, lost) ? Status::ok : failure(error, conflict, lost);
      x.takeOver(m->x);
    } else {
      st = exchange(x, asked);
    }
    if (st != Status::ok) return st;
    PGresult* r = x.result(0);
    for (int row = 0, rows = r ? PQntuples(r) : 0; row < rows; ++row) {
      auto it = where.find(std::string(PQgetvalue(r, row, 0), size_t(PQgetlength(r, row, 0))));
      if (it == where.end()) continue;
      Bytes v(PQgetvalue(r, row, 1), size_t(PQgetlength(r, row, 1)));
      for (size_t i : it->second) visit(i, v);
    }
    return Status::ok;
  }

  bool sendMany(Table t, const std::vector<Bytes>& keys) override {
    if (!conn_ || !begun_ || posted_ || failed_) return false;
    settleMany();
    std::map<std::string, std::vector<size_t>> where;
    std::vector<Statement> asked = manyStatements(t, keys, nullptr, where);
    if (asked.empty() || !conn_) return false;
    auto m = std::make_unique<Many>(conn_, timeout_, std::move(asked));
    if (!m->x.post(m->statements)) return false;  // the next exchange finds the connection lost
    many_ = std::move(m);
    return true;
  }

  Status put(Table t, Bytes key, Bytes value) override {
    Status st;
    void* room = reserve(t, key, value.size, st);
    if (room && value.size) std::memcpy(room, value.data, value.size);
    return st;
  }

  void* reserve(Table t, Bytes key, size_t size, Status& st) override {
    st = room();
    if (st != Status::ok) return nullptr;
    Pending& p = pending_[int(t)][keyString(key)];
    if (p.value) bytes_ -= p.value->size();
    p.value.emplace(size, '\0');
    bytes_ += size + key.size;
    return p.value->data();
  }

  // The catalogue's and the objects' deletions answer ok without asking
  // whether the key was there (their callers take both answers alike); the
  // name tables' answer it.
  Status del(Table t, Bytes key) override {
    Status st = room();
    if (st != Status::ok) return st;
    if (t == Table::names || t == Table::dbnames) {
      Bytes ignored;
      st = get(t, key, ignored);
      if (st != Status::ok) return st;
    }
    Pending& p = pending_[int(t)][keyString(key)];
    if (p.value) bytes_ -= p.value->size();
    p.value.reset();
    bytes_ += key.size;
    return Status::ok;
  }

  // Reads in chunks that grow from 64 rows, so that a scan stopped early
  // reads little and a long one takes few round trips.
  Status scan(Table t, Bytes from, Bytes to, const std::function<bool(Bytes, Bytes)>& visit) override {
    Status st = flushWrites();
    if (st != Status::ok) return st;
    std::string start = keyString(from);
    int chunk = 64;
    for (;;) {
      Statement s{stmt(to.size ? 's' : 'o', t), {start}};
      if (to.size) s.params.push_back(keyString(to));
      s.textFrom = int(s.params.size());
      s.params.push_back(std::to_string(chunk));
      Exchange x(conn_, timeout_);
      st = exchange(x, {s});
      if (st != Status::ok) return st;
      PGresult* r = x.result(0);
      int rows = r ? PQntuples(r) : 0;
      for (int i = 0; i < rows; ++i) {
        Bytes k(PQgetvalue(r, i, 0), size_t(PQgetlength(r, i, 0)));
        Bytes v(PQgetvalue(r, i, 1), size_t(PQgetlength(r, i, 1)));
        if (!visit(k, v)) return Status::ok;
      }
      if (rows < chunk) return Status::ok;
      start.assign(PQgetvalue(r, rows - 1, 0), size_t(PQgetlength(r, rows - 1, 0)));
      start.push_back('\0');  // the least key after the last one read
      if (chunk < 4096) chunk *= 2;
    }
  }

  Status delRange(Table t, Bytes from, Bytes to) override {
    Status st = flushWrites();
    if (st != Status::ok) return st;
    Statement s{stmt(to.size ? 'r' : 'R', t), {keyString(from)}};
    if (to.size) s.params.push_back(keyString(to));
    Exchange x(conn_, timeout_);
    return exchange(x, {s});
  }

  Status commit() override { return end("COMMIT"); }

  // PREPARE TRANSACTION takes its identifier as a literal: `gid` is made of
  // the characters checked here only, so it cannot end the literal.
  Status prepare(const std::string& gid) override {
    for (char c : gid)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != ':') return Status::error;
    return end("PREPARE TRANSACTION '" + gid + "'");
  }

  Status flush() override { return flushWrites(); }

  // Ends the transaction with `sql` (COMMIT or PREPARE TRANSACTION), sent
  // with the writes kept so far.
  Status end(const std::string& sql) {
    settlePosted();
    if (!conn_) return Status::error;
    if (failed_) {
      // The server's transaction failed earlier: it cannot commit.
      abort();
      return conflict_ ? Status::conflict : Status::error;
    }
    if (!write_) {  // a read-only transaction has nothing to commit
      abort();
      return Status::ok;
    }
    std::vector<Statement> batch = writes();
    if (!begun_ && batch.empty() && !logEntry_) {  // nothing read or written: nothing to end
      release(true);
      return Status::ok;
    }
    size_t logged = batch.size();
    if (logEntry_) batch.push_back(Statement{kLogWrite, {*logEntry_}});
    batch.push_back(Statement{sql, {}, -1, true});
    Exchange x(conn_, timeout_);
    Status st = exchange(x, batch);
    if (st == Status::ok && write_) engine_.committed();
    if (st == Status::ok && logEntry_) {
      PGresult* r = x.result(logged);
      if (r && PQntuples(r) == 1) ownXid_ = PQgetvalue(r, 0, 0);
      if (engine_.trimDue()) trimLog();
    }
    // A commit that failed on a statement left the transaction aborted on
    // the server; roll it back so that the connection can serve again.
    if (st != Status::ok && conn_) rollback();
    release(st == Status::ok || conn_ != nullptr);
    return st;
  }

  // A read-only transaction's end changes nothing and holds nothing: it
  // is sent without waiting (the next exchange on the connection reads its
  // answer past), and it begins the next read-only transaction at once, so
  // that the next read's first round trip carries its own statements only.
  // The chained transaction holds no snapshot and no lock while the
  // connection waits in the pool; a server that ends it there (an idle
  // timeout) fails the next first exchange, which then runs again on a
  // fresh connection.
  void abort() override {
    settlePosted();
    settleMany();
    if (!conn_) return;
    for (auto& m : pending_) m.clear();
    bytes_ = 0;
    if (!write_ && begun_) {
      Exchange x(conn_, timeout_);
      if (!x.post({Statement{kEndRead, {}}})) {
        PQfinish(conn_);
        conn_ = nullptr;
        return;
      }
      owes_ = chained_ = true;
      release(true);
      return;
    }
    bool healthy = rollback();
    release(healthy);
  }

  std::string lastError() const override { return error_; }
  bool conflicted() const override { return conflict_; }

  // The log is a table of rows keyed by the writer's transaction id; a
  // position is a snapshot (its text form), which sees the commits of the
  // transactions it counts as visible, and after an update commit that
  // snapshot with the committer's own id after it. The commits a cache
  // misses are the log's rows this transaction sees (a row is visible
  // exactly when its writer's commit is) that the cache's snapshot does
  // not: one statement, sent with the snapshot's in the transaction's
  // first round trip. Writers each insert a row of their own and never
  // meet on the log.
  Status changesSince(const LogPosition* since, LogPosition& now, bool& complete,
                      const std::function<void(Bytes entry)>& visit) override {
    uint64_t sinceXmin = 0, sinceXmax = 0;
    std::vector<Statement> asked = startStatements(since, sinceXmin, sinceXmax);
    complete = !since || sinceXmax;
    if (!sinceXmax) since = nullptr;
    Exchange x(conn_, timeout_);
    Status st = exchange(x, asked);
    if (st != Status::ok) return st;
    PGresult* r = x.result(0);
    const char* snap = nullptr;
    uint64_t horizon = 0;
    for (int row = 0, rows = r ? PQntuples(r) : 0; row < rows; ++row) {
      if (PQgetisnull(r, row, 0)) continue;
      if (std::strcmp(PQgetvalue(r, row, 0), "h") != 0)
        snap = PQgetvalue(r, row, 0);
      else
        horizon = std::strtoull(std::string(PQgetvalue(r, row, 1), size_t(PQgetlength(r, row, 1))).c_str(), nullptr, 10);
    }
    uint64_t xmin = 0, xmax = 0;
    if (!snap || !snapshotBounds(snap, xmin, xmax)) {
      error_ = "the server answered no snapshot";
      return Status::error;
    }
    now = LogPosition{xmax, snap};
    began_ = now;
    if (!since) return Status::ok;
    // Rows below the horizon have been trimmed: the log reaches back to a
    // snapshot only when every transaction it did not see lies above it.
    // A snapshot older than the cache's would see less than the cache.
    if (horizon > sinceXmin || xmax < sinceXmax) {
      complete = false;
      return Status::ok;
    }
    for (int row = 0, rows = PQntuples(r); row < rows; ++row)
      if (PQgetisnull(r, row, 0)) visit(Bytes(PQgetvalue(r, row, 1), size_t(PQgetlength(r, row, 1))));
    return Status::ok;
  }

  void send(const LogPosition* since) override {
    if (!conn_ || begun_ || posted_) return;
    uint64_t xmin = 0, xmax = 0;
    posted_ = std::make_unique<Exchange>(conn_, timeout_);
    postedStatements_ = first(*posted_, startStatements(since, xmin, xmax), postedOpened_);
    if (posted_->post(postedStatements_)) return;
    // What was sent is lost with the connection: changesSince starts
    // afresh on another.
    posted_.reset();
    engine_.give(conn_, false);
    std::string ignored;
    conn_ = engine_.take(ignored);
  }

  Status logCommit(Bytes entry) override {
    if (!conn_ || !write_) return Status::error;
    logEntry_ = keyString(entry);
    return Status::ok;
  }

  bool committedAt(LogPosition& at) const override {
    if (ownXid_.empty() || began_.detail.empty()) return false;
    at = LogPosition{began_.order, began_.detail + " " + ownXid_};
    return true;
  }

 private:
  struct Pending {
    std::optional<std::string> value;  // empty: deleted
  };

  const Pending* pending(Table t, Bytes key) const {
    const auto& m = pending_[int(t)];
    if (m.empty()) return nullptr;
    auto it = m.find(keyString(key));
    return it == m.end() ? nullptr : &it->second;
  }

  // Sends the writes kept so far when they have grown past a batch.
  Status room() {
    if (!conn_) return Status::error;
    if (bytes_ < kBatchBytes) return Status::ok;
    return flushWrites();
  }

  // One upsert and one delete per table that has writes.
  std::vector<Statement> writes() {
    std::vector<Statement> out;
    for (int t = 0; t < int(Table::count); ++t) {
      ByteaArray keys, values, gone;
      for (auto& [key, p] : pending_[t]) {
        if (p.value) {
          keys.add(key);
          values.add(*p.value);
        } else {
          gone.add(key);
        }
      }
      if (keys.count()) out.push_back(Statement{stmt('p', Table(t)), {keys.encode(), values.encode()}});
      if (gone.count()) out.push_back(Statement{stmt('d', Table(t)), {gone.encode()}});
    }
    for (auto& m : pending_) m.clear();
    bytes_ = 0;
    return out;
  }

  Status flushWrites() {
    if (!conn_) return Status::error;
    std::vector<Statement> batch = writes();
    if (batch.empty()) return Status::ok;
    Exchange x(conn_, timeout_);
    return exchange(x, batch);
  }

  // The statement that reads `keys` of `t` that are not kept to be
  // written (none when all are: those `visit` is given, when not null),
  // and where each asked key stands in `keys`.
  std::vector<Statement> manyStatements(Table t, const std::vector<Bytes>& keys,
                                        const std::function<void(size_t i, Bytes value)>* visit,
                                        std::map<std::string, std::vector<size_t>>& where) const {
    ByteaArray asked;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (const Pending* p = pending(t, keys[i])) {
        if (visit && p->value) (*visit)(i, Bytes(p->value->data(), p->value->size()));
        continue;
      }
      auto& at = where[keyString(keys[i])];
      if (at.empty()) asked.add(keyString(keys[i]));
      at.push_back(i);
    }
    if (!asked.count()) return {};
    return {Statement{stmt('m', t), {asked.encode()}}};
  }

  // Reads past the answer of a look-up sendMany posted that no getMany
  // took, so that the connection serves the next statements.
  void settleMany() {
    if (!many_) return;
    std::unique_ptr<Many> m = std::move(many_);
    bool conflict = false, lost = false;
    std::string error;
    if (!m->x.answers(m->statements, error, conflict, lost)) failure(error, conflict, lost);
  }

  // What begins the transaction on its connection: nothing for a read on
  // a connection already in a chained read-only transaction; an update
  // transaction there first ends that one.
  // A watched transaction lists the prepared transactions before it
  // begins, so that one prepared then and committed before the snapshot
  // is seen by it, and one still prepared at the snapshot is listed. The
  // listing runs in the implicit transaction of the round trip's
  // statements, which the ROLLBACK after it ends (the BEGIN would
  // otherwise take it over, and its isolation level with it).
  std::vector<Statement> opening() const {
    if (chained_ && !write_ && !watched_) return {};
    std::vector<Statement> out;
    if (chained_) out.push_back(Statement{kRollback, {}});
    if (watched_) {
      out.push_back(Statement{kPreparedRead, {watchPrefix_}, 0});
      out.push_back(Statement{kRollback, {}});
    }
    out.push_back(Statement{write_ ? kBeginWrite : kBeginRead, {}});
    return out;
  }

  // One try at the transaction's first exchange on the connection it has.
  // The server's own word on whether a transaction is open afterwards
  // decides begun_ (a failed statement leaves one open, to be rolled
  // back); statements that ran outside any transaction mean the
  // connection was not in the state the pool kept for it, and count as a
  // lost connection.
  bool open(Exchange& x, const std::vector<Statement>& statements, std::string& error, bool& conflict, bool& lost) {
    size_t opened = 0;
    std::vector<Statement> all = first(x, statements, opened);
    return firstAnswered(x, opened, x.run(all, error, conflict, lost), error, lost);
  }

  // The first exchange's statements on `x`: what begins the transaction
  // (`opened` of them), then `statements`.
  std::vector<Statement> first(Exchange& x, const std::vector<Statement>& statements, size_t& opened) {
    std::vector<Statement> all = opening();
    opened = all.size();
    all.insert(all.end(), statements.begin(), statements.end());
    if (owes_) x.owe();
    owes_ = chained_ = false;
    return all;
  }

  // The end of open() once the first exchange is answered (`ok`).
  bool firstAnswered(Exchange& x, size_t opened, bool ok, std::string& error, bool& lost) {
    if (watched_ && ok && opened >= 3) {
      watched_->clear();
      PGresult* p = x.result(opened - 3);
      for (int row = 0, rows = p ? PQntuples(p) : 0; row < rows; ++row)
        watched_->emplace_back(PQgetvalue(p, row, 0), size_t(PQgetlength(p, row, 0)));
    }
    x.dropFirst(opened);
    if (lost) return false;
    PGTransactionStatusType state = PQtransactionStatus(conn_);
    begun_ = state == PQTRANS_INTRANS || state == PQTRANS_INERROR;
    if (ok && !begun_) {
      error = "the server ran the transaction's statements outside a transaction";
      lost = true;
      return false;
    }
    return ok;
  }

  // The statements of changesSince(since); `sinceXmax` is 0 when `since`
  // is none or not a snapshot.
  std::vector<Statement> startStatements(const LogPosition* since, uint64_t& sinceXmin, uint64_t& sinceXmax) const {
    std::string snapshot, extra = "0";
    sinceXmin = sinceXmax = 0;
    if (since) {
      size_t space = since->detail.find(' ');
      snapshot = since->detail.substr(0, space);
      if (space != std::string::npos) extra = since->detail.substr(space + 1);
      if (!snapshotBounds(snapshot, sinceXmin, sinceXmax) || !sinceXmax) {
        sinceXmin = sinceXmax = 0;
        snapshot.clear();
      }
    }
    // Without a cache the range is empty: no entry is read.
    std::string from = sinceXmax ? std::to_string(sinceXmin) : "18446744073709551615";
    return {Statement{kLogRead, {snapshot, extra, from}, 0}};
  }

  // The first exchange as send() posted it, answered into `x`.
  bool answerPosted(Exchange& x, std::string& error, bool& conflict, bool& lost) {
    bool ok = posted_->answers(postedStatements_, error, conflict, lost);
    x.takeOver(*posted_);
    posted_.reset();
    return firstAnswered(x, postedOpened_, ok, error, lost);
  }

  // Reads the answers of what send() posted, when nothing else will.
  void settlePosted() {
    if (!posted_) return;
    Exchange x(conn_, timeout_);
    bool conflict = false, lost = false;
    std::string ignored;
    answerPosted(x, ignored, conflict, lost);
    if (lost) {
      PQfinish(conn_);
      conn_ = nullptr;
    }
  }

  // Runs `statements`; what begins the transaction goes in front of its
  // first ones, in the same round trip (sent already when send() posted
  // them). A pooled connection that the
  // server dropped (a restart or an idle timeout since its last use) fails
  // that first exchange before the transaction has done anything, and a
  // fresh connection gets one more try.
  Status exchange(Exchange& x, const std::vector<Statement>& statements) {
    settleMany();
    if (!conn_) {
      if (error_.empty()) error_ = "the transaction has no connection";
      return Status::error;
    }
    bool conflict = false, lost = false;
    std::string error;
    if (!begun_) {
      bool ok = posted_ ? answerPosted(x, error, conflict, lost) : open(x, statements, error, conflict, lost);
      if (!ok && lost && !retried_) {
        retried_ = true;
        engine_.give(conn_, false);
        conn_ = engine_.take(error);
        if (conn_) {
          error.clear();
          Exchange again(conn_, timeout_);
          ok = open(again, statements, error, conflict, lost);
          x.takeOver(again);
        }
      }
      if (ok) return Status::ok;
      if (!conn_) lost = false;
    } else if (x.run(statements, error, conflict, lost)) {
      return Status::ok;
    }
    return failure(error, conflict, lost);
  }

  // Notes a failed exchange: the transaction can no longer commit.
  Status failure(const std::string& error, bool conflict, bool lost) {
    if (error_.empty() || !failed_) error_ = error;
    failed_ = true;
    if (conflict) conflict_ = true;
    if (lost) {
      // The server rolls back a transaction whose connection is gone; a
      // COMMIT sent on it may or may not have been applied.
      PQfinish(conn_);
      conn_ = nullptr;
      return Status::error;
    }
    return conflict ? Status::conflict : Status::error;
  }

  bool rollback() {
    if (!conn_) return false;
    if (!begun_) return true;  // nothing was sent
    Exchange x(conn_, timeout_);
    bool conflict = false, lost = false;
    std::string ignored;
    bool ok = x.run({Statement{kRollback, {}}}, ignored, conflict, lost);
    if (lost) {
      PQfinish(conn_);
      conn_ = nullptr;
    }
    return ok;
  }

  // Deletes the rows of transactions long before the oldest one running,
  // and raises the horizon below which the log no longer reaches, in a
  // statement of its own after the commit (so that two writers trimming at
  // once wait for each other instead of failing a commit). A failure here
  // costs only rows kept longer.
  void trimLog() {
    Exchange x(conn_, timeout_);
    bool conflict = false, lost = false;
    std::string ignored;
    x.run({Statement{kLogTrim, {std::to_string(kLogKeptXids)}, 0}}, ignored, conflict, lost);
    if (lost) {
      PQfinish(conn_);
      conn_ = nullptr;
    }
  }

  void release(bool healthy) {
    if (conn_) engine_.give(conn_, healthy, owes_, chained_);
    conn_ = nullptr;
  }

  static constexpr size_t kBatchBytes = size_t(1) << 20;
  // How far below the oldest running transaction the log keeps rows, in
  // transaction ids (only update transactions take one).
  static constexpr uint64_t kLogKeptXids = 100000;

  PgEngine& engine_;
  PGconn* conn_;
  bool write_;
  int timeout_;
  std::map<std::string, Pending> pending_[int(Table::count)];
  size_t bytes_ = 0;
  std::string held_;
  std::string error_;
  bool failed_ = false;
  bool conflict_ = false;
  bool begun_ = false;    // BEGIN has been sent
  bool retried_ = false;  // the first exchange had its second try
  bool owes_;                             // the connection owes an earlier answer (Exchange::owe)
  bool chained_;                          // ... and is in a chained read-only transaction, not begun_
  LogPosition began_;                     // the snapshot the transaction reads
  std::optional<std::string> logEntry_;   // what its commit changed
  std::string ownXid_;                    // its id, once committed with a log entry
  std::unique_ptr<Exchange> posted_;      // what send() posted, unanswered yet
  // A look-up sendMany posted, unanswered yet.
  struct Many {
    Many(PGconn* conn, int timeout, std::vector<Statement> asked) : x(conn, timeout), statements(std::move(asked)) {}
    Exchange x;
    std::vector<Statement> statements;
  };
  std::unique_ptr<Many> many_;
  std::vector<Statement> postedStatements_;
  size_t postedOpened_ = 0;               // how many of them begin the transaction
  std::string watchPrefix_;               // see watch()
  std::vector<std::string>* watched_ = nullptr;
};

}  // namespace

uint64_t pgRoundTrips() { return gRoundTrips.load(std::memory_order_relaxed); }

bool PgEngine::isLocation(const std::string& location) {
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::string PgEngine::redacted(const std::string& location) {
  std::string out = location;
  size_t scheme = out.find("://");
  if (scheme == std::string::npos) return out;
  size_t authorityEnd = out.find_first_of("/?", scheme + 3);
  size_t at = out.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
  if (at != std::string::npos && at > scheme) {
    size_t colon = out.find(':', scheme + 3);
    if (colon != std::string::npos && colon < at) out.erase(colon, at - colon);
  }
  size_t q = out.find('?');
  if (q == std::string::npos) return out;
  std::string head = out.substr(0, q), rest;
  size_t pos = q + 1;
  while (pos <= out.size()) {
    size_t amp = out.find('&', pos);
    if (amp == std::string::npos) amp = out.size();
    std::string param = out.substr(pos, amp - pos);
    if (!param.empty() && param.rfind("password=", 0) != 0) rest += (rest.empty() ? "" : "&") + param;
    pos = amp + 1;
  }
  return rest.empty() ? head : head + "?" + rest;
}

PGconn* PgEngine::connect(std::string& error) {
  std::string timeout = std::to_string(settings_.connectTimeout);
  // The location comes last, so that its own parameters win over ours.
  const char* keys[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
  const char* values[] = {timeout.c_str(), "qv", conninfo_.c_str(), nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 1);
  if (!conn || PQstatus(conn) != CONNECTION_OK) {
    error = "cannot connect to " + redacted(conninfo_) + ": " + trimmed(conn ? PQerrorMessage(conn) : "out of memory");
    if (conn) PQfinish(conn);
    return nullptr;
  }
  PQsetNoticeProcessor(conn, ignoreNotice, nullptr);
  return conn;
}

bool PgEngine::prepare(PGconn* conn, std::string& error) {
  std::string timeout = std::to_string(settings_.statementTimeout * 1000);
  const char* setValues[] = {timeout.c_str()};
  // Every statement of the engine goes by key, and with sequential scans
  // off the planner takes the index for a small table too: a sequential
  // scan reads every row (of the change log, all of its entries), the
  // index only the ones asked for.
  PGresult* r = PQexecParams(conn, "SELECT set_config('statement_timeout', $1, false), "
                             "set_config('enable_seqscan', 'off', false)", 1, nullptr, setValues,
                             nullptr, nullptr, 0);
  bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
  PQclear(r);
  for (int t = 0; ok && t < int(Table::count); ++t) {
    const std::string& tb = tables_[t];
    const std::pair<char, std::string> statements[] = {
        {'g', "SELECT v FROM " + tb + " WHERE k = $1"},
        {'m', "SELECT k, v FROM " + tb + " WHERE k = ANY($1::bytea[])"},
        {'s', "SELECT k, v FROM " + tb + " WHERE k >= $1 AND k < $2 ORDER BY k LIMIT $3::int4"},
        {'o', "SELECT k, v FROM " + tb + " WHERE k >= $1 ORDER BY k LIMIT $2::int4"},
        {'p', "INSERT INTO " + tb + " (k, v) SELECT * FROM unnest($1::bytea[], $2::bytea[]) "
              "ON CONFLICT (k) DO UPDATE SET v = EXCLUDED.v"},
        {'d', "DELETE FROM " + tb + " WHERE k = ANY($1::bytea[])"},
        {'r', "DELETE FROM " + tb + " WHERE k >= $1 AND k < $2"},
        {'R', "DELETE FROM " + tb + " WHERE k >= $1"},
    };
    for (const auto& [what, sql] : statements) {
      r = PQprepare(conn, stmt(what, Table(t)).c_str(), sql.c_str(), 0, nullptr);
      ok = PQresultStatus(r) == PGRES_COMMAND_OK;
      if (!ok) error = "cannot prepare the engine's statements: " + trimmed(PQresultErrorMessage(r));
      PQclear(r);
      if (!ok) break;
    }
  }
  const std::string ownStatements[][2] = {
      {kBeginWrite, "BEGIN ISOLATION LEVEL REPEATABLE READ"},
      {kBeginRead, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"},
      {kRollback, "ROLLBACK"},
      // Ends a read-only transaction and begins the next one like it; that
      // one takes its snapshot at its first statement.
      {kEndRead, "ROLLBACK AND CHAIN"},
      // Rows (tag, v): the transaction's snapshot (its text form as the
      // tag), then, in one index range scan from $1's xmin ($3), the entries
      // of the commits the snapshot $1 (none when empty) and the transaction
      // $2 did not see, and the horizon ('h', once the log has been
      // trimmed), whose row lies above every transaction id. Entries of
      // commits after this snapshot are in the range but not visible.
      {kLogRead, "SELECT pg_current_snapshot()::text, NULL::bytea "
                 "UNION ALL SELECT CASE WHEN xid = " + kHorizonXid + " THEN 'h' END, v FROM " + log_ +
                 " WHERE xid >= $3::xid8 AND xid <= " + kHorizonXid +
                 " AND NOT pg_visible_in_snapshot(xid, NULLIF($1, '')::pg_snapshot) AND xid <> $2::xid8"},
      // Read before the transaction begins (see opening()).
      {kPreparedRead, "SELECT gid FROM pg_prepared_xacts WHERE database = current_database() "
                      "AND left(gid, length($1)) = $1"},
      {kLogWrite, "INSERT INTO " + log_ + " (xid, v) VALUES (pg_current_xact_id(), $1) RETURNING xid::text"},
      // Outside any transaction (after a COMMIT): it commits on its own.
      // The horizon (decimal digits) only rises.
      {kLogTrim, "WITH h AS (INSERT INTO " + log_ + " AS t (xid, v) SELECT " + kHorizonXid + ", convert_to(GREATEST("
                 "pg_snapshot_xmin(pg_current_snapshot())::text::int8 - $1::int8, 0)::text, 'UTF8') "
                 "ON CONFLICT (xid) DO UPDATE SET v = convert_to(GREATEST(convert_from(t.v, 'UTF8')::int8, "
                 "convert_from(EXCLUDED.v, 'UTF8')::int8)::text, 'UTF8') "
                 "RETURNING convert_from(v, 'UTF8')::xid8 AS horizon) "
                 "DELETE FROM " + log_ + " WHERE xid < (SELECT horizon FROM h)"},
  };
  for (const auto& [name, sql] : ownStatements) {
    if (!ok) break;
    r = PQprepare(conn, name.c_str(), sql.c_str(), 0, nullptr);
    ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) error = "cannot prepare the engine's statements: " + trimmed(PQresultErrorMessage(r));
    PQclear(r);
  }
  if (ok) {
    // Runs outside any transaction: it commits on its own, and the row
    // lock it takes is held for that one statement only.
    std::string sql = "INSERT INTO " + counters_ + " AS c (k, next) VALUES ($1, $2::int8 + $3::int8) "
                      "ON CONFLICT (k) DO UPDATE SET next = GREATEST(c.next, $2::int8) + $3::int8 "
                      "RETURNING next - $3::int8";
    r = PQprepare(conn, "lease", sql.c_str(), 0, nullptr);
    ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) error = "cannot prepare the engine's statements: " + trimmed(PQresultErrorMessage(r));
    PQclear(r);
  }
  if (ok && (PQsetnonblocking(conn, 1) != 0 || !PQenterPipelineMode(conn))) {
    error = "cannot enter pipeline mode: " + trimmed(PQerrorMessage(conn));
    ok = false;
  }
  return ok;
}

namespace {

// Runs one statement outside pipeline mode (set-up only); nullptr-safe.
bool exec(PGconn* conn, const std::string& sql, std::vector<std::string> params, std::string& error,
          PGresult** out = nullptr) {
  std::vector<const char*> values;
  for (auto& p : params) values.push_back(p.c_str());
  PGresult* r = PQexecParams(conn, sql.c_str(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
  ExecStatusType st = PQresultStatus(r);
  bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  if (!ok) error = trimmed(PQresultErrorMessage(r));
  if (ok && out)
    *out = r;
  else
    PQclear(r);
  return ok;
}

}  // namespace

bool PgEngine::createSchema(PGconn* conn, bool create, OpenResult& result, std::string& error) {
  std::string why;
  // A federation whose tables are all there and whose first commit is
  // done (its record is in meta) opens without the lock below, so that
  // processes opening it at once do not wait for each other.
  std::string names = "{";
  for (const char* t : kTableNames) names += std::string(t) + ",";
  names += "counters,log}";
  PGresult* present = nullptr;
  if (exec(conn, "SELECT count(*) FROM pg_tables WHERE schemaname = $1 AND tablename = ANY($2::text[])",
           {schemaName_, names}, why, &present)) {
    bool all = std::atoi(PQgetvalue(present, 0, 0)) == int(Table::count) + 2;
    PQclear(present);
    PGresult* initialised = nullptr;
    if (all && exec(conn, "SELECT EXISTS (SELECT 1 FROM " + tables_[int(Table::meta)] + ")", {}, why, &initialised)) {
      bool done = std::strcmp(PQgetvalue(initialised, 0, 0), "t") == 0;
      PQclear(initialised);
      if (done) {
        result = OpenResult::opened;
        return true;
      }
    }
  }
  // One opener at a time looks at and creates the schema, so that two
  // processes creating the same federation do not collide.
  why.clear();
  PGresult* found = nullptr;
  bool ok = exec(conn, "BEGIN", {}, why) &&
            exec(conn, "SELECT pg_advisory_xact_lock(hashtext($1))", {"qv:" + schemaName_}, why) &&
            exec(conn,
                 "SELECT (SELECT count(*) FROM pg_namespace WHERE nspname = $1), "
                 "(SELECT count(*) FROM pg_tables WHERE schemaname = $1), "
                 "(SELECT count(*) FROM pg_tables WHERE schemaname = $1 AND tablename = 'meta')",
                 {schemaName_}, why, &found);
  if (!ok) {
    error = "cannot open the federation's schema: " + why;
    exec(conn, "ROLLBACK", {}, why);
    result = OpenResult::failed;
    return false;
  }
  bool schemaExists = std::atoi(PQgetvalue(found, 0, 0)) > 0;
  int tables = std::atoi(PQgetvalue(found, 0, 1));
  bool hasMeta = std::atoi(PQgetvalue(found, 0, 2)) > 0;
  PQclear(found);
  if (!hasMeta && (tables > 0 || !create)) {
    exec(conn, "ROLLBACK", {}, why);
    result = OpenResult::notFederation;
    error = tables > 0 ? "schema " + schemaName_ + " holds something other than a federation"
                       : "no federation in schema " + schemaName_;
    return false;
  }
  // Held past this transaction by the session, until the first commit.
  if (!hasMeta) ok = exec(conn, "SELECT pg_advisory_lock(hashtext($1))", {"qv:" + schemaName_}, why);
  if (ok && !schemaExists) ok = exec(conn, "CREATE SCHEMA " + quotedSchema_, {}, why);
  for (int t = 0; ok && t < int(Table::count); ++t)
    ok = exec(conn, "CREATE TABLE IF NOT EXISTS " + tables_[t] + " (k bytea PRIMARY KEY, v bytea NOT NULL)", {},
              why);
  ok = ok && exec(conn, "CREATE TABLE IF NOT EXISTS " + counters_ + " (k bytea PRIMARY KEY, next int8 NOT NULL)", {},
                  why);
  ok = ok && exec(conn, "CREATE TABLE IF NOT EXISTS " + log_ + " (xid xid8 PRIMARY KEY, v bytea NOT NULL)", {}, why);
  ok = ok && exec(conn, "COMMIT", {}, why);
  if (!ok) {
    error = "cannot create the federation's tables: " + why;
    exec(conn, "ROLLBACK", {}, why);
    result = OpenResult::failed;
    return false;
  }
  result = hasMeta ? OpenResult::opened : OpenResult::created;
  return true;
}

std::unique_ptr<PgEngine> PgEngine::open(const std::string& location, const PgSettings& settings, bool create,
                                         OpenResult& result, std::string& error) {
  std::unique_ptr<PgEngine> engine(new PgEngine);
  engine->settings_ = settings;
  engine->schemaName_ = settings.schema;
  splitLocation(location, engine->conninfo_, engine->schemaName_);
  if (!validIdentifier(engine->schemaName_)) {
    result = OpenResult::failed;
    error = "the schema name must be a plain identifier (letters, digits, _; at most 63)";
    return nullptr;
  }
  PGconn* conn = engine->connect(error);
  if (!conn) {
    result = OpenResult::failed;
    return nullptr;
  }
  engine->quotedSchema_ = quoteIdentifier(conn, engine->schemaName_);
  for (int t = 0; t < int(Table::count); ++t)
    engine->tables_[t] = engine->quotedSchema_ + "." + quoteIdentifier(conn, kTableNames[t]);
  engine->counters_ = engine->quotedSchema_ + "." + quoteIdentifier(conn, "counters");
  engine->log_ = engine->quotedSchema_ + "." + quoteIdentifier(conn, "log");
  engine->pid_ = getpid();
  if (!engine->createSchema(conn, create, result, error)) {
    PQfinish(conn);
    return nullptr;
  }
  if (result == OpenResult::created) {
    engine->creator_ = conn;
    return engine;
  }
  if (!engine->prepare(conn, error)) {
    result = OpenResult::failed;
    PQfinish(conn);
    return nullptr;
  }
  engine->idle_.push_back(Idle{conn, false, false});
  return engine;
}

PgEngine::~PgEngine() {
  adoptProcess();
  for (Idle& c : idle_) PQfinish(c.conn);
  if (creator_ && pid_ == getpid()) PQfinish(creator_);
}

void PgEngine::committed() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!creator_ || pid_ != getpid()) return;
  // Closing the session releases its lock.
  PQfinish(creator_);
  creator_ = nullptr;
}

bool PgEngine::trimDue() { return logged_.fetch_add(1, std::memory_order_relaxed) % kTrimEvery == kTrimEvery - 1; }

void PgEngine::adoptProcess() {
  if (pid_ == getpid()) return;
  idle_.clear();
  pid_ = getpid();
}

PGconn* PgEngine::take(std::string& error, bool& owes, bool& chained) {
  owes = chained = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    adoptProcess();
    while (!idle_.empty()) {
      Idle c = idle_.back();
      idle_.pop_back();
      if (PQstatus(c.conn) == CONNECTION_OK) {
        owes = c.owes;
        chained = c.chained;
        return c.conn;
      }
      PQfinish(c.conn);
    }
  }
  PGconn* c = connect(error);
  if (c && !prepare(c, error)) {
    PQfinish(c);
    c = nullptr;
  }
  return c;
}

// A chained read-only transaction is rolled back, so that the statements
// that follow run on their own.
PGconn* PgEngine::take(std::string& error) {
  for (;;) {
    bool owes, chained;
    PGconn* conn = take(error, owes, chained);
    if (!conn || (!owes && !chained)) return conn;
    Exchange x(conn, settings_.statementTimeout);
    if ((!chained || x.post({Statement{kRollback, {}}})) && (!owes || x.drain()) && (!chained || x.drain()))
      return conn;
    PQfinish(conn);  // gone meanwhile: the next one
  }
}

void PgEngine::give(PGconn* conn, bool healthy, bool owes, bool chained) {
  if (!healthy || PQstatus(conn) != CONNECTION_OK) {
    PQfinish(conn);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  adoptProcess();
  idle_.push_back(Idle{conn, owes, chained});
}

namespace {

// Runs one statement on a pooled connection of `engine`, outside any
// transaction; `answer` reads its result (false with `error` when it does
// not do). A pooled connection the server dropped gets one more try.
bool runAlone(PgEngine& engine, int timeout, const Statement& s,
              const std::function<bool(PGresult*, std::string&)>& answer, std::string& error) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    PGconn* conn = engine.take(error);
    if (!conn) return false;
    Exchange x(conn, timeout);
    bool conflict = false, lost = false;
    error.clear();
    bool ok = x.run({s}, error, conflict, lost) && answer(x.result(0), error);
    engine.give(conn, !lost);
    if (ok || !lost) return ok;
  }
  return false;
}

}  // namespace

bool PgEngine::lease(Bytes key, uint64_t floor, uint64_t count, uint64_t& first, std::string& error) {
  Statement s{"lease", {keyString(key), std::to_string(floor), std::to_string(count)}, 1};
  return runAlone(*this, settings_.statementTimeout, s, [&](PGresult* r, std::string& why) {
    if (!r || PQntuples(r) != 1 || PQgetlength(r, 0, 0) != 8) {
      why = "the counter answered no number";
      return false;
    }
    const unsigned char* v = reinterpret_cast<const unsigned char*>(PQgetvalue(r, 0, 0));
    first = 0;
    for (int i = 0; i < 8; ++i) first = (first << 8) | v[i];
    return true;
  }, error);
}

bool PgEngine::query(const std::string& sql, const std::vector<std::string>& params, std::vector<std::string>* rows,
                     std::string& error) {
  return runAlone(*this, settings_.statementTimeout, Statement{sql, params, 0, true}, [&](PGresult* r, std::string&) {
    if (!rows) return true;
    rows->clear();
    for (int i = 0, n = r && PQnfields(r) > 0 ? PQntuples(r) : 0; i < n; ++i)
      rows->emplace_back(PQgetvalue(r, i, 0), size_t(PQgetlength(r, i, 0)));
    return true;
  }, error);
}

// Sends nothing: the transaction's BEGIN goes with its first statements.
std::unique_ptr<EngineTxn> PgEngine::begin(bool write, std::string& error) {
  bool owes, chained;
  PGconn* conn = take(error, owes, chained);
  if (!conn) return nullptr;
  return std::make_unique<PgTxn>(*this, conn, owes, chained, write, settings_.statementTimeout);
}

std::unique_ptr<PgTxnAhead> PgEngine::beginAhead(bool write, const std::string& gidPrefix,
                                                 std::vector<std::string>& prepared, std::string& error) {
  bool owes, chained;
  PGconn* conn = take(error, owes, chained);
  if (!conn) return nullptr;
  auto txn = std::make_unique<PgTxn>(*this, conn, owes, chained, write, settings_.statementTimeout);
  if (!gidPrefix.empty()) txn->watch(gidPrefix, prepared);
  return txn;
}

}  // namespace qvi_detail
