// Streamed reads: the stored objects of one class in a container, read in
// one pass of the engine's cursor and handed to the caller without coming
// into the object cache.
//
//   qviStreamObjects(container, Entry::qvTypeN, [&](const qvId& id, const void* body) {
//     copy what the walk needs from the bytes after the dispatch pointer;
//     return true;   // false stops the pass
//   });
//
// A walk that will read most objects of a container, in an order of its
// own that is not the container's, reads them here at the cost of a scan,
// where opening them one by one costs a random read and a cache insertion
// each (and evicts what the walk needs again).
//
// What it hands is the stored copy, whatever the cache holds: an object
// the current transaction has cached (changed, created or deleted ones
// included) may differ from it, and the cached copy is the current one. A
// caller keeps what it streamed only while nothing can change it (a read
// transaction), and asks the cache first (qviIsCached, qv/qvBatchLoad.h).
//
// Only records of the class's current version and size, whose checksum
// holds for their identifier, are handed out; the others (an older
// version, damage, a federation's unchecked records) are skipped without a
// signal, and opening them answers as it always does. The bytes handed are
// the class's size less the dispatch pointer, valid during the visit only;
// the record's arrays, when it has any, are not handed.
//
// Opens, pins and caches nothing; the fault counters do not count it.
// Only the thread of the current transaction calls it, as for handles.
#pragma once

#include <functional>

#include "qv/qvId.h"

// Visits, in identifier order, the stored objects of exactly type `typeN`
// in the container `container` (a container's identifier) as
// visit(id, body). Answers how many were visited; 0 when `container` is no
// existing container or `typeN` no registered class; -1 when the engine's
// read fails (with qvieStorage: the transaction can only abort, as after
// a failed open) or outside a transaction (qvieNoTransaction).
int qviStreamObjects(const qvId& container, int typeN, const std::function<bool(const qvId& id, const void* body)>& visit);

// The same for one object: hands the stored copy of `id` to visit(body)
// when it is an object of exactly type `typeN` whose record holds, and
// answers 1; 0 when it is not (absent, deleted, of another class or
// version, damaged) and when the current transaction has it in its cache,
// live or deleted: opening it then answers as it always does. -1 as
// qviStreamObjects. A look-up that compares a stored field and keeps
// nothing of the objects that do not match reads them here instead of
// opening each.
int qviPeekObject(const qvId& id, int typeN, const std::function<void(const void* body)>& visit);

// The budget of the current transaction's cache, in bytes (what it keeps
// of the objects it holds, see qvTransaction); 0 outside a transaction. A
// look-up over more objects than the cache can hold beside what it needs
// again reads them in place instead of opening them.
size_t qviCacheBudget();
