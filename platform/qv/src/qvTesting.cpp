// Raw record access for tests.
#include "qv/qvFault.h"

#include "qvRecord.h"
#include "qvTransactionImpl.h"

using namespace qvi_detail;

namespace qvTesting {

// An empty string answers every failure: no transaction, an id of another shape, a deleted object,
// a failed write or read.
std::string rawRecord(const qvId& id) {
  Transaction* tx = currentTransaction();
  if (!tx || shapeOf(id) != IdShape::object) return std::string();
  if (Entry* e = tx->find(id)) {
    if (e->deleted) return std::string();
    // Unwritten changes exist only in the cache, so they go to the engine first; otherwise the
    // read below would miss them.
    if (!tx->writeBack(e)) return std::string();
  }
  ObjectKey key = objectKey(id);
  Bytes value;
  if (tx->engine().get(Table::objects, bytesOf(key), value) != Status::ok) return std::string();
  return std::string(static_cast<const char*>(value.data), value.size);
}

int putRawRecord(const qvId& id, const std::string& bytes) {
  Transaction* tx = currentTransaction();
  if (!tx || !tx->isWrite() || shapeOf(id) != IdShape::object) return 0;
  // Besides dropping the cached entry, this logs the id as changed and makes an abort clear the
  // whole cache.
  tx->forget(id);
  ObjectKey key = objectKey(id);
  return tx->engine().put(Table::objects, bytesOf(key), bytes) == Status::ok ? 1 : 0;
}

std::string sealRecord(const qvId& id, std::string bytes) {
  // Input shorter than a header comes back unsealed.
  if (bytes.size() < kRecordHeader) return bytes;
  auto* p = reinterpret_cast<unsigned char*>(&bytes[0]);
  uint32_t crc = recordChecksum(id, p, bytes.size());
  std::memcpy(p + 12, &crc, 4);
  return bytes;
}

bool cacheAccountingHolds() {
  Transaction* tx = currentTransaction();
  // Without a transaction there is no cache to check, which counts as holding.
  return !tx || tx->accountingHolds();
}

}  // namespace qvTesting
