// Streamed reads: a container's key range in one engine scan, each record
// of the asked class checked and handed out in place.
#include "qv/qvStream.h"

#include <cstring>

#include "qvCatalogue.h"
#include "qvRecord.h"
#include "qvTransactionImpl.h"
#include "qvTypeRegistry.h"

namespace qvi_detail {

namespace {

// Whether a stored record is of exactly the class `type` (number `typeN`)
// in its current version and size, read from its header words alone.
bool ofClass(Bytes value, int typeN, const TypeInfo& type) {
  if (value.size < kRecordHeader + type.size - sizeof(void*)) return false;
  const unsigned char* p = value.bytes();
  uint32_t storedType, storedSize;
  uint16_t storedVersion;
  std::memcpy(&storedType, p, 4);
  std::memcpy(&storedSize, p + 4, 4);
  std::memcpy(&storedVersion, p + 10, 2);
  return storedType == uint32_t(typeN) && storedSize == type.size && storedVersion == type.version;
}

}  // namespace

int Transaction::streamObjects(const qvId& container, int typeN,
                               const std::function<bool(const qvId&, const void*)>& visit) {
  if (shapeOf(container) != IdShape::container || !this->container(container.get_DB(), container.get_OC()) ||
      inDeletedContainer(container))
    return 0;
  const TypeInfo* type = findType(typeN);
  if (!type) return 0;
  const uint64_t next = container.packed() + (uint64_t(1) << 32);
  // Objects start at page 1, after the container's own key.
  const ObjectKey from = objectKey(qvId::fromPacked(container.packed() + 1)), to = objectKey(qvId::fromPacked(next));
  int visited = 0;
  uint64_t last = container.packed();
  // The very last container runs to the end of the table.
  Status st = etxn_->scan(Table::objects, bytesOf(from), next ? bytesOf(to) : Bytes(), [&](Bytes key, Bytes value) {
    // Keys come in rising order; a damaged tree that answers otherwise
    // ends the pass.
    if (key.size != 8) return false;
    const qvId id = idFromKey(key);
    if (id.packed() <= last) return false;
    last = id.packed();
    // Most records of a mixed container are of other classes: their
    // header words tell, without their checksums.
    if (!ofClass(value, typeN, *type) || !recordChecksumHolds(id, value)) return true;
    ++visited;
    return visit(id, value.bytes() + kRecordHeader);
  });
  if (st != Status::ok) {
    noteFailure("read");
    return -1;
  }
  return visited;
}

int Transaction::peekObject(const qvId& id, int typeN, const std::function<void(const void*)>& visit) {
  // A cached object, live or deleted, is answered by its open.
  if (shapeOf(id) != IdShape::object || find(id) || inDeletedContainer(id)) return 0;
  const TypeInfo* type = findType(typeN);
  if (!type) return 0;
  const ObjectKey key = objectKey(id);
  Bytes value;
  const Status st = etxn_->get(Table::objects, bytesOf(key), value);
  if (st == Status::notFound) return 0;
  if (st != Status::ok) {
    noteFailure("read");
    return -1;
  }
  if (!ofClass(value, typeN, *type) || !recordChecksumHolds(id, value)) return 0;
  visit(value.bytes() + kRecordHeader);
  return 1;
}

}  // namespace qvi_detail

int qviStreamObjects(const qvId& container, int typeN, const std::function<bool(const qvId& id, const void* body)>& visit) {
  qvi_detail::Transaction* tx = qvi_detail::currentTransaction();
  if (!tx) {
    qvSignal(1, qvieNoTransaction, container, "a streamed read outside a transaction");
    return -1;
  }
  return tx->streamObjects(container, typeN, visit);
}

int qviPeekObject(const qvId& id, int typeN, const std::function<void(const void* body)>& visit) {
  qvi_detail::Transaction* tx = qvi_detail::currentTransaction();
  if (!tx) {
    qvSignal(1, qvieNoTransaction, id, "a streamed read outside a transaction");
    return -1;
  }
  return tx->peekObject(id, typeN, visit);
}

size_t qviCacheBudget() {
  const qvi_detail::Transaction* tx = qvi_detail::currentTransaction();
  return tx ? tx->cacheBudget() : 0;
}
