#include "btree/qvLowKeyTable.h"

#include <algorithm>
#include <new>

namespace qvLowKeyDetail {
constinit thread_local Table tTable __attribute__((tls_model("initial-exec"))) = {nullptr, 0, 1, 0, kFirstBits, 0,
                                                                                   kLastBits};
}  // namespace qvLowKeyDetail

namespace {

using namespace qvLowKeyDetail;

// A free slot of `g` (a group of `stamp`), or -1.
int freeSlot(const Group& g) {
  for (uint32_t s = 0; s < kWays; ++s)
    if (!(g.used >> s & 1)) return int(s);
  return -1;
}

// Makes `g` a group of `stamp`: one of an older stamp holds nothing.
void restamp(Group& g, uint32_t stamp) {
  if (g.stamp == stamp) return;
  g.stamp = stamp;
  g.used = 0;
  g.spilled = 0;
}

// Puts `key` with `low` into `groups`: into its own slot when it has one,
// else a free one of its group, else one of the next group, else in place
// of its group's next victim. Answers whether it took a slot no leaf of
// `stamp` held.
bool place(Group* groups, uint32_t bits, uint32_t stamp, uint64_t key, uint64_t low) {
  int i;
  Group* g = locate(groups, bits, stamp, key, i);
  bool added = false;
  if (i < 0) {
    restamp(*g, stamp);
    i = freeSlot(*g);
    if (i < 0) {
      Group& next = groups[(groupOf(key, bits) + 1) & ((1u << bits) - 1)];
      restamp(next, stamp);
      if (&next != g && (i = freeSlot(next)) >= 0) {
        g->spilled = 1;
        g = &next;
      }
    }
    added = i >= 0;
    if (!added) {
      i = g->victim;
      g->victim = uint8_t((g->victim + 1) % kWays);
    }
  }
  g->leaf[i] = key;
  g->low[i] = low;
  g->used = uint8_t(g->used | 1u << i);
  return added;
}

Group* makeGroups(uint32_t bits) { return new (std::nothrow) Group[size_t(1) << bits](); }

// Frees the groups when the thread ends; reached only when they are made.
struct Owner {
  ~Owner() {
    delete[] tTable.groups;
    tTable.groups = nullptr;
  }
};
thread_local Owner tOwner;

void clear(Table& t) {
  t.held = 0;
  if (++t.stamp == 0) {  // after 2^32 clears: start the stamps again
    for (uint32_t i = 0; t.groups && i < (1u << t.bits); ++i) t.groups[i].stamp = 0;
    t.stamp = 1;
  }
}

// Doubles the groups, keeping the leaves of the current stamp. Out of
// memory, the table stays as it is.
void grow(Table& t) {
  const uint32_t bits = t.bits + 1;
  Group* fresh = makeGroups(bits);
  if (!fresh) return;
  uint32_t held = 0;
  for (uint32_t i = 0; i < (1u << t.bits); ++i) {
    const Group& g = t.groups[i];
    if (g.stamp != t.stamp) continue;
    for (uint32_t s = 0; s < kWays; ++s)
      if (g.used >> s & 1) held += place(fresh, bits, t.stamp, g.leaf[s], g.low[s]);
  }
  delete[] t.groups;
  t.groups = fresh;
  t.bits = bits;
  t.held = held;
}

// The table, brought to the thread's current transaction.
Table& current() {
  Table& t = tTable;
  const uint32_t serial = qvCurrentTransactionNumber();
  if (t.serial != serial) enter(t, serial);
  return t;
}

}  // namespace

// Between transactions the slots wait for the next one, which alone can
// tell whether they still hold.
void qvLowKeyDetail::enter(Table& t, uint32_t serial) {
  t.serial = serial;
  if (serial == 0) return;
  const uint64_t state = qvCurrentStateNumber();
  if (state == t.state) return;
  t.state = state;
  clear(t);
}

void qvLowKeyTable::remember(const qvId& leaf, const qvId& low) {
  Table& t = current();
  if (t.serial == 0 || leaf.isNull()) return;  // outside a transaction nothing is kept
  if (!t.groups) {
    [[maybe_unused]] Owner& registered = tOwner;
    t.bits = std::min(kFirstBits, t.last);
    t.groups = makeGroups(t.bits);
    if (!t.groups) return;
  }
  t.held += place(t.groups, t.bits, t.stamp, keyOf(leaf), low.packed());
  if (t.held > (uint64_t(kWays) << t.bits) * 3 / 4 && t.bits < t.last) grow(t);
}

void qvLowKeyTable::forget(const qvId& leaf) {
  Table& t = current();
  if (!t.groups) return;
  int i;
  Group* g = locate(t.groups, t.bits, t.stamp, keyOf(leaf), i);
  if (i < 0) return;
  g->used = uint8_t(g->used & ~(1u << i));
  --t.held;
}

void qvLowKeyTable::forgetAll() { clear(current()); }

uint32_t qvLowKeyTable::held() { return current().held; }

void qvLowKeyTable::limitGroupsForTesting(uint32_t bits) {
  Table& t = tTable;
  delete[] t.groups;
  t.groups = nullptr;
  t.last = std::min(bits, kLastBits);
  t.held = 0;
}
