// The class check of typed handles, made once when a handle binds its entry.
#include "qvEntry.h"
#include "qv/qvHandle.h"

#include <cstddef>

namespace qvi_detail {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"  // Entry has a base, plain data both
static_assert(offsetof(Entry, typeN) == kEntryTypeNOffset, "handles read an entry's type number there");
#pragma GCC diagnostic pop

bool entryIsKindOf(const EntryHead* head, const qvId& id, int typeN) {
  const auto* e = static_cast<const Entry*>(head);
  if (!e || e->typeN == typeN || qvtIsKindOf(e->typeN, typeN)) return true;
  qvSignal(1, qvieWrongClass, id,
           "an object of type " + std::to_string(e->typeN) + " used as a type " + std::to_string(typeN));
  return false;
}

}  // namespace qvi_detail
