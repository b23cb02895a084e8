// Writers in several processes at once: four adding to one tree set, each
// running its transaction again when it loses a conflict, and four adding
// to four sets kept in containers of their own. Afterwards every element
// is there and every tree is sound. On a directory federation the writers
// take turns; on PostgreSQL they run at the same time.
#include <sys/wait.h>
#include <unistd.h>

#include "treeset_support.h"

namespace {

constexpr int kWriters = 4;
constexpr int kEach = 40;

struct Layout {
  std::vector<qvId> sets;        // one, or one per writer
  std::vector<qvId> containers;  // per writer: where its elements go
};

// Adds element `n` (a new TreeItem in `container`) to `set`, in one
// transaction, again and again while the commit loses a conflict. The exit
// code of a writer process: 0 when done, else what failed.
int addWithRetries(qvFederation& fed, const qvId& set, const qvId& container, int n, int& conflicts) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    qvTransaction tx(fed, qvTransaction::update);
    if (!tx.isActive()) return 10;
    qviHandle<qvTreeSet> s(set);
    qviHandle<TreeItem> item = new (qviHandle<qvContObj>(container)) TreeItem(n);
    if (item == 0) return 11;
    if (!s->add(qviHandle<qvObj>(item))) return 12;
    qvClearSignal();
    if (tx.commit()) return 0;
    if (qvLastSignal().error != qvieConflict) return 13;
    ++conflicts;
  }
  return 14;
}

Layout prepare(const std::string& location, bool shared) {
  Layout out;
  qvFederation fed = qvFederation::open(location);
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<qvContObj> none;
  for (int w = 0; w < kWriters; ++w) {
    qviHandle<qvContObj> c(new (tx.defaultDatabase()) qvContObj(nullptr, 0, 1, 0));
    out.containers.push_back(c.id());
    if (shared && w > 0) continue;
    qviHandle<qvContObj> own(new (tx.defaultDatabase()) qvContObj(nullptr, 0, 1, 0));
    qviHandle<qvCompare> order(static_cast<const qvObj*>(new (own) NumberOrder()));
    out.sets.push_back(
        qviHandle<qvTreeSet>(static_cast<const qvObj*>(new (own) qvTreeSet(order, 8, own, own))).id());
  }
  EXPECT_TRUE(tx.commit()) << qvLastSignal().details;
  return out;
}

// Runs the writers, each in a process of its own that opens the
// federation itself; answers their conflicts in total, -1 when one failed.
int runWriters(const std::string& location, const Layout& layout) {
  std::vector<pid_t> pids;
  int pipes[kWriters][2];
  for (int w = 0; w < kWriters; ++w) {
    if (pipe(pipes[w]) != 0) return -1;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      close(pipes[w][0]);
      int conflicts = 0, status = 0;
      {
        qvFederation fed = qvFederation::open(location);
        qvId set = layout.sets[layout.sets.size() == 1 ? 0 : w];
        for (int i = 0; i < kEach && status == 0; ++i)
          status = addWithRetries(fed, set, layout.containers[w], w * kEach + i, conflicts);
      }
      if (write(pipes[w][1], &conflicts, sizeof conflicts) != sizeof conflicts) status = 20;
      _exit(status);
    }
    close(pipes[w][1]);
    pids.push_back(pid);
  }
  int total = 0;
  bool failed = false;
  for (int w = 0; w < kWriters; ++w) {
    int status = 0, conflicts = 0;
    bool ok = waitpid(pids[w], &status, 0) == pids[w] && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_TRUE(ok) << "writer " << w << " ended with status " << status;
    failed |= !ok;
    if (read(pipes[w][0], &conflicts, sizeof conflicts) == sizeof conflicts) total += conflicts;
    close(pipes[w][0]);
  }
  return failed ? -1 : total;
}

void expectEveryElement(const std::string& location, const Layout& layout) {
  qvFederation fed = qvFederation::open(location);
  qvTransaction tx(fed, qvTransaction::read);
  for (size_t s = 0; s < layout.sets.size(); ++s) {
    qviHandle<qvTreeSet> set(layout.sets[s]);
    EXPECT_EQ(problemsOf(qviHandle<qvBTree>(set)), "");
    std::vector<int> numbers;
    for (const qvId& id : contentsOf(qviHandle<qvBTree>(set))) {
      qviHandle<TreeItem> item(id);
      ASSERT_EQ(item.open(qvReadMode), 1);
      numbers.push_back(item->number);
    }
    std::vector<int> expected;
    for (int w = 0; w < kWriters; ++w)
      if (layout.sets.size() == 1 || size_t(w) == s)
        for (int i = 0; i < kEach; ++i) expected.push_back(w * kEach + i);
    EXPECT_EQ(numbers, expected) << "set " << s;
  }
}

TEST(Writers, FourProcessesAddToOneSetRetryingOnConflict) {
  TempDir dir;
  const std::string location = dir.location("fed");
  Layout layout = prepare(location, true);
  int conflicts = runWriters(location, layout);
  ASSERT_GE(conflicts, 0);
  expectEveryElement(location, layout);
}

// Writers that share nothing never conflict.
TEST(Writers, FourProcessesAddToFourSetsInContainersOfTheirOwn) {
  TempDir dir;
  const std::string location = dir.location("fed");
  Layout layout = prepare(location, false);
  EXPECT_EQ(runWriters(location, layout), 0);
  expectEveryElement(location, layout);
}

}  // namespace
