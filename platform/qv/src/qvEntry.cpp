// Allocation of cache entries and the object prefix.
#include "qvEntry.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace qvi_detail {

// malloc already answers 16-byte aligned blocks on the platforms we build
// for, and is much cheaper than aligned_alloc.
static_assert(alignof(std::max_align_t) >= 16, "malloc must give 16-byte alignment");

Entry* allocateEntry(const qvId& id, int typeN, uint32_t size, EntryKind kind, bool zero) {
  size_t bytes = kEntryBlock + kPrefix + size;
  void* mem = std::malloc(bytes);
  if (!mem) return nullptr;
  Entry* e = ::new (mem) Entry;
  e->id = id;
  e->typeN = typeN;
  e->size = size;
  e->kind = kind;
  e->accounted = entryCost(size);
  auto* prefix = reinterpret_cast<uintptr_t*>(static_cast<unsigned char*>(mem) + kEntryBlock);
  prefix[0] = reinterpret_cast<uintptr_t>(e);
  prefix[1] = reinterpret_cast<uintptr_t>(e) ^ kPrefixCheck;
  if (zero) std::memset(e->object(), 0, size);
  e->obj = reinterpret_cast<qvObj*>(e->object());
  return e;
}

void freeEntry(Entry* e) {
  for (auto& slot : e->arrays) std::free(slot->store.data);
  e->~Entry();
  std::free(e);
}

// Reads the 16 bytes before an arbitrary address, which for an object outside
// runtime storage (a registry instance on the stack) is memory of someone
// else: harmless to read, but not to the address sanitizer.
__attribute__((no_sanitize("address"))) Entry* entryOf(const void* p) {
  if (!p || (reinterpret_cast<uintptr_t>(p) & 15) != 0) return nullptr;
  const auto* prefix = reinterpret_cast<const uintptr_t*>(static_cast<const unsigned char*>(p) - kPrefix);
  uintptr_t candidate = prefix[0];
  if ((candidate ^ kPrefixCheck) != prefix[1]) return nullptr;
  Entry* e = reinterpret_cast<Entry*>(candidate);
  return e->object() == p ? e : nullptr;
}

VArrayStore* addArray(Entry* e, uint32_t offset, uint32_t elemSize, uint32_t count, const void* data) {
  auto slot = std::make_unique<ArraySlot>();
  slot->offset = offset;
  slot->store.owner = e;
  slot->store.elemSize = elemSize;
  slot->store.count = count;
  if (count) {
    size_t n = size_t(count) * elemSize;
    slot->store.data = static_cast<unsigned char*>(std::malloc(n));
    if (data) std::memcpy(slot->store.data, data, n);
    else std::memset(slot->store.data, 0, n);
    e->accounted += n;
  }
  VArrayStore* store = &slot->store;
  std::memcpy(e->object() + offset, &store, sizeof(store));
  e->arrays.push_back(std::move(slot));
  return store;
}

}  // namespace qvi_detail
