// A randomized run against a simple model: objects with numbers and two
// arrays (either may start in the object's own block, grow out of it or
// take the room the other left) in several containers, created, changed, copied, moved and deleted, with
// commits and aborts, under a cache budget small enough that objects are
// written out and read back all the time. After every step the store must
// match the model exactly.
//
// QV_SOAK_STEPS=<n> runs longer; QV_SEED=<n> picks another run.
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "TempFederation.h"
#include "qvTestClasses.h"

namespace {

struct ModelObject {
  int number = 0;
  std::vector<int32_t> values;
  std::vector<uint64_t> refs;  // packed identifiers
};

struct Model {
  std::map<uint64_t, ModelObject> objects;       // by identifier
  std::map<uint64_t, std::set<uint64_t>> byContainer;  // container -> objects
};

long envOr(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v ? std::atol(v) : fallback;
}

class ModelRun : public FederationTest {
 protected:
  qvFederation::Options options() const override {
    qvFederation::Options o;
    o.cacheBudget = 16 << 10;
    o.pageSize = 1024;
    return o;
  }

  void SetUp() override {
    FederationTest::SetUp();
    model.byContainer[qvId(1, 1, 0, 0).packed()];
    committed = model;
  }

  uint64_t pick(const std::map<uint64_t, ModelObject>& m) {
    auto it = m.begin();
    std::advance(it, std::uniform_int_distribution<size_t>(0, m.size() - 1)(rng));
    return it->first;
  }
  uint64_t pickContainer() {
    auto it = model.byContainer.begin();
    std::advance(it, std::uniform_int_distribution<size_t>(0, model.byContainer.size() - 1)(rng));
    return it->first;
  }
  int rand(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  void noteNew(const qvId& id, const ModelObject& o) {
    ASSERT_TRUE(given.insert(id.packed()).second) << "identifier handed out twice";
    model.objects[id.packed()] = o;
    model.byContainer[id.containerId().packed()].insert(id.packed());
  }
  void noteGone(uint64_t id) {
    model.objects.erase(id);
    model.byContainer[qvId::fromPacked(id).containerId().packed()].erase(id);
    gone.insert(id);
  }

  void create() {
    qviHandle<SubThing> t = new (qviHandle<qvObj>(qvId::fromPacked(pickContainer()))) SubThing(rand(1000));
    ASSERT_TRUE(t != 0) << qvLastSignal().details;
    ModelObject o{t->number, {}, {}};
    // The first array (refs) mostly starts small, as a chain's does, so
    // that new objects get room for it in their block.
    int r = rand(8) == 0 ? rand(20) : rand(5);
    ASSERT_TRUE(t->refs.resize(r));
    for (int i = 0; i < r; ++i) o.refs.push_back((t->refs[i] = qviRef<qvObj>(qvId::fromPacked(rng()))).id().packed());
    int n = rand(6);
    ASSERT_TRUE(t->values.resize(n));
    for (int i = 0; i < n; ++i) o.values.push_back(t->values[i] = rand(100000));
    noteNew(t.id(), o);
  }
  void change(uint64_t id) {
    qviHandle<SubThing> t(qvId::fromPacked(id));
    ASSERT_EQ(t.update(), 1);
    ModelObject& o = model.objects[id];
    switch (rand(5)) {
      case 0: t->number = o.number = rand(1000); break;
      case 1: {
        int n = rand(40);
        ASSERT_TRUE(t->values.resize(n));
        o.values.resize(n, 0);
        break;
      }
      case 2:
        ASSERT_TRUE(t->values.extend(int32_t(id)));
        o.values.push_back(int32_t(id));
        break;
      case 3: {
        int n = rand(8);
        ASSERT_TRUE(t->refs.resize(n));
        o.refs.resize(n, 0);
        break;
      }
      default:
        ASSERT_TRUE(t->refs.extend(qviRef<qvObj>(qvId::fromPacked(id))));
        o.refs.push_back(id);
    }
  }
  void remove(uint64_t id) {
    ASSERT_EQ(qvDelete(qviHandle<qvObj>(qvId::fromPacked(id))), 1);
    noteGone(id);
  }
  // A deletion whose update is refused leaves the object as it was: a clean
  // copy is dropped from the cache wherever it stands in the eviction order
  // and read again, a changed one keeps its changes.
  void refusedDelete(uint64_t id) {
    qviHandle<SubThing> t(qvId::fromPacked(id));
    ASSERT_EQ(t.open(qvReadMode), 1);
    qvFault::refuseObject(t.id(), qvFault::update);
    delete t.ptr();
    bool fired = qvFault::fired();
    qvFault::clear();
    ASSERT_TRUE(fired);
  }
  void copyOrMove(uint64_t id, bool move) {
    qviHandle<SubThing> t(qvId::fromPacked(id));
    qviHandle<qvObj> near(qvId::fromPacked(pickContainer()));
    ModelObject o = model.objects[id];
    if (move) {
      ASSERT_EQ(t.move(near), 1) << qvLastSignal().details;
      noteGone(id);
      noteNew(t.id(), o);
    } else {
      qviHandle<SubThing> c = t.copy(near);
      ASSERT_TRUE(c != 0) << qvLastSignal().details;
      noteNew(c.id(), o);
    }
  }
  void newContainer() {
    qviHandle<qvContObj> c = rand(2) ? new (qviHandle<qvObj>(qvId(1, 0, 0, 0))) qvContObj()
                                     : new (qviHandle<qvObj>(qvId(1, 0, 0, 0))) qvGCContObj();
    ASSERT_TRUE(c != 0);
    ASSERT_TRUE(given.insert(c.id().packed()).second);
    model.byContainer[c.id().packed()];
  }
  void deleteContainer() {
    uint64_t c = pickContainer();
    if (c == qvId(1, 1, 0, 0).packed()) return;
    ASSERT_EQ(qvDelete(qviHandle<qvObj>(qvId::fromPacked(c))), 1);
    for (uint64_t id : std::set<uint64_t>(model.byContainer[c])) noteGone(id);
    model.byContainer.erase(c);
    gone.insert(c);
  }

  // The store, seen from the current transaction, equals the model.
  void check() {
    for (const auto& [id, o] : model.objects) {
      qviHandle<SubThing> t(qvId::fromPacked(id));
      ASSERT_EQ(t.open(qvReadMode), 1) << qvLastSignal().details;
      ASSERT_EQ(t->number, o.number);
      ASSERT_EQ(t->values.size(), int(o.values.size()));
      for (size_t i = 0; i < o.values.size(); ++i) ASSERT_EQ(t->values.elem(int(i)), o.values[i]);
      ASSERT_EQ(t->refs.size(), int(o.refs.size()));
      for (size_t i = 0; i < o.refs.size(); ++i) ASSERT_EQ(t->refs.elem(int(i)).id().packed(), o.refs[i]);
    }
    for (const auto& [c, ids] : model.byContainer) {
      std::set<uint64_t> scanned;
      qviItr<Thing> it;
      ASSERT_EQ(it.scan(qviHandle<qvObj>(qvId::fromPacked(c)), 0), 1);
      while (it.next()) scanned.insert(it.id().packed());
      ASSERT_EQ(scanned, ids);
    }
    ASSERT_TRUE(qvTesting::cacheAccountingHolds());
    int sampled = 0;
    for (auto it = gone.rbegin(); it != gone.rend() && sampled < 20; ++it, ++sampled)
      ASSERT_FALSE(qvId::fromPacked(*it).isValid());
  }

  void step(qvTransaction*& tx, std::unique_ptr<qvTransaction>& holder) {
    if (!tx) {
      holder = std::make_unique<qvTransaction>(fed, qvTransaction::update);
      tx = holder.get();
      ASSERT_TRUE(tx->isActive());
    }
    int r = rand(100);
    bool many = model.objects.size() > 150, none = model.objects.empty();
    if (none || r < (many ? 10 : 30)) return create();
    uint64_t id = pick(model.objects);
    if (r < 55) return rand(8) == 0 ? refusedDelete(id) : change(id);
    if (r < (many ? 75 : 65)) return remove(id);
    if (r < 72) return copyOrMove(id, false);
    if (r < 79) return copyOrMove(id, true);
    if (r < 82) return newContainer();
    if (r < 84) return deleteContainer();
    if (r < 94) {
      ASSERT_TRUE(tx->commit()) << qvLastSignal().details;
      committed = model;
    } else {
      tx->abort();
      for (uint64_t made : given)
        if (!committed.objects.count(made) && !committed.byContainer.count(made)) gone.insert(made);
      model = committed;
      for (const auto& kv : model.objects) gone.erase(kv.first);  // deletions undone
      for (const auto& kv : model.byContainer) gone.erase(kv.first);
    }
    holder.reset();
    tx = nullptr;
  }

  std::mt19937_64 rng{uint64_t(envOr("QV_SEED", 20260101))};
  Model model, committed;
  std::set<uint64_t> given, gone;
};

TEST_F(ModelRun, StoreMatchesTheModel) {
  const long steps = envOr("QV_SOAK_STEPS", 1500);
  qvTransaction* tx = nullptr;
  std::unique_ptr<qvTransaction> holder;
  for (long s = 0; s < steps; ++s) {
    step(tx, holder);
    ASSERT_FALSE(HasFatalFailure()) << "at step " << s;
    if (!tx) {
      // Between transactions: what was committed is what a reader sees.
      qvTransaction rd(fed, qvTransaction::read);
      check();
    } else {
      check();
    }
    ASSERT_FALSE(HasFatalFailure()) << "at step " << s << " (seed " << envOr("QV_SEED", 20260101) << ")";
  }
}

}  // namespace
