/*
 * Times a group of forked processes that each fill a tree set of their own. writersSeconds forks
 * one child per database number and waits for them; each child runs writeOwnSet, which opens the
 * federation for itself, commits an empty set, then adds elements in batches. A child reports only
 * through its exit status, and one failure makes the whole result -1.
 */
#include "benchWriters.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "benchCollections.h"
#include "tree/qvTreeSet.h"

namespace benchCollections {
namespace {

// One writer's work; false when anything is refused.
bool writeOwnSet(const std::string& location, const qvFederation::Options& options, uint16_t db, long count) {
  qvFederation fed = qvFederation::open(location, options);
  if (!fed.isOpen()) return false;
  // Identifiers outlive the transaction that creates the objects; each batch makes new handles
  // from them.
  qvId set, container;
  {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvDBObj> d = db ? qviHandle<qvDBObj>(qvId(db, 0, 0, 0)) : tx.defaultDatabase();
    qviHandle<qvContObj> c(new (d) qvContObj(nullptr, 0, 1, 0));
    container = c.id();
    set = qviHandle<qvObj>(new (c) qvTreeSet(64, c, c)).id();
    if (!tx.commit()) return false;
  }
  for (long i = 0; i < count;) {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvTreeSet> s(set);
    // i carries on from batch to batch: a count of 2500 commits 1000, 1000 and 500.
    for (long end = std::min(count, i + 1000); i < end; ++i)
      if (!s->add(qviHandle<qvObj>(new (qviHandle<qvContObj>(container)) BenchElement(i)))) return false;
    if (!tx.commit()) return false;
  }
  return true;
}

}  // namespace

double writersSeconds(const std::string& location, const qvFederation::Options& options,
                      const std::vector<uint16_t>& dbs, long count) {
  std::fflush(nullptr);
  qvBench::Stopwatch sw;
  std::vector<pid_t> pids;
  for (uint16_t db : dbs) {
    pid_t pid = fork();
    // _exit skips the exit handlers and stdio buffers inherited from the parent.
    if (pid == 0) _exit(writeOwnSet(location, options, db, count) ? 0 : 1);
    pids.push_back(pid);
  }
  bool failed = false;
  for (pid_t pid : pids) {
    int status = 0;
    failed |= waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  return failed ? -1 : sw.seconds();
}

}  // namespace benchCollections
