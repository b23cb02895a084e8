// Fault injection and raw record access, for tests.
//
// An armed fault makes the runtime refuse an open, an update or a creation
// exactly as a real refusal does: the call answers 0 (nullptr for creation)
// and signals qvieFaultInjected. When nothing is armed a call costs one branch.
//
// What counts:
//   open    open(1) or open(2) of a handle or reference, refreshOpen
//   update  open(2), update() of a handle, reference or array, qvUpdate(),
//           qvDelete
//   create  qviNewObj, creation of a container or database, copy, move
// open(2) counts once, as an update.
//
// Faults and counters belong to the calling thread: a test arms the thread
// that runs the operations it wants refused.
#pragma once

#include <string>

#include "qv/qvId.h"

namespace qvFault {

enum Op : unsigned { open = 1, update = 2, create = 4, all = 7 };

// Refuses the k-th (1-based) call of the kinds in `ops` from now, once.
void refuseNth(unsigned ops, long k);
// Refuses every call of the kinds in `ops` on the object `id` (for create:
// a creation in the container `id` or near the object `id`).
void refuseObject(const qvId& id, unsigned ops);
// Disarms everything and resets the counters.
void clear();
// Whether an armed refusal has fired since it was armed.
bool fired();
// Calls of the kinds in `ops` counted since the last arm or clear.
long calls(unsigned ops);

}  // namespace qvFault

namespace qvTesting {

// The stored record of `id` in the current transaction (flushing the cache's
// pending writes first); empty when none.
std::string rawRecord(const qvId& id);
// Replaces (or creates) the stored record of `id`, dropping any cached copy.
// For tests of corrupted and foreign records. 1 on success.
int putRawRecord(const qvId& id, const std::string& bytes);
// `bytes` of an object record (16 bytes or more) with the checksum their
// header must carry when stored under `id`: for tests that build records a
// load gets past the checksum with.
std::string sealRecord(const qvId& id, std::string bytes);
// Whether the current transaction's count of cached bytes equals what its
// cached entries cost when recounted one by one (true when there is no
// transaction). A walk over the whole cache: for tests.
bool cacheAccountingHolds();
// Called by a commit across several PostgreSQL servers after every server
// but the first has prepared (step 1), after the commit is decided
// (step 2), before the prepared ones are committed, and after each of
// those is committed (step 3); nullptr: none. For tests that kill a
// process or a server between the phases.
void setTwoPhaseHook(void (*hook)(int step));

}  // namespace qvTesting
