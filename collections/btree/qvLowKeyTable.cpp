#include "btree/qvLowKeyTable.h"

namespace qvLowKeyDetail {
constinit thread_local Table tTable __attribute__((tls_model("initial-exec"))) = {nullptr, 1, 0};
}  // namespace qvLowKeyDetail

namespace {

using namespace qvLowKeyDetail;

// Frees the slots when the thread ends; reached only when they are made.
struct Owner {
  ~Owner() {
    delete[] tTable.slots;
    tTable.slots = nullptr;
  }
};
thread_local Owner tOwner;

void clear(Table& t) {
  if (++t.stamp == 0) {  // after 2^32 clears: start the stamps again
    for (uint32_t i = 0; i < kSlots && t.slots; ++i) t.slots[i].stamp = 0;
    t.stamp = 1;
  }
}

// The table, emptied when the thread's transaction is another one than the
// one its slots belong to.
Table& current() {
  Table& t = tTable;
  const uint32_t serial = qvi_detail::currentSerial();
  if (t.serial != serial) {
    t.serial = serial;
    clear(t);
  }
  return t;
}

}  // namespace

void qvLowKeyTable::remember(const qvId& leaf, const qvId& low) {
  Table& t = current();
  if (t.serial == 0 || leaf.isNull()) return;  // outside a transaction nothing is kept
  if (!t.slots) {
    [[maybe_unused]] Owner& registered = tOwner;
    t.slots = new Slot[kSlots];
  }
  const uint64_t id = keyOf(leaf);
  Slot& s = t.slots[slotOf(id)];
  s.leaf = id;
  s.low = low.packed();
  s.stamp = t.stamp;
}

void qvLowKeyTable::forget(const qvId& leaf) {
  Table& t = current();
  if (!t.slots) return;
  const uint64_t id = keyOf(leaf);
  Slot& s = t.slots[slotOf(id)];
  if (s.leaf == id) s.stamp = 0;
}

void qvLowKeyTable::forgetAll() { clear(current()); }
