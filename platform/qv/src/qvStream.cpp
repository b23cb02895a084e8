// Streamed reads: a container's key range in one engine scan, each record
// of the asked class checked and handed out in place.
#include "qv/qvStream.h"

#include <cstring>

#include "qvCatalogue.h"
#include "qvRecord.h"
#include "qvTransactionImpl.h"
#include "qvTypeRegistry.h"

namespace qvi_detail {

int Transaction::streamObjects(const qvId& container, int typeN,
                               const std::function<bool(const qvId&, const void*)>& visit) {
  if (shapeOf(container) != IdShape::container || !this->container(container.get_DB(), container.get_OC()) ||
      inDeletedContainer(container))
    return 0;
  const TypeInfo* type = findType(typeN);
  if (!type) return 0;
  const uint32_t size = uint32_t(type->size), version = uint32_t(type->version);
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
    const unsigned char* p = value.bytes();
    if (value.size < kRecordHeader + size - sizeof(void*)) return true;
    // The type, size and version words first: most records of a mixed
    // container are of other classes, and their checksums are not needed.
    uint32_t storedType, storedSize;
    uint16_t storedVersion;
    std::memcpy(&storedType, p, 4);
    std::memcpy(&storedSize, p + 4, 4);
    std::memcpy(&storedVersion, p + 10, 2);
    if (storedType != uint32_t(typeN) || storedSize != size || storedVersion != version) return true;
    if (!recordChecksumHolds(id, value)) return true;
    ++visited;
    return visit(id, p + kRecordHeader);
  });
  if (st != Status::ok) {
    noteFailure("read");
    return -1;
  }
  return visited;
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
