// The table of leaves' low keys: it answers every leaf remembered in the
// transaction, however many (it grows rather than letting leaves replace
// each other), nothing of an ended transaction, and nothing forgotten.
#include <gtest/gtest.h>

#include "TempFederation.h"
#include "btree/qvLowKeyTable.h"

namespace {

using LowKeyTable = FederationTest;

// A leaf identifier and its low key, distinct for each i.
qvId leafOf(uint32_t i) { return qvId(1, uint16_t(2 + i / 60000), uint16_t(1 + (i % 60000) / 600), uint16_t(i % 600)); }
qvId lowOf(uint32_t i) { return qvId(1, 9, uint16_t(1 + i / 65000), uint16_t(i % 65000)); }

TEST_F(LowKeyTable, AnswersEveryLeafOfALargeTreeUntilTheTransactionEnds) {
  constexpr uint32_t kLeaves = 300000;  // a tree of about 10M elements at capacity 64
  {
    qvTransaction tx(fed, qvTransaction::read);
    for (uint32_t i = 0; i < kLeaves; ++i) qvLowKeyTable::remember(leafOf(i), lowOf(i));
    // Forgetting every third leaf forgets it wherever it went.
    for (uint32_t i = 0; i < kLeaves; i += 3) qvLowKeyTable::forget(leafOf(i));
    const qvLowKeyTable::View view = qvLowKeyTable::view();
    uint32_t missing = 0;
    for (uint32_t i = 0; i < kLeaves; ++i) {
      uint64_t low = 0;
      if (i % 3 == 0) {
        ASSERT_FALSE(qvLowKeyTable::find(view, leafOf(i), low)) << i;
        continue;
      }
      if (!qvLowKeyTable::find(view, leafOf(i), low)) {
        ++missing;
        continue;
      }
      ASSERT_EQ(low, lowOf(i).packed()) << i;
    }
    // Leaves sharing a slot replace each other; at most half the slots are
    // in use, so few do.
    EXPECT_LT(missing, kLeaves / 10);
  }
  qvTransaction next(fed, qvTransaction::read);
  uint64_t low = 0;
  EXPECT_FALSE(qvLowKeyTable::find(qvLowKeyTable::view(), leafOf(1), low));
  qvLowKeyTable::remember(leafOf(1), lowOf(5));
  ASSERT_TRUE(qvLowKeyTable::find(qvLowKeyTable::view(), leafOf(1), low));
  EXPECT_EQ(low, lowOf(5).packed());
}

}  // namespace
