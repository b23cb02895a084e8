#include "btree/qvLowKeyTable.h"

#include <new>

namespace qvLowKeyDetail {
constinit thread_local Table tTable __attribute__((tls_model("initial-exec"))) = {nullptr, 1, 0, kFirstBits, 0};
}  // namespace qvLowKeyDetail

namespace {

using namespace qvLowKeyDetail;

// Where `key` is kept: the one of its slot and the next that holds it,
// else the first of them that is free, else its slot. A leaf is never in
// both.
Slot& placeOf(Slot* slots, uint32_t bits, uint32_t stamp, uint64_t key) {
  const uint32_t at = slotOf(key, bits);
  Slot& first = slots[at];
  Slot& second = slots[(at + 1) & ((1u << bits) - 1)];
  if (first.stamp == stamp && first.leaf == key) return first;
  if (second.stamp == stamp && second.leaf == key) return second;
  return first.stamp != stamp || second.stamp == stamp ? first : second;
}

// Frees the slots when the thread ends; reached only when they are made.
struct Owner {
  ~Owner() {
    delete[] tTable.slots;
    tTable.slots = nullptr;
  }
};
thread_local Owner tOwner;

void clear(Table& t) {
  t.held = 0;
  if (++t.stamp == 0) {  // after 2^32 clears: start the stamps again
    for (uint32_t i = 0; t.slots && i < (1u << t.bits); ++i) t.slots[i].stamp = 0;
    t.stamp = 1;
  }
}

// Doubles the slots, keeping the leaves of the current stamp. Out of
// memory, the table stays as it is.
void grow(Table& t) {
  const uint32_t bits = t.bits + 1;
  Slot* fresh = new (std::nothrow) Slot[size_t(1) << bits];
  if (!fresh) return;
  uint32_t held = 0;
  for (uint32_t i = 0; i < (1u << t.bits); ++i) {
    const Slot& s = t.slots[i];
    if (s.stamp != t.stamp) continue;
    Slot& to = placeOf(fresh, bits, t.stamp, s.leaf);
    held += to.stamp != t.stamp;
    to = s;
  }
  delete[] t.slots;
  t.slots = fresh;
  t.bits = bits;
  t.held = held;
}

// The table, emptied when the thread's transaction is another one than the
// one its slots belong to.
Table& current() {
  Table& t = tTable;
  const uint32_t serial = qvCurrentTransactionNumber();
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
    t.slots = new (std::nothrow) Slot[size_t(1) << t.bits];
    if (!t.slots) return;
  }
  const uint64_t id = keyOf(leaf);
  Slot& s = placeOf(t.slots, t.bits, t.stamp, id);
  if (s.stamp != t.stamp) ++t.held;
  s.leaf = id;
  s.low = low.packed();
  s.stamp = t.stamp;
  if (t.held > (1u << t.bits) / 2 && t.bits < kLastBits) grow(t);
}

void qvLowKeyTable::forget(const qvId& leaf) {
  Table& t = current();
  if (!t.slots) return;
  const uint64_t id = keyOf(leaf);
  Slot& s = placeOf(t.slots, t.bits, t.stamp, id);
  if (s.leaf == id && s.stamp == t.stamp) {
    s.stamp = 0;
    --t.held;
  }
}

void qvLowKeyTable::forgetAll() { clear(current()); }
