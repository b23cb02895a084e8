// Batched loads: many records from one engine call, each decoded as a
// single load decodes it, into the cache.
#include "qv/qvBatchLoad.h"

#include <algorithm>
#include <vector>

#include "qvCatalogue.h"
#include "qvTransactionImpl.h"

namespace qvi_detail {

namespace {

// The bytes one batch may bring into a cache of `budget` bytes: eviction
// stops an eighth under the budget, so a batch fits in what it leaves.
size_t batchRoom(size_t budget) { return budget / 8; }

}  // namespace

size_t Transaction::admitLoaded(Entry* e) {
  if (cache_->find(e->id.packed())) {  // an engine that answered a key twice
    freeEntry(e, cache_->pool());
    return 0;
  }
  insert(e);
  ++loads_;
  return e->cost();
}

// Evicts before the engine call, never during it: eviction writes back,
// and an engine's values are valid only until its next call. A record
// that is refused is left for its open, which signals as it always does.
int Transaction::loadMany(const qvId* ids, size_t count) {
  std::vector<uint64_t> wanted;
  wanted.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const qvId& id = ids[i];
    if (shapeOf(id) != IdShape::object || find(id) || inDeletedContainer(id)) continue;
    wanted.push_back(id.packed());
  }
  if (wanted.empty()) return 0;
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  maybeEvict();
  std::vector<ObjectKey> keys;
  keys.reserve(wanted.size());
  std::vector<Bytes> asked;
  asked.reserve(wanted.size());
  for (uint64_t v : wanted) {
    keys.push_back(objectKey(qvId::fromPacked(v)));
    asked.push_back(bytesOf(keys.back()));
  }
  const size_t room = batchRoom(cache_->budget());
  size_t added = 0;
  int loaded = 0;
  Status st = etxn_->getMany(Table::objects, asked, [&](size_t i, Bytes value) {
    if (added >= room) return;
    qvError error = qvieNone;
    std::string why;
    if (Entry* e = decodeStored(qvId::fromPacked(wanted[i]), value, error, why)) {
      size_t bytes = admitLoaded(e);
      added += bytes;
      loaded += bytes ? 1 : 0;
    }
  });
  if (st != Status::ok) {
    noteFailure("read");
    return -1;
  }
  return loaded;
}

int Transaction::loadRange(const qvId& first, size_t count) {
  if (shapeOf(first) != IdShape::object || count == 0 || inDeletedContainer(first)) return 0;
  const uint64_t next = first.containerId().packed() + (uint64_t(1) << 32);
  ObjectKey from = objectKey(first), to = objectKey(qvId::fromPacked(next));
  maybeEvict();
  const size_t room = batchRoom(cache_->budget());
  size_t added = 0, visited = 0;
  int loaded = 0;
  uint64_t last = first.packed() - 1;
  // The very last container runs to the end of the table.
  Status st = etxn_->scan(Table::objects, bytesOf(from), next ? bytesOf(to) : Bytes(), [&](Bytes key, Bytes value) {
    // Keys come in rising order; a damaged tree that answers otherwise
    // ends the batch (the scan of a container reports it).
    if (key.size != 8 || idFromKey(key).packed() <= last) return false;
    qvId id = idFromKey(key);
    last = id.packed();
    if (!find(id)) {
      qvError error = qvieNone;
      std::string why;
      if (Entry* e = decodeStored(id, value, error, why)) {
        size_t bytes = admitLoaded(e);
        added += bytes;
        loaded += bytes ? 1 : 0;
      }
    }
    return ++visited < count && added < room;
  });
  if (st != Status::ok) {
    noteFailure("read");
    return -1;
  }
  return loaded;
}

}  // namespace qvi_detail

using qvi_detail::currentTransaction;
using qvi_detail::Transaction;

namespace {

Transaction* batchTransaction() {
  Transaction* tx = currentTransaction();
  if (!tx) qvSignal(1, qvieNoTransaction, qvId(), "a batched load outside a transaction");
  return tx;
}

}  // namespace

int qviLoadMany(const qvId* ids, size_t count) {
  Transaction* tx = batchTransaction();
  if (!tx) return -1;
  return ids && count ? tx->loadMany(ids, count) : 0;
}

int qviLoadRange(const qvId& first, size_t count) {
  Transaction* tx = batchTransaction();
  return tx ? tx->loadRange(first, count) : -1;
}

bool qviIsCached(const qvId& id) {
  Transaction* tx = currentTransaction();
  qvi_detail::Entry* e = tx && !id.isNull() ? tx->find(id) : nullptr;
  return e && !e->deleted;
}

bool qviBatchedLoadsPay() {
  Transaction* tx = currentTransaction();
  return tx && tx->callsAreRoundTrips();
}
