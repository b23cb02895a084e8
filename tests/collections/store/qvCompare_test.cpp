// The comparator: identity order and hash, the relation tests of every
// non-Java key form, and an application comparator that is stored, loaded
// in a later transaction and used through its overrides.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <tuple>

#include "TempFederation.h"
#include "framework/qvCompare.h"

// --- an application comparator ------------------------------------------------

// Declared outside the unnamed namespace, as an application class would be.
// Orders by slot alone, in the stored direction; raw keys point to a slot
// number. Hashes are the slot mixed with a stored salt.
class SlotOrder : public qvCompare {
  QV_PERSISTENT(SlotOrder, qvCompare, 1201, "SlotOrder")

 public:
  SlotOrder(int32_t direction, uint32_t salt) : direction_(direction), salt_(salt) {}

  int compare(const qviHandle<qvObj>& element, const void*& key) const override {
    return direction_ * order(element.id().get_slot(), *static_cast<const uint16_t*>(key));
  }
  int compare(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) const override {
    return direction_ * order(a.id().get_slot(), b.id().get_slot());
  }
  uint32_t hash(const void*& key) const override { return salt_ ^ *static_cast<const uint16_t*>(key); }
  uint32_t hash(const qviHandle<qvObj>& element) const override { return salt_ ^ element.id().get_slot(); }

 private:
  static int order(uint16_t x, uint16_t y) { return x < y ? -5 : (x > y ? 5 : 0); }

  int32_t direction_;
  uint32_t salt_;
};
QV_REGISTER_CLASS(SlotOrder)

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

qviHandle<qvObj> h(uint16_t db, uint16_t oc, uint16_t page, uint16_t slot) {
  return qviHandle<qvObj>(qvId(db, oc, page, slot));
}

// --- identity ---------------------------------------------------------------

TEST(Identity, HashExamples) {
  struct Case {
    qvId id;
    uint32_t hash;
  } cases[] = {
      {qvId(3, 2, 1, 5), 0x0010A083},
      {qvId(), 0},
      {qvId(0, 0, 0x1000, 0), 0},            // page bit 12 is shifted out
      {qvId(0, 0, 0x0FFF, 0), 0xFFF00000},
      {qvId(0, 0, 0, 0x80), 0},              // only the low 7 bits of slot and OC count
      {qvId(0, 0x80, 0, 0), 0},
      {qvId(0, 0x7F, 0, 0x7F), 0x000FFFC0},
      {qvId(0xFFFF, 0, 0, 0), 0x0000FFFF},
      {qvId(0xFFFF, 1, 0, 0), 0x0001003F},   // DB is added: it carries into the OC bits
      {qvId(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF), 0x0000FFBF},  // wraps around 32 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qvCompare::hashQvId(qviHandle<qvObj>(c.id)), c.hash)
        << c.id.get_DB() << "." << c.id.get_OC() << "." << c.id.get_page() << "." << c.id.get_slot();
  }
}

TEST(Identity, OrderExamples) {
  struct Case {
    qvId a, b;
    int expected;
  } cases[] = {
      {qvId(1, 2, 3, 4), qvId(1, 2, 3, 4), 0},
      {qvId(1, 2, 3, 4), qvId(1, 2, 3, 5), -1},      // differing only in slot
      {qvId(0xFFFF, 0, 0, 0), qvId(1, 0, 0, 0), 1},  // unsigned: DB 0xFFFF after DB 1
      {qvId(1, 0xFFFF, 0, 0), qvId(1, 1, 0xFFFF, 0xFFFF), 1},
      {qvId(1, 1, 0x8000, 0), qvId(1, 1, 0x7FFF, 0xFFFF), 1},
      {qvId(), qvId(0, 0, 0, 1), -1},                // null sorts before every other
      {qvId(2, 0, 0, 0), qvId(1, 0xFFFF, 0xFFFF, 0xFFFF), 1},  // DB decides first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qvCompare::compareQvId(qviHandle<qvObj>(c.a), qviHandle<qvObj>(c.b)), c.expected);
    EXPECT_EQ(qvCompare::compareQvId(qviHandle<qvObj>(c.b), qviHandle<qvObj>(c.a)), -c.expected);
  }
}

unsigned int seenHigh, seenLow;
int recordWords(unsigned int high, unsigned int low) {
  seenHigh = high;
  seenLow = low;
  return -7;
}

TEST(Identity, FunctionFormPacksTheIdentifierIntoTwoWords) {
  struct Case {
    qvId id;
    unsigned int high, low;
  } cases[] = {
      {qvId(1, 2, 3, 4), 0x00010002, 0x00030004},
      {qvId(0xFFFF, 0x8000, 0x0001, 0xFFFF), 0xFFFF8000, 0x0001FFFF},
      {qvId(), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qvCompare::compare(qviHandle<qvObj>(c.id), &recordWords), -7);
    EXPECT_EQ(seenHigh, c.high);
    EXPECT_EQ(seenLow, c.low);
    // The hash form packs the same way and reads the answer as unsigned.
    EXPECT_EQ(qvCompare::hash(qviHandle<qvObj>(c.id), &recordWords), uint32_t(-7));
    EXPECT_EQ(seenHigh, c.high);
    EXPECT_EQ(seenLow, c.low);
  }
}

// The key of the function-form checks below, compared in identity order from
// the two words the function receives.
qvId functionKey;
int compareWithFunctionKey(unsigned int high, unsigned int low) {
  qvId element(uint16_t(high >> 16), uint16_t(high), uint16_t(low >> 16), uint16_t(low));
  return qvCompare::compareQvId(qviHandle<qvObj>(element), qviHandle<qvObj>(functionKey)) * 1000;
}
int hashOfWords(unsigned int high, unsigned int low) { return int(high * 31 + low); }

// Field values that sit on the edges of the 16-bit and 7-bit ranges, mixed
// with random ones.
uint16_t randomField(std::mt19937& rng) {
  static const uint16_t edges[] = {0, 1, 2, 0x7F, 0x80, 0xFFF, 0x1000, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF};
  std::uniform_int_distribution<int> pick(0, 2 * int(std::size(edges)));
  int i = pick(rng);
  return i < int(std::size(edges)) ? edges[i] : uint16_t(rng());
}

// Every identity-based operation of every non-Java key form against a model:
// the order of the four fields as unsigned numbers, and the hash formula.
TEST(Identity, RandomPairsAgreeWithTheFieldOrderModel) {
  const char* soak = std::getenv("QV_SOAK");
  const int rounds = soak ? std::atoi(soak) * 1000 : 3000;
  std::mt19937 rng(20240517);
  const qvCompare identity{qvInternalObj{}};
  for (int i = 0; i < rounds; ++i) {
    qvId x(randomField(rng), randomField(rng), randomField(rng), randomField(rng));
    qvId y = (i % 5 == 0) ? x : qvId(randomField(rng), randomField(rng), randomField(rng), randomField(rng));
    if (i % 7 == 0) y = qvId(x.get_DB(), x.get_OC(), x.get_page(), uint16_t(x.get_slot() ^ 1));
    qviHandle<qvObj> a(x), b(y);
    auto tx = std::make_tuple(x.get_DB(), x.get_OC(), x.get_page(), x.get_slot());
    auto ty = std::make_tuple(y.get_DB(), y.get_OC(), y.get_page(), y.get_slot());
    const int model = tx < ty ? -1 : (ty < tx ? 1 : 0);
    const uint32_t modelHash = ((uint32_t(x.get_page()) << 20) | ((uint32_t(x.get_slot()) & 0x7F) << 13) |
                                ((uint32_t(x.get_OC()) & 0x7F) << 6)) + x.get_DB();
    SCOPED_TRACE(testing::Message() << "round " << i);

    ASSERT_EQ(qvCompare::compareQvId(a, b), model);
    ASSERT_EQ(qvCompare::hashQvId(a), modelHash);
    ASSERT_EQ(qvCompare::lessQvId(a, b), model < 0);
    ASSERT_EQ(qvCompare::lessOrEqualQvId(a, b), model <= 0);
    ASSERT_EQ(qvCompare::greaterQvId(a, b), model > 0);
    ASSERT_EQ(qvCompare::greaterOrEqualQvId(a, b), model >= 0);
    ASSERT_EQ(qvCompare::equalQvId(a, b), model == 0);

    // Handle form of the base comparator.
    ASSERT_EQ(identity.compare(a, b), model);
    ASSERT_EQ(identity.hash(a), modelHash);
    ASSERT_EQ(identity.less(a, b), model < 0);
    ASSERT_EQ(identity.lessOrEqual(a, b), model <= 0);
    ASSERT_EQ(identity.greater(a, b), model > 0);
    ASSERT_EQ(identity.greaterOrEqual(a, b), model >= 0);
    ASSERT_EQ(identity.equal(a, b), model == 0);

    // Raw-key form of the base comparator: the key points to a handle.
    const void* key = &b;
    const void* keyOfA = &a;
    ASSERT_EQ(identity.compare(a, key), model);
    ASSERT_EQ(identity.hash(keyOfA), modelHash);
    ASSERT_EQ(identity.less(a, key), model < 0);
    ASSERT_EQ(identity.lessOrEqual(a, key), model <= 0);
    ASSERT_EQ(identity.greater(a, key), model > 0);
    ASSERT_EQ(identity.greaterOrEqual(a, key), model >= 0);
    ASSERT_EQ(identity.equal(a, key), model == 0);

    // Function form.
    functionKey = y;
    ASSERT_EQ(sign(qvCompare::compare(a, &compareWithFunctionKey)), model);
    ASSERT_EQ(qvCompare::less(a, &compareWithFunctionKey), model < 0);
    ASSERT_EQ(qvCompare::lessOrEqual(a, &compareWithFunctionKey), model <= 0);
    ASSERT_EQ(qvCompare::greater(a, &compareWithFunctionKey), model > 0);
    ASSERT_EQ(qvCompare::greaterOrEqual(a, &compareWithFunctionKey), model >= 0);
    ASSERT_EQ(qvCompare::equal(a, &compareWithFunctionKey), model == 0);
    ASSERT_EQ(qvCompare::hash(a, &hashOfWords),
              uint32_t(hashOfWords((unsigned(x.get_DB()) << 16) | x.get_OC(), (unsigned(x.get_page()) << 16) | x.get_slot())));
  }
}

TEST(Identity, NullRawKeyStandsForTheNullIdentifier) {
  const qvCompare identity{qvInternalObj{}};
  const void* none = nullptr;
  EXPECT_EQ(identity.compare(h(0, 0, 0, 1), none), 1);
  EXPECT_EQ(identity.compare(qviHandle<qvObj>(), none), 0);
  EXPECT_EQ(identity.hash(none), 0u);
}

// --- the application comparator, stored and loaded ------------------------------

class StoredComparator : public FederationTest {};

TEST_F(StoredComparator, OverridesTakeEffectAfterLoadingInAnotherTransaction) {
  qvId descending, plain;
  {
    qvTransaction tx(fed, qvTransaction::update);
    ASSERT_TRUE(tx.isActive());
    qviHandle<SlotOrder> s = new (tx.defaultContainer()) SlotOrder(-1, 0xA5000000u);
    qviHandle<qvCompare> c = new (tx.defaultContainer()) qvCompare();
    ASSERT_NE(s, 0);
    ASSERT_NE(c, 0);
    descending = s.id();
    plain = c.id();
    ASSERT_TRUE(tx.commit());
  }
  qvTransaction tx(fed, qvTransaction::read);
  ASSERT_TRUE(tx.isActive());
  qviHandle<qvCompare> s(descending), c(plain);
  ASSERT_EQ(s.open(qvReadMode), 1);
  ASSERT_EQ(c.open(qvReadMode), 1);
  EXPECT_STREQ(s->qvGetTypeName(), "SlotOrder");
  EXPECT_EQ(s->qvGetTypeN(), 1201);
  EXPECT_TRUE(s->qvIsKindOf(qvCompareTypeN));
  EXPECT_STREQ(c->qvGetTypeName(), "qvCompare");

  // Elements whose identity order and slot order disagree.
  const qviHandle<qvObj> low = h(1, 1, 1, 9);
  const qviHandle<qvObj> high = h(9, 1, 1, 2);
  const uint16_t slot5 = 5;
  const void* key5 = &slot5;
  const void* lowAsKey = &low;
  struct Case {
    const char* what;
    int got, expected;
  } cases[] = {
      {"handle form, descending slots", sign(s->compare(low, high)), -1},
      {"handle form, equal slots", sign(s->compare(low, h(7, 7, 7, 9))), 0},
      {"raw key, slot 9 against 5 descending", sign(s->compare(low, key5)), -1},
      {"raw key, slot 2 against 5 descending", sign(s->compare(high, key5)), 1},
      {"base comparator, identity order", c->compare(low, high), -1},
      {"base comparator, raw key as handle", c->compare(high, lowAsKey), 1},
  };
  for (const Case& k : cases) EXPECT_EQ(k.got, k.expected) << k.what;

  // The relation tests dispatch to the overrides.
  EXPECT_TRUE(s->less(low, high));
  EXPECT_FALSE(s->greater(low, high));
  EXPECT_TRUE(s->equal(low, h(7, 7, 7, 9)));
  EXPECT_TRUE(s->lessOrEqual(low, key5));
  EXPECT_TRUE(s->greaterOrEqual(high, key5));
  EXPECT_FALSE(s->equal(high, key5));
  EXPECT_FALSE(c->less(low, lowAsKey));
  EXPECT_TRUE(c->equal(low, lowAsKey));

  EXPECT_EQ(s->hash(low), 0xA5000000u ^ 9u);
  const void* key = key5;
  EXPECT_EQ(s->hash(key), 0xA5000000u ^ 5u);
  EXPECT_EQ(c->hash(low), qvCompare::hashQvId(low));
}

}  // namespace
