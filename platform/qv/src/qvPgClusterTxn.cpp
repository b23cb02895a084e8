// A transaction of a federation over several servers: a transaction of
// each server it touches, begun at the first touch, and the commit that
// ends them together (see qvPgCluster.h).
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "qvPgCluster.h"
#include "qv/qvFault.h"

namespace qvi_detail {

namespace {

void (*gTwoPhaseHook)(int) = nullptr;

uint16_t be16Of(const unsigned char* p) { return uint16_t((p[0] << 8) | p[1]); }
std::string be16String(uint16_t v) { return std::string{char(v >> 8), char(v & 0xff)}; }

// The tables whose keys begin with a database number; the others live on
// the first server.
bool byDatabase(Table t) { return t == Table::objects || t == Table::containers || t == Table::databases; }

// The first database number a key at or after `from` can have.
uint16_t firstDb(Bytes from) {
  if (from.size >= 2) return be16Of(from.bytes());
  return from.size == 1 ? uint16_t(from.bytes()[0] << 8) : 0;
}

// The last database number a key before `to` can have (-1: none). A `to`
// of a database number followed by zeros excludes that database: the keys
// of each of these tables have one length, no shorter than such a bound.
int lastDb(Bytes to) {
  if (!to.size) return 65535;
  if (to.size == 1) return (to.bytes()[0] << 8) - 1;
  int db = be16Of(to.bytes());
  bool beyond = std::any_of(to.bytes() + 2, to.bytes() + to.size, [](unsigned char c) { return c != 0; });
  return beyond ? db : db - 1;
}

// A commit across servers logs its entry, on each server it wrote on,
// behind a tag that names the commit and those servers: 'g', the
// identifier's length (one byte), the identifier, the number of servers
// and their numbers (two bytes each). A plain entry is empty or begins
// with a kind of change ('o', 'c', 'd', '*'), never with 'g'.
std::string tagged(const std::string& gid, const std::vector<int>& servers, const std::string& entry) {
  std::string s(1, 'g');
  s += char(gid.size());
  s += gid;
  s += be16String(uint16_t(servers.size()));
  for (int w : servers) s += be16String(uint16_t(w));
  return s + entry;
}

struct Tag {
  std::string gid;
  std::vector<uint16_t> servers;
  Bytes entry;  // what the commit changed
};

// The tag of a logged entry; false for a plain one.
bool untag(Bytes logged, Tag& tag) {
  const unsigned char* b = logged.bytes();
  if (logged.size < 4 || b[0] != 'g') return false;
  const size_t length = b[1], counted = 2 + length;
  if (counted + 2 > logged.size) return false;
  const size_t n = be16Of(b + counted), head = counted + 2 + 2 * n;
  if (head > logged.size) return false;
  tag.gid.assign(reinterpret_cast<const char*>(b + 2), length);
  tag.servers.clear();
  for (size_t k = 0; k < n; ++k) tag.servers.push_back(be16Of(b + counted + 2 + 2 * k));
  tag.entry = Bytes(b + head, logged.size - head);
  return true;
}

// The servers' positions side by side, '|' between them.
std::vector<std::string> slotsOf(const std::string& detail) {
  std::vector<std::string> slots;
  size_t at = 0;
  for (size_t bar; (bar = detail.find('|', at)) != std::string::npos; at = bar + 1) slots.push_back(detail.substr(at, bar - at));
  slots.push_back(detail.substr(at));
  return slots;
}

class ClusterTxn : public EngineTxn {
 public:
  ClusterTxn(PgCluster& cluster, bool write)
      : c_(cluster), write_(write), parts_(cluster.size()), wrote_(cluster.size(), false) {}
  ~ClusterTxn() override { abort(); }

  Status get(Table t, Bytes key, Bytes& value) override {
    Status st;
    int i = serverFor(t, key, false, st);
    if (i < 0) return st;
    EngineTxn* p = part(i, st);
    return p ? note(i, p->get(t, key, value)) : st;
  }

  Status getMany(Table t, const std::vector<Bytes>& keys,
                 const std::function<void(size_t i, Bytes value)>& visit) override {
    std::map<int, std::pair<std::vector<Bytes>, std::vector<size_t>>> byServer;
    for (size_t k = 0; k < keys.size(); ++k) {
      Status st;
      int i = serverFor(t, keys[k], false, st);
      if (i < 0) return st;
      byServer[i].first.push_back(keys[k]);
      byServer[i].second.push_back(k);
    }
    // Servers asked for keys of one batch get it side by side: each begun
    // part's look-up is posted before any answer is read.
    if (byServer.size() > 1 && !refused_)
      for (auto& [i, asked] : byServer)
        if (auto* ahead = dynamic_cast<PgTxnAhead*>(parts_[size_t(i)].get())) ahead->sendMany(t, asked.first);
    for (auto& [i, asked] : byServer) {
      Status st;
      EngineTxn* p = part(i, st);
      if (!p) return st;
      const std::vector<size_t>& at = asked.second;
      st = note(i, p->getMany(t, asked.first, [&](size_t j, Bytes v) { visit(at[j], v); }));
      if (st != Status::ok) return st;
    }
    return Status::ok;
  }

  Status put(Table t, Bytes key, Bytes value) override {
    Status st;
    EngineTxn* p = writer(t, key, st);
    return p ? note(at_, p->put(t, key, value)) : st;
  }

  void* reserve(Table t, Bytes key, size_t size, Status& st) override {
    EngineTxn* p = writer(t, key, st);
    if (!p) return nullptr;
    void* room = p->reserve(t, key, size, st);
    note(at_, st);
    return room;
  }

  Status del(Table t, Bytes key) override {
    Status st;
    EngineTxn* p = writer(t, key, st);
    return p ? note(at_, p->del(t, key)) : st;
  }

  Status scan(Table t, Bytes from, Bytes to, const std::function<bool(Bytes, Bytes)>& visit) override {
    bool stopped = false;
    auto each = [&](EngineTxn& p, Bytes a, Bytes b) {
      return p.scan(t, a, b, [&](Bytes k, Bytes v) {
        if (visit(k, v)) return true;
        stopped = true;
        return false;
      });
    };
    return bySegments(t, from, to, false, [&](int, EngineTxn& p, Bytes a, Bytes b) {
      Status st = each(p, a, b);
      return st == Status::ok && stopped ? Status::notFound : st;  // notFound: stop, all is well
    });
  }

  Status delRange(Table t, Bytes from, Bytes to) override {
    return bySegments(t, from, to, true, [&](int i, EngineTxn& p, Bytes a, Bytes b) {
      wrote_[i] = true;
      return p.delRange(t, a, b);
    });
  }

  // The log of each server, read when the transaction begins on every
  // server: a position is the servers' positions side by side ('|'
  // between them, none for a server that could not be reached). A server
  // down leaves its part of the cache unchecked, so the cache is dropped
  // whole; the transaction goes on with the others.
  //
  // The snapshots of the servers are taken side by side, not at one
  // instant, and a commit across servers becomes visible on one server
  // after another: the start checks that it sees every such commit on all
  // of its servers or on none (halfSeen) and begins again on every server
  // when it does not.
  Status changesSince(const LogPosition* since, LogPosition& now, bool& complete,
                      const std::function<void(Bytes entry)>& visit) override {
    std::vector<std::string> slots = since ? slotsOf(since->detail) : std::vector<std::string>();
    const bool known = since && slots.size() == c_.size();
    // The check reads each server's news from a base: the cache's
    // position; without one, where the last start in this process stood;
    // where that is not to be had or the log no longer reaches back to it
    // (a process's first start, a server that was down), where this start
    // stands, and the transaction begins again.
    std::vector<std::string> base = known ? slots : slotsOf(c_.lastBegun());
    if (base.size() != c_.size()) base.assign(c_.size(), std::string());
    Start s(c_.size());
    std::set<std::pair<size_t, std::string>> settled;
    for (int attempt = 0;; ++attempt) {
      startAll(base, s);
      bool based = true;
      for (size_t i = 0; i < c_.size(); ++i) {
        if (!s.read[i] || s.news[i]) continue;
        base[i] = began_[i].detail;
        based = false;
      }
      if (based && !halfSeen(s, settled)) break;
      abort();
      if (attempt == kRestarts) {
        // Snapshots that still disagree are never read: every call of the
        // transaction on a server fails, and the caller may begin again.
        refused_ = failed_ = true;
        error_ = "the servers' snapshots kept disagreeing on a commit across them; begin the transaction again";
        return Status::error;
      }
      // From the third start on, the second phases it meets get time to end.
      if (attempt >= 2) std::this_thread::sleep_for(std::chrono::microseconds(200 << (attempt - 2)));
    }
    complete = known || !since;
    now = LogPosition();
    for (size_t i = 0; i < c_.size(); ++i) {
      if (i) now.detail += '|';
      if (!s.read[i]) {
        // A server down leaves its part of the cache unchecked.
        if (!c_.recentlyDown(i)) c_.markDown(i);
        parts_[i].reset();
        began_[i] = LogPosition();
        complete = false;
        continue;
      }
      for (const std::string& logged : s.entries[i]) {
        Tag tag;
        visit(untag(Bytes(logged), tag) ? tag.entry : Bytes(logged));
      }
      complete = complete && (!since || (s.news[i] && base[i] == slots[i]));
      now.detail += began_[i].detail;
      now.order += began_[i].order;
    }
    c_.setLastBegun(now.detail);
    return Status::ok;
  }

  // Keeps the entry for the commit, which logs it on every server it
  // writes on.
  Status logCommit(Bytes entry) override {
    entry_.assign(static_cast<const char*>(entry.data), entry.size);
    logged_ = true;
    return Status::ok;
  }
  bool committedAt(LogPosition& at) const override {
    if (!committedAt_) return false;
    at = *committedAt_;
    return true;
  }

  Status flush() override {
    for (size_t i = 0; i < parts_.size(); ++i) {
      if (!parts_[i]) continue;
      Status st = note(int(i), parts_[i]->flush());
      if (st != Status::ok) return st;
    }
    return Status::ok;
  }

  Status commit() override {
    if (ended_) return Status::error;
    if (failed_) {
      abort();
      return conflict_ ? Status::conflict : Status::error;
    }
    // The server list of a new federation goes with its first records.
    std::vector<std::pair<std::string, std::string>> rows;
    if (write_ && std::find(wrote_.begin(), wrote_.end(), true) != wrote_.end()) rows = c_.takePendingRows();
    for (auto& [k, v] : rows) {
      Status st = put(Table::meta, k, v);
      if (st != Status::ok) {
        c_.restorePendingRows(std::move(rows));
        abort();
        return st;
      }
    }
    std::vector<int> writers;
    for (size_t i = 0; i < parts_.size(); ++i)
      if (parts_[i] && wrote_[i]) writers.push_back(int(i));
    // A commit across servers logs an entry on each of them, even one
    // that lists nothing, so that a start can tell whether it sees the
    // commit on all of them.
    std::string gid = writers.size() > 1 ? c_.newGid() : std::string();
    Status st = Status::ok;
    if (!gid.empty() || (logged_ && !writers.empty())) {
      const std::string entry = gid.empty() ? entry_ : tagged(gid, writers, entry_);
      for (size_t k = 0; k < writers.size() && st == Status::ok; ++k)
        st = note(writers[k], parts_[writers[k]]->logCommit(entry));
    }
    if (st == Status::ok) st = writers.size() <= 1 ? commitOne(writers) : commitAcross(writers, gid);
    if (st == Status::ok) {
      for (auto& [db, server] : placedHere_) c_.learn(db, server);
      noteCommitPosition();
    } else if (!rows.empty()) {
      c_.restorePendingRows(std::move(rows));
    }
    abort();
    ended_ = true;
    return st;
  }

  void abort() override {
    for (auto& p : parts_) {
      if (p) p->abort();
      p.reset();
    }
  }

  std::string lastError() const override { return error_; }
  bool conflicted() const override { return conflict_; }

 private:
  Status commitOne(const std::vector<int>& writers) {
    if (writers.empty()) return Status::ok;
    int w = writers[0];
    Status st = note(w, parts_[w]->commit());
    return st;
  }

  // Two-phase: the decision row is sent to the first server (uncommitted,
  // so that a resolver meeting one of the prepared transactions waits for
  // this commit), the others prepare, the first commits with the decision,
  // and the prepared ones are committed.
  Status commitAcross(const std::vector<int>& writers, const std::string& gid) {
    Status st;
    EngineTxn* zero = part(0, st);
    if (!zero) return st;
    st = note(0, zero->put(Table::meta, decisionKey(gid), std::string("c")));
    if (st == Status::ok) st = note(0, zero->flush());
    if (st != Status::ok) return st;
    std::vector<int> prepared;
    for (int w : writers) {
      if (w == 0) continue;
      st = note(w, parts_[w]->prepare(gid));
      if (st != Status::ok) {
        // Not decided: what was prepared is rolled back (by this process,
        // or by whoever resolves it when this one cannot).
        zero->abort();
        for (int p : prepared)
          if (!c_.finish(p, gid, false)) c_.unfinished(p, gid);
        // A server lost during its PREPARE may have prepared: it is looked
        // at before this process's next transaction there.
        c_.unfinished(w, gid);
        return st;
      }
      prepared.push_back(w);
    }
    if (gTwoPhaseHook) gTwoPhaseHook(1);
    st = note(0, zero->commit());
    int decided = st == Status::ok ? 1 : c_.decide(gid);
    if (decided < 0) {
      // The first server went away during its commit and cannot be asked:
      // the transaction is settled when it can be (reported as failed).
      for (int p : prepared) c_.unfinished(p, gid);
      return st;
    }
    if (gTwoPhaseHook) gTwoPhaseHook(2);
    bool all = true;
    for (int p : prepared) {
      if (!c_.finish(p, gid, decided == 1)) {
        c_.unfinished(p, gid);
        all = false;
      } else if (gTwoPhaseHook) {
        gTwoPhaseHook(3);
      }
    }
    if (all) c_.dropDecision(gid);
    if (decided == 1) {
      failed_ = false;
      error_.clear();
      return Status::ok;
    }
    return st;
  }

  // What the start of the transaction on every server found.
  struct Start {
    explicit Start(size_t n) : entries(n), prepared(n), read(n), news(n) {}
    std::vector<std::vector<std::string>> entries;   // each server's log entries since the base
    std::vector<std::vector<std::string>> prepared;  // the prepared transactions of the federation on each
    std::vector<char> read;                          // the server answered
    std::vector<char> news;                          // its entries are all those since the base
  };
  static constexpr int kRestarts = 8;

  // Begins on every server side by side, so that a transaction waits for
  // one round trip, not one per server: the first round trip of each is
  // sent before any is read.
  void startAll(const std::vector<std::string>& base, Start& s) {
    const size_t n = c_.size();
    began_.assign(n, LogPosition());
    std::vector<PgTxnAhead*> ahead(n, nullptr);
    std::vector<LogPosition> mine(n);
    for (size_t i = 0; i < n; ++i) {
      s.entries[i].clear();
      s.prepared[i].clear();
      s.read[i] = s.news[i] = 0;
      std::string why;
      PgEngine* e = c_.recentlyDown(i) ? nullptr : c_.engine(i, why, true);
      if (!e) continue;
      // Only the other servers prepare: the first commits its part whole.
      std::unique_ptr<PgTxnAhead> t = e->beginAhead(write_, i ? c_.gidPrefix() : std::string(), s.prepared[i], why);
      if (!t) continue;
      mine[i].detail = base[i];
      t->send(mine[i].detail.empty() ? nullptr : &mine[i]);
      ahead[i] = t.get();
      parts_[i] = std::move(t);
    }
    for (size_t i = 0; i < n; ++i) {
      bool all = true;
      if (ahead[i] && ahead[i]->changesSince(mine[i].detail.empty() ? nullptr : &mine[i], began_[i], all, [&](Bytes b) {
            s.entries[i].emplace_back(static_cast<const char*>(b.data), b.size);
          }) == Status::ok) {
        s.read[i] = 1;
        s.news[i] = all && !mine[i].detail.empty();
      }
    }
  }

  // Whether the snapshots just taken see a commit across servers on some
  // of its servers and not on others; those it misses are then finished
  // where they are still prepared, so that the next start sees them
  // whole. A commit is seen on a server when the server's news holds its
  // entry: one seen anywhere is decided as committed, and every server of
  // it whose news the start read must hold it too. A server's prepared
  // transaction whose decision the first server's snapshot sees as commit
  // is one missed there. A commit not yet decided is invisible everywhere.
  // `settled` collects what was finished (or, on the first server, is
  // committed already): a later start sees those on every server, whether
  // its news lists them or not.
  bool halfSeen(const Start& s, std::set<std::pair<size_t, std::string>>& settled) {
    const size_t n = c_.size();
    std::map<std::string, std::vector<uint16_t>> commits;
    std::vector<std::set<std::string>> seen(n);
    for (size_t i = 0; i < n; ++i) {
      if (!s.read[i] || !s.news[i]) continue;
      for (const std::string& logged : s.entries[i]) {
        Tag tag;
        if (!untag(Bytes(logged), tag)) continue;
        seen[i].insert(tag.gid);
        commits[tag.gid] = tag.servers;
      }
    }
    std::set<std::pair<size_t, std::string>> missed;
    for (const auto& [gid, servers] : commits)
      for (uint16_t j : servers)
        if (j < n && s.read[j] && s.news[j] && !seen[j].count(gid) && !settled.count({j, gid})) missed.insert({j, gid});
    if (s.read[0]) {
      std::vector<std::pair<size_t, std::string>> asked;
      for (size_t i = 1; i < n; ++i)
        for (const std::string& gid : s.prepared[i])
          if (s.read[i] && !missed.count({i, gid}) && !settled.count({i, gid})) asked.emplace_back(i, gid);
      if (!asked.empty()) {
        std::vector<std::string> keys;
        for (const auto& a : asked) keys.push_back(decisionKey(a.second));
        std::vector<Bytes> ask(keys.begin(), keys.end());
        parts_[0]->getMany(Table::meta, ask, [&](size_t k, Bytes v) {
          if (v.size == 1 && *v.bytes() == 'c') missed.insert(asked[k]);
        });
      }
    }
    if (missed.empty()) return false;
    for (const auto& [j, gid] : missed)
      if (j == 0 || c_.finish(j, gid, true)) settled.insert({j, gid});
    return true;
  }

  // Where a cache stands after this commit: each written server's own
  // commit position, and the others' positions at the start.
  void noteCommitPosition() {
    if (began_.size() != parts_.size()) return;
    LogPosition all;
    for (size_t i = 0; i < parts_.size(); ++i) {
      LogPosition at = began_[i];
      if (wrote_[i] && !(parts_[i] && parts_[i]->committedAt(at))) return;
      if (at.detail.empty()) return;
      if (i) all.detail += '|';
      all.detail += at.detail;
      all.order += at.order;
    }
    committedAt_ = std::move(all);
  }

  // Notes the failure of a part (its message, whether it conflicted).
  Status note(int i, Status st) {
    if (st == Status::ok || st == Status::notFound) return st;
    failed_ = true;
    EngineTxn* p = parts_[i].get();
    if (p && p->conflicted())
      conflict_ = true;
    else
      c_.recheck(size_t(i));
    if (error_.empty()) error_ = c_.name(size_t(i)) + ": " + (p ? p->lastError() : std::string("failed"));
    return st;
  }

  EngineTxn* part(int i, Status& st) {
    if (refused_) {
      st = Status::error;
      return nullptr;
    }
    if (parts_[i]) return parts_[i].get();
    std::string why;
    PgEngine* e = c_.engine(size_t(i), why);
    if (e) parts_[i] = e->begin(write_, why);
    if (!parts_[i]) {
      failed_ = true;
      if (error_.empty()) error_ = why.rfind(c_.name(size_t(i)), 0) == 0 ? why : c_.name(size_t(i)) + ": " + why;
      st = Status::error;
      return nullptr;
    }
    return parts_[i].get();
  }

  EngineTxn* writer(Table t, Bytes key, Status& st) {
    at_ = serverFor(t, key, true, st);
    if (at_ < 0) return nullptr;
    EngineTxn* p = part(at_, st);
    if (p) wrote_[at_] = true;
    return p;
  }

  int serverFor(Table t, Bytes key, bool writing, Status& st) {
    if (!byDatabase(t) || key.size < 2) return 0;
    return serverOfDb(be16Of(key.bytes()), writing, st);
  }

  // Where database `db` is: known to the process, or on the first server's
  // snapshot. One that has no placement yet is placed by the first write
  // (its objects and records are written before its database record).
  int serverOfDb(uint16_t db, bool writing, Status& st) {
    uint16_t s = 0;
    auto mine = placedHere_.find(db);
    if (mine != placedHere_.end()) return mine->second;
    if (c_.placed(db, s)) return known(s, st);
    EngineTxn* zero = part(0, st);
    if (!zero) return -1;
    Bytes v;
    Status got = note(0, zero->get(Table::meta, placementKey(db), v));
    if (got == Status::ok && v.size == 2) {
      s = be16Of(v.bytes());
      c_.learn(db, s);
      return known(s, st);
    }
    if (got != Status::notFound && got != Status::ok) {
      st = got;
      return -1;
    }
    if (!writing || !write_) return 0;
    s = c_.choose(db);
    placedHere_[db] = s;
    st = note(0, zero->put(Table::meta, placementKey(db), be16String(s)));
    if (st != Status::ok) return -1;
    wrote_[0] = true;
    return s;
  }

  int known(uint16_t s, Status& st) {
    if (s < c_.size()) return s;
    failed_ = true;
    if (error_.empty()) error_ = "a database on a server this process does not know: open the federation again";
    st = Status::error;
    return -1;
  }

  // Runs `run` over the parts of [from, to) that lie on one server each,
  // in key order, until one answers other than ok (notFound: stop, ok).
  Status bySegments(Table t, Bytes from, Bytes to, bool writing,
                    const std::function<Status(int, EngineTxn&, Bytes, Bytes)>& run) {
    auto one = [&](int i, Bytes a, Bytes b) {
      Status st;
      EngineTxn* p = part(i, st);
      if (!p) return st;
      return note(i, run(i, *p, a, b));
    };
    auto finish = [](Status st) { return st == Status::notFound ? Status::ok : st; };
    Status st;
    if (!byDatabase(t)) return finish(one(0, from, to));
    int first = firstDb(from), last = lastDb(to);
    if (last < first) return Status::ok;
    if (first == last) {
      int i = serverOfDb(uint16_t(first), writing, st);
      return i < 0 ? st : finish(one(i, from, to));
    }
    // Every placement in the range, from the first server's snapshot.
    std::map<uint16_t, uint16_t> where;
    EngineTxn* zero = part(0, st);
    if (!zero) return st;
    std::string pfrom = placementKey(uint16_t(first)),
                pto = last == 65535 ? std::string("placemenu") : placementKey(uint16_t(last + 1));
    st = note(0, zero->scan(Table::meta, pfrom, pto, [&](Bytes k, Bytes v) {
      if (k.size == 11 && v.size == 2) where[be16Of(k.bytes() + 9)] = be16Of(v.bytes());
      return true;
    }));
    if (st != Status::ok) return st;
    for (auto& [db, s] : where) c_.learn(db, s);
    for (auto& [db, s] : placedHere_)
      if (db >= first && db <= last) where[db] = s;
    std::string cur(static_cast<const char*>(from.data), from.size);
    const std::string end(static_cast<const char*>(to.data), to.size);
    auto segment = [&](int i, const std::string& a, const std::string& b) {
      if (!b.empty() && a >= b) return Status::ok;
      return one(i, a, b);
    };
    for (auto it = where.begin(); it != where.end();) {
      if (it->second == 0) {
        ++it;
        continue;
      }
      if (known(it->second, st) < 0) return st;
      uint16_t s = it->second, runLast = it->first;
      auto next = std::next(it);
      while (next != where.end() && next->second == s && next->first == runLast + 1) runLast = next++->first;
      std::string a = be16String(it->first), b = runLast == 65535 ? std::string() : be16String(uint16_t(runLast + 1));
      if (!end.empty() && b.empty()) b = end;
      if (!end.empty() && b > end) b = end;
      if (a < cur) a = cur;
      st = segment(0, cur, std::max(cur, be16String(it->first)));
      if (st != Status::ok) return finish(st);
      st = segment(s, a, b);
      if (st != Status::ok) return finish(st);
      if (b.empty()) return Status::ok;
      cur = std::max(cur, b);
      it = next;
    }
    if (!end.empty() && cur >= end) return Status::ok;
    return finish(one(0, cur, end));
  }

  PgCluster& c_;
  bool write_;
  std::vector<std::unique_ptr<EngineTxn>> parts_;
  std::vector<bool> wrote_;
  std::map<uint16_t, uint16_t> placedHere_;  // databases this transaction placed
  std::vector<LogPosition> began_;           // each server's log position at the start
  std::optional<LogPosition> committedAt_;
  std::string entry_;                        // what the commit changed (logCommit)
  bool logged_ = false;
  int at_ = 0;                               // the server of the last write
  std::string error_;
  bool failed_ = false, conflict_ = false, ended_ = false;
  bool refused_ = false;  // the start found no agreeing snapshots
};

}  // namespace

std::unique_ptr<EngineTxn> beginClusterTxn(PgCluster& cluster, bool write) {
  return std::make_unique<ClusterTxn>(cluster, write);
}

}  // namespace qvi_detail

void qvTesting::setTwoPhaseHook(void (*hook)(int step)) { qvi_detail::gTwoPhaseHook = hook; }
