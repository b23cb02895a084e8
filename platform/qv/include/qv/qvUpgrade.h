// What a federation stores of each class version, and the rewriting of
// older records in the current format (for tools such as `qvtool upgrade`).
//
// Each call works in the thread's current transaction and reads the object
// records themselves (a scan through the storage engine, no object is
// loaded); outside a transaction it signals qvieNoTransaction and answers
// nothing.
#pragma once

#include <cstddef>
#include <vector>

#include "qv/qvId.h"

struct qvStoredVersion {
  int typeN = 0;
  int version = 0;       // the class version the records were written by
  bool checked = false;  // false: records of before checksums (version 1)
  long objects = 0;
};

// Per type number, version and checksum, the objects stored; ordered by
// type number, then version, unchecked first. Records that fail their
// checksum are left out and counted in `damaged` (when given).
std::vector<qvStoredVersion> qviListStoredVersions(long* damaged = nullptr);

// At most `limit` identifiers, in identifier order after `after` (null:
// from the first), of objects whose records this program would write
// otherwise: of an older version than their registered class, or without a
// checksum. Opening one for update and committing rewrites it. Records of
// classes the program does not know are passed over and counted in
// `unknown` (when given); so are records of a newer version.
std::vector<qvId> qviFindOlderRecords(const qvId& after, size_t limit, long* unknown = nullptr);

// Whether the federation still accepts records without a checksum (it was
// written before records carried one, and is not fully upgraded).
bool qviFederationUnchecked();

// Completes the upgrade of a federation written before records carried
// checksums: when no object record without one is left, rewrites the
// catalogue records with theirs and marks the federation so that unchecked
// records are refused from then on. In an update transaction; the change
// is made by its commit; objects opened for update in the same transaction
// are not written yet, so rewrite them in transactions of their own first.
// Answers 1 when done (or nothing was left to do);
// 0 with a signal when unchecked records remain or the engine fails.
int qviFinishUpgrade();
