// Prefetching cached objects: a look-up that will open several objects it
// already knows (the entries a chain lists) asks the processor for all of
// them at once, so that their memory latencies overlap instead of adding up.
//
//   qviPrefetch(ids, n);                        // no open, no engine call
//   for (...) qviHandle<T>(ids[i]).open(qvReadMode);   // finds them in the processor's cache
//
// A hint only: it opens, loads, pins and signals nothing, changes no
// eviction order, and skips identifiers whose objects are not cached (an
// open of those loads them as it would have). Outside a transaction it does
// nothing. Only the thread of the current transaction calls it.
#pragma once

#include <cstddef>

#include "qv/qvId.h"

// Starts loading into the processor's cache the cache's look-up slots of
// `ids[0..count)`, then the cached objects they find.
void qviPrefetch(const qvId* ids, size_t count);

// Starts loading into the processor's cache the first `lines` cache lines
// of the block at `hint` (a handle's hint(), qv/qvHandle.h) and what an
// openHinted() through it reads to check it, so that the open that follows
// finds them there and misses that are independent of each other overlap.
// Any address is allowed (a stale hint, nullptr): it only prefetches.
void qviPrefetchHinted(const void* hint, int lines);
