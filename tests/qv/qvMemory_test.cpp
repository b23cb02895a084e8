// The object cache keeps memory near its budget however many objects a
// transaction creates or walks.
#include <filesystem>
#include <fstream>
#include <string>

#include "TempFederation.h"
#include "qvTestClasses.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// RssAnon of this process in KiB (private memory: the heap, not the file map).
long rssAnonKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
  return -1;
}

class Memory : public FederationTest {
 protected:
  static constexpr size_t kBudget = size_t(4) << 20;
  qvFederation::Options options() const override {
    qvFederation::Options o;
    o.cacheBudget = kBudget;
    return o;
  }
  static long objects() {
    const char* soak = std::getenv("QV_SOAK_OBJECTS");
    return soak ? std::atol(soak) : 200000;
  }
};

TEST_F(Memory, CreatingAndWalkingStayNearTheBudget) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
  const long n = objects();
  long base = rssAnonKiB();
  ASSERT_GT(base, 0);
  long peakQuarter = 0, peak = 0;
  qvId first;
  {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvContObj> c = new (tx.defaultDatabase()) qvContObj();
    for (long i = 0; i < n; ++i) {
      qviHandle<SubThing> t = new (c) SubThing(int(i));
      ASSERT_TRUE(t != 0) << qvLastSignal().details;
      t->values.resize(4);
      if (i == 0) first = t.id();
      if (i % 5000 == 0) {
        long now = rssAnonKiB();
        peak = std::max(peak, now);
        if (i <= n / 4) peakQuarter = peak;
        EXPECT_LE(tx.cacheBytes(), kBudget + (64 << 10));
      }
    }
    ASSERT_TRUE(tx.commit()) << qvLastSignal().details;
  }
  {
    qvTransaction tx(fed, qvTransaction::read);
    qviItr<SubThing> it;
    ASSERT_EQ(it.scan(qviHandle<qvObj>(first.containerId()), qvReadMode), 1);
    long seen = 0;
    while (it.next()) {
      ASSERT_EQ(it->number, seen);
      ASSERT_EQ(it->values.size(), 4);
      if (++seen % 5000 == 0) peak = std::max(peak, rssAnonKiB());
    }
    EXPECT_EQ(seen, n);
  }
  // LMDB keeps the pages an update transaction changes in heap memory
  // until its commit (it spills them to the file only past about 128K
  // pages): at most the pages the transaction wrote, which in a new
  // federation are the data file. That memory belongs to the store, not to
  // the cache, and is allowed for: the growth stays under the budget plus a
  // constant plus those pages, and the last three quarters of the objects
  // add no more than their share of the pages.
  std::error_code ec;
  long pagesKiB = long(std::filesystem::file_size(dir.sub("fed") + "/data.mdb", ec) >> 10);
  if (ec) pagesKiB = 0;  // a federation on PostgreSQL has no such pages here
  long growthKiB = peak - base;
  EXPECT_LT(growthKiB, long(kBudget >> 10) + 16 * 1024 + pagesKiB)
      << "RssAnon grew by " << growthKiB << " KiB; the transaction's pages: " << pagesKiB << " KiB";
  EXPECT_LT(peak - peakQuarter, 6 * 1024 + pagesKiB * 3 / 4)
      << "RssAnon scales with the number of objects; the transaction's pages: " << pagesKiB << " KiB";
}

}  // namespace
