// Several processes on one federation: persistence, a reader beside a
// writer, a writer killed in the middle, and objects loaded by another
// program image. A process never uses an environment opened before a fork:
// children fork first, or exec this binary as a helper.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "TempFederation.h"
#include "qvTestClasses.h"

namespace {

// Runs `child` in a forked process; answers its exit status (-1 when killed).
template <class F>
pid_t spawn(F child) {
  pid_t pid = fork();
  if (pid == 0) {
    int rc = child();
    _exit(rc);
  }
  return pid;
}
int waitFor(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Re-runs this test binary with only `test` selected and QV_HELPER_DIR set:
// a fresh program image, so nothing of this process's layout carries over.
int runHelper(const std::string& test, const std::string& dir) {
  return waitFor(spawn([&] {
    setenv("QV_HELPER_DIR", dir.c_str(), 1);
    std::string filter = "--gtest_filter=Helper." + test;
    execl("/proc/self/exe", "qvProcess_test", filter.c_str(), static_cast<char*>(nullptr));
    return 127;
  }));
}

const char* helperDir() { return std::getenv("QV_HELPER_DIR"); }

// A chain of SubThings named "chain" whose numbers sum to a known total.
constexpr int kChain = 200;

TEST(Helper, WriteChain) {
  if (!helperDir()) GTEST_SKIP() << "runs as a helper process only";
  qvFederation fed = qvFederation::open(helperDir());
  ASSERT_TRUE(fed.isOpen());
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<SubThing> head = new (tx.defaultContainer()) SubThing(0);
  ASSERT_EQ(qviNameObj(tx.defaultDatabase(), "chain", head), 1);
  qviHandle<SubThing> prev = head;
  for (int i = 1; i < kChain; ++i) {
    qviHandle<SubThing> t = new (prev) SubThing(i);
    t->values.extend(i * 10);
    prev->other = t;
    prev = t;
  }
  ASSERT_TRUE(tx.commit());
}

TEST(Helper, ReadChain) {
  if (!helperDir()) GTEST_SKIP() << "runs as a helper process only";
  qvFederation fed = qvFederation::open(helperDir());
  ASSERT_TRUE(fed.isOpen());
  qvTransaction tx(fed, qvTransaction::read);
  qviHandle<SubThing> t;
  ASSERT_EQ(t.lookupObj(tx.defaultDatabase(), "chain", qvReadMode), 1);
  int n = 0;
  for (; t != 0; t = qviHandle<SubThing>(t->other), ++n) {
    ASSERT_EQ(t.open(qvReadMode), 1);
    // A virtual call on an object loaded by this program image.
    ASSERT_STREQ(t->qvGetTypeName(), "SubThing");
    ASSERT_TRUE(t->qvIsKindOf(Thing::qvTypeN));
    ASSERT_EQ(t->number, n);
    if (n) {
      ASSERT_EQ(t->values.elem(0), n * 10);
    }
  }
  ASSERT_EQ(n, kChain);
}

TEST(Processes, ObjectsPersistAcrossProgramImages) {
  TempDir dir;
  std::string fedDir = dir.location("fed");
  ASSERT_EQ(runHelper("WriteChain", fedDir), 0);
  ASSERT_EQ(runHelper("ReadChain", fedDir), 0);
  // And in this process too.
  qvFederation fed = qvFederation::open(fedDir);
  qvTransaction tx(fed, qvTransaction::read);
  qviHandle<SubThing> head;
  ASSERT_EQ(head.lookupObj(tx.defaultDatabase(), "chain", qvReadMode), 1);
  EXPECT_STREQ(head->qvGetTypeName(), "SubThing");
}

// Each commit of the writer moves one unit between two counters; a reader
// in another process must always see them add up.
TEST(Processes, ReaderSeesAConsistentLastCommit) {
  TempDir dir;
  std::string fedDir = dir.location("fed");
  const int kCommits = 60;
  int setup = waitFor(spawn([&] {
    qvFederation fed = qvFederation::open(fedDir);
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<Thing> a = new (tx.defaultContainer()) Thing(1000);
    qviHandle<Thing> b = new (tx.defaultContainer()) Thing(0);
    a->other = b;
    return qviNameObj(tx.defaultDatabase(), "a", a) == 1 && tx.commit() ? 0 : 1;
  }));
  ASSERT_EQ(setup, 0);
  pid_t writer = spawn([&] {
    qvFederation fed = qvFederation::open(fedDir);
    for (int i = 0; i < kCommits; ++i) {
      qvTransaction tx(fed, qvTransaction::update);
      qviHandle<Thing> a;
      if (a.lookupObj(tx.defaultDatabase(), "a", qvUpdateMode) != 1) return 1;
      qviHandle<Thing> b(a->other);
      if (b.update() != 1) return 2;
      --a->number;
      for (int k = 0; k < 20; ++k) new (a) Other(k);  // some bulk in every commit
      ++b->number;
      if (!tx.commit()) return 3;
    }
    return 0;
  });
  pid_t reader = spawn([&] {
    qvFederation fed = qvFederation::open(fedDir);
    int lastB = -1;
    for (int seen = 0; seen < 5000; ++seen) {
      qvTransaction tx(fed, qvTransaction::read);
      qviHandle<Thing> a;
      if (a.lookupObj(tx.defaultDatabase(), "a", qvReadMode) != 1) return 1;
      qviHandle<Thing> b(a->other);
      if (b.open(qvReadMode) != 1) return 2;
      if (a->number + b->number != 1000) return 3;
      if (b->number < lastB) return 4;  // commits never go back
      lastB = b->number;
      if (lastB == kCommits) return 0;
    }
    return 0;
  });
  EXPECT_EQ(waitFor(writer), 0);
  EXPECT_EQ(waitFor(reader), 0);
}

// A writer killed in the middle of its loop (inside a transaction, with the
// cache spilling into the engine) leaves the last commit intact.
TEST(Processes, KilledWriterLeavesTheLastCommit) {
  TempDir dir;
  std::string fedDir = dir.location("fed");
  int pipeFd[2];
  ASSERT_EQ(pipe(pipeFd), 0);
  pid_t writer = spawn([&] {
    close(pipeFd[0]);
    qvFederation::Options small;
    small.cacheBudget = 256 << 10;
    qvFederation fed = qvFederation::open(fedDir, small);
    for (int round = 1;; ++round) {
      qvTransaction tx(fed, qvTransaction::update);
      qviHandle<Thing> counter;
      if (counter.lookupObj(tx.defaultDatabase(), "counter", qvUpdateMode) != 1) {
        counter = new (tx.defaultContainer()) Thing(0);
        qviNameObj(tx.defaultDatabase(), "counter", counter);
      }
      counter->number = round;
      for (int k = 0; k < 2000; ++k) {
        qviHandle<Other> o = new (tx.defaultContainer()) Other(round);
        if (k == 1000 && round > 3) {
          char c = 'x';
          if (write(pipeFd[1], &c, 1) != 1) return 1;  // "kill me now", mid-transaction
        }
      }
      counter->spare = round;  // equal to number in every commit
      if (!tx.commit()) return 2;
    }
  });
  close(pipeFd[1]);
  char c;
  ASSERT_EQ(read(pipeFd[0], &c, 1), 1);
  kill(writer, SIGKILL);
  EXPECT_EQ(waitFor(writer), -1);
  close(pipeFd[0]);

  qvFederation fed = qvFederation::open(fedDir);
  ASSERT_TRUE(fed.isOpen());
  {
    qvTransaction tx(fed, qvTransaction::read);
    qviHandle<Thing> counter;
    ASSERT_EQ(counter.lookupObj(tx.defaultDatabase(), "counter", qvReadMode), 1);
    EXPECT_GE(counter->number, 3);
    EXPECT_EQ(counter->number, counter->spare);
    long others = 0;
    qviItr<Other> it;
    ASSERT_EQ(it.scan(tx.defaultContainer(), qvReadMode), 1);
    while (it.next()) {
      ++others;
      EXPECT_LE(it->value, counter->number);
    }
    EXPECT_EQ(others, 2000L * counter->number);
  }
  // The federation takes updates again (the dead writer's lock is gone).
  qvTransaction tx(fed, qvTransaction::update);
  ASSERT_TRUE(tx.isActive());
  EXPECT_TRUE(new (tx.defaultContainer()) Thing(1) != nullptr);
  EXPECT_TRUE(tx.commit());
}

}  // namespace
