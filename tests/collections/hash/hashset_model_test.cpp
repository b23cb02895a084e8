// Random adds and removes against a std::unordered_set model, with the
// invariant checker after every batch, over bucket sizes, directory sizes
// and hashings; then the committed set read back in another process.
// QV_SOAK=<factor> lengthens the runs.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <tuple>

#include "hashset_support.h"
#include "ChildProcess.h"

namespace {

struct ModelCase {
  int bucketSize;
  int directorySize;
  Hashing hashing;
};

// Gives names such as b3_d4_poor; GoogleTest wants parameter names unique and made of letters,
// digits and underscores.
std::string caseName(const ::testing::TestParamInfo<ModelCase>& info) {
  return "b" + std::to_string(info.param.bucketSize) + "_d" + std::to_string(info.param.directorySize) + "_" +
         hashingName(info.param.hashing);
}

std::vector<ModelCase> allCases() {
  std::vector<ModelCase> cases;
  // Five bucket sizes, four directory sizes and two hashings give 40 cases. Directory sizes 0 and
  // 1 both start at depth 0, and 1000 is rounded up to 1024 entries.
  for (int b : {1, 2, 3, 11, 101})
    for (int d : {0, 1, 4, 1000})
      for (Hashing h : {Hashing::identity, Hashing::poor}) cases.push_back({b, d, h});
  return cases;
}

}  // namespace

class HashSetModel : public HashSetTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(HashSetModel, RandomAddsAndRemovesMatchTheModel) {
  const ModelCase c = GetParam();
  std::mt19937 rng(unsigned(c.bucketSize * 7919 + c.directorySize * 31 + int(c.hashing)));
  qvId setId;
  std::unordered_set<uint64_t> model;
  {
    qviHandle<qvHashSet> set = newSet(c.bucketSize, c.directorySize, c.hashing);
    setId = set.id();
    std::vector<qviHandle<qvObj>> pool = makeItems(soak(100));
    const int steps = soak(400);
    for (int step = 0; step < steps; ++step) {
      const qviHandle<qvObj>& e = pool[rng() % pool.size()];
      const bool present = model.count(e.id().packed()) != 0;
      switch (rng() % 5) {
        case 0:
        case 1:
        case 2:
          ASSERT_EQ(set->add(e), !present) << "step " << step;
          model.insert(e.id().packed());
          break;
        case 3:
          ASSERT_EQ(set->remove(e), present) << "step " << step;
          model.erase(e.id().packed());
          break;
        default: {
          ASSERT_EQ(set->contains(e), present) << "step " << step;
          if (c.hashing != Hashing::identity) {
            // The raw key is the element's number.
            const int32_t number = NumberHash::numberOf(e);
            ASSERT_EQ(set->get(&number) == e, present) << "step " << step;
          }
        }
      }
      if (step % 25 == 24) {
        ASSERT_TRUE(matchesModel(set, model)) << "step " << step;
      }
    }
    ASSERT_TRUE(matchesModel(set, model));
  }
  commit();
  fed = qvFederation();  // nothing of the federation stays open across fork()

  const std::string where = dir.location("fed");
  const int status = inChild([&] {
    qvFederation again = qvFederation::open(where);
    if (!again.isOpen()) return 2;
    qvTransaction read(again, qvTransaction::read);
    const ::testing::AssertionResult r = matchesModel(qviHandle<qvHashSet>(setId), model);
    if (!r) std::fprintf(stderr, "%s\n", r.message());
    return r ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "the committed set read back in another process differs";
}

INSTANTIATE_TEST_SUITE_P(Shapes, HashSetModel, ::testing::ValuesIn(allCases()), caseName);

TEST_F(HashSetTest, ManyTransactionsBuildOneSet) {
  // Changes spread over transactions, each committed, keep the structure.
  qvId setId = newSet(3, 1).id();
  // Identifiers outlive a transaction, so each round builds its handles anew from them.
  std::vector<qvId> pool;
  for (const auto& h : makeItems(200)) pool.push_back(h.id());
  commit();
  std::unordered_set<uint64_t> model;
  std::mt19937 rng(7);
  for (int round = 0; round < soak(8); ++round) {
    begin();
    qviHandle<qvHashSet> set(setId);
    for (int i = 0; i < 40; ++i) {
      const qvId e = pool[rng() % pool.size()];
      // Adds about two times in three. The answers are not checked here, because a repeated add or
      // a removal of an absent element leaves set and model alike; matchesModel() shows any
      // divergence.
      if (rng() % 3) {
        set->add(qviHandle<qvObj>(e));
        model.insert(e.packed());
      } else {
        set->remove(qviHandle<qvObj>(e));
        model.erase(e.packed());
      }
    }
    ASSERT_TRUE(matchesModel(set, model)) << "round " << round;
    set = nullptr;
    commit();
  }
}

// Look-ups open buckets and chains through where the thread last found
// them in the cache. Rounds of changes, committed or aborted, between read
// transactions that look every element up, under a budget so small every
// other round that most of those places hold other objects by the next
// look-up: each answers as the model does. The readers alternate with a
// second set over the same elements, whose look-ups share the thread's
// places with the first's.
TEST_F(HashSetTest, LookUpsAcrossTransactionsAndEvictionsAnswerAsTheModel) {
  for (Hashing h : {Hashing::identity, Hashing::poor}) {
    SCOPED_TRACE(hashingName(h));
    tx.reset();
    begin();
    const int universe = 1200;
    std::vector<qvId> items;
    for (const auto& e : makeItems(universe)) items.push_back(e.id());
    const qvId setId = newSet(11, 4, h).id();
    const qvId otherId = newSet(7, 2, h).id();
    {
      qviHandle<qvHashSet> other(otherId);
      for (size_t i = 0; i < items.size(); i += 3) ASSERT_TRUE(other->add(qviHandle<qvObj>(items[i])));
    }
    commit();
    std::unordered_set<uint64_t> model;
    std::mt19937 rng(11 + int(h));
    for (int round = 0; round < soak(8); ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      fed.setCacheBudget(round % 2 ? size_t(64) << 10 : size_t(64) << 20);
      const bool keep = round < 3 || rng() % 3 != 0;
      std::unordered_set<uint64_t> changed = model;
      begin();
      {
        qviHandle<qvHashSet> set(setId);
        for (int op = 0; op < 300; ++op) {
          const qvId e = items[rng() % items.size()];
          if (rng() % 100 < (round < 3 ? 85u : 40u)) {
            ASSERT_EQ(set->add(qviHandle<qvObj>(e)), changed.insert(e.packed()).second);
          } else {
            ASSERT_EQ(set->remove(qviHandle<qvObj>(e)), changed.erase(e.packed()) == 1);
          }
        }
      }
      if (keep) {
        commit();
        model = changed;
      } else {
        tx.reset();  // aborted: the model stays
      }
      for (int reader = 0; reader < 2; ++reader) {
        tx = std::make_unique<qvTransaction>(fed, qvTransaction::read);
        qviHandle<qvHashSet> set(setId), other(otherId);
        for (size_t i = 0; i < items.size(); ++i) {
          ASSERT_EQ(set->contains(qviHandle<qvObj>(items[i])), model.count(items[i].packed()) == 1) << "reader " << reader;
          ASSERT_EQ(other->contains(qviHandle<qvObj>(items[i])), i % 3 == 0) << "reader " << reader;
        }
        set = other = nullptr;
        tx.reset();
      }
    }
    fed.setCacheBudget(size_t(64) << 20);
    begin();
    ASSERT_TRUE(matchesModel(qviHandle<qvHashSet>(setId), model));
  }
}
