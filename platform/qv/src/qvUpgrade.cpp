// Stored class versions and the completion of a format upgrade.
#include "qv/qvUpgrade.h"

#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "qvCatalogue.h"
#include "qvRecord.h"
#include "qvTransactionImpl.h"
#include "qvTypeRegistry.h"

using namespace qvi_detail;

namespace {

// Reports the class versions that stored object records are in, finds the records to bring up to
// date, and completes a format upgrade. The scans read the engine inside the thread's current
// transaction, so its own creations and deletions are sure to show only after settle().
// qviFinishUpgrade() comes last: it refuses while it finds object records without a checksum, then
// rewrites the catalogue tables and finally the federation record. Without a transaction the entry
// points signal and answer an empty list, false or 0.
Transaction* needTransaction() {
  Transaction* tx = currentTransaction();
  if (!tx) qvSignal(1, qvieNoTransaction, qvId(), "stored versions asked outside a transaction");
  return tx;
}

// Visits every object record after `after` (null: all) until `visit` answers false.
template <class Visit>
bool eachRecord(Transaction* tx, const qvId& after, Visit visit) {
  // The scan starts at the key of `after` itself, hence the skip. Comparing identifiers, instead
  // of dropping the first record seen, loses nothing when the record of `after` no longer exists.
  ObjectKey from = objectKey(after);
  const bool skipFirst = !after.isNull();
  Status st = tx->engine().scan(Table::objects, bytesOf(from), Bytes(), [&](Bytes key, Bytes value) {
    qvId id = idFromKey(key);
    if (skipFirst && id == after) return true;
    return visit(id, value);
  });
  return st == Status::ok;
}

// Whether the federation record says format 1, read in `txn`.
bool storedUnchecked(EngineTxn& txn) {
  Bytes value;
  MetaRecord meta;
  return txn.get(Table::meta, metaKey(), value) == Status::ok && meta.decode(value) && meta.unchecked();
}

// Rewrites every record of `table` with `reencode(key, value, out)` (which
// answers false for a record it cannot read). False on an engine failure or such a record.
template <class Reencode>
bool rewriteTable(EngineTxn& txn, Table table, Reencode reencode, std::string& bad) {
  // The new records are collected first and put only after the scan has ended, so the table does
  // not change under the scan. The strings own their bytes, and the whole table is held in memory
  // meanwhile.
  std::vector<std::pair<std::string, std::string>> records;
  Status st = txn.scan(table, Bytes(), Bytes(), [&](Bytes key, Bytes value) {
    std::string out;
    std::string k(static_cast<const char*>(key.data), key.size);
    if (!reencode(key, value, out)) {
      bad = k;
      return false;
    }
    records.emplace_back(std::move(k), std::move(out));
    return true;
  });
  // `bad` is tested as well because a scan that the visitor stopped need not report a failure.
  if (st != Status::ok || !bad.empty()) return false;
  for (auto& [k, v] : records)
    if (txn.put(table, Bytes(k), Bytes(v)) != Status::ok) return false;
  return true;
}

}  // namespace

std::vector<qvStoredVersion> qviListStoredVersions(long* damaged) {
  std::vector<qvStoredVersion> out;
  Transaction* tx = needTransaction();
  if (!tx || !tx->settle()) return out;
  // The key order sorts the answer by type number, then version, with unchecked records before
  // checked ones.
  std::map<std::tuple<int, int, bool>, long> counts;
  eachRecord(tx, qvId(), [&](const qvId& id, Bytes value) {
    int version = 0;
    bool checked = false;
    if (!recordChecksumHolds(id, value)) {
      // Adds to the caller's count without resetting it. A damaged record appears in no version's
      // count, as its type and version cannot be relied on.
      if (damaged) ++*damaged;
    } else if (recordVersion(value, version, checked)) {
      ++counts[{recordTypeN(value), version, checked}];
    }
    return true;
  });
  for (const auto& [k, n] : counts) out.push_back({std::get<0>(k), std::get<1>(k), std::get<2>(k), n});
  return out;
}

// To go through the store in portions, pass the last identifier answered as the next `after`. With
// records 1 to 5, of which 2 and 4 are older and 3 is unknown, a limit of 2 answers 2 and 4 and
// counts 3 once; the next call goes on at 5.
std::vector<qvId> qviFindOlderRecords(const qvId& after, size_t limit, long* unknown) {
  std::vector<qvId> out;
  Transaction* tx = needTransaction();
  if (!tx || limit == 0) return out;
  // findType() does not run waiting initialisers, so without this a class just loaded would count
  // as unknown.
  runPendingInitialisers();
  eachRecord(tx, after, [&](const qvId& id, Bytes value) {
    int version = 0;
    bool checked = false;
    if (!recordVersion(value, version, checked)) return true;
    const TypeInfo* type = findType(recordTypeN(value));
    // For a class at version 3, a record of version 4 counts as unknown, one of version 2 is
    // listed, and one of version 3 is listed only when it has no checksum.
    if (!type || version > type->version) {
      if (unknown) ++*unknown;
    } else if (version < type->version || !checked) {
      out.push_back(id);
    }
    return out.size() < limit;
  });
  return out;
}

// The false answered without a transaction comes with a signal and says nothing about the format.
bool qviFederationUnchecked() {
  Transaction* tx = needTransaction();
  return tx && storedUnchecked(tx->engine());
}

int qviFinishUpgrade() {
  Transaction* tx = needTransaction();
  if (!tx) return 0;
  if (!tx->isWrite()) {
    qvSignal(1, qvieReadOnly, qvId(), "the upgrade needs an update transaction");
    return 0;
  }
  EngineTxn& txn = tx->engine();
  // A federation already in the checked format needs no work, so calling this again succeeds.
  if (!storedUnchecked(txn)) return 1;
  if (!tx->settle()) return 0;
  long left = 0;
  eachRecord(tx, qvId(), [&](const qvId&, Bytes value) {
    int version = 0;
    bool checked = false;
    if (recordVersion(value, version, checked) && !checked) ++left;
    return true;
  });
  // The federation record must not announce the checked format while such records remain.
  if (left) {
    qvSignal(1, qvieClassVersion, qvId(),
             std::to_string(left) + " object records without a checksum are left (of classes not loaded?)");
    return 0;
  }
  // The catalogue states this transaction holds are written at its commit,
  // checked: what is rewritten here is what the engine has now.
  if (!tx->writeCatalogue()) return 0;
  std::string bad;
  // The chain stops at the first table that fails, so `bad` stays empty when the engine failed and
  // holds the key when a record could not be decoded; the signal below is chosen by that.
  bool ok =
      rewriteTable(txn, Table::containers, [](Bytes k, Bytes v, std::string& out) {
        ContainerRecord r;
        return r.decode(k, v, true) && (out = r.encode(k), true);
      }, bad) &&
      rewriteTable(txn, Table::databases, [](Bytes k, Bytes v, std::string& out) {
        DatabaseRecord r;
        return r.decode(k, v, true) && (out = r.encode(k), true);
      }, bad) &&
      rewriteTable(txn, Table::names, [](Bytes k, Bytes v, std::string& out) {
        qvId target;
        return decodeName(k, v, true, target) && (out = encodeName(k, target), true);
      }, bad) &&
      rewriteTable(txn, Table::dbnames, [](Bytes k, Bytes v, std::string& out) {
        uint16_t db = 0;
        return decodeDbName(k, v, true, db) && (out = encodeDbName(k, db), true);
      }, bad);
  Bytes value;
  MetaRecord meta;
  ok = ok && txn.get(Table::meta, metaKey(), value) == Status::ok && meta.decode(value);
  if (ok) {
    // Changed only after every table has been rewritten, in the same engine transaction, so a
    // commit makes the new format number and the rewritten records visible together.
    meta.version = kFormatVersion;
    ok = txn.put(Table::meta, metaKey(), meta.encode()) == Status::ok;
  }
  if (!ok) {
    qvSignal(1, bad.empty() ? qvieStorage : qvieBadRecord, qvId(),
             bad.empty() ? "the catalogue could not be rewritten" : "a damaged catalogue record");
    return 0;
  }
  return 1;
}
