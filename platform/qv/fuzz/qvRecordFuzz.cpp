// Feeds arbitrary bytes to the record loader. A record it accepts must
// encode again to a record it accepts with the same bytes; anything else
// must be refused with a signal, never read outside the input. The input
// gets the checksum its header needs under the identifier it is read as
// (unless it is an unchecked record of the older format, class version and
// checksum both 0), so that the fuzzer reaches the checks behind the
// checksum's.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qv.h"
#include "qvRecord.h"
#include "qvTypeRegistry.h"

namespace {

class FuzzThing : public qvObj {
  QV_PERSISTENT(FuzzThing, qvObj, 7001, "FuzzThing")

 public:
  int64_t a = 0;
  qviVArray<qviRef<qvObj>> refs;
  int32_t b = 0;
  qviVArray<int32_t> nums;
};
QV_REGISTER_CLASS(FuzzThing)

class FuzzPlain : public qvObj {
  QV_PERSISTENT(FuzzPlain, qvObj, 7002, "FuzzPlain")

 public:
  int64_t value = 0;
};
QV_REGISTER_CLASS(FuzzPlain)

// Records of version 1 are upgraded: by prefix here, by a function below.
class FuzzGrown : public qvObj {
  QV_PERSISTENT_VERSION(FuzzGrown, qvObj, 7003, "FuzzGrown", 2)

 public:
  int32_t a = 0;
  qviVArray<int32_t> nums;
  int64_t appended = 9;
};
QV_REGISTER_CLASS(FuzzGrown)

class FuzzShaped : public qvObj {
  QV_PERSISTENT_VERSION(FuzzShaped, qvObj, 7004, "FuzzShaped", 2)

 public:
  int64_t wide = 0;
  qviVArray<int64_t> widened;
  static bool qvUpgrade(FuzzShaped& self, const qvOldRecord& old) {
    self.wide = old.field<int32_t>(8);
    std::vector<int32_t> from = old.array<int32_t>(16);
    std::vector<int64_t> to(from.begin(), from.end());
    return old.setArray(self.widened, to.data(), to.size());
  }
};
QV_REGISTER_CLASS(FuzzShaped)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qvi_detail;
  runPendingInitialisers();
  const qvId kId(1, 1, 1, 0);  // the identifier every input is read under
  qvError error = qvieNone;
  std::string why;
  std::string input(reinterpret_cast<const char*>(data), size);
  static const char zeros[6] = {};
  if (size >= kRecordHeader && std::memcmp(&input[10], zeros, 6) != 0) {
    uint32_t crc = recordChecksum(kId, reinterpret_cast<const unsigned char*>(input.data()), size);
    std::memcpy(&input[12], &crc, 4);
  }
  Entry* e = decodeRecord(kId, Bytes(input), error, why, nullptr, true);
  if (!e) {
    if (error != qvieBadRecord && error != qvieUnknownType && error != qvieClassVersion) std::abort();
    return 0;
  }
  std::string again(recordSize(e), '\0');
  encodeRecord(e, reinterpret_cast<unsigned char*>(&again[0]));
  Entry* e2 = decodeRecord(kId, Bytes(again), error, why);
  if (!e2) std::abort();
  std::string third(recordSize(e2), '\0');
  encodeRecord(e2, reinterpret_cast<unsigned char*>(&third[0]));
  if (third != again) std::abort();
  freeEntry(e);
  freeEntry(e2);
  return 0;
}
