// The descents' memo of inner nodes: read transactions whose descents go
// through it answer as the model does, also when the cache is so small
// that the entries it remembered are evicted and loaded elsewhere between
// two descents, and when the rows of one read transaction are taken over by
// the next; changes committed or aborted by this thread or another between
// them, or by another process, leave no row of the state before; update
// transactions, which change the nodes, keep none.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "../tree/treeset_support.h"
#include "btree/qvDescentMemo.h"

namespace {

using DescentMemo = TreeTest;

TEST_F(DescentMemo, ReadTransactionsAnswerAsTheModelAcrossChangesAndStaleHints) {
  for (const TreeCase c : {TreeCase{3, false}, TreeCase{4, true}, TreeCase{16, false}}) {
    SCOPED_TRACE(treeCaseName(c));
    tx.reset();
    begin();
    const int universe = 1500;
    std::vector<qviRef<qvObj>> items = makeItems(universe);
    qviHandle<qvTreeSet> set = newSet(c.capacity, c.byNumber);
    ASSERT_NE(set, 0);
    commit();
    std::set<int> model;
    std::mt19937 rng(7 + c.capacity);
    // Adds and removes at random in one update transaction (on this thread
    // or another), following `changed` when it commits.
    auto changeAtRandom = [&](std::set<int>& changed, int round, bool commitIt) {
      qvTransaction up(fed, qvTransaction::update);
      qviHandle<qvTreeSet> s(set.id());
      for (int op = 0; op < 400; ++op) {
        const int n = int(rng() % universe);
        qviHandle<qvObj> h(items[n]);
        if (rng() % 100 < (round < 3 ? 80u : 30u)) ASSERT_EQ(s->add(h), changed.insert(n).second) << n;
        else ASSERT_EQ(s->remove(h), changed.erase(n) == 1) << n;
        const int m = int(rng() % universe);
        ASSERT_EQ(s->contains(qviHandle<qvObj>(items[m])), changed.count(m) == 1) << m;
      }
      EXPECT_EQ(qvDescentMemo::rows(), 0u) << "an update transaction keeps no memo";
      ASSERT_EQ(problemsOf(s), "");
      if (commitIt) {
        ASSERT_TRUE(up.commit());
      }
    };
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      // A budget far below the tree's size every other round: the hints of
      // one descent are mostly stale at the next.
      fed.setCacheBudget(round % 2 ? size_t(64) << 10 : size_t(64) << 20);
      const unsigned how = round < 2 ? 0 : unsigned(rng() % 4);
      if (how == 0) {
        changeAtRandom(model, round, true);
      } else if (how == 1) {  // aborted: the model stays
        std::set<int> scratch = model;
        changeAtRandom(scratch, round, false);
      } else if (how == 2) {  // committed by another thread
        std::set<int> changed = model;
        std::thread other([&] { changeAtRandom(changed, round, true); });
        other.join();
        model = changed;
      }  // 3: nothing changes; the next reads take the rows over again
      for (int reader = 0; reader < 2; ++reader) {
        begin(qvTransaction::read);
        if (reader == 1 && model.size() > size_t(c.capacity)) {
          EXPECT_GT(qvDescentMemo::rows(), 0u) << "taken over from the read before";
        }
        for (int n = 0; n < universe; ++n)
          ASSERT_EQ(set->contains(qviHandle<qvObj>(items[n])), model.count(n) == 1)
              << "reader " << reader << " element " << n;
        ASSERT_EQ(contentsOf(set), expectedOf(model, items, c.byNumber));
        tx.reset();
      }
    }
    fed.setCacheBudget(size_t(64) << 20);
  }
}

constexpr int kShared = 600;  // the elements of the set both processes change

// Re-runs this binary as another process with only DescentMemoHelper.`test`
// selected; its exit status.
int runHelper(const std::string& test, const std::string& location, const qvId& set) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("QV_HELPER_LOCATION", location.c_str(), 1);
    setenv("QV_HELPER_SET", std::to_string(set.packed()).c_str(), 1);
    const std::string filter = "--gtest_filter=DescentMemoHelper." + test;
    execl("/proc/self/exe", "descentmemo_test", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The other process: takes the lower half out of the set, in identity
// order (leaves go, low keys change), adds as many new elements (leaves
// split) and commits.
TEST(DescentMemoHelper, ChangeTheSet) {
  const char* location = std::getenv("QV_HELPER_LOCATION");
  if (!location) GTEST_SKIP() << "runs as a helper process only";
  const qvId set = qvId::fromPacked(std::stoull(std::getenv("QV_HELPER_SET")));
  qvFederation other = qvFederation::open(location);
  ASSERT_TRUE(other.isOpen());
  qvTransaction up(other, qvTransaction::update);
  qviHandle<qvTreeSet> s(set);
  const std::vector<qvId> members = contentsOf(s);
  ASSERT_EQ(members.size(), size_t(kShared));
  for (int i = 0; i < kShared / 2; ++i) ASSERT_TRUE(s->remove(qviHandle<qvObj>(members[size_t(i)]))) << i;
  qviHandle<qvContObj> box = new (up.defaultDatabase()) qvContObj(nullptr, 0, 1, 0);
  for (int i = 0; i < kShared; ++i) ASSERT_TRUE(s->add(qviHandle<qvObj>(new (box) TreeItem(kShared + i))));
  ASSERT_TRUE(up.commit());
}

TEST_F(DescentMemo, AnotherProcessesCommitLeavesNoRowOfTheStateBefore) {
  std::vector<qviRef<qvObj>> items = makeItems(kShared);  // in identity order
  qviHandle<qvTreeSet> set = newSet(4, false);
  for (const qviRef<qvObj>& e : items) ASSERT_TRUE(set->add(qviHandle<qvObj>(e)));
  commit();
  auto expectMembers = [&](int firstPresent) {
    begin(qvTransaction::read);
    for (int i = 0; i < kShared; ++i)
      ASSERT_EQ(set->contains(qviHandle<qvObj>(items[size_t(i)])), i >= firstPresent) << i;
    tx.reset();
  };
  expectMembers(0);
  expectMembers(0);  // through the rows of the first read
  ASSERT_EQ(runHelper("ChangeTheSet", dir.location("fed"), set.id()), 0);
  expectMembers(kShared / 2);
  // The other process's elements, found by a walk (which reads no row).
  begin(qvTransaction::read);
  const std::vector<qvId> members = contentsOf(set);
  ASSERT_EQ(members.size(), size_t(kShared + kShared / 2));
  for (const qvId& e : members) ASSERT_TRUE(set->contains(qviHandle<qvObj>(e))) << e.packed();
}

}  // namespace
