// The engine interface against a simple model: random puts, reserves,
// deletes, range deletes, gets, batched gets and scans in transactions that
// commit or abort, on whichever engine the suite runs on. Every read is
// compared with the model at once: inside a transaction it sees the
// transaction's own writes (the PostgreSQL engine keeps them until it sends
// them in batches), and after the end it sees what was committed and
// nothing that was aborted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "../../platform/qv/src/qvEngine.h"
#include "TempFederation.h"

namespace {

using namespace qvi_detail;
using Model = std::map<std::string, std::string>;

std::string str(Bytes b) { return std::string(static_cast<const char*>(b.data), b.size); }

// Keys of one to three bytes from a small alphabet, so that operations meet
// and ranges hold several keys.
std::string randomKey(std::mt19937& rng) {
  std::string k(1 + rng() % 3, 'a');
  for (char& c : k) c = char('a' + rng() % 4);
  return k;
}

void expectScan(EngineTxn& txn, const Model& m, const std::string& from, const std::string& to, size_t stopAfter) {
  std::vector<std::pair<std::string, std::string>> seen;
  ASSERT_EQ(txn.scan(Table::names, from, to, [&](Bytes k, Bytes v) {
    seen.emplace_back(str(k), str(v));
    return seen.size() < stopAfter;
  }), Status::ok);
  std::vector<std::pair<std::string, std::string>> expected;
  for (auto it = m.lower_bound(from); it != m.end() && (to.empty() || it->first < to) && expected.size() < stopAfter;
       ++it)
    expected.push_back(*it);
  EXPECT_EQ(seen, expected) << "scan [" << from << ", " << to << ")";
}

// The engine under test, in `dir`, with room for every test's records.
std::unique_ptr<Engine> openModelEngine(const TempDir& dir, std::string& error) {
  EngineOptions options;
  options.mapSize = size_t(256) << 20;
  OpenResult result;
  std::string name;
  return openEngine(dir.location("engine"), options, result, name, error);
}

TEST(EngineModel, RandomOperationsMatchTheModel) {
  TempDir dir;
  std::string error;
  std::unique_ptr<Engine> engine = openModelEngine(dir, error);
  ASSERT_TRUE(engine) << error;

  std::mt19937 rng(7);
  Model committed;
  const int transactions = 60;
  for (int t = 0; t < transactions; ++t) {
    auto txn = engine->begin(true, error);
    ASSERT_TRUE(txn) << error;
    Model m = committed;
    for (int step = 0; step < 40; ++step) {
      std::string k = randomKey(rng), k2 = randomKey(rng);
      if (k2 < k) std::swap(k, k2);
      // Now and then a value past the PostgreSQL engine's batch, so that its
      // writes go out in the middle of the transaction.
      std::string v = rng() % 50 == 0 ? std::string(1 << 20, char('A' + rng() % 26)) : std::to_string(rng() % 1000);
      switch (rng() % 8) {
        case 0:
        case 1:
          ASSERT_EQ(txn->put(Table::names, k, v), Status::ok);
          m[k] = v;
          break;
        case 2: {
          Status st;
          void* room = txn->reserve(Table::names, k, v.size(), st);
          ASSERT_TRUE(room);
          std::memcpy(room, v.data(), v.size());
          m[k] = v;
          break;
        }
        case 3: {
          Status st = txn->del(Table::names, k);
          EXPECT_TRUE(st == Status::ok || st == Status::notFound);
          m.erase(k);
          break;
        }
        case 4:
          ASSERT_EQ(txn->delRange(Table::names, k, k2), Status::ok);
          m.erase(m.lower_bound(k), m.lower_bound(k2));
          break;
        case 5: {
          Bytes value;
          Status st = txn->get(Table::names, k, value);
          auto it = m.find(k);
          ASSERT_EQ(st, it == m.end() ? Status::notFound : Status::ok) << k;
          if (it != m.end()) {
            EXPECT_EQ(str(value), it->second);
          }
          break;
        }
        case 6: {
          std::vector<std::string> asked{k, k2, k, randomKey(rng)};
          std::vector<Bytes> keys(asked.begin(), asked.end());
          std::vector<std::string> got(asked.size(), "<none>");
          ASSERT_EQ(txn->getMany(Table::names, keys, [&](size_t i, Bytes value) { got[i] = str(value); }), Status::ok);
          for (size_t i = 0; i < asked.size(); ++i) {
            auto it = m.find(asked[i]);
            EXPECT_EQ(got[i], it == m.end() ? "<none>" : it->second) << asked[i];
          }
          break;
        }
        case 7:
          expectScan(*txn, m, rng() % 2 ? k : std::string(), rng() % 2 ? k2 : std::string(), 1 + rng() % 20);
          break;
      }
      if (HasFatalFailure()) return;
    }
    if (rng() % 3) {
      ASSERT_EQ(txn->commit(), Status::ok) << txn->lastError();
      committed = m;
    } else {
      txn->abort();
    }
    auto reader = engine->begin(false, error);
    ASSERT_TRUE(reader) << error;
    expectScan(*reader, committed, "", "", size_t(-1));
    reader->commit();
  }
}

// Record reads of the objects table of the local engine in read-only
// transactions, by 8-byte
// keys with gaps: mostly a little after or before the last one read (the
// engine may step or search from where it stands), now and then far, or
// past either end of the table, between writes that change the gaps.
TEST(EngineModel, ObjectReadsNearEachOtherMatchTheModel) {
  TempDir dir;
  std::string error;
  std::unique_ptr<Engine> engine = openModelEngine(dir, error);
  ASSERT_TRUE(engine) << error;
  // The walk from record to record is the local engine's cursor.
  if (engine->callsAreRoundTrips()) GTEST_SKIP() << "a server's engine";
  auto key = [](uint64_t n) {
    std::string k(8, '\0');
    for (int i = 0; i < 8; ++i) k[size_t(i)] = char(n >> (56 - 8 * i));
    return k;
  };
  std::mt19937 rng(11);
  std::map<uint64_t, std::string> committed;
  const uint64_t base = uint64_t(3) << 32, span = 600;
  for (int round = 0; round < 6; ++round) {
    auto writer = engine->begin(true, error);
    ASSERT_TRUE(writer) << error;
    for (int i = 0; i < 300; ++i) {
      const uint64_t n = base + rng() % span;
      if (rng() % 3 == 0) {
        writer->del(Table::objects, key(n));
        committed.erase(n);
      } else {
        // Values large and small, so that pages hold a few records or many.
        std::string v(rng() % 4 == 0 ? 900 : 1 + rng() % 60, char('a' + n % 26));
        ASSERT_EQ(writer->put(Table::objects, key(n), v), Status::ok);
        committed[n] = v;
      }
    }
    ASSERT_EQ(writer->commit(), Status::ok) << writer->lastError();
    auto reader = engine->begin(false, error);
    ASSERT_TRUE(reader) << error;
    uint64_t at = base;
    for (int i = 0; i < 3000; ++i) {
      const unsigned how = rng() % 10;
      if (how < 6) at += 1 + rng() % 24;
      else if (how < 8) at -= std::min<uint64_t>(at - base + 2, 1 + rng() % 24);
      else at = base - 2 + rng() % (span + 4);
      Bytes value;
      const Status st = reader->get(Table::objects, key(at), value);
      auto it = committed.find(at);
      ASSERT_EQ(st, it == committed.end() ? Status::notFound : Status::ok) << at - base;
      if (it != committed.end()) {
        ASSERT_EQ(str(value), it->second) << at - base;
      }
      if (at > base + span + 2) at = base;
    }
    reader->commit();
  }
}

}  // namespace
