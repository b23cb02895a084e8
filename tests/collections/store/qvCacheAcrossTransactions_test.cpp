// The object cache kept between transactions: what another process or
// thread commits is seen by the next transaction, and an aborted
// transaction leaves nothing of its changes in the cache.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempFederation.h"
#include "hash/qvHashSet.h"
#include "tree/qvTreeSet.h"

namespace {

class CacheItem : public qvObj {
  QV_PERSISTENT(CacheItem, qvObj, 9601, "CacheItem")

 public:
  explicit CacheItem(int n) : number(n) {}
  int32_t number = 0;
};
QV_REGISTER_CLASS(CacheItem)

constexpr int kItems = 400;
constexpr int kRemoved = 50;  // items 1..kRemoved leave both sets in the other process

// What the two processes share: the identifiers of the pieces, by number.
struct Pieces {
  qvId tree, hash, victim, spare, spareItem, firstItem;

  std::string encode() const {
    std::ostringstream s;
    for (const qvId& id : {tree, hash, victim, spare, spareItem, firstItem}) s << id.packed() << ' ';
    return s.str();
  }
  static Pieces decode(const std::string& text) {
    std::istringstream s(text);
    Pieces p;
    for (qvId* id : {&p.tree, &p.hash, &p.victim, &p.spare, &p.spareItem, &p.firstItem}) {
      uint64_t v = 0;
      s >> v;
      *id = qvId::fromPacked(v);
    }
    return p;
  }
  qvId item(int i) const {
    return qvId(firstItem.get_DB(), firstItem.get_OC(), firstItem.get_page(), uint16_t(firstItem.get_slot() + i));
  }
};

// The items are made in one container, one after the other, so that their
// identifiers follow each other (small records: all in the first page).
Pieces build(qvTransaction& tx) {
  Pieces p;
  qviHandle<qvContObj> box = new (tx.defaultDatabase()) qvContObj(nullptr, 0, 1, 0);
  qviHandle<qvTreeSet> tree = new (tx.defaultContainer()) qvTreeSet(8, nullptr, nullptr);
  qviHandle<qvHashSet> hash = new (tx.defaultContainer()) qvHashSet(5, 4);
  for (int i = 0; i < kItems; ++i) {
    qviHandle<qvObj> item = new (box) CacheItem(i);
    if (i == 0) p.firstItem = item.id();
    EXPECT_EQ(item.id(), p.item(i));
    EXPECT_TRUE(tree->add(item));
    EXPECT_TRUE(hash->add(item));
  }
  qviHandle<qvContObj> spare = new (tx.defaultDatabase()) qvContObj(nullptr, 0, 1, 0);
  p.spareItem = qviHandle<qvObj>(new (spare) CacheItem(-1)).id();
  p.tree = tree.id();
  p.hash = hash.id();
  p.victim = p.item(kItems - 1);
  p.spare = spare.id();
  return p;
}

// Every item is in both sets except those `gone` answers true for.
template <class Gone>
void expectMembers(const Pieces& p, Gone gone) {
  qviHandle<qvTreeSet> tree(p.tree);
  qviHandle<qvHashSet> hash(p.hash);
  for (int i = 0; i < kItems - 1; ++i) {
    qviHandle<qvObj> item(p.item(i));
    ASSERT_EQ(tree->contains(item), !gone(i)) << "tree, item " << i;
    ASSERT_EQ(hash->contains(item), !gone(i)) << "hash, item " << i;
    ASSERT_EQ(qviHandle<CacheItem>(p.item(i))->number, i);
  }
}

// Re-runs this binary as another process with only `test` selected.
int runHelper(const std::string& test, const std::string& location, const Pieces& p) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("QV_HELPER_LOCATION", location.c_str(), 1);
    setenv("QV_HELPER_PIECES", p.encode().c_str(), 1);
    std::string filter = "--gtest_filter=CacheHelper." + test;
    execl("/proc/self/exe", "qvCacheAcrossTransactions_test", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The other process: takes items out of both sets, deletes an object and a
// container, and commits.
TEST(CacheHelper, ChangeAndDelete) {
  const char* location = std::getenv("QV_HELPER_LOCATION");
  if (!location) GTEST_SKIP() << "runs as a helper process only";
  Pieces p = Pieces::decode(std::getenv("QV_HELPER_PIECES"));
  qvFederation fed = qvFederation::open(location);
  ASSERT_TRUE(fed.isOpen());
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<qvTreeSet> tree(p.tree);
  qviHandle<qvHashSet> hash(p.hash);
  for (int i = 1; i <= kRemoved; ++i) {
    ASSERT_TRUE(tree->remove(qviHandle<qvObj>(p.item(i))));
    ASSERT_TRUE(hash->remove(qviHandle<qvObj>(p.item(i))));
  }
  ASSERT_TRUE(tree->remove(qviHandle<qvObj>(p.victim)));
  ASSERT_TRUE(hash->remove(qviHandle<qvObj>(p.victim)));
  ASSERT_EQ(qvDelete(qviHandle<qvObj>(p.victim)), 1);
  ASSERT_EQ(qvDelete(qviHandle<qvObj>(p.spare)), 1);
  ASSERT_TRUE(tx.commit());
}

using CacheAcrossTransactions = FederationTest;

TEST_F(CacheAcrossTransactions, AnotherProcessesCommitIsSeenByTheNextTransaction) {
  Pieces p;
  {
    qvTransaction tx(fed, qvTransaction::update);
    p = build(tx);
    ASSERT_TRUE(tx.commit());
  }
  auto none = [](int) { return false; };
  for (int round = 0; round < 2; ++round) {
    qvTransaction tx(fed, qvTransaction::read);
    // The second read starts with what the first one loaded.
    if (round == 1) {
      EXPECT_GT(tx.cachedObjects(), size_t(kItems));
    }
    expectMembers(p, none);
    EXPECT_TRUE(qviHandle<qvObj>(p.victim).isValid());
    EXPECT_TRUE(qviHandle<qvObj>(p.spareItem).isValid());
    EXPECT_EQ(qviHandle<CacheItem>(p.spareItem)->number, -1);
  }
  ASSERT_EQ(runHelper("ChangeAndDelete", dir.location("fed"), p), 0);
  qvTransaction tx(fed, qvTransaction::read);
  expectMembers(p, [](int i) { return i >= 1 && i <= kRemoved; });
  EXPECT_FALSE(qviHandle<qvObj>(p.victim).isValid());
  EXPECT_EQ(qviHandle<CacheItem>(p.victim).open(qvReadMode), 0);
  EXPECT_FALSE(qviHandle<qvObj>(p.spare).isValid());
  EXPECT_FALSE(qviHandle<qvObj>(p.spareItem).isValid());
  EXPECT_EQ(qviHandle<CacheItem>(p.spareItem).open(qvReadMode), 0);
}

// With Options::keepCache false every transaction starts empty.
class UnkeptCache : public FederationTest {
 protected:
  qvFederation::Options options() const override {
    qvFederation::Options o;
    o.keepCache = false;
    return o;
  }
};

TEST_F(UnkeptCache, EveryTransactionStartsEmpty) {
  Pieces p;
  {
    qvTransaction tx(fed, qvTransaction::update);
    p = build(tx);
    ASSERT_TRUE(tx.commit());
  }
  for (int round = 0; round < 2; ++round) {
    qvTransaction tx(fed, qvTransaction::read);
    EXPECT_EQ(tx.cachedObjects(), size_t(0));
    expectMembers(p, [](int) { return false; });
  }
}

// An aborted update leaves the stored state, and the next transaction
// reads it, not the aborted changes: with the default budget (the changes
// stay in memory), with a budget small enough that they are written back
// before the abort, and with a container deleted (its records go at once).
struct AbortCase {
  size_t budget;
  bool deleteContainer;
};

class AbortedChanges : public FederationTest, public ::testing::WithParamInterface<AbortCase> {
 protected:
  qvFederation::Options options() const override {
    qvFederation::Options o;
    o.cacheBudget = GetParam().budget;
    return o;
  }
};

TEST_P(AbortedChanges, LeaveNothingInTheCache) {
  Pieces p;
  {
    qvTransaction tx(fed, qvTransaction::update);
    p = build(tx);
    ASSERT_TRUE(tx.commit());
  }
  {
    qvTransaction tx(fed, qvTransaction::read);
    expectMembers(p, [](int) { return false; });
  }
  {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvTreeSet> tree(p.tree);
    qviHandle<qvHashSet> hash(p.hash);
    for (int i = 0; i < kItems - 1; i += 2) {
      qviHandle<CacheItem> item(p.item(i));
      ASSERT_TRUE(tree->remove(item));
      ASSERT_TRUE(hash->remove(item));
      ASSERT_EQ(item.open(qvUpdateMode), 1);
      item->number = -5;
    }
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(tree->add(qviHandle<qvObj>(new (tx.defaultContainer()) CacheItem(i))));
    ASSERT_EQ(qvDelete(qviHandle<qvObj>(p.victim)), 1);
    if (GetParam().deleteContainer) {
      ASSERT_EQ(qvDelete(qviHandle<qvObj>(p.spare)), 1);
    }
    tx.abort();
  }
  qvTransaction tx(fed, qvTransaction::read);
  expectMembers(p, [](int) { return false; });
  EXPECT_TRUE(qviHandle<qvObj>(p.victim).isValid());
  EXPECT_EQ(qviHandle<CacheItem>(p.spareItem)->number, -1);
  EXPECT_EQ(qviHandle<qvTreeSet>(p.tree)->size(), kItems);
}

INSTANTIATE_TEST_SUITE_P(Cases, AbortedChanges,
                         ::testing::Values(AbortCase{size_t(64) << 20, false}, AbortCase{size_t(48) << 10, false},
                                           AbortCase{size_t(64) << 20, true}));

// Threads of one process share the federation: one commits a counter over
// and over while others read it. A reader never sees less than what was
// committed before its transaction began, so a cache handed from one
// transaction to the next (or kept by a thread) is never behind.
TEST_F(CacheAcrossTransactions, ReadersOnOtherThreadsSeeEveryCommitBeforeTheirBegin) {
  qvId counter;
  {
    qvTransaction tx(fed, qvTransaction::update);
    counter = qviHandle<qvObj>(new (tx.defaultContainer()) CacheItem(0)).id();
    ASSERT_TRUE(tx.commit());
  }
  constexpr int kCommits = 200;
  std::atomic<int> published{0};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 1; i <= kCommits; ++i) {
      qvTransaction tx(fed, qvTransaction::update);
      qviHandle<CacheItem> c(counter);
      ASSERT_EQ(c.open(qvUpdateMode), 1);
      c->number = i;
      ASSERT_TRUE(tx.commit());
      published.store(i);
    }
    done.store(true);
  });
  auto read = [&] {
    qvTransaction tx(fed, qvTransaction::read);
    return qviHandle<CacheItem>(counter)->number;
  };
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!done.load()) {
        int floor = published.load();
        ASSERT_GE(read(), floor);
      }
      ASSERT_EQ(read(), kCommits);
    });
  writer.join();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(read(), kCommits);
}

}  // namespace
