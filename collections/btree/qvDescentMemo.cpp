#include "btree/qvDescentMemo.h"

#include "framework/qvHotThreadLocal.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace {

// A row and its arrays in one block (qvDescentMemo::Row); nullptr when
// memory runs out.
qvDescentMemo::Row* newRow(int size) {
  using Row = qvDescentMemo::Row;
  using Child = qvDescentMemo::Child;
  static_assert(sizeof(Row) % 8 == 0 && 64 % sizeof(Child) == 0);
  static_assert(std::is_trivially_destructible_v<Row> && std::is_trivially_destructible_v<Child>);
  const size_t n = size_t(size);
  // Children start at a multiple of their size, so that none straddles
  // two cache lines.
  const size_t childrenAt = (sizeof(Row) + n * sizeof(uint64_t) + sizeof(Child) - 1) / sizeof(Child) * sizeof(Child);
  const size_t bytes = (childrenAt + n * sizeof(Child) + 63) & ~size_t(63);
  void* block = std::aligned_alloc(64, bytes);
  if (!block) return nullptr;
  Row* r = new (block) Row();
  r->size = size;
  r->unknown = size;
  r->lows = reinterpret_cast<uint64_t*>(r + 1);
  std::memset(r->lows, 0, n * sizeof(uint64_t));  // unknown
  r->children = reinterpret_cast<Child*>(static_cast<char*>(block) + childrenAt);
  for (size_t i = 0; i < n; ++i) new (&r->children[i]) Child();
  return r;
}

// Children and rows are trivially destructible: the block goes as a whole.
struct FreeRow {
  void operator()(qvDescentMemo::Row* r) const { std::free(r); }
};
using RowPtr = std::unique_ptr<qvDescentMemo::Row, FreeRow>;

// Open addressing on the node's packed identifier (never 0 for a node),
// linear probing, doubled at half full.
struct Memo {
  uint32_t serial = 0;  // the transaction that last used the rows
  uint64_t state = 0;   // the committed state they were read from (0: none)
  bool on = false;      // a read transaction
  size_t slots = 0;     // over all rows
  size_t used = 0;
  uint64_t resets = 0;  // how often the rows were dropped
  std::vector<uint64_t> keys;
  std::vector<RowPtr> rows;

  // A read transaction of the state the rows were read from takes them
  // over; any other starts without rows (an update one keeps none).
  void enter(uint32_t now) {
    serial = now;
    on = now != 0 && qvCurrentTransactionIsRead();
    if (now == 0) return;  // between transactions: the rows wait for the next
    const uint64_t nowState = on ? qvCurrentStateNumber() : 0;
    if (on && nowState == state) return;
    state = nowState;
    ++resets;
    slots = used = 0;
    keys.clear();
    rows.clear();
    if (on) {
      keys.assign(64, 0);
      rows.resize(64);
    }
  }
  static size_t hashOf(uint64_t key, size_t mask) { return size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & mask; }
  void grow() {
    std::vector<uint64_t> oldKeys(keys.size() * 2, 0);
    std::vector<RowPtr> oldRows(rows.size() * 2);
    oldKeys.swap(keys);
    oldRows.swap(rows);
    const size_t mask = keys.size() - 1;
    for (size_t i = 0; i < oldKeys.size(); ++i) {
      if (!oldKeys[i]) continue;
      size_t at = hashOf(oldKeys[i], mask);
      while (keys[at]) at = (at + 1) & mask;
      keys[at] = oldKeys[i];
      rows[at] = std::move(oldRows[i]);
    }
  }
};

// Read on every descent.
Memo& theMemo() { return qvHotThreadLocal<Memo>::get(); }

struct DescentEnd {
  qvDescentMemo::Child* leaf = nullptr;
  uint32_t serial = 0;
  uint64_t resets = 0;
};
constinit thread_local DescentEnd tEnd __attribute__((tls_model("initial-exec")));

}  // namespace

namespace {

// The memo of the thread's current transaction.
Memo& current() {
  Memo& m = theMemo();
  const uint32_t now = qvCurrentTransactionNumber();
  if (m.serial != now) m.enter(now);
  return m;
}

// Where `key` is in the memo's table, or the free place where it would go.
size_t placeOf(const Memo& m, uint64_t key) {
  const size_t mask = m.keys.size() - 1;
  size_t at = Memo::hashOf(key, mask);
  while (m.keys[at] && m.keys[at] != key) at = (at + 1) & mask;
  return at;
}

}  // namespace

qvDescentMemo::Row* qvDescentMemo::find(const qvId& node) {
  Memo& m = current();
  const uint64_t key = node.packed();
  if (!m.on || key == 0) return nullptr;
  const size_t at = placeOf(m, key);
  return m.keys[at] ? m.rows[at].get() : nullptr;
}

qvDescentMemo::Row* qvDescentMemo::make(const qvId& node, int size) {
  Memo& m = current();
  const uint64_t key = node.packed();
  if (!m.on || key == 0 || size < 1 || m.slots + size_t(size) > kMaxSlots) return nullptr;
  const size_t at = placeOf(m, key);
  if (m.keys[at]) return nullptr;
  RowPtr r(newRow(size));
  if (!r) return nullptr;
  Row* made = r.get();
  m.keys[at] = key;
  m.rows[at] = std::move(r);
  m.slots += size_t(size);
  if (++m.used * 2 > m.keys.size()) m.grow();
  return made;
}

size_t qvDescentMemo::rows() {
  if (qvCurrentTransactionNumber() == 0) return 0;
  const Memo& m = current();
  return m.on ? m.used : 0;
}

void qvDescentMemo::noteDescentEnd(Child* leaf) {
  tEnd = DescentEnd{leaf, qvCurrentTransactionNumber(), theMemo().resets};
}

qvDescentMemo::Child* qvDescentMemo::descentEnd(const qvId& leaf) {
  const DescentEnd& e = tEnd;
  if (!e.leaf || e.serial != qvCurrentTransactionNumber()) return nullptr;
  const Memo& m = theMemo();
  if (e.resets != m.resets || m.serial != e.serial)
    return nullptr;
  return e.leaf->id == leaf ? e.leaf : nullptr;
}
