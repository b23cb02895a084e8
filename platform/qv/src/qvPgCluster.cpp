// The servers of a federation over several PostgreSQL servers: opening
// them, the list kept on the first server, placement of new databases,
// and the resolution of prepared transactions (the transactions
// themselves are in qvPgClusterTxn.cpp).
#include "qvPgCluster.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>

#include "qv/qvSession.h"

namespace qvi_detail {

std::unique_ptr<EngineTxn> beginClusterTxn(PgCluster& cluster, bool write);

namespace {

std::string be16String(uint16_t v) { return std::string{char(v >> 8), char(v & 0xff)}; }
uint16_t be16Of(Bytes b) { return uint16_t((b.bytes()[0] << 8) | b.bytes()[1]); }

// Runs `body` in an update transaction of `engine` and commits, once more
// when it conflicts with another writer.
bool inUpdate(PgEngine& engine, const std::function<bool(EngineTxn&)>& body, std::string& error) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto txn = engine.begin(true, error);
    if (!txn) return false;
    if (!body(*txn)) {
      error = txn->lastError();
      return false;
    }
    Status st = txn->commit();
    if (st == Status::ok) return true;
    error = txn->lastError();
    if (st != Status::conflict) return false;
  }
  return false;
}

// Which server a location names: without its password and without the
// schema parameter, which is ours and not the server's.
std::string serverIdentity(const std::string& location) {
  std::string name = PgEngine::redacted(location);
  size_t q = name.find('?');
  if (q == std::string::npos) return name;
  std::string rest;
  for (size_t at = q + 1; at <= name.size();) {
    size_t amp = name.find('&', at);
    if (amp == std::string::npos) amp = name.size();
    std::string param = name.substr(at, amp - at);
    if (!param.empty() && param.rfind("schema=", 0) != 0) rest += (rest.empty() ? "" : "&") + param;
    at = amp + 1;
  }
  return rest.empty() ? name.substr(0, q) : name.substr(0, q + 1) + rest;
}

}  // namespace

std::string serverKey(uint16_t n) { return "server" + be16String(n); }
std::string placementKey(uint16_t db) { return "placement" + be16String(db); }
std::string decisionKey(const std::string& gid) { return "decision" + gid; }

PgCluster::PgCluster(std::vector<Server> servers, const PgSettings& settings, const EngineOptions& options)
    : servers_(std::move(servers)), settings_(settings), create_(options.create && !options.readOnly),
      policy_(options.placement) {
  std::string why;
  if (!options.placeOn.empty()) setPlacement(options.placement, options.placeOn, why);
}

std::unique_ptr<EngineTxn> PgCluster::begin(bool write, std::string& error) {
  (void)error;
  return beginClusterTxn(*this, write);
}

PgEngine* PgCluster::engine(size_t i, std::string& error, bool starting) {
  bool resolve = false;
  PgEngine* e;
  {
    std::lock_guard<std::mutex> lock(open_);
    Server& s = servers_[i];
    if (!s.engine) {
      PgSettings settings = settings_;
      PgEngine::OpenResult r;
      s.engine = PgEngine::open(s.location, settings, create_, r, error);
      if (!s.engine) {
        error = s.name + ": " + error;
        return nullptr;
      }
      if (r == PgEngine::OpenResult::created) {
        // A first commit ends the creation, so that other processes may
        // open the server's schema; the row says whose server it is.
        std::string why;
        inUpdate(*s.engine, [&](EngineTxn& t) { return t.put(Table::meta, std::string("member"), servers_[0].name) == Status::ok; },
                 why);
      }
    }
    const auto now = std::chrono::steady_clock::now();
    resolve = !s.recovered || (starting && now - s.recoveredAt > std::chrono::seconds(5));
    if (resolve) {
      s.recovered = true;
      s.recoveredAt = now;
    }
    e = s.engine.get();
  }
  if (resolve) recover(i);
  settleUnfinished(i);
  return e;
}

bool PgCluster::lease(Bytes key, uint64_t floor, uint64_t count, uint64_t& first, std::string& error) {
  size_t server = 0;
  if (key.size >= 2) {
    uint16_t db = be16Of(key), s = 0;
    if (db > 1 && !placed(db, s)) {
      // A database this process has not met yet: its placement is committed
      // (leases are for what existed before the transaction).
      PgEngine* zero = engine(0, error);
      if (!zero) return false;
      auto txn = zero->begin(false, error);
      if (!txn) return false;
      Bytes v;
      if (txn->get(Table::meta, placementKey(db), v) == Status::ok && v.size == 2) {
        s = be16Of(v);
        learn(db, s);
      }
    }
    server = s;
  }
  if (server >= size()) {
    error = "a database on a server this process does not know: open the federation again";
    return false;
  }
  PgEngine* e = engine(server, error);
  return e && e->lease(key, floor, count, first, error);
}

std::string PgCluster::serverOf(uint16_t db) {
  uint16_t s = 0;
  placed(db, s);
  return s < size() ? name(s) : std::string();
}

bool PgCluster::setPlacement(int policy, const std::string& server, std::string& why) {
  uint16_t named = 0;
  if (policy == int(qvFederation::Options::Placement::named)) {
    std::string wanted = serverIdentity(server);
    auto it = std::find_if(servers_.begin(), servers_.end(),
                           [&](const Server& s) { return serverIdentity(s.name) == wanted; });
    if (it == servers_.end()) {
      why = "the federation has no server " + wanted;
      return false;
    }
    named = uint16_t(it - servers_.begin());
  } else if (policy != int(qvFederation::Options::Placement::fewestObjects) &&
             policy != int(qvFederation::Options::Placement::roundRobin)) {
    why = "no such placement policy";
    return false;
  }
  std::lock_guard<std::mutex> lock(state_);
  policy_ = policy;
  named_ = named;
  return true;
}

void PgCluster::markDown(size_t i) {
  std::lock_guard<std::mutex> lock(state_);
  down_[i] = std::chrono::steady_clock::now();
}

bool PgCluster::recentlyDown(size_t i) {
  std::lock_guard<std::mutex> lock(state_);
  auto it = down_.find(i);
  if (it == down_.end()) return false;
  if (std::chrono::steady_clock::now() - it->second < std::chrono::seconds(5)) return true;
  down_.erase(it);
  return false;
}

bool PgCluster::placed(uint16_t db, uint16_t& server) {
  if (db <= 1) {
    server = 0;
    return true;
  }
  std::lock_guard<std::mutex> lock(state_);
  auto it = placed_.find(db);
  if (it == placed_.end()) return false;
  server = it->second;
  return true;
}

void PgCluster::learn(uint16_t db, uint16_t server) {
  std::lock_guard<std::mutex> lock(state_);
  placed_[db] = server;
}

// Fewest objects: the servers' own count of live rows in their objects
// table (kept current within a second or so of each commit), without a
// scan. A server that cannot be reached, or failed a moment ago, is passed
// over.
uint16_t PgCluster::choose(uint16_t db) {
  int policy;
  {
    std::lock_guard<std::mutex> lock(state_);
    policy = policy_;
    if (policy == int(qvFederation::Options::Placement::named)) return named_;
  }
  if (policy == int(qvFederation::Options::Placement::roundRobin)) return uint16_t((db - 1u) % size());
  uint16_t best = 0;
  long long fewest = -1;
  for (size_t i = 0; i < size(); ++i) {
    std::string why;
    PgEngine* e = recentlyDown(i) ? nullptr : engine(i, why);
    std::vector<std::string> rows;
    if (!e || !e->query("SELECT coalesce(sum(n_live_tup), 0) FROM pg_stat_user_tables "
                        "WHERE schemaname = $1 AND relname = 'objects'",
                        {e->schemaName()}, &rows, why) || rows.empty())
      continue;
    long long n = std::atoll(rows[0].c_str());
    if (fewest < 0 || n < fewest) {
      fewest = n;
      best = uint16_t(i);
    }
  }
  return best;
}

std::string PgCluster::gidPrefix() const {
  return "qv:" + (servers_[0].engine ? servers_[0].engine->schemaName() : settings_.schema) + ":";
}

std::string PgCluster::lastBegun() {
  std::lock_guard<std::mutex> lock(state_);
  return lastBegun_;
}

void PgCluster::setLastBegun(std::string position) {
  std::lock_guard<std::mutex> lock(state_);
  lastBegun_ = std::move(position);
}

std::string PgCluster::newGid() {
  static thread_local std::mt19937_64 random(std::random_device{}() ^ (uint64_t(getpid()) << 32));
  uint64_t n;
  {
    std::lock_guard<std::mutex> lock(state_);
    n = ++gids_;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%016llx%08llx", static_cast<unsigned long long>(random()),
                static_cast<unsigned long long>(n));
  return gidPrefix() + buf;
}

// Writing "a" where no decision is goes through an update of the same row
// that a running coordinator has written and not committed: it waits for
// that coordinator, and then either conflicts (the coordinator committed
// "c": read it again) or stands (the coordinator died).
int PgCluster::decide(const std::string& gid) {
  std::string why;
  PgEngine* zero = engine(0, why);
  if (!zero) return -1;
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto txn = zero->begin(true, why);
    if (!txn) return -1;
    Bytes v;
    Status st = txn->get(Table::meta, decisionKey(gid), v);
    if (st == Status::ok) return v.size == 1 && *v.bytes() == 'c' ? 1 : 0;
    if (st != Status::notFound) return -1;
    if (txn->put(Table::meta, decisionKey(gid), std::string("a")) != Status::ok) return -1;
    st = txn->commit();
    if (st == Status::ok) return 0;
    if (st != Status::conflict) return -1;
  }
  return -1;
}

bool PgCluster::finish(size_t i, const std::string& gid, bool commit) {
  std::string why;
  PgEngine* e = servers_[i].engine.get();
  if (!e) return false;
  // The identifier is one of ours (letters, digits, ':'), checked before
  // it is put in the statement's literal.
  if (!std::all_of(gid.begin(), gid.end(), [](char c) { return std::isalnum((unsigned char)c) || c == ':' || c == '_'; }))
    return false;
  if (e->query((commit ? "COMMIT PREPARED '" : "ROLLBACK PREPARED '") + gid + "'", {}, nullptr, why)) return true;
  // Someone else may have finished it: then it is no longer there.
  std::vector<std::string> rows;
  return e->query("SELECT count(*) FROM pg_prepared_xacts WHERE database = current_database() AND gid = $1", {gid},
                  &rows, why) &&
         !rows.empty() && rows[0] == "0";
}

void PgCluster::unfinished(size_t i, const std::string& gid) {
  std::lock_guard<std::mutex> lock(state_);
  unfinished_.emplace_back(i, gid);
}

void PgCluster::settleUnfinished(size_t i) {
  std::vector<std::string> mine;
  {
    std::lock_guard<std::mutex> lock(state_);
    for (auto it = unfinished_.begin(); it != unfinished_.end();) {
      if (it->first == i) {
        mine.push_back(it->second);
        it = unfinished_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const std::string& gid : mine) {
    int d = decide(gid);
    if (d < 0 || !finish(i, gid, d == 1)) unfinished(i, gid);
  }
}

void PgCluster::dropDecision(const std::string& gid) {
  std::string why;
  PgEngine* zero = engine(0, why);
  if (zero) inUpdate(*zero, [&](EngineTxn& t) { return t.del(Table::meta, decisionKey(gid)) == Status::ok; }, why);
}

void PgCluster::recover(size_t i) {
  std::string why;
  PgEngine* e = servers_[i].engine.get();
  std::vector<std::string> gids;
  if (!e || !e->query("SELECT gid FROM pg_prepared_xacts WHERE database = current_database() "
                      "AND left(gid, length($1)) = $1",
                      {gidPrefix()}, &gids, why))
    return;
  for (const std::string& gid : gids) {
    int d = decide(gid);
    if (d < 0 || !finish(i, gid, d == 1)) unfinished(i, gid);
  }
}

// The decisions are read before the servers are asked: every prepared
// transaction of a decision already stored was prepared before it, so one
// that no server holds any more is finished everywhere.
void PgCluster::dropSettledDecisions() {
  std::string why;
  PgEngine* zero = engine(0, why);
  std::vector<std::string> gids;
  {
    auto txn = zero ? zero->begin(false, why) : nullptr;
    const std::string from = decisionKey(""), to = "decisioo";
    if (!txn || txn->scan(Table::meta, from, to, [&](Bytes k, Bytes) {
          gids.emplace_back(static_cast<const char*>(k.data) + from.size(), k.size - from.size());
          return true;
        }) != Status::ok)
      return;
  }
  if (gids.empty()) return;
  std::set<std::string> held;
  for (size_t i = 0; i < size(); ++i) {
    PgEngine* e = engine(i, why);
    std::vector<std::string> rows;
    if (!e || !e->query("SELECT gid FROM pg_prepared_xacts WHERE database = current_database() "
                        "AND left(gid, length($1)) = $1",
                        {gidPrefix()}, &rows, why))
      return;
    held.insert(rows.begin(), rows.end());
  }
  for (const std::string& gid : gids)
    if (!held.count(gid)) dropDecision(gid);
}

void PgCluster::recheck(size_t i) {
  std::lock_guard<std::mutex> lock(open_);
  servers_[i].recoveredAt = {};
}

std::vector<std::pair<std::string, std::string>> PgCluster::takePendingRows() {
  std::lock_guard<std::mutex> lock(state_);
  return std::move(pendingRows_);
}

void PgCluster::restorePendingRows(std::vector<std::pair<std::string, std::string>> rows) {
  std::lock_guard<std::mutex> lock(state_);
  if (pendingRows_.empty()) pendingRows_ = std::move(rows);
}

// --- opening ---------------------------------------------------------------------

std::unique_ptr<Engine> openPgFederation(const std::string& location, const PgSettings& settings,
                                         const EngineOptions& options, PgEngine::OpenResult& result,
                                         std::string& error) {
  bool create = options.create && !options.readOnly;
  std::unique_ptr<PgEngine> first = PgEngine::open(location, settings, create, result, error);
  if (!first) return nullptr;

  // The servers the federation has: "server"+N rows, N from 0 (the first).
  std::vector<PgCluster::Server> servers;
  if (result == PgEngine::OpenResult::opened) {
    auto txn = first->begin(false, error);
    if (!txn) {
      result = PgEngine::OpenResult::failed;
      return nullptr;
    }
    Status st = txn->scan(Table::meta, std::string("server"), std::string("serves"), [&](Bytes k, Bytes v) {
      if (k.size == 8) servers.push_back({std::string(static_cast<const char*>(v.data), v.size), std::string(static_cast<const char*>(v.data), v.size), nullptr});
      return true;
    });
    if (st != Status::ok) {
      error = "cannot read the federation's servers: " + txn->lastError();
      result = PgEngine::OpenResult::failed;
      return nullptr;
    }
    txn->commit();
  }
  if (servers.empty() && options.servers.empty()) return first;

  std::vector<std::pair<std::string, std::string>> rows;
  auto add = [&](const std::string& uri) {
    servers.push_back({uri, PgEngine::redacted(uri), nullptr});
    rows.emplace_back(serverKey(uint16_t(servers.size() - 1)), servers.back().name);
  };
  if (servers.empty()) add(location);
  servers[0].location = location;
  for (const std::string& uri : options.servers) {
    std::string name = serverIdentity(uri);
    auto it = std::find_if(servers.begin(), servers.end(),
                           [&](const PgCluster::Server& s) { return serverIdentity(s.name) == name; });
    if (it == servers.end()) {
      if (options.readOnly) continue;
      add(uri);
    } else if (it != servers.begin()) {
      it->location = uri;  // may carry what the stored name has not
    }
  }
  servers[0].engine = std::move(first);
  servers[0].recovered = true;
  servers[0].recoveredAt = std::chrono::steady_clock::now();
  PgEngine& zero = *servers[0].engine;
  PgSettings members = settings;  // the first server's schema, unless a member's location names its own
  members.schema = zero.schemaName();
  auto cluster = std::make_unique<PgCluster>(std::move(servers), members, options);
  if (result == PgEngine::OpenResult::created) {
    cluster->setPendingRows(std::move(rows));  // with the federation's first records
  } else if (!rows.empty()) {
    // Two processes adding a server each at once: the later one conflicts
    // on the row number and is told to open again.
    std::string why;
    auto txn = zero.begin(true, why);
    bool ok = txn != nullptr;
    for (auto& [k, v] : rows) {
      Bytes ignored;
      ok = ok && txn->get(Table::meta, k, ignored) == Status::notFound && txn->put(Table::meta, k, v) == Status::ok;
    }
    ok = ok && txn->commit() == Status::ok;
    if (!ok) {
      error = "cannot add the servers to the federation (another process changed its servers: open again)";
      result = PgEngine::OpenResult::failed;
      return nullptr;
    }
  }
  cluster->recover(0);
  cluster->dropSettledDecisions();
  return cluster;
}

}  // namespace qvi_detail
