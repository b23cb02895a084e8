#include "DemoBuild.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "DemoNameOrder.h"
#include "DemoRecord.h"
#include "framework/qvHashAdmin.h"
#include "framework/qvTreeAdmin.h"
#include "hash/qvHashMap.h"
#include "tree/qvList.h"
#include "tree/qvTreeMap.h"

namespace {

namespace fs = std::filesystem;

// Records made or placed per transaction: each batch is committed, so a
// large load never holds more than one batch of changes.
constexpr int32_t kBatch = 5000;
// Containers fill up to these before the administrators open new ones (the
// defaults put every key array and every bucket in a container of its own).
constexpr int kArraysPerContainer = 174;
constexpr int kBucketsPerContainer = 32;

bool fail(const std::string& what) {
  std::fprintf(stderr, "qvdemo: %s\n", what.c_str());
  return false;
}

bool isServerLocation(const std::string& location) { return location.find("://") != std::string::npos; }

// On a server the federation stays: the demo's database is deleted, with
// everything in it, when an earlier run left one.
bool clearDatabase(qvFederation& fed) {
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<qvDBObj> db;
  if (!qviHandle<qvDBObj>::exist(tx.federation(), DemoPlan::database, qvReadMode)) return true;
  if (db.lookupObj(tx.federation(), DemoPlan::database, qvUpdateMode) != 1 || qvDelete(db) != 1)
    return fail("cannot delete the database of an earlier run: " + qvLastSignal().details);
  return tx.commit() || fail("cannot delete the database of an earlier run: " + qvLastSignal().details);
}

// A directory that holds a federation (or nothing) is removed; anything else
// is left alone, so a mistyped argument never costs the user a directory.
bool clearDirectory(const std::string& dir) {
  if (isServerLocation(dir)) return true;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return true;
  const bool federation = fs::exists(fs::path(dir) / "data.mdb", ec);
  if (!fs::is_directory(dir, ec) || (!federation && !fs::is_empty(dir, ec)))
    return fail(dir + " exists and is not a federation; give the demo another directory");
  fs::remove_all(dir, ec);
  return !ec || fail("cannot remove " + dir + ": " + ec.message());
}

class Progress {
 public:
  explicit Progress(int64_t total) : total_(total), tty_(isatty(STDOUT_FILENO) == 1) {}
  // One line, rewritten in place on a terminal; a line per quarter otherwise.
  // Short loads print nothing.
  void step(int64_t done) {
    if (total_ < 20000) return;
    const int percent = int(done * 100 / total_);
    if (percent == last_) return;
    last_ = percent;
    if (tty_) {
      std::printf("\r  loading: %3d%% (%lld of %lld placements)", percent, (long long)done, (long long)total_);
      if (done == total_) std::printf("\n");
    } else if (percent % 25 == 0 && percent > 0) {
      std::printf("  loading: %d%%\n", percent);
    }
    std::fflush(stdout);
  }

 private:
  int64_t total_;
  bool tty_;
  int last_ = -1;
};

struct Collections {
  qviHandle<qvTreeSet> people;
  qviHandle<qvTreeMap> mentors;
  qviHandle<qvHashSet> active;
  qviHandle<qvHashMap> buddies;
  qviHandle<qvTreeList> arrivals;
  qviHandle<qvContObj> records;
};

// Containers share the database's names with the collections: the
// container that holds the root of collection "people" is "people-root".
qviHandle<qvContObj> namedContainer(const qviHandle<qvDBObj>& db, const std::string& name) {
  return qviHandle<qvContObj>(new (db) qvContObj(name.c_str()));
}

qviHandle<qvContObj> rootContainer(const qviHandle<qvDBObj>& db, const char* collection) {
  return namedContainer(db, std::string(collection) + "-root");
}

void raiseTreeLimits(const qviHandle<qvBTree>& tree) {
  qviHandle<qvTreeAdmin> admin(tree->admin());
  if (admin.open(qvReadMode) == 1) admin->setMaxVArraysPerContainer(kArraysPerContainer);
}

void raiseHashLimits(const qviHandle<qvHashSet>& set) {
  qviHandle<qvHashAdmin> admin(set->admin());
  if (admin.open(qvReadMode) == 1) admin->setMaxBucketsPerContainer(kBucketsPerContainer);
}

// The database, its containers, the comparator and the five empty
// collections, each named in the database.
bool createCollections(qvTransaction& tx, Collections& c) {
  qviHandle<qvDBObj> db(new (tx.federation()) qvDBObj(DemoPlan::database, 0, 0, nullptr, nullptr, 1, 0));
  if (db == 0) return fail("cannot create the database");
  c.records = namedContainer(db, "records");
  const qviHandle<qvContObj> peopleContainer = rootContainer(db, DemoPlan::people);
  qviHandle<qvCompare> byName(new (peopleContainer) DemoNameOrder());  // shared by people and mentors
  qviHandle<qvContObj> none;
  c.people = new (peopleContainer) qvTreeSet(byName, DemoPlan::treeCapacity, none, none);
  c.mentors = new (rootContainer(db, DemoPlan::mentors)) qvTreeMap(byName, DemoPlan::treeCapacity, none, none);
  c.active = new (rootContainer(db, DemoPlan::active)) qvHashSet(DemoPlan::bucketSize, DemoPlan::directorySize);
  c.buddies = new (rootContainer(db, DemoPlan::buddies)) qvHashMap(DemoPlan::bucketSize, DemoPlan::directorySize);
  c.arrivals = new (rootContainer(db, DemoPlan::arrivals)) qvTreeList(DemoPlan::listCapacity, none, none);
  if (c.records == 0 || c.people == 0 || c.mentors == 0 || c.active == 0 || c.buddies == 0 || c.arrivals == 0)
    return fail("cannot create the collections");
  raiseTreeLimits(c.people);
  raiseTreeLimits(c.mentors);
  raiseTreeLimits(c.arrivals);
  raiseHashLimits(c.active);
  raiseHashLimits(c.buddies);
  const std::pair<const char*, qviHandle<qvObj>> names[] = {{DemoPlan::people, c.people},
                                                             {DemoPlan::mentors, c.mentors},
                                                             {DemoPlan::active, c.active},
                                                             {DemoPlan::buddies, c.buddies},
                                                             {DemoPlan::arrivals, c.arrivals}};
  for (const auto& [name, h] : names)
    if (qviNameObj(db, name, h) != 1) return fail(std::string("cannot name the collection ") + name + ": " + qvLastSignal().details);
  return true;
}

bool commit(qvTransaction& tx) {
  return tx.commit() || fail("the commit failed: " + qvLastSignal().details);
}

bool createRecords(qvFederation& fed, const DemoPlan& plan, Collections& c, std::vector<qvId>& ids) {
  for (int32_t from = 0; from < plan.count; from += kBatch) {
    qvTransaction tx(fed, qvTransaction::update);
    for (int32_t n = from; n < plan.count && n < from + kBatch; ++n) {
      DemoRecord* r = new (c.records) DemoRecord(n, DemoPlan::nameOf(n), DemoPlan::scoresOf(n));
      if (!r) return fail("cannot create record " + std::to_string(n));
      ids.push_back(qviHandle<qvObj>(r).id());
    }
    if (!commit(tx)) return false;
  }
  return true;
}

// Places record n in every collection it belongs to; `arriving` is the
// record that arrives n-th in the list.
bool place(const DemoPlan& plan, Collections& c, const std::vector<qvId>& ids, int32_t n, int32_t arriving) {
  const qviHandle<qvObj> r(ids[size_t(n)]);
  if (!c.people->add(r)) return fail("people refused record " + std::to_string(n));
  if (c.mentors->put(r, qviHandle<qvObj>(ids[size_t(plan.mentorOf(n))])) != 1)
    return fail("mentors refused record " + std::to_string(n));
  if (DemoPlan::isActive(n) && !c.active->add(r)) return fail("active refused record " + std::to_string(n));
  if (!c.buddies->put(r, qviHandle<qvObj>(ids[size_t(plan.buddyOf(n))])))
    return fail("buddies refused record " + std::to_string(n));
  if (c.arrivals->addLast(qviHandle<qvObj>(ids[size_t(arriving)])) != 1)
    return fail("arrivals refused record " + std::to_string(arriving));
  return true;
}

bool placeRecords(qvFederation& fed, const DemoPlan& plan, Collections& c, const std::vector<qvId>& ids) {
  const std::vector<int32_t> arrivals = plan.arrivalOrder();
  Progress progress(plan.count);
  for (int32_t from = 0; from < plan.count; from += kBatch) {
    qvTransaction tx(fed, qvTransaction::update);
    for (int32_t n = from; n < plan.count && n < from + kBatch; ++n) {
      if (!place(plan, c, ids, n, arrivals[size_t(n)])) return false;
      progress.step(n + 1);
    }
    if (!commit(tx)) return false;
  }
  return true;
}

}  // namespace

int demoBuild(const DemoPlan& plan) {
  if (!clearDirectory(plan.directory)) return 1;
  const auto start = std::chrono::steady_clock::now();
  qvFederation fed = qvFederation::open(plan.directory);
  if (!fed.isOpen()) {
    // A server location may hold a password: the runtime's message shows it without.
    fail("cannot create the federation" + (isServerLocation(plan.directory) ? "" : " in " + plan.directory) + ": " +
         qvLastSignal().details);
    return 1;
  }
  // The federation's own name for its location shows no password.
  std::printf("qvdemo: building %d records in %s\n", int(plan.count), fed.directory().c_str());
  std::fflush(stdout);
  if (isServerLocation(plan.directory) && !clearDatabase(fed)) return 1;
  Collections c;
  {
    qvTransaction tx(fed, qvTransaction::update);
    if (!createCollections(tx, c) || !commit(tx)) return 1;
  }
  std::vector<qvId> ids;
  ids.reserve(size_t(plan.count));
  if (!createRecords(fed, plan, c, ids) || !placeRecords(fed, plan, c, ids)) return 1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("  built %d records and 5 collections, committed in %.2f s\n", int(plan.count), seconds);
  return 0;
}
