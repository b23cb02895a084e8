// The stored format's checksums: the CRC itself, damaged catalogue records,
// and federations written before records carried checksums.
#include <lmdb.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>
#include <map>
#include <random>
#include <string>

#include "../../platform/qv/src/qvChecksum.h"
#include "TempFederation.h"
#include "qvTestClasses.h"
#include "qv/qvUpgrade.h"

namespace {

// Version 2 of a class that appended `b` (and an array) to version 1's `a`.
class Grown : public qvObj {
  QV_PERSISTENT_VERSION(Grown, qvObj, 1101, "Grown", 2)

 public:
  int32_t a = 0;
  int32_t b = 5;
  qviVArray<int32_t> more;
};
QV_REGISTER_CLASS(Grown)

// Version 3 of a class whose upgrade function reads version 2 only.
class Reshaped : public qvObj {
  QV_PERSISTENT_VERSION(Reshaped, qvObj, 1102, "Reshaped", 3)

 public:
  int64_t wide = 0;
  static bool qvUpgrade(Reshaped& self, const qvOldRecord& old) {
    if (old.version() != 2) return false;
    self.wide = old.field<int32_t>(8) + 1000;
    return true;
  }
};
QV_REGISTER_CLASS(Reshaped)

// An object record, its checksum left zero, of `version` with `body` (the bytes after the dispatch
// pointer) and the arrays given as (offset, element size, elements).
struct StoredArray {
  uint32_t offset, elemSize;
  std::string elements;
};
std::string record(int typeN, int version, const std::string& body, const std::vector<StoredArray>& arrays = {}) {
  auto put32 = [](std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  std::string r;
  put32(r, uint32_t(typeN));
  put32(r, uint32_t(body.size() + 8));
  put32(r, uint32_t(arrays.size()) | uint32_t(version) << 16);
  put32(r, 0);
  r += body;
  for (const StoredArray& a : arrays) {
    put32(r, a.offset);
    put32(r, a.elemSize);
    put32(r, uint32_t(a.elements.size() / a.elemSize));
    r += a.elements;
  }
  return r;
}

std::string int32s(std::initializer_list<int32_t> v) {
  return std::string(reinterpret_cast<const char*>(std::data(v)), v.size() * 4);
}

// Older records: read through the prefix or the upgrade function, or refused
// with the error that says why.
TEST_F(FederationTest, OlderRecordsUpgradeOrAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
    qvError error;  // qvieNone: loads
  } cases[] = {
      {"prefix of the current layout", record(1101, 1, int32s({41})), qvieNone},
      {"current version", record(1101, 2, int32s({41, 5}) + std::string(8, '\0'), {{16, 4, int32s({1, 2})}}), qvieNone},
      {"larger than the current layout", record(1101, 1, std::string(40, '\0')), qvieClassVersion},
      {"an array the class does not have there", record(1101, 1, std::string(16, '\0'), {{8, 4, int32s({1})}}),
       qvieClassVersion},
      {"an array outside the old object", record(1101, 1, int32s({41}), {{16, 4, int32s({1})}}), qvieBadRecord},
      {"elements past the record",
       record(1101, 1, std::string(16, '\0'), {{16, 4, int32s({1, 2})}}).substr(0, 48),
       qvieBadRecord},
      {"newer than the class", record(1101, 3, int32s({41, 5}) + std::string(8, '\0')), qvieClassVersion},
      {"upgrade function's version", record(1102, 2, int32s({7, 0})), qvieNone},
      {"a version the function refuses", record(1102, 1, int32s({7, 0})), qvieClassVersion},
  };
  qvTransaction tx(fed, qvTransaction::update);
  for (const Case& c : cases) {
    qvId id = qviHandle<Other>(new (tx.defaultContainer()) Other(0)).id();
    ASSERT_EQ(qvTesting::putRawRecord(id, qvTesting::sealRecord(id, c.bytes)), 1);
    qviHandle<qvObj> h(id);
    qvClearSignal();
    EXPECT_EQ(h.open(qvReadMode), c.error == qvieNone ? 1 : 0) << c.what << ": " << qvLastSignal().details;
    EXPECT_EQ(qvLastSignal().error, c.error) << c.what << ": " << qvLastSignal().details;
  }
  // What the loaded ones hold, and what they are written as when updated.
  qvId grown = qviHandle<Other>(new (tx.defaultContainer()) Other(0)).id();
  qvId reshaped = qviHandle<Other>(new (tx.defaultContainer()) Other(0)).id();
  ASSERT_EQ(qvTesting::putRawRecord(grown, qvTesting::sealRecord(grown, record(1101, 1, int32s({41})))), 1);
  ASSERT_EQ(qvTesting::putRawRecord(reshaped, qvTesting::sealRecord(reshaped, record(1102, 2, int32s({7, 0})))), 1);
  qviHandle<Grown> g(grown);
  ASSERT_EQ(g.open(qvUpdateMode), 1);
  EXPECT_EQ(g->a, 41);
  EXPECT_EQ(g->b, 5);
  EXPECT_EQ(g->more.size(), 0);
  ASSERT_TRUE(g->more.resize(1));
  qviHandle<Reshaped> r(reshaped);
  ASSERT_EQ(r.open(qvReadMode), 1);
  EXPECT_EQ(r->wide, 1007);
  EXPECT_EQ(qvTesting::rawRecord(grown),
            qvTesting::sealRecord(grown, record(1101, 2, int32s({41, 5}) + std::string(8, '\0'), {{16, 4, int32s({0})}})));
  EXPECT_EQ(qvTesting::rawRecord(reshaped), qvTesting::sealRecord(reshaped, record(1102, 2, int32s({7, 0}))));  // read only: not written
}

TEST(Checksum, InstructionAndTableAgreeWithTheKnownValue) {
  const char* nine = "123456789";
  EXPECT_EQ(qvi_detail::crc32c(nine, 9), 0xe3069283u);
  EXPECT_EQ(qvi_detail::crc32cTable(nine, 9), 0xe3069283u);
  std::mt19937 rng(7);
  std::string bytes(1300, '\0');
  for (char& c : bytes) c = char(rng());
  // Every starting alignment, lengths short and over several blocks of
  // the instruction's lanes, continuation across two calls and one call
  // over three pieces.
  for (size_t at = 0; at < 8; ++at)
    for (size_t n = 0; at + n <= bytes.size(); n += 7) {
      const char* p = bytes.data() + at;
      ASSERT_EQ(qvi_detail::crc32c(p, n), qvi_detail::crc32cTable(p, n)) << at << " " << n;
      ASSERT_EQ(qvi_detail::crc32c(p + n / 3, n - n / 3, qvi_detail::crc32c(p, n / 3)), qvi_detail::crc32c(p, n));
      ASSERT_EQ(qvi_detail::crc32c(p, n / 3, p + n / 3, n / 3, p + 2 * (n / 3), n - 2 * (n / 3)), qvi_detail::crc32c(p, n));
    }
}

// Rewrites each record of every table of the closed federation in `dir`
// with `change` (key, value: changed in place; answer false to leave it).
using Rewrite = std::function<bool(const std::string& table, const std::string& key, std::string& value)>;
void rewriteRecords(const std::string& dir, const Rewrite& change) {
  MDB_env* env = nullptr;
  ASSERT_EQ(mdb_env_create(&env), 0);
  mdb_env_set_maxdbs(env, 16);
  ASSERT_EQ(mdb_env_open(env, dir.c_str(), 0, 0644), 0);
  MDB_txn* txn = nullptr;
  ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
  for (const char* table : {"objects", "containers", "databases", "dbnames", "names", "meta"}) {
    MDB_dbi dbi;
    ASSERT_EQ(mdb_dbi_open(txn, table, 0, &dbi), 0) << table;
    std::map<std::string, std::string> records;
    MDB_cursor* cur = nullptr;
    ASSERT_EQ(mdb_cursor_open(txn, dbi, &cur), 0);
    MDB_val k, v;
    for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT))
      records[std::string(static_cast<char*>(k.mv_data), k.mv_size)] = std::string(static_cast<char*>(v.mv_data), v.mv_size);
    mdb_cursor_close(cur);
    for (auto& [key, value] : records) {
      std::string changed = value;
      if (!change(table, key, changed)) continue;
      MDB_val kk{key.size(), const_cast<char*>(key.data())}, vv{changed.size(), changed.data()};
      ASSERT_EQ(mdb_put(txn, dbi, &kk, &vv, 0), 0);
    }
  }
  ASSERT_EQ(mdb_txn_commit(txn), 0);
  mdb_env_close(env);
}

// What the runtime wrote before records carried checksums: object records
// with a 4-byte array count and a zero word after it, catalogue records
// without their checksum word (and its flag), the meta record of format 1.
bool toFormatOne(const std::string& table, const std::string&, std::string& value) {
  if (table == "objects") {
    std::memset(&value[10], 0, 6);
    return true;
  }
  value.resize(value.size() - 4);
  if (table == "containers" || table == "databases") value[3] = char(value[3] & 0x7f);
  if (table == "meta") value[8] = 1;
  return true;
}

// The key of an object's record: its identifier, big-endian.
std::string objectKey(const qvId& id) {
  std::string k;
  for (uint16_t part : {id.get_DB(), id.get_OC(), id.get_page(), id.get_slot()}) k += {char(part >> 8), char(part & 0xff)};
  return k;
}

struct Stored {
  qvId thing, sub, container;
};

Stored fill(qvFederation& fed) {
  qvTransaction tx(fed, qvTransaction::update);
  Stored s;
  qviHandle<qvContObj> box = new (tx.defaultDatabase()) qvContObj("box");
  qviHandle<Thing> t = new (box) Thing(41);
  t->refs.resize(3);
  qviHandle<SubThing> sub = new (box) SubThing(42);
  sub->values.resize(2);
  sub->values[1] = 99;
  sub->other = t;
  t->refs[2] = sub;
  EXPECT_EQ(qviNameObj(tx.defaultDatabase(), "first", t), 1);
  qviHandle<qvDBObj> db = new (tx.federation()) qvDBObj("second", 0, 0, nullptr, nullptr, 1, 0);
  EXPECT_NE(db, 0);
  s = {t.id(), sub.id(), box.id()};
  EXPECT_TRUE(tx.commit());
  return s;
}

void expectStored(qvFederation& fed, const Stored& s) {
  qvTransaction tx(fed, qvTransaction::read);
  qviHandle<Thing> t;
  ASSERT_EQ(t.lookupObj(tx.defaultDatabase(), "first", qvReadMode), 1) << qvLastSignal().details;
  EXPECT_EQ(t.id(), s.thing);
  EXPECT_EQ(t->number, 41);
  EXPECT_EQ(t->refs[2].id(), s.sub);
  qviHandle<SubThing> sub(s.sub);
  ASSERT_EQ(sub.open(qvReadMode), 1) << qvLastSignal().details;
  EXPECT_EQ(sub->values[1], 99);
  qviHandle<qvContObj> box;
  ASSERT_EQ(box.lookupObj(tx.defaultDatabase(), "box", qvReadMode), 1);
  EXPECT_EQ(box->objectCount(), 2);
  qviHandle<qvDBObj> db;
  EXPECT_EQ(db.lookupObj(tx.federation(), "second", qvReadMode), 1);
}

// A federation in `path` filled and then rewritten as format 1.
Stored formatOneFederation(const std::string& path) {
  Stored s;
  {
    qvFederation fed = qvFederation::open(path);
    s = fill(fed);
  }
  rewriteRecords(path, toFormatOne);
  return s;
}

// A federation of format 1 opens, reads, takes new and changed objects, and
// reads them back; what the runtime writes there is checked from then on.
TEST(FormatOne, OpensReadsAndWrites) {
  TempDir dir;
  const std::string path = dir.sub("old");
  const Stored s = formatOneFederation(path);
  qvId added;
  {
    qvFederation fed = qvFederation::open(path);
    ASSERT_TRUE(fed.isOpen()) << qvLastSignal().details;
    expectStored(fed, s);
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<Thing> t(s.thing);
    ASSERT_EQ(t.open(qvUpdateMode), 1);
    t->number = 43;
    added = qviHandle<Other>(new (t) Other(7)).id();
    ASSERT_TRUE(tx.commit());
  }
  // The changed and the new records carry checksums: a flipped bit in one is
  // refused, while the unchecked records around it still read.
  rewriteRecords(path, [&](const std::string& table, const std::string& key, std::string& value) {
    if (table != "objects" || key != objectKey(added)) return false;
    value[18] ^= 1;
    return true;
  });
  qvFederation fed = qvFederation::open(path);
  ASSERT_TRUE(fed.isOpen());
  qvTransaction tx(fed, qvTransaction::read);
  qviHandle<Thing> t(s.thing);
  ASSERT_EQ(t.open(qvReadMode), 1);
  EXPECT_EQ(t->number, 43);
  EXPECT_EQ(qviHandle<SubThing>(s.sub).open(qvReadMode), 1);
  qvClearSignal();
  EXPECT_EQ(qviHandle<Other>(added).open(qvReadMode), 0);
  EXPECT_EQ(qvLastSignal().error, qvieBadRecord);
}

// Upgrading a format-1 federation rewrites every record with its checksum
// and then refuses unchecked ones, which it accepted before.
TEST(FormatOne, UpgradeChecksEverythingAndThenRefusesUnchecked) {
  TempDir dir;
  const std::string path = dir.sub("old");
  const Stored s = formatOneFederation(path);
  std::string unchecked;
  {
    qvFederation fed = qvFederation::open(path);
    qvTransaction tx(fed, qvTransaction::update);
    EXPECT_TRUE(qviFederationUnchecked());
    unchecked = qvTesting::rawRecord(s.thing);
    // Not yet: unchecked object records are left.
    EXPECT_EQ(qviFinishUpgrade(), 0);
    qvId after;
    long rewritten = 0;
    for (std::vector<qvId> ids; !(ids = qviFindOlderRecords(after, 1)).empty(); after = ids.back())
      rewritten += qviHandle<qvObj>(ids[0]).open(qvUpdateMode);
    EXPECT_EQ(rewritten, 2);
    ASSERT_TRUE(tx.commit());
    qvTransaction finish(fed, qvTransaction::update);
    ASSERT_EQ(qviFinishUpgrade(), 1) << qvLastSignal().details;
    ASSERT_TRUE(finish.commit());
  }
  qvFederation fed = qvFederation::open(path);
  ASSERT_TRUE(fed.isOpen()) << qvLastSignal().details;
  expectStored(fed, s);
  qvTransaction tx(fed, qvTransaction::update);
  EXPECT_FALSE(qviFederationUnchecked());
  EXPECT_TRUE(qviFindOlderRecords(qvId(), 10).empty());
  ASSERT_EQ(qvTesting::putRawRecord(s.thing, unchecked), 1);
  qvClearSignal();
  EXPECT_EQ(qviHandle<Thing>(s.thing).open(qvReadMode), 0);
  EXPECT_EQ(qvLastSignal().error, qvieBadRecord);
}

// A flipped byte in any catalogue record of a current federation, or an
// intact record copied under another key of its table, is refused: the
// federation does not open (its own record) or what the record stands for
// cannot be reached, with a signal; never a wrong answer.
TEST(Catalogue, DamagedRecordsAreRefused) {
  struct Case {
    const char* table;
    std::function<bool(qvFederation&, const Stored&)> reachable;
  } cases[] = {
      {"meta", [](qvFederation& fed, const Stored&) { return fed.isOpen(); }},
      {"containers",
       [](qvFederation& fed, const Stored& s) {
         qvTransaction tx(fed, qvTransaction::read);
         return qviHandle<Thing>(s.thing).open(qvReadMode) == 1 && qviHandle<qvObj>(s.container).isValid();
       }},
      {"databases",
       [](qvFederation& fed, const Stored&) {
         qvTransaction tx(fed, qvTransaction::read);
         return qviHandle<qvObj>(qvId(2, 0, 0, 0)).isValid() && qviHandle<qvObj>(qvId(1, 0, 0, 0)).isValid();
       }},
      {"names",
       [](qvFederation& fed, const Stored&) {
         qvTransaction tx(fed, qvTransaction::read);
         qviHandle<Thing> t;
         qviHandle<qvContObj> box;
         return t.lookupObj(tx.defaultDatabase(), "first", qvReadMode) == 1 &&
                box.lookupObj(tx.defaultDatabase(), "box", qvReadMode) == 1;
       }},
      {"dbnames",
       [](qvFederation& fed, const Stored&) {
         qvTransaction tx(fed, qvTransaction::read);
         qviHandle<qvDBObj> db, def;
         return db.lookupObj(tx.federation(), "second", qvReadMode) == 1 &&
                def.lookupObj(tx.federation(), "default", qvReadMode) == 1;
       }},
  };
  for (const Case& c : cases)
    for (const bool swapped : {false, true}) {
      if (swapped && std::string(c.table) == "meta") continue;  // its only record
      SCOPED_TRACE(std::string(c.table) + (swapped ? ": records swapped" : ": a bit flipped"));
      TempDir dir;
      const std::string path = dir.sub("fed");
      Stored s;
      {
        qvFederation fed = qvFederation::open(path);
        s = fill(fed);
        EXPECT_TRUE(c.reachable(fed, s));
      }
      // One bit of each of the table's records, past any key-like prefix; or
      // the table's first two records, each under the other's key.
      std::vector<std::string> values;
      rewriteRecords(path, [&](const std::string& table, const std::string&, std::string& value) {
        if (table != c.table) return false;
        values.push_back(value);
        if (!swapped) value[value.size() > 9 ? 9 : 1] ^= 4;
        return !swapped;
      });
      if (swapped) {
        ASSERT_GE(values.size(), 2u);
        size_t seen = 0;
        rewriteRecords(path, [&](const std::string& table, const std::string&, std::string& value) {
          if (table != c.table || seen >= 2) return false;
          value = values[1 - seen++];
          return true;
        });
      }
      qvClearSignal();
      qvFederation::Options options;
      options.create = false;
      qvFederation fed = qvFederation::open(path, options);
      EXPECT_FALSE(c.reachable(fed, s));
      EXPECT_NE(qvLastSignal().error, qvieNone);
    }
}

}  // namespace
