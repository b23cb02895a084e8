// Kept caches of several processes against a model of what is committed:
// worker processes, each with its own federation object and kept cache,
// run interleaved transactions that the test drives step by step. Readers
// stay open while a writer changes, deletes and commits or aborts, and
// containers and databases are deleted and new ones made (their numbers
// may come back);
// reads go through handles kept across transactions, and one worker's
// cache budget holds a few objects only.
// Every read answers what the transaction's snapshot holds: never an
// older state kept from an earlier transaction, never a later commit.
// QV_SOAK_STEPS=<n> runs longer; QV_SEED=<n> picks another run.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TempFederation.h"
#include "qvTestClasses.h"

namespace {

constexpr int kWorkers = 3, kPerContainer = 4;

// The words of a line.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

qvId idOf(const std::string& word) { return qvId::fromPacked(std::stoull(word)); }

// A worker's side: one command a line, one answer a line.
//   O n          open the federation with a cache budget of n bytes (0:
//                the default)
//   B r|w        begin a read or an update transaction
//   R id...      the numbers of the objects (-1: not there), read through
//                handles kept from the first time each was asked for
//   S id n       set an object's number
//   D id         delete an object, a container or a database
//   N [db]       a new container of kPerContainer objects in the default
//                database (or db): its id, theirs
//   M            a new database: its id
//   C | A        commit (answers 1 or 0) | abort
//   Q            end the process
struct WorkerState {
  qvFederation fed;
  std::unique_ptr<qvTransaction> tx;
  std::map<uint64_t, qviHandle<Thing>> kept;
};

std::string serve(const std::string& location, WorkerState& ws, const std::vector<std::string>& w) {
  qvFederation& fed = ws.fed;
  std::unique_ptr<qvTransaction>& tx = ws.tx;
  const std::string& c = w.at(0);
  if (c == "O") {
    qvFederation::Options options;
    if (size_t budget = std::stoull(w.at(1))) options.cacheBudget = budget;
    fed = qvFederation::open(location, options);
    return fed.isOpen() ? "1" : "0 " + qvLastSignal().details;
  }
  if (c == "B") {
    tx = std::make_unique<qvTransaction>(fed, w.at(1) == "w" ? qvTransaction::update : qvTransaction::read);
    return tx->isActive() ? "1" : "0 " + qvLastSignal().details;
  }
  if (c == "R") {
    std::string out;
    for (size_t i = 1; i < w.size(); ++i) {
      auto at = ws.kept.try_emplace(std::stoull(w[i]), idOf(w[i])).first;
      qviHandle<Thing>& t = at->second;
      int n = t.isValid() && t.open(qvReadMode) == 1 ? t->number : -1;
      out += std::to_string(n) + " ";
    }
    return out;
  }
  if (c == "S") {
    qviHandle<Thing> t(idOf(w.at(1)));
    if (t.update() != 1) return "0";
    t->number = std::stoi(w.at(2));
    return "1";
  }
  if (c == "D") return std::to_string(qvDelete(qviHandle<qvObj>(idOf(w.at(1)))));
  if (c == "M") {
    qviHandle<qvDBObj> db = new (tx->federation()) qvDBObj(nullptr, 0, 0, nullptr, nullptr, 1, 0);
    return std::to_string(db.id().packed());
  }
  if (c == "N") {
    qviHandle<qvObj> near = w.size() > 1 ? qviHandle<qvObj>(idOf(w[1])) : qviHandle<qvObj>(tx->defaultDatabase());
    qviHandle<qvContObj> cont = new (near) qvContObj();
    std::string out = std::to_string(cont.id().packed());
    for (int i = 0; i < kPerContainer; ++i) {
      qviHandle<Thing> t = new (cont) Thing(0);
      out += " " + std::to_string(t.id().packed());
    }
    return out;
  }
  if (c == "C" || c == "A") {
    bool ok = c == "C" ? tx->commit() : (tx->abort(), true);
    tx.reset();
    return ok ? "1" : "0 " + qvLastSignal().details;
  }
  return "?";
}

[[noreturn]] void workerLoop(const std::string& location, int in, int out) {
  FILE* from = fdopen(in, "r");
  FILE* to = fdopen(out, "w");
  WorkerState ws;
  char line[8192];
  while (fgets(line, sizeof line, from) && line[0] != 'Q') {
    std::string answer = serve(location, ws, words(line));
    for (char& ch : answer)
      if (ch == '\n') ch = ' ';
    fprintf(to, "%s\n", answer.c_str());
    fflush(to);
  }
  ws.tx.reset();
  ws.kept.clear();
  ws.fed = qvFederation();
  _exit(0);
}

struct Worker {
  pid_t pid = -1;
  FILE* to = nullptr;
  FILE* from = nullptr;

  std::string ask(const std::string& command) {
    fprintf(to, "%s\n", command.c_str());
    fflush(to);
    char line[8192];
    if (!fgets(line, sizeof line, from)) return "(worker gone)";
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
};

Worker startWorker(const std::string& location) {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) std::abort();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(down[1]);
    close(up[0]);
    workerLoop(location, down[0], up[1]);
  }
  close(down[0]);
  close(up[1]);
  return Worker{pid, fdopen(down[1], "w"), fdopen(up[0], "r")};
}

uint64_t envOr(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// What is committed (or seen): an object's number by identifier, -1 for
// one deleted; the objects of each live container; the databases made
// here and their containers.
struct State {
  std::map<uint64_t, int> number;
  std::map<uint64_t, std::vector<uint64_t>> containers;
  std::map<uint64_t, std::vector<uint64_t>> databases;
};

TEST(CacheCurrency, KeptCachesOfSeveralProcessesFollowTheirSnapshots) {
  TempDir dir;
  const std::string location = dir.location("fed");
  std::vector<Worker> workers;
  for (int i = 0; i < kWorkers; ++i) workers.push_back(startWorker(location));
  // The last worker's budget holds a few objects only: its reads load
  // again what it evicted while the others committed.
  for (int i = 0; i < kWorkers; ++i) ASSERT_EQ(workers[size_t(i)].ask(i == kWorkers - 1 ? "O 2048" : "O 0"), "1");

  const uint64_t seed = envOr("QV_SEED", GTEST_FLAG_GET(random_seed) + 31);
  const uint64_t steps = envOr("QV_SOAK_STEPS", 600);
  std::mt19937_64 random(seed);
  State committed;
  // Each worker's open transaction: what it must see (nullptr: none).
  std::vector<std::unique_ptr<State>> view(kWorkers);
  std::vector<bool> writes(kWorkers, false);
  int writer = -1;
  std::vector<uint64_t> known;  // every identifier met, newest last

  auto addContainer = [&](Worker& w, State& s, uint64_t db) {
    std::vector<std::string> ids = words(w.ask(db ? "N " + std::to_string(db) : std::string("N")));
    ASSERT_EQ(ids.size(), size_t(kPerContainer + 1));
    if (db) s.databases[db].push_back(std::stoull(ids[0]));
    auto& objs = s.containers[std::stoull(ids[0])];
    for (size_t i = 1; i < ids.size(); ++i) {
      uint64_t id = std::stoull(ids[i]);
      objs.push_back(id);
      s.number[id] = 0;
      known.push_back(id);
    }
  };
  {
    Worker& w = workers[0];
    ASSERT_EQ(w.ask("B w"), "1");
    for (int i = 0; i < 3; ++i) addContainer(w, committed, 0);
    ASSERT_EQ(w.ask("C"), "1");
  }

  for (uint64_t step = 0; step < steps; ++step) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", step " + std::to_string(step));
    const int wi = int(random() % kWorkers);
    Worker& w = workers[size_t(wi)];
    State* v = view[size_t(wi)].get();
    const unsigned what = unsigned(random() % 100);
    if (!v) {
      bool write = writer < 0 && what < 45;
      ASSERT_EQ(w.ask(write ? "B w" : "B r"), "1");
      view[size_t(wi)] = std::make_unique<State>(committed);
      writes[size_t(wi)] = write;
      if (write) writer = wi;
      continue;
    }
    if (what < 40) {
      // Reads the newest identifiers met, created since or deleted too.
      std::string cmd = "R";
      std::vector<uint64_t> asked(known.size() > 40 ? known.end() - 40 : known.begin(), known.end());
      for (uint64_t id : asked) cmd += " " + std::to_string(id);
      std::vector<std::string> got = words(w.ask(cmd));
      ASSERT_EQ(got.size(), asked.size());
      for (size_t i = 0; i < asked.size(); ++i) {
        auto it = v->number.find(asked[i]);
        int expected = it == v->number.end() ? -1 : it->second;
        ASSERT_EQ(std::stoi(got[i]), expected) << "worker " << wi << ", object " << asked[i];
      }
      continue;
    }
    if (writes[size_t(wi)] && what < 80) {
      std::vector<uint64_t> live;
      for (auto& [id, n] : v->number)
        if (n >= 0) live.push_back(id);
      if (what < 65 && !live.empty()) {
        uint64_t id = live[random() % live.size()];
        int n = int(step) * 10 + wi;
        ASSERT_EQ(w.ask("S " + std::to_string(id) + " " + std::to_string(n)), "1");
        v->number[id] = n;
      } else if (what < 70 && !live.empty()) {
        uint64_t id = live[random() % live.size()];
        ASSERT_EQ(w.ask("D " + std::to_string(id)), "1");
        v->number[id] = -1;
        for (auto& [c, objs] : v->containers) std::erase(objs, id);
      } else if (what < 73 && v->containers.size() > 1) {
        auto it = std::next(v->containers.begin(), long(random() % v->containers.size()));
        ASSERT_EQ(w.ask("D " + std::to_string(it->first)), "1");
        for (uint64_t id : it->second) v->number[id] = -1;
        for (auto& [db, conts] : v->databases) std::erase(conts, it->first);
        v->containers.erase(it);
      } else if (what < 75 && !v->databases.empty()) {
        auto it = std::next(v->databases.begin(), long(random() % v->databases.size()));
        ASSERT_EQ(w.ask("D " + std::to_string(it->first)), "1");
        for (uint64_t cont : it->second) {
          for (uint64_t id : v->containers[cont]) v->number[id] = -1;
          v->containers.erase(cont);
        }
        v->databases.erase(it);
      } else if (what < 77) {
        uint64_t db = std::stoull(w.ask("M"));
        v->databases[db];
        addContainer(w, *v, db);
      } else {
        uint64_t db = 0;
        if (!v->databases.empty() && random() % 2) db = std::next(v->databases.begin(), long(random() % v->databases.size()))->first;
        addContainer(w, *v, db);
      }
      continue;
    }
    // Ends the transaction: a writer commits or aborts.
    const bool abort = writes[size_t(wi)] && what >= 92;
    ASSERT_EQ(w.ask(abort ? "A" : "C").substr(0, 1), "1");
    if (writes[size_t(wi)]) {
      if (!abort) committed = *v;
      writer = -1;
    }
    view[size_t(wi)].reset();
  }

  for (Worker& w : workers) {
    fprintf(w.to, "Q\n");
    fclose(w.to);
    fclose(w.from);
    int status = 0;
    waitpid(w.pid, &status, 0);
  }
}

}  // namespace
