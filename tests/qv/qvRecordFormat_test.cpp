// The stored format's checksums: the CRC itself, damaged catalogue records,
// and federations written before records carried checksums.
#include <lmdb.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "../../platform/qv/src/qvChecksum.h"
#include "TempFederation.h"
#include "qvTestClasses.h"

namespace {

TEST(Checksum, InstructionAndTableAgreeWithTheKnownValue) {
  const char* nine = "123456789";
  EXPECT_EQ(qvi_detail::crc32c(nine, 9), 0xe3069283u);
  EXPECT_EQ(qvi_detail::crc32cTable(nine, 9), 0xe3069283u);
  std::mt19937 rng(7);
  std::string bytes(300, '\0');
  for (char& c : bytes) c = char(rng());
  // Every length and starting alignment, and continuation across two calls.
  for (size_t at = 0; at < 8; ++at)
    for (size_t n = 0; at + n <= bytes.size(); n += 7) {
      const char* p = bytes.data() + at;
      ASSERT_EQ(qvi_detail::crc32c(p, n), qvi_detail::crc32cTable(p, n)) << at << " " << n;
      ASSERT_EQ(qvi_detail::crc32c(p + n / 3, n - n / 3, qvi_detail::crc32c(p, n / 3)), qvi_detail::crc32c(p, n));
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

// A federation of format 1 opens, reads, takes new and changed objects, and
// reads them back; what the runtime writes there is checked from then on.
TEST(FormatOne, OpensReadsAndWrites) {
  TempDir dir;
  const std::string path = dir.sub("old");
  Stored s;
  {
    qvFederation fed = qvFederation::open(path);
    s = fill(fed);
  }
  rewriteRecords(path, toFormatOne);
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

// A flipped byte in any catalogue record of a current federation is refused:
// the federation does not open (its own record) or what the record stands
// for cannot be reached, with a signal; never a wrong answer.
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
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.sub("fed");
    Stored s;
    {
      qvFederation fed = qvFederation::open(path);
      s = fill(fed);
      EXPECT_TRUE(c.reachable(fed, s)) << c.table;
    }
    // One bit of each of the table's records, past any key-like prefix.
    rewriteRecords(path, [&](const std::string& table, const std::string&, std::string& value) {
      if (table != c.table) return false;
      value[value.size() > 9 ? 9 : 1] ^= 4;
      return true;
    });
    qvClearSignal();
    qvFederation::Options options;
    options.create = false;
    qvFederation fed = qvFederation::open(path, options);
    EXPECT_FALSE(c.reachable(fed, s)) << c.table;
    EXPECT_NE(qvLastSignal().error, qvieNone) << c.table;
  }
}

}  // namespace
