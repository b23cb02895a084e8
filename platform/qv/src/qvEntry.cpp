// Allocation of cache entries.
#include "qvEntry.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "qvBlockPool.h"
#include "qvTypeRegistry.h"

namespace qvi_detail {

// malloc already answers 16-byte aligned blocks on the platforms we build
// for, and is much cheaper than aligned_alloc.
static_assert(alignof(std::max_align_t) >= 16, "malloc must give 16-byte alignment");
static_assert(sizeof(Entry) % 16 == 0, "the object after the entry must be 16-byte aligned");

Entry* allocateEntry(const qvId& id, int typeN, uint32_t size, EntryKind kind, const TypeInfo* type, bool zero,
                     size_t inlineBytes, BlockPool* pool) {
  unsigned narrays = type ? unsigned(type->arrays.size()) : 0;
  if (narrays > 255) return nullptr;
  size_t block = entryBlock(size, narrays, inlineBytes);
  void* mem = pool ? pool->take(block) : std::malloc(block);
  if (!mem) return nullptr;
  Entry* e = ::new (mem) Entry;
  e->id = id;
  e->typeN = typeN;
  e->size = size;
  e->kind = kind;
  e->narrays = uint8_t(narrays);
  e->usedOnce = type && type->usedOnce;
  if (zero) std::memset(e->object(), 0, size);
  e->obj = reinterpret_cast<qvObj*>(e->object());
  VArrayStore* stores = e->stores();
  for (unsigned i = 0; i < narrays; ++i) {
    ::new (&stores[i]) VArrayStore;
    stores[i].owner = e;
    stores[i].elemSize = type->arrays[i].elemSize;
  }
  if (inlineBytes) {
    e->inlineElems = 1;
    *reinterpret_cast<uint64_t*>(e->inlineStart() - 8) = inlineBytes;
  }
  return e;
}

void freeEntry(Entry* e, BlockPool* pool) {
  VArrayStore* stores = e->stores();
  for (unsigned i = 0; i < e->narrays; ++i)
    if (!e->holdsInline(stores[i].data)) std::free(stores[i].data);
  size_t block = entryBlock(e->size, e->narrays, e->inlineBytes());
  // An atomic store: a plain one just before the end of the entry's life
  // would be dropped as dead, and the block would still read as sealed.
  __atomic_store_n(&e->check, 0u, __ATOMIC_RELAXED);
  e->~Entry();
  if (pool) pool->give(e, block);
  else std::free(e);
}

// Reads the bytes before an arbitrary address, which for an object outside
// runtime storage (a registry instance on the stack) is memory of someone
// else: harmless to read, but not to the address sanitizer.
__attribute__((no_sanitize("address"))) Entry* entryOf(const void* p, uint32_t serial) {
  if (!p || serial == 0 || (reinterpret_cast<uintptr_t>(p) & 15) != 0) return nullptr;
  const Entry* e = reinterpret_cast<const Entry*>(static_cast<const unsigned char*>(p)) - 1;
  // The check word is read here rather than through sealedFor(), which the
  // sanitizer would instrument.
  return e->check == Entry::sealOf(e, serial) ? const_cast<Entry*>(e) : nullptr;
}

bool fillArray(Entry* e, int index, uint32_t offset, uint32_t count, const void* data) {
  VArrayStore* store = &e->stores()[index];
  if (count) {
    size_t n = size_t(count) * store->elemSize;
    auto* bytes = static_cast<unsigned char*>(std::malloc(n));
    if (!bytes) return false;
    if (data) std::memcpy(bytes, data, n);
    else std::memset(bytes, 0, n);
    store->data = bytes;
    store->count = count;
  }
  std::memcpy(e->object() + offset, &store, sizeof(store));
  return true;
}

void fillArrayAt(Entry* e, int index, uint32_t offset, uint32_t count, const void* data, unsigned char* room) {
  VArrayStore* store = &e->stores()[index];
  std::memcpy(room, data, size_t(count) * store->elemSize);
  store->data = room;
  store->count = count;
  std::memcpy(e->object() + offset, &store, sizeof(store));
}

}  // namespace qvi_detail
