// Container scans: chunks of identifiers read in key order from the engine,
// types tested on the stored type number.
#include "qv/qvItr.h"

#include "qvRecord.h"
#include "qvTransactionImpl.h"

namespace qvi_detail {

namespace {

constexpr size_t kChunkRows = 512;

}  // namespace

int Scan::start(const qvId& container, int typeN) {
  chunk_.clear();
  pos_ = 0;
  done_ = true;
  Transaction* tx = currentTransaction();
  if (!tx) {
    qvSignal(1, qvieNoTransaction, container, "scan outside a transaction");
    return 0;
  }
  if (shapeOf(container) != IdShape::container || !tx->container(container.get_DB(), container.get_OC())) {
    qvSignal(1, qvieNoObject, container, "scan of something that is not a container");
    return 0;
  }
  container_ = container;
  typeN_ = typeN;
  resumeAfter_ = container.packed();  // objects start at page 1, after the container's own key
  done_ = false;
  return 1;
}

bool Scan::next(qvId& out) {
  Transaction* tx = currentTransaction();
  if (!tx) return false;
  for (;;) {
    while (pos_ < chunk_.size()) {
      qvId id = chunk_[pos_++];
      // Deleted since the chunk was read?
      Entry* e = tx->find(id);
      if (e && e->deleted) continue;
      if (!e && tx->inDeletedContainer(id)) continue;
      out = id;
      return true;
    }
    if (done_) return false;
    chunk_.clear();
    pos_ = 0;
    if (!tx->settle()) return done_ = true, false;
    uint64_t end = container_.packed() + (uint64_t(1) << 32);
    ObjectKey from = objectKey(qvId::fromPacked(resumeAfter_ + 1)), to = objectKey(qvId::fromPacked(end));
    size_t rows = 0;
    bool backwards = false;
    tx->engine().scan(Table::objects, bytesOf(from), end ? bytesOf(to) : Bytes(), [&](Bytes key, Bytes value) {
      qvId id = idFromKey(key);
      // Keys come in rising order; a damaged tree may hand back one at or
      // before the last seen, and resuming from it would go round for ever.
      if (id.packed() <= resumeAfter_ || key.size != 8) {
        qvSignal(1, qvieDamaged, container_, "the container's objects are out of order: scan ended");
        backwards = true;
        return false;
      }
      resumeAfter_ = id.packed();
      if (qvtIsKindOf(recordTypeN(value), typeN_)) chunk_.push_back(id);
      return ++rows < kChunkRows;
    });
    if (rows < kChunkRows || backwards) done_ = true;
  }
}

}  // namespace qvi_detail
