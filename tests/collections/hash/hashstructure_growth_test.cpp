// The extendible hash structure: numbers, addressing, construction, the
// growth rules (fullness, split, doubling, the directory limit), chains,
// statistics() and destruction.
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>

#include "hashmap_support.h"

namespace {

// The fields stand in the order in which statistics() prints them, which the scan in
// statisticsOf() follows.
struct Stats {
  int depth, buckets, chained, unchained, chains, minChain, maxChain;
};

// statistics() writes to standard output, so the text is caught with GoogleTest's capture. One
// capture must end before the next begins.
std::string statisticsText(const qviHandle<qvHashSet>& set) {
  ::testing::internal::CaptureStdout();
  set->statistics();
  return ::testing::internal::GetCapturedStdout();
}

Stats statisticsOf(const qviHandle<qvHashSet>& set) {
  Stats s{};
  const std::string text = statisticsText(set);
  // The format repeats the printed text word for word, since sscanf stops at the first mismatch.
  // Fewer than seven conversions therefore mean that the wording changed, and the fields not
  // reached stay 0.
  const int n = std::sscanf(text.c_str(),
                            "Dictionary depth: %i\nNumber of buckets: %i\nNumber of chained entries: %i\n"
                            "Number of unchained entries: %i\nNumber of chains: %i\nMin chain size: %i\n"
                            "Max chain size: %i\n",
                            &s.depth, &s.buckets, &s.chained, &s.unchained, &s.chains, &s.minChain, &s.maxChain);
  EXPECT_EQ(n, 7) << text;
  return s;
}

// Counts the adds that answered true, so a caller can assert that none was refused.
int addAll(const qviHandle<qvHashSet>& set, const std::vector<qviHandle<qvObj>>& items) {
  int added = 0;
  for (const auto& i : items) added += set->add(i) ? 1 : 0;
  return added;
}

// Hashes with the given top bits (as many as `bits`) and distinct low bits.
std::vector<uint32_t> withTopBits(uint32_t top, int bits, int n, uint32_t salt = 0) {
  std::vector<uint32_t> h;
  // withTopBits(2, 2, 2) gives 0x80000000 and 0xA78DDE6C: both start with the bits 10, and the
  // multiplier scatters the rest. `bits` must lie in 1 to 31, because a shift by 32 is undefined.
  for (int i = 0; i < n; ++i) h.push_back((top << (32 - bits)) | ((uint32_t(i) * 2654435761u + salt) >> bits));
  return h;
}

// A bucket's slots, each with the hashes it holds in stored order (a chain's
// order; one hash for an element held directly).
using Slots = std::vector<std::vector<uint32_t>>;

// The growth rules on hashes alone, one split or one doubling per round of
// the insertion: the directory as bucket numbers (in creation order), each
// bucket's local depth and what each of its slots holds, in order. A split
// re-places slot by slot, each slot in stored order, as rehash() places: the
// first element directly, the second in a chain before the first, the rest
// appended.
struct ShapeModel {
  explicit ShapeModel(int capacity) : capacity(capacity) {}

  int indexOf(uint32_t h) const { return depth == 0 ? 0 : int(h >> (32 - depth)); }
  void place(Slots& in, uint32_t h) const {
    std::vector<uint32_t>& slot = in[h % unsigned(capacity)];
    if (slot.size() == 1) slot.insert(slot.begin(), h);
    else slot.push_back(h);
  }
  static int sizeOf(const Slots& in) {
    int n = 0;
    for (const auto& s : in) n += int(s.size());
    return n;
  }
  void add(uint32_t h) {
    const int limit = qvHashSet::maxGlobalDepth;
    for (bool again = false;; again = true) {
      const int b = directory[size_t(indexOf(h))];
      Slots& in = held[size_t(b)];
      const int size = sizeOf(in);
      if (again && qvHashSet::isFull(size, capacity)) ++fullAgain;
      int sharing = 0;
      for (const auto& s : in)
        sharing += int(std::count_if(s.begin(), s.end(), [&](uint32_t x) { return x >> (32 - limit) == h >> (32 - limit); }));
      if (!qvHashSet::isFull(size, capacity) || local[size_t(b)] >= limit || qvHashSet::isFull(sharing, capacity)) {
        place(in, h);
        return;
      }
      if (local[size_t(b)] == depth) {
        std::vector<int> doubled;
        for (int e : directory) doubled.insert(doubled.end(), {e, e});
        directory = doubled;
        ++depth;
        continue;
      }
      const int L = local[size_t(b)];
      const int n = int(held.size());
      const int span = 1 << (depth - L);
      const int start = indexOf(h) & ~(span - 1);
      for (int e = start; e < start + span / 2; ++e) directory[size_t(e)] = n;
      Slots lower(static_cast<size_t>(capacity)), upper(static_cast<size_t>(capacity));
      for (const auto& s : held[size_t(b)])
        for (uint32_t x : s) place((x >> (31 - L)) & 1u ? upper : lower, x);
      held[size_t(b)] = upper;
      held.push_back(lower);
      local[size_t(b)] = L + 1;
      local.push_back(L + 1);
    }
  }

  int capacity;
  int depth = 0;
  std::vector<int> directory{0};
  std::vector<int> local{0};
  std::vector<Slots> held{Slots(size_t(capacity))};
  int fullAgain = 0;  // rounds that found the bucket of h still full after a split
};

// What each slot of `bucket` holds, in stored order, each reference read as
// a hash by `hashOf`.
Slots slotsIn(const qviRef<qvHashBucket>& ref, const std::function<uint32_t(const qviRef<qvObj>&)>& hashOf) {
  qviHandle<qvHashBucket> bucket(ref);
  EXPECT_EQ(bucket.open(qvReadMode), 1);
  Slots slots(size_t(bucket->slots.size()));
  for (int k = 0; k < bucket->slots.size(); ++k) {
    const qviRef<qvObj> content = bucket->slots.elem(k);
    if (content == 0) continue;
    qviHandle<qvHashChain> chain;
    if (qvHashSet::chainIn(content, bucket, chain) != 1) {
      slots[size_t(k)].push_back(hashOf(content));
      continue;
    }
    for (int i = 0; i < chain->size(); ++i) slots[size_t(k)].push_back(hashOf(chain->elements.elem(i)));
  }
  return slots;
}

}  // namespace

TEST(HashNumbers, Table) {
  struct {
    // next_prime answers the smallest prime not below n, and passes 0 and 1 through unchanged.
    // 4294967291 is the largest prime that fits 32 bits, so one above it the answer is 0.
    unsigned n, prime;
  } primes[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 5}, {8, 11}, {9, 11}, {10, 11}, {24, 29},
                {100, 101}, {128, 131}, {1000, 1009}, {4294967291u, 4294967291u}, {4294967292u, 0}};
  for (const auto& c : primes) EXPECT_EQ(next_prime(c.n), c.prime) << c.n;
  for (unsigned p : {5u, 7u, 11u, 13u, 101u, 1009u, 65521u}) EXPECT_TRUE(isPrime(p)) << p;
  for (unsigned c : {9u, 15u, 25u, 49u, 1001u, 65535u}) EXPECT_FALSE(isPrime(c)) << c;
  EXPECT_EQ(pow2(-1), 0);
  EXPECT_EQ(pow2(0), 1);
  EXPECT_EQ(pow2(10), 1024);
  EXPECT_EQ(pow2(30), 1 << 30);
}

TEST(HashNumbers, FullnessIsNineTenthsOfTheCapacity) {
  // The most elements a bucket holds under the rule, by capacity.
  struct {
    int capacity, holds;
  } cases[] = {{1, 1}, {2, 2}, {3, 3}, {5, 5}, {7, 7}, {11, 10}, {29, 27}, {101, 91}, {1009, 909}};
  for (const auto& c : cases) {
    int n = 0;
    while (!qvHashSet::isFull(n, c.capacity)) ++n;
    // n is the first count that is full, hence the most the rule lets in: nine tenths of the
    // capacity, rounded up. For 11 that is 9.9, so 10; for 29 it is 26.1, so 27.
    EXPECT_EQ(n, c.holds) << c.capacity;
  }
}

// The capacity is the next prime at or above the bucket size, as 10 becomes 11. The directory is
// rounded up to a power of two: 3 gives 4 entries at depth 2, and 5 gives 8 at depth 3.
TEST_F(HashSetTest, ConstructionShapes) {
  struct {
    int bucketSize, directorySize, depth, capacity;
  } cases[] = {{10, 0, 0, 11}, {10, 1, 0, 11}, {1, 3, 2, 1}, {10, 4, 2, 11}, {100, 5, 3, 101}, {1000, 1000, 10, 1009}};
  for (const auto& c : cases) {
    qviHandle<qvHashSet> set = newSet(c.bucketSize, c.directorySize);
    EXPECT_EQ(set->depth(), c.depth);
    EXPECT_EQ(set->capacity(), c.capacity);
    EXPECT_EQ(set->directorySize(), pow2(c.depth));
    // In a new set no two entries share a bucket; sharing first comes with a doubling.
    EXPECT_EQ(statisticsOf(set).buckets, pow2(c.depth));
    EXPECT_TRUE(set->isEmpty());
    EXPECT_EQ(set->size(), 0);
    EXPECT_EQ(joined(qvCheckHashSet(set)), "");
  }
}

TEST_F(HashSetTest, StatisticsOfANewSetAndAfterChainedAdds) {
  qviHandle<qvHashSet> set = newSet(10, 4, Hashing::number);
  // With no chain to measure, the minimum keeps its large starting value and the maximum stays 0.
  EXPECT_EQ(statisticsText(set),
            "Dictionary depth: 2\nNumber of buckets: 4\nNumber of chained entries: 0\n"
            "Number of unchained entries: 0\nNumber of chains: 0\nMin chain size: 10000000\nMax chain size: 0\n");
  // Slot = hash mod 11: 1, 12, 23 share slot 1 (a chain of three); 2 and 13
  // share slot 2 (a chain of two); 3 stands alone. All lie in directory entry 0.
  addAll(set, makeNumbered({1, 12, 23, 2, 13, 3}));
  const Stats s = statisticsOf(set);
  EXPECT_EQ(s.depth, 2);
  EXPECT_EQ(s.buckets, 4);
  // Counts elements, not chains: three in slot 1 and two in slot 2.
  EXPECT_EQ(s.chained, 5);
  EXPECT_EQ(s.unchained, 1);
  EXPECT_EQ(s.chains, 2);
  EXPECT_EQ(s.minChain, 2);
  EXPECT_EQ(s.maxChain, 3);
}

// With 1024 entries the depth is 10, so 0x00400000 is shifted right by 22 and lands in entry 1.
// The pairs around 0x80000000 check that the low bits play no part.
TEST_F(HashSetTest, DirectoryEntryIsTheTopBits) {
  struct {
    int directorySize;
    uint32_t hash;
    int entry;
  } cases[] = {{1, 0xFFFFFFFFu, 0}, {2, 0x80000000u, 1}, {2, 0x7FFFFFFFu, 0}, {2, 0xC0000001u, 1},
               {8, 0xA0000000u, 5}, {8, 0x1FFFFFFFu, 0}, {8, 0xFFFFFFFFu, 7}, {1024, 0x00400000u, 1}};
  for (const auto& c : cases) {
    qviHandle<qvHashSet> set = newSet(3, c.directorySize, Hashing::number);
    EXPECT_EQ(set->directoryIndexOf(c.hash), c.entry) << std::hex << c.hash;
    // The element really goes to that bucket and to slot hash mod 3.
    std::vector<qviHandle<qvObj>> item = makeNumbered({c.hash});
    ASSERT_TRUE(set->add(item[0]));
    qviHandle<qvHashBucket> b(set->directoryEntry(c.entry));
    ASSERT_EQ(b.open(qvReadMode), 1);
    // An element alone in its slot is stored directly, without a chain.
    EXPECT_EQ(b->slots.elem(int(c.hash % 3)), item[0]);
  }
}

TEST_F(HashSetTest, TheTenthIsPlacedTheEleventhDoublesThenSplits) {
  qviHandle<qvHashSet> set = newSet(10, 1, Hashing::number);
  // Five hashes start with bit 0 and six with bit 1. Capacity 11 is full at ten, so the eleventh
  // add doubles the directory to two entries and splits the bucket five to five before it goes in.
  std::vector<uint32_t> hashes = withTopBits(0, 1, 5);
  for (uint32_t h : withTopBits(1, 1, 6)) hashes.push_back(h);
  std::vector<qviHandle<qvObj>> items = makeNumbered(hashes);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(set->add(items[size_t(i)]));
  Stats s = statisticsOf(set);
  EXPECT_EQ(s.depth, 0);
  EXPECT_EQ(s.buckets, 1);
  EXPECT_EQ(s.chained + s.unchained, 10);
  ASSERT_TRUE(set->add(items[10]));
  s = statisticsOf(set);
  EXPECT_EQ(s.depth, 1);
  EXPECT_EQ(s.buckets, 2);
  EXPECT_EQ(joined(qvCheckHashSet(set)), "");
  for (const auto& i : items) EXPECT_TRUE(set->contains(i));
}

TEST_F(HashSetTest, AFullBucketBelowTheGlobalDepthSplitsWithoutDoubling) {
  qviHandle<qvHashSet> set = newSet(10, 2, Hashing::number);
  // Entry 1 fills and doubles the directory to depth 2; entry 0's bucket
  // keeps local depth 1 below it.
  std::vector<uint32_t> upper = withTopBits(2, 2, 5);
  for (uint32_t h : withTopBits(3, 2, 6)) upper.push_back(h);
  addAll(set, makeNumbered(upper));
  ASSERT_EQ(set->depth(), 2);
  qviHandle<qvHashBucket> lower(set->directoryEntry(0));
  ASSERT_EQ(lower.open(qvReadMode), 1);
  ASSERT_EQ(lower->localDepth, 1);
  // These share the top bit 0 and so all meet in the bucket behind entries 0 and 1. The eleventh
  // finds it full at local depth 1 under global depth 2, so a split is enough: three buckets
  // become four and the depth stays 2.
  std::vector<uint32_t> low = withTopBits(0, 2, 5, 7);
  for (uint32_t h : withTopBits(1, 2, 6, 7)) low.push_back(h);
  EXPECT_EQ(addAll(set, makeNumbered(low)), 11);
  EXPECT_EQ(set->depth(), 2);
  EXPECT_EQ(statisticsOf(set).buckets, 4);
  EXPECT_NE(set->directoryEntry(0), set->directoryEntry(1));
  EXPECT_EQ(joined(qvCheckHashSet(set)), "");
}

TEST_F(HashSetTest, DoublingKeepsWhatEachEntryHeld) {
  qviHandle<qvHashSet> set = newSet(3, 2, Hashing::number);
  addAll(set, makeNumbered(withTopBits(1, 2, 3)));  // splits entry 1's range: depths 1 and 2 mixed
  // The second round doubles a directory in which entries already share buckets.
  for (int round = 0; round < 2; ++round) {
    std::vector<qviRef<qvHashBucket>> before;
    for (int i = 0; i < set->directorySize(); ++i) before.push_back(set->directoryEntry(i));
    const int depth = set->depth();
    // Called directly, this doubles without a split: no bucket is added, and twice as many entries
    // lead to the same ones.
    ASSERT_EQ(set->expandDirectory(), 1);
    EXPECT_EQ(set->depth(), depth + 1);
    ASSERT_EQ(set->directorySize(), 2 * int(before.size()));
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(set->directoryEntry(int(2 * i)), before[i]);
      EXPECT_EQ(set->directoryEntry(int(2 * i + 1)), before[i]);
    }
    EXPECT_EQ(joined(qvCheckHashSet(set)), "");
  }
}

// The set and the map alike: the directory, the depths and every slot's
// chain order are those of one split per round.
TEST_F(HashMapTest, SplitsInARowGiveTheShapeOfOneSplitPerRound) {
  // Runs of hashes that share long prefixes (as the identity hashes of
  // objects made one after another do), so that a split often leaves the
  // new element's half full and the next round splits again.
  for (bool asMap : {false, true}) {
    for (int bucketSize : {1, 3, 11, 29}) {
      SCOPED_TRACE(std::string(asMap ? "map" : "set") + " of bucket size " + std::to_string(bucketSize));
      std::mt19937 rng{unsigned(bucketSize)};
      std::vector<uint32_t> hashes;
      std::unordered_set<uint32_t> distinct;  // equal numbers would be equal elements
      while (hashes.size() < size_t(soak(600))) {
        const uint32_t run = uint32_t(hashes.size() / 40) << 24;
        const uint32_t h = run | (rng() & 0x00FFFFFFu) >> (rng() % 20);
        if (distinct.insert(h).second) hashes.push_back(h);
      }
      qviHandle<qvHashSet> set = asMap ? qviHandle<qvHashSet>(newMap(bucketSize, 1, Hashing::number))
                                       : newSet(bucketSize, 1, Hashing::number);
      ShapeModel model(set->capacity());
      for (const auto& item : makeNumbered(hashes)) {
        ASSERT_TRUE(set->add(item));
        model.add(uint32_t(NumberHash::numberOf(item)));
      }
      EXPECT_GT(model.fullAgain, 0);
      ASSERT_EQ(set->depth(), model.depth);
      auto hashOf = [&](const qviRef<qvObj>& r) {
        if (!asMap) return uint32_t(NumberHash::numberOf(qviHandle<qvObj>(r)));
        qviHandle<qvHashMapEntry> entry(r);
        return entry.open(qvReadMode) == 1 ? uint32_t(NumberHash::numberOf(qviHandle<qvObj>(entry->keyRef))) : 0u;
      };
      // Entries share a bucket exactly as in the model.
      std::map<uint64_t, int> asModel;
      for (int i = 0; i < set->directorySize(); ++i) {
        const qviRef<qvHashBucket> entry = set->directoryEntry(i);
        const int b = model.directory[size_t(i)];
        const auto seen = asModel.emplace(entry.id().packed(), b);
        ASSERT_EQ(seen.first->second, b) << "entry " << i;
        if (!seen.second) continue;
        qviHandle<qvHashBucket> bucket(entry);
        ASSERT_EQ(bucket.open(qvReadMode), 1);
        EXPECT_EQ(bucket->localDepth, model.local[size_t(b)]) << "entry " << i;
        EXPECT_EQ(slotsIn(entry, hashOf), model.held[size_t(b)]) << "entry " << i;
      }
      EXPECT_EQ(asModel.size(), model.held.size());
      EXPECT_EQ(asMap ? mapProblems(qviHandle<qvHashMap>(set)) : joined(qvCheckHashSet(set)), "");
    }
  }
}

TEST_F(HashSetTest, APresentElementAddedToAFullBucketSplitsFirst) {
  qviHandle<qvHashSet> set = newSet(10, 1, Hashing::number);
  std::vector<uint32_t> hashes = withTopBits(0, 1, 5);
  for (uint32_t h : withTopBits(1, 1, 5)) hashes.push_back(h);
  std::vector<qviHandle<qvObj>> items = makeNumbered(hashes);
  addAll(set, items);
  ASSERT_EQ(set->depth(), 0);
  // The answer is false because the element is present, yet the bucket held ten of eleven and
  // counted as full. Room is made before the search for an equal element, so the depth goes from 0
  // to 1 and the size stays 10.
  EXPECT_FALSE(set->add(items[3]));
  EXPECT_EQ(set->depth(), 1);
  EXPECT_EQ(statisticsOf(set).buckets, 2);
  EXPECT_EQ(set->size(), 10);
  EXPECT_EQ(joined(qvCheckHashSet(set)), "");
}

TEST_F(HashSetTest, ChainsKeepTheNewestFirstAndDissolveAtOne) {
  qviHandle<qvHashSet> set = newSet(10, 1, Hashing::number);
  // 5, 16 and 27 share slot 5 of 11.
  std::vector<qviHandle<qvObj>> items = makeNumbered({5, 16, 27});
  ASSERT_TRUE(set->add(items[0]));
  ASSERT_TRUE(set->add(items[1]));
  std::vector<qvId> order = walk(set);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], items[1].id());
  EXPECT_EQ(order[1], items[0].id());
  Stats s = statisticsOf(set);
  EXPECT_EQ(s.chains, 1);
  EXPECT_EQ(s.chained, 2);

  qviHandle<qvHashBucket> bucket(set->directoryEntry(0));
  ASSERT_EQ(bucket.open(qvReadMode), 1);
  // The reference is kept from before the removal, to show afterwards that the chain object itself
  // is gone.
  const qviRef<qvObj> chain = bucket->slots.elem(5);
  ASSERT_TRUE(qvHashSet::isChain(chain));
  ASSERT_TRUE(set->remove(items[0]));
  // A chain never stays with one element: the survivor moves back into the slot and the chain is
  // deleted.
  EXPECT_EQ(bucket->slots.elem(5), items[1]);
  EXPECT_FALSE(chain.isValid());
  s = statisticsOf(set);
  EXPECT_EQ(s.chains, 0);
  EXPECT_EQ(s.unchained, 1);

  // A chain of three loses its middle element and keeps the others in order.
  ASSERT_TRUE(set->add(items[0]));  // [5, 16]
  ASSERT_TRUE(set->add(items[2]));  // [5, 16, 27]
  ASSERT_TRUE(set->remove(items[1]));
  // The newcomer goes in front only when the chain forms, as 5 does before 16. A later one, here
  // 27, goes to the end, so without 16 the walk gives 5 and then 27.
  order = walk(set);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], items[0].id());
  EXPECT_EQ(order[1], items[2].id());
  EXPECT_EQ(statisticsOf(set).chains, 1);
  EXPECT_FALSE(set->remove(items[1]));
  EXPECT_EQ(joined(qvCheckHashSet(set)), "");
}

TEST_F(HashSetTest, ComparatorEqualityRefusesASecondEqualObject) {
  qviHandle<qvHashSet> set = newSet(10, 1, Hashing::spread);
  // Two objects with different identifiers but the same number 42, which the comparator cannot
  // tell apart.
  std::vector<qviHandle<qvObj>> twins = makeItems(1, 42);
  for (auto& t : makeItems(1, 42)) twins.push_back(t);
  EXPECT_TRUE(set->add(twins[0]));
  EXPECT_FALSE(set->add(twins[1]));
  EXPECT_TRUE(set->contains(twins[1]));  // equal under the comparator
  EXPECT_EQ(set->size(), 1);
}

TEST_F(HashSetTest, BucketSizeBelowOneIsRefusedVisibly) {
  for (int bucketSize : {0, -5}) {
    // Cleared in each round, so the signal read below comes from this construction and not from
    // the one before.
    qvClearSignal();
    qviHandle<qvHashSet> set = newSet(bucketSize, 4);
    EXPECT_EQ(qvLastSignal().level, 2);
    EXPECT_EQ(qvLastSignal().error, qvieBadArgument);
    // The constructor leaves an object behind that refuses adds, answers like an empty set and can
    // still be deleted.
    std::vector<qviHandle<qvObj>> items = makeItems(3);
    for (const auto& i : items) EXPECT_FALSE(set->add(i));
    EXPECT_FALSE(set->contains(items[0]));
    EXPECT_FALSE(set->remove(items[0]));
    EXPECT_TRUE(set->isEmpty());
    EXPECT_EQ(joined(qvCheckHashSet(set)), "");
    EXPECT_EQ(qvDelete(set), 1);
  }
}

TEST_F(HashSetTest, EqualHashesBeyondABucketAreKeptWithoutDoubling) {
  // Every element has the same hash: no split can separate them.
  qviHandle<qvHashSet> set = newSet(3, 1, Hashing::single);
  std::vector<qviHandle<qvObj>> items = makeItems(40);
  EXPECT_EQ(addAll(set, items), 40);
  // As in ShapeModel::add(), growth stops once a bucketful of elements agrees in all directory
  // bits. The 40 elements end up as one chain in one slot, told apart by number.
  EXPECT_EQ(set->depth(), 0);
  const Stats s = statisticsOf(set);
  EXPECT_EQ(s.chains, 1);
  EXPECT_EQ(s.maxChain, 40);
  EXPECT_EQ(set->size(), 40);
  for (const auto& i : items) EXPECT_TRUE(set->contains(i));
  EXPECT_EQ(joined(qvCheckHashSet(set)), "");
}

TEST_F(HashSetTest, IdentityHashesOfContainersApartBy128AreKept) {
  // The identity hash keeps only the low seven bits of the container
  // number: the first object of containers 128 apart hashes alike.
  qviHandle<qvDBObj> db = tx->defaultDatabase();
  std::vector<qviHandle<qvObj>> items;
  const uint16_t base = uint16_t(db->nextContainerNumber() + 10);
  for (int i = 0; i < 12; ++i) {
    // Steps the next container number by 128, so that the low seven bits repeat for each new
    // container.
    ASSERT_EQ(db->setNextContainerNumber(uint16_t(base + 128 * i)), 1);
    items.emplace_back(new (newContainer()) HashItem(i));
  }
  // Checks the premise: if these hashes differed, the set would simply split and the test would
  // show nothing.
  for (size_t i = 1; i < items.size(); ++i)
    ASSERT_EQ(qvCompare::hashQvId(items[i]), qvCompare::hashQvId(items[0])) << "identifiers differ unexpectedly";
  qviHandle<qvHashSet> set = newSet(1, 1);
  EXPECT_EQ(addAll(set, items), 12);
  EXPECT_EQ(set->depth(), 0);
  for (const auto& i : items) EXPECT_TRUE(set->contains(i));
  EXPECT_EQ(joined(qvCheckHashSet(set)), "");
}

TEST_F(HashSetTest, TheDirectoryStopsAtItsLimit) {
  // Two hashes that differ only in the last directory bit, then a third that
  // shares the first's directory bits: one-slot buckets double the directory
  // to the limit and no further.
  const uint32_t lastBit = 1u << (32 - qvHashSet::maxGlobalDepth);
  qviHandle<qvHashSet> set = newSet(1, 1, Hashing::number);
  std::vector<qviHandle<qvObj>> items = makeNumbered({0, lastBit, 1, 2});
  EXPECT_EQ(addAll(set, items), 4);
  EXPECT_EQ(set->depth(), qvHashSet::maxGlobalDepth);
  // At the limit a direct request is refused as well, and the look-ups below still find
  // everything.
  EXPECT_EQ(set->expandDirectory(), 0);
  for (const auto& i : items) EXPECT_TRUE(set->contains(i));
  EXPECT_EQ(joined(qvCheckHashSet(set)), "");
}

TEST_F(HashSetTest, RefreshReopensTheStructureContainers) {
  qviHandle<qvHashSet> set = newSet(3, 4);
  addAll(set, makeItems(30));
  EXPECT_EQ(set->refresh(qvReadMode), 1);
  EXPECT_EQ(set->refresh(qvUpdateMode), 1);
  // Refuses the next open, which refresh() must report as 0 instead of hiding it. TearDown()
  // clears the fault.
  qvFault::refuseNth(qvFault::open, 1);
  EXPECT_EQ(set->refresh(qvReadMode), 0);
}

TEST_F(HashSetTest, DeletionLeavesNoObjectAndNoContainerBehind) {
  std::vector<qviHandle<qvObj>> items = makeItems(200);
  // The comparator is made before the containers are listed, so it belongs to the expected count:
  // deleting the set must leave it in place.
  qviHandle<qvCompare> cmp = comparatorFor(Hashing::spread);
  const std::vector<qvContainerInfo> before = qviListContainers(1);
  qviHandle<qvHashSet> set(new (tx->defaultContainer()) qvHashSet(cmp, 10, 1));
  EXPECT_EQ(addAll(set, items), 200);
  ASSERT_EQ(set->expandDirectory(), 1);  // every bucket now has two entries or more
  const Stats s = statisticsOf(set);
  // Makes sure that buckets really are shared, so the deletion meets the same bucket through
  // several entries and must delete it once.
  ASSERT_LT(s.buckets, set->directorySize());
  ASSERT_GT(s.chains, 0);
  qvClearSignal();
  ASSERT_EQ(qvDelete(set), 1);
  EXPECT_EQ(qvLastSignal().error, qvieNone) << qvLastSignal().details;
  const std::vector<qvContainerInfo> after = qviListContainers(1);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[i].objects, before[i].objects);
  }
  for (const auto& i : items) EXPECT_TRUE(i.isValid());  // elements are never deleted
}

TEST_F(HashSetTest, NoContainerForASplitRefusesTheInsertionAndChangesNothing) {
  qviHandle<qvHashSet> set = newSet(3, 1, Hashing::number);
  std::vector<qviHandle<qvObj>> items = makeNumbered({0x10000000u, 0x90000000u, 0x20000000u, 0xA0000000u});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(set->add(items[size_t(i)]));
  ASSERT_TRUE(set->add(items[3]));  // doubled and split once: the next full bucket splits again
  const std::vector<qvId> order = walk(set);
  // The second of these fills entry 0's bucket: the directory doubles, then
  // the split needs a container from the administrator, which is refused.
  std::vector<qviHandle<qvObj>> more = makeNumbered({0x30000000u, 0x08000000u, 0x04000000u});
  qvFault::refuseObject(set->admin().id(), qvFault::update);
  // The |= has no short cut, so all three adds run even after a refusal.
  bool refused = false;
  for (const auto& m : more) refused |= !set->add(m);
  EXPECT_TRUE(refused);
  qvFault::clear();
  // Whatever was refused left no trace; whatever went in is sound.
  EXPECT_EQ(joined(qvCheckHashSet(set)), "");
  for (const auto& i : items) EXPECT_TRUE(set->contains(i));
  for (const auto& m : more) {
    // A refused element has nothing to undo. Those that did go in are taken out again, so that the
    // walk can be compared with the order recorded before.
    if (!set->contains(m)) continue;
    EXPECT_TRUE(set->remove(m));
  }
  EXPECT_EQ(walk(set), order);
  EXPECT_EQ(set->size(), 4);
}

TEST_F(HashSetTest, AReadOnlyTransactionChangesNothing) {
  qviHandle<qvHashSet> set = newSet(3, 1);
  std::vector<qviHandle<qvObj>> items = makeItems(20);
  for (size_t i = 0; i < 10; ++i) ASSERT_TRUE(set->add(items[i]));
  const qvId setId = set.id();
  std::vector<qvId> ids;
  for (const auto& i : items) ids.push_back(i.id());
  // The handles end before the commit; the identifiers carry the set and its items over into the
  // read transaction.
  set = nullptr;
  items.clear();
  commit();
  qvTransaction read(fed, qvTransaction::read);
  qviHandle<qvHashSet> again(setId);
  for (size_t i = 0; i < 20; ++i) {
    const qviHandle<qvObj> e(ids[i]);
    EXPECT_EQ(again->contains(e), i < 10);
    // False for two reasons: the first ten are already present, the others may not be written. The
    // size of 10 below confirms that neither path changed the set.
    EXPECT_FALSE(again->add(e));
    EXPECT_FALSE(again->remove(e));
  }
  EXPECT_EQ(again->size(), 10);
  EXPECT_EQ(joined(qvCheckHashSet(again)), "");
}
