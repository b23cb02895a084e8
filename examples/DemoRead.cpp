/*
 * Checks a built federation by comparing what its five collections answer with values computed
 * from the plan, so no expected data has to be stored. demoRead opens the federation and a read
 * transaction, findAll fills a Found with handles, and a Reader borrows both the plan and the
 * handles. Look-ups, full walks and structure checkers then test the same data by different
 * routes. Mismatches add to one shared count, which decides the exit status; a failure before the
 * Reader exists ends the run at once.
 */
#include "DemoRead.h"

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "DemoRecord.h"
#include "btree/qvBTreeMapChecker.h"
#include "framework/qvCoItr.h"
#include "btree/qvTreeListChecker.h"
#include "hash/qvHashMap.h"
#include "hash/qvHashMapChecker.h"
#include "tree/qvList.h"
#include "tree/qvTreeMap.h"

namespace {

struct Found {
  qviHandle<qvTreeSet> people;
  qviHandle<qvTreeMap> mentors;
  qviHandle<qvHashSet> active;
  qviHandle<qvHashMap> buddies;
  qviHandle<qvTreeList> arrivals;
};

// Holds references to the plan and the handles, so both must outlive it. A Reader is meant for one
// run: the failure count is never reset.
class Reader {
 public:
  Reader(const DemoPlan& plan, const Found& found) : plan_(plan), c_(found) {}

  // No step depends on the result of an earlier one, so a wrong answer does not stop the run and
  // one pass reports problems from all collections.
  int run() {
    lookUpSamples();
    walkPeople();
    walkMentors();
    walkActive();
    walkBuddies();
    walkArrivals();
    printStatistics();
    runCheckers();
    return failures_ == 0 ? 0 : 1;
  }
  int failures() const { return failures_; }

 private:
  // Hands the condition back so that a caller can stop when later checks would make no sense, as
  // lookUpSample does.
  bool expect(bool ok, const std::string& what) {
    if (!ok) {
      ++failures_;
      std::printf("  WRONG: %s\n", what.c_str());
    }
    return ok;
  }

  // Every answer the collections give about record n, against the plan.
  void lookUpSample(int32_t n, bool print) {
    const std::string name = DemoPlan::nameOf(n);
    // Points into name's buffer, so name must stay alive and unchanged until the last look-up by
    // raw key below.
    const void* key = name.c_str();
    const qviHandle<qvObj> r(c_.people->get(key));  // raw key: the name itself
    // The remaining look-ups use r as their key, so a wrong or missing record ends this sample
    // after one failure instead of causing a string of them.
    if (!expect(demoNumberOf(r) == n, "people.get(\"" + name + "\") does not answer record " + std::to_string(n)))
      return;
    const qviHandle<qvObj> mentor(c_.mentors->get(r));
    const qviHandle<qvObj> buddy(c_.buddies->get(r));
    const bool active = c_.active->contains(r);
    expect(demoNumberOf(mentor) == plan_.mentorOf(n), "the mentor of " + name);
    // The tree map takes either a record or a raw name as key; both routes must lead to the same
    // mentor.
    expect(qviHandle<qvObj>(c_.mentors->get(key)) == mentor, "mentors.get(\"" + name + "\") by raw key");
    expect(demoNumberOf(buddy) == plan_.buddyOf(n), "the buddy of " + name);
    expect(active == DemoPlan::isActive(n), "whether " + name + " is active");
    if (!print) return;
    std::string scores;
    qviHandle<DemoRecord> record(r);
    // scores() requires an open record. If opening fails, the line is still printed, with no
    // scores in it.
    if (record.open(qvReadMode) == 1)
      for (int32_t s : record->scores()) scores += " " + std::to_string(s);
    std::printf("  look-up by name: %s is record #%d (scores%s), mentor %s, buddy %s, %s\n", name.c_str(), int(n),
                scores.c_str(), demoNameOf(mentor).c_str(), demoNameOf(buddy).c_str(),
                active ? "active" : "not active");
  }

  void lookUpSamples() {
    // With 20000 records these are 42, 0, 19999 and 10000. The remainder keeps 42 in range for
    // small plans: 30 records give 12. A count of 1 checks record 0 four times, which is harmless,
    // but a count of 0 would divide by zero.
    const int32_t samples[] = {42 % plan_.count, 0, plan_.count - 1, plan_.count / 2};
    bool first = true;
    for (int32_t n : samples) {
      lookUpSample(n, first);
      first = false;
    }
  }

  // Calls f on every element `it` hands out, then answers how many there were.
  template <class F>
  static int walk(qvCollectionIterator* raw, F f) {
    // Takes ownership of the iterator the collection handed out, so it is deleted on every way
    // out.
    std::unique_ptr<qvCollectionIterator> it(raw);
    int n = 0;
    // A null reference ends the walk. The callback also receives the iterator, because the map
    // walks need currentValue() for the entry they are on, before next() moves past it.
    for (qviRef<qvObj> e = it->next(0); e != 0; e = it->next(0), ++n) f(qviHandle<qvObj>(e), *it);
    return n;
  }

  void walkPeople() {
    std::string previous, first, last;
    bool ordered = true;
    const int n = walk(c_.people->iterator(), [&](const qviHandle<qvObj>& r, qvCollectionIterator&) {
      last = demoNameOf(r);
      if (first.empty()) first = last;
      // The comparison is strict, so a repeated name fails as well as a misplaced one. A record
      // that cannot be opened yields an empty name and fails too, since nothing sorts before it.
      ordered = ordered && previous < last;
      previous = last;
    });
    expect(n == plan_.count, "people holds " + std::to_string(n) + " records");
    expect(ordered, "people is not in name order");
    std::printf("  people (tree set by name): %d records in name order, %s .. %s\n", n, first.c_str(),
                last.c_str());
  }

  void walkMentors() {
    int wrong = 0;
    std::string previous;
    bool ordered = true;
    const int n = walk(c_.mentors->keyIterator(), [&](const qviHandle<qvObj>& r, qvCollectionIterator& it) {
      const std::string name = demoNameOf(r);
      ordered = ordered && previous < name;
      previous = name;
      // The expected mentor comes from the key's own number: with 20000 records, record 42 must
      // map to (42 * 7 + 3) % 20000 = 297.
      wrong += demoNumberOf(qviHandle<qvObj>(it.currentValue())) == plan_.mentorOf(demoNumberOf(r)) ? 0 : 1;
    });
    expect(n == plan_.count, "mentors holds " + std::to_string(n) + " bindings");
    expect(ordered, "mentors is not in name order");
    expect(wrong == 0, std::to_string(wrong) + " mentors are wrong");
    std::printf("  mentors (tree map by name): %d bindings, walked in key order\n", n);
  }

  void walkActive() {
    std::unordered_set<uint64_t> seen;
    int wrong = 0;
    const int n = walk(c_.active->iterator(), [&](const qviHandle<qvObj>& r, qvCollectionIterator&) {
      // insert() reports false for an identifier already seen, so a record handed out twice counts
      // as wrong even though it belongs in the set. Without this, a duplicate could hide a missing
      // record from the count check below.
      wrong += DemoPlan::isActive(demoNumberOf(r)) && seen.insert(r.id().packed()).second ? 0 : 1;
    });
    expect(n == plan_.activeCount(), "active holds " + std::to_string(n) + " records");
    expect(wrong == 0, std::to_string(wrong) + " records in active do not belong there");
    std::printf("  active (hash set by identity): %d records, every third one\n", n);
  }

  void walkBuddies() {
    int wrong = 0;
    const int n = walk(c_.buddies->keyIterator(), [&](const qviHandle<qvObj>& r, qvCollectionIterator& it) {
      // No order is checked here, as hashing by identity promises none. With 20000 records, record
      // 42 must map to 10043, and record 19999 wraps round to 10000.
      wrong += demoNumberOf(qviHandle<qvObj>(it.currentValue())) == plan_.buddyOf(demoNumberOf(r)) ? 0 : 1;
    });
    expect(n == plan_.count, "buddies holds " + std::to_string(n) + " bindings");
    expect(wrong == 0, std::to_string(wrong) + " buddies are wrong");
    std::printf("  buddies (hash map by identity): %d bindings\n", n);
  }

  void walkArrivals() {
    const std::vector<int32_t> order = plan_.arrivalOrder();
    size_t at = 0;
    int wrong = 0;
    const int n = walk(c_.arrivals->iterator(), [&](const qviHandle<qvObj>& r, qvCollectionIterator&) {
      // The bounds test comes first so that a list longer than the plan counts its extra elements
      // as wrong instead of reading past the end of order.
      wrong += at < order.size() && demoNumberOf(r) == order[at] ? 0 : 1;
      ++at;
    });
    expect(n == plan_.count, "arrivals holds " + std::to_string(n) + " records");
    expect(wrong == 0, std::to_string(wrong) + " arrivals are out of place");
    const int32_t middle = plan_.count / 2;
    // Asks for an element by position, a different route from the iterator walk above.
    expect(demoNumberOf(qviHandle<qvObj>(c_.arrivals->get(middle))) == order[size_t(middle)],
           "arrivals.get(" + std::to_string(middle) + ")");
    std::printf("  arrivals (tree list): %d records in arrival order, the first is %s\n", n,
                demoNameOf(qviHandle<qvObj>(c_.arrivals->first())).c_str());
  }

  void printStatistics() {
    std::printf("  active.statistics():\n");
    // Empties the buffer so that the heading is out before statistics() starts.
    std::fflush(stdout);
    c_.active->statistics();
    std::printf("  buddies.statistics():\n");
    std::fflush(stdout);
    c_.buddies->statistics();
  }

  void report(const char* name, const std::vector<std::string>& problems, std::string& summary) {
    summary += std::string(summary.empty() ? "" : ", ") + name + (problems.empty() ? " sound" : " BROKEN");
    // At most five problems are listed per collection, each counted as a failure. Beyond that, one
    // more failure gives the total: eight problems make six failures, so failures() can be lower
    // than the number of problems found.
    for (size_t i = 0; i < problems.size() && i < 5; ++i) expect(false, std::string(name) + ": " + problems[i]);
    if (problems.size() > 5) expect(false, std::string(name) + ": " + std::to_string(problems.size()) + " problems");
  }

  void runCheckers() {
    std::string summary;
    report(DemoPlan::people, qvCheckBTree(c_.people), summary);
    report(DemoPlan::mentors, qvCheckTreeMap(c_.mentors), summary);
    report(DemoPlan::active, qvCheckHashSet(c_.active), summary);
    report(DemoPlan::buddies, qvCheckHashMap(c_.buddies), summary);
    report(DemoPlan::arrivals, qvCheckTreeList(c_.arrivals), summary);
    std::printf("  invariant checkers: %s\n", summary.c_str());
  }

  const DemoPlan& plan_;
  const Found& c_;
  int failures_ = 0;
};

// The constant false lets callers report and return in a single expression.
bool fail(const std::string& what) {
  std::fprintf(stderr, "qvdemo: %s\n", what.c_str());
  return false;
}

template <class T>
bool findNamed(const qviHandle<qvDBObj>& db, const char* name, qviHandle<T>& out) {
  return out.lookupObj(db, name, qvReadMode) == 1 || fail(std::string("no collection named ") + name);
}

bool findAll(qvTransaction& tx, Found& f) {
  qviHandle<qvDBObj> db;
  if (db.lookupObj(tx.federation(), DemoPlan::database, 0) != 1)
    return fail(std::string("no database named ") + DemoPlan::database);
  // Stops at the first name that is not found, so only that one is reported and the later handles
  // stay unset.
  return findNamed(db, DemoPlan::people, f.people) && findNamed(db, DemoPlan::mentors, f.mentors) &&
         findNamed(db, DemoPlan::active, f.active) && findNamed(db, DemoPlan::buddies, f.buddies) &&
         findNamed(db, DemoPlan::arrivals, f.arrivals);
}

}  // namespace

int demoRead(const DemoPlan& plan) {
  // A server location may hold a password: the runtime's message shows it without.
  const bool server = plan.directory.find("://") != std::string::npos;
  qvFederation::Options options;
  // A missing federation must be an error here, not a reason to create an empty one.
  options.create = false;
  // A directory is opened for reading only, so that the reader also works
  // on files its user may only read.
  options.readOnly = !server;
  qvFederation fed = qvFederation::open(plan.directory, options);
  // fail() returns false, so this path always answers 1.
  if (!fed.isOpen())
    return fail("cannot open " + (server ? std::string("the federation") : plan.directory) + ": " + qvLastSignal().details)
               ? 0 : 1;
  // Declared before found and reader, so it is destroyed after them and the handles are used only
  // while the transaction lasts. Nothing is changed, so there is no commit.
  qvTransaction tx(fed, qvTransaction::read);
  Found found;
  if (!tx.isActive() || !findAll(tx, found)) return 1;
  std::printf("  found the 5 collections by name in database \"%s\"\n", DemoPlan::database);
  Reader reader(plan, found);
  const int status = reader.run();
  if (status == 0)
    std::printf("qvdemo: OK, %d records read back through 5 collections, every answer and check right\n",
                int(plan.count));
  else
    std::printf("qvdemo: %d answers or checks were wrong\n", reader.failures());
  return status;
}
