// Random put, add, unbind and remove (by key and by entry), and changes
// through the key and value iterators, against a std::unordered_map model,
// with the checker after every batch, over bucket sizes and hashings; then
// the committed map read back in another process. QV_SOAK=<factor>
// lengthens the runs.
#include <random>

#include "hashmap_support.h"

namespace {

struct ModelCase {
  int bucketSize;
  int directorySize;
  Hashing hashing;
  // A cache of a few KiB: entries are evicted (written back) within the
  // transaction, and look-ups read the entries they compare in place.
  bool tinyCache = false;
};

std::string caseName(const ::testing::TestParamInfo<ModelCase>& info) {
  return "b" + std::to_string(info.param.bucketSize) + "_d" + std::to_string(info.param.directorySize) + "_" +
         hashingName(info.param.hashing) + (info.param.tinyCache ? "_tinycache" : "");
}

std::vector<ModelCase> allCases() {
  std::vector<ModelCase> cases;
  for (int b : {1, 3, 11, 101})
    for (int d : {1, 4})
      for (Hashing h : {Hashing::identity, Hashing::poor}) cases.push_back({b, d, h});
  for (int b : {3, 101}) cases.push_back({b, 4, Hashing::identity, true});
  return cases;
}

}  // namespace

class HashMapModel : public HashMapTest, public ::testing::WithParamInterface<ModelCase> {
 protected:
  qvFederation::Options options() const override {
    qvFederation::Options o;
    if (GetParam().tinyCache) o.cacheBudget = 4096;
    return o;
  }

  // Changes the binding at a random position through an iterator, as the
  // model says the iterator should.
  void throughIterator(qviHandle<qvHashMap>& map, MapModel& model, std::mt19937& rng) {
    if (model.empty()) return;
    const int at = int(rng() % model.size());
    switch (rng() % 3) {
      case 0: {  // the key iterator's remove deletes the binding
        std::unique_ptr<qvCollectionIterator> keys(map->keyIterator());
        const qviRef<qvObj> k = keys->goToIndex(at, 0);
        ASSERT_NE(k, 0);
        ASSERT_EQ(keys->currentValue().id().packed(), model.at(k.id().packed()));
        ASSERT_TRUE(keys->remove());
        model.erase(k.id().packed());
        ASSERT_EQ(keys->currentIndex(), at - 1);
        break;
      }
      case 1: {  // the value iterator's remove clears the value
        std::unique_ptr<qvCollectionIterator> values(map->valueIterator());
        std::unique_ptr<qvCollectionIterator> keys(map->keyIterator());
        values->goToIndex(at, 0);
        const qviRef<qvObj> k = keys->goToIndex(at, 0);
        ASSERT_TRUE(values->remove());
        model[k.id().packed()] = 0;
        break;
      }
      default: {  // the value iterator's set replaces the value
        std::unique_ptr<qvCollectionIterator> values(map->valueIterator());
        std::unique_ptr<qvCollectionIterator> keys(map->keyIterator());
        values->goToIndex(at, 0);
        const qviRef<qvObj> k = keys->goToIndex(at, 0);
        const qviHandle<qvObj> v = values_[rng() % values_.size()];
        ASSERT_TRUE(values->set(v));
        model[k.id().packed()] = v.id().packed();
      }
    }
  }

  std::vector<qviHandle<qvObj>> values_;
};

TEST_P(HashMapModel, RandomChangesMatchTheModel) {
  const ModelCase c = GetParam();
  std::mt19937 rng(unsigned(c.bucketSize * 7919 + c.directorySize * 31 + int(c.hashing)));
  qvId mapId;
  MapModel model;
  {
    qviHandle<qvHashMap> map = newMap(c.bucketSize, c.directorySize, c.hashing);
    mapId = map.id();
    const std::vector<qviHandle<qvObj>> keys = makeItems(soak(150));
    values_ = makeItems(20, 1000);
    const int steps = soak(600);
    for (int step = 0; step < steps; ++step) {
      const qviHandle<qvObj>& k = keys[rng() % keys.size()];
      const uint64_t key = k.id().packed();
      const bool bound = model.count(key) != 0;
      const int op = int(rng() % 10);
      if (op <= 3) {
        const qviHandle<qvObj>& v = values_[rng() % values_.size()];
        ASSERT_TRUE(map->put(k, v)) << "step " << step;
        model[key] = v.id().packed();
      } else if (op == 4) {
        ASSERT_TRUE(map->add(k)) << "step " << step;
        model[key] = 0;
      } else if (op == 5) {
        const uint64_t was = bound ? model[key] : 0;
        ASSERT_EQ(map->unbind(k).id().packed(), was) << "step " << step;
        model.erase(key);
      } else if (op == 6) {
        ASSERT_EQ(map->remove(k), bound) << "step " << step;
        model.erase(key);
      } else if (op == 7) {
        // By the entry: remove(entry) takes the entry's key.
        const qviHandle<qvHashMapEntry> e = map->entry(k);
        ASSERT_EQ(e != 0, bound) << "step " << step;
        if (e != 0) {
          ASSERT_TRUE(map->contains(qviHandle<qvObj>(e)));
          ASSERT_TRUE(map->remove(qviHandle<qvObj>(e))) << "step " << step;
          model.erase(key);
        }
      } else if (op == 8) {
        ASSERT_EQ(map->containsKey(k), bound) << "step " << step;
        if (c.hashing != Hashing::identity) {
          const int32_t number = NumberHash::numberOf(k);  // the raw key is the key's number
          ASSERT_EQ(map->containsKey(&number), bound) << "step " << step;
          ASSERT_EQ(map->get(&number).id().packed(), bound ? model[key] : 0) << "step " << step;
        }
      } else {
        throughIterator(map, model, rng);
        if (HasFatalFailure()) return;
      }
      if (step % 25 == 24) {
        ASSERT_TRUE(bindingsMatch(map, model)) << "step " << step;
      }
    }
    ASSERT_TRUE(bindingsMatch(map, model));
    EXPECT_EQ(entryObjects(), long(model.size())) << "entry objects that no bucket references";
  }
  values_.clear();
  commit();
  fed = qvFederation();  // nothing of the federation stays open across fork()
  EXPECT_EQ(checkedInChild(dir.location("fed"), mapId, model), 0)
      << "the committed map read back in another process differs";
}

INSTANTIATE_TEST_SUITE_P(Shapes, HashMapModel, ::testing::ValuesIn(allCases()), caseName);
