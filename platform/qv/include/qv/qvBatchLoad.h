// Batched loads: several objects brought into the object cache in one
// engine call, ahead of the opens that use them.
//
//   std::vector<qvId> next = ...;           // what the walk opens next
//   if (qviBatchedLoadsPay()) qviLoadMany(next.data(), next.size());
//   for (const qvId& id : next) qviHandle<Leaf>(id).open(qvReadMode);   // no engine call
//
// A walk that knows what it will open (the leaves a parent lists, the
// chains a bucket's slots hold) asks for them together: on a server
// engine every engine call is a network round trip, and one call for many
// objects saves all but one of them.
//
// The calls are hints. They open nothing and pin nothing, and they are not
// opens: the fault counters do not count them (qvFault.h). A later open of
// a loaded object finds it in the cache and makes no engine call; in every
// other respect it is the open it would have been. What they load is
// exactly what an open loads: the record is checked (its checksum, which
// covers its identifier, its class and its sizes) and a record of an older
// class version is upgraded. An identifier is skipped, without a signal,
// when it designates no stored object (absent, deleted, in a deleted
// container, or not an object's identifier), when its object is cached
// already (a cached entry is never loaded again, so the transaction's own
// changes stay as they are), or when its record is refused: its open then
// answers, and signals, as it would have without the batch.
//
// The budget holds: before loading, the cache evicts as a single load does,
// and one call loads at most an eighth of the budget (the objects past
// that are skipped). Loaded objects come in as the cache's newest entries,
// which eviction reaches last, so a walk's next objects are not evicted by
// the batch that brought them.
//
// A read that fails in the engine (a lost server, a damaged file) answers
// -1 with the signal a single load's failure gives (qvieStorage), after
// which the transaction can only abort, as after a failed open. Outside a
// transaction: -1 with qvieNoTransaction.
//
// Only the thread of the current transaction calls them, as for handles.
#pragma once

#include <cstddef>

#include "qv/qvId.h"

// Loads, in one engine call, the objects among `ids[0..count)` that are
// stored and not cached. Answers how many were loaded (0 when there was
// nothing to load), or -1 on failure.
int qviLoadMany(const qvId* ids, size_t count);

// Loads, in one engine call, the stored objects of the container of
// `first` whose identifiers are `first` or greater, in identifier order,
// up to `count` of them (objects cached already count towards `count` and
// are not loaded again). Objects created one after another in a container
// are neighbours in that order, so this reads what was placed together.
// Answers how many were loaded, or -1 on failure; 0 when `first` is no
// object identifier or its container does not exist.
int qviLoadRange(const qvId& first, size_t count);

// Whether the object `id` designates is in the current transaction's cache
// and live there, so that opening it makes no engine call. Loads nothing,
// signals nothing; false outside a transaction. A walk asks it before
// reading a loaded object for the identifiers of the next batch.
bool qviIsCached(const qvId& id);

// Whether batched loads pay in the current transaction: true when each of
// its engine's calls is a round trip to a server. A store in a local file
// answers a single read from its memory map at about the cost of the
// batch's own bookkeeping, so walks batch only when this answers true.
// False outside a transaction.
bool qviBatchedLoadsPay();
