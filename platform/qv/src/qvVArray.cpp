// Variable-size arrays: attachment to the owner under construction, checks
// and the level-2 signals.
#include "qv/qvVArray.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvFaultState.h"
#include "qvTransactionImpl.h"
#include "qvTypeRegistry.h"

namespace qvi_detail {

namespace {

// What operator[] answers after a signal: zeroed, large enough for any element.
void* scratch(uint32_t elemSize) {
  thread_local std::vector<unsigned char> buffer;
  if (buffer.size() < elemSize) buffer.resize(elemSize < 64 ? 64 : elemSize);
  std::memset(buffer.data(), 0, buffer.size());
  return buffer.data();
}

Entry* ownerOf(const VArrayStore* s) { return static_cast<Entry*>(s->owner); }

bool ownerCurrent(const VArrayStore* s) {
  Transaction* tx = currentTransaction();
  return tx && ownerOf(s)->sealedFor(tx->seal()) && !ownerOf(s)->deleted;
}

}  // namespace

VArrayStore* varrayAttach(void* member, uint32_t elemSize) {
  Transaction* tx = currentTransaction();
  Entry* owner = tx ? tx->createdContaining(member) : nullptr;
  if (!owner) {
    noteOrphanArray(member, elemSize);
    return nullptr;
  }
  // The class's arrays were noted when its registry instance was built; an
  // array elsewhere could be stored but never loaded again.
  uint32_t offset = uint32_t(static_cast<unsigned char*>(member) - owner->object());
  const TypeInfo* type = owner->narrays ? findType(owner->typeN) : nullptr;
  for (unsigned i = 0; type && i < owner->narrays; ++i) {
    if (type->arrays[i].offset != offset) continue;
    if (type->arrays[i].elemSize != elemSize) break;
    return &owner->stores()[i];
  }
  qvSignal(1, qvieBadArgument, owner->id,
           "an array member at offset " + std::to_string(offset) + " that the class's registry instance did not show");
  return nullptr;
}

bool varrayUpdate(VArrayStore* s) {
  if (!s) {
    qvSignal(2, qvieUpdateVArray, qvId(), "the array lies outside runtime storage");
    return false;
  }
  if (!ownerCurrent(s)) {
    qvSignal(2, qvieUpdateVArray, ownerOf(s)->id, "the array's owner is not in the current transaction");
    return false;
  }
  if (refused(qvFault::update, ownerOf(s)->id)) return false;
  return currentTransaction()->markUpdate(ownerOf(s));
}

bool varrayWritable(const VArrayStore* s) {
  if (s && ownerCurrent(s) && ownerOf(s)->mode == qvUpdateMode) return true;
  qvSignal(2, qvieUpdateVArray, s ? ownerOf(s)->id : qvId(), "array changed without update()");
  return false;
}

namespace {

// The room to ask for when an array outgrows its allocation. A small
// array that grows one element at a time (a chain taking one more element)
// doubles, so that the next appends fill the allocation instead of moving
// it each time; a larger one (a tree node's array) takes just what it
// needs, as the cache budget counts every byte it holds.
size_t grownRoom(size_t oldBytes, size_t newBytes) {
  constexpr size_t kSmall = 64;
  bool smallStep = oldBytes && oldBytes < kSmall && newBytes > oldBytes && newBytes < 2 * oldBytes;
  return smallStep ? 2 * oldBytes : newBytes;
}

// New storage for `newBytes` of an array's elements, the first `oldBytes`
// those of `data` (null when there are none), the rest zero. Elements that
// outgrow the owner's block move out; the block keeps their room.
unsigned char* resized(Entry* owner, unsigned char* data, size_t oldBytes, size_t newBytes) {
  bool inBlock = owner->holdsInline(data);
  void* fresh = inBlock || !data ? std::malloc(newBytes) : std::realloc(data, grownRoom(oldBytes, newBytes));
  if (!fresh) return nullptr;
  auto* bytes = static_cast<unsigned char*>(fresh);
  if (inBlock) std::memcpy(bytes, data, oldBytes);
  if (newBytes > oldBytes) std::memset(bytes + oldBytes, 0, newBytes - oldBytes);
  return bytes;
}

// The bytes that `s` may hold in its owner's block: all of the block's room
// for elements when `s` is alone there and starts it, or has no elements
// and no other array is there; what it holds there now when it shares the
// room (arrays loaded side by side shrink in place).
// REQUIRES: the elements of `s`, if any, lie in the owner's block.
size_t blockRoom(Entry* owner, const VArrayStore* s) {
  if (!owner->inlineElems) return 0;
  const size_t held = size_t(s->count) * s->elemSize;
  if (s->data && s->data != owner->inlineStart()) return held;
  const VArrayStore* stores = owner->stores();
  for (unsigned i = 0; i < owner->narrays; ++i)
    if (&stores[i] != s && owner->holdsInline(stores[i].data)) return held;
  return owner->inlineBytes();
}

// Remembers, for the next new object of the owner's type, what the first
// array of a new object took when it was first given elements.
void noteFirstElements(const Entry* owner, const VArrayStore* s, size_t bytes) {
  if (!owner->isNew || s != owner->stores() || s->count != 0) return;
  const TypeInfo* type = findType(owner->typeN);
  uint32_t expected = bytes <= kCreatedElements ? uint32_t(bytes) : 0;
  if (type && type->firstArrayBytes.load(std::memory_order_relaxed) != expected)
    type->firstArrayBytes.store(expected, std::memory_order_relaxed);
}

}  // namespace

// Elements stay where they are while the room there holds them: in the
// owner's block (where an array without elements also starts when the
// block has room for it), or in an allocation of the array's own, which
// keeps its place, and its cost, except that shrinking to half of it or
// less gives the rest back.
void varrayBadSize(const VArrayStore* s, long n) {
  Entry* owner = s ? ownerOf(s) : nullptr;
  qvSignal(1, qvieBadArgument, owner ? owner->id : qvId(),
           "an array size of " + std::to_string(n) + " elements: the record would pass qvMaxRecordBytes or is negative");
}

bool varrayResize(VArrayStore* s, uint32_t n) {
  if (n == s->count) return true;
  Entry* owner = ownerOf(s);
  size_t oldBytes = size_t(s->count) * s->elemSize, newBytes = size_t(n) * s->elemSize;
  if (newBytes > oldBytes) {
    size_t record = owner->size + newBytes;
    for (unsigned i = 0; i < owner->narrays; ++i)
      if (&owner->stores()[i] != s) record += size_t(owner->stores()[i].count) * owner->stores()[i].elemSize;
    if (record > qvMaxRecordBytes) return varrayBadSize(s, long(n)), false;
  }
  if (n) noteFirstElements(owner, s, newBytes);
  bool own = s->data && !owner->holdsInline(s->data);
  size_t room = own ? elementsRoom(s->data) : blockRoom(owner, s);
  if (n && newBytes <= room && (!own || newBytes > oldBytes || 2 * newBytes > room)) {
    if (!s->data) s->data = owner->inlineStart();
    if (newBytes > oldBytes) std::memset(s->data + oldBytes, 0, newBytes - oldBytes);
    s->count = n;
    return true;
  }
  size_t oldCost = own ? elementsCost(room) : 0;
  unsigned char* data = nullptr;
  if (n) {
    data = resized(owner, s->data, oldBytes, newBytes);
    if (!data) {
      qvSignal(1, qvieStorage, owner->id, "out of memory resizing an array");
      return false;
    }
  } else if (own) {
    std::free(s->data);
  }
  s->data = data;
  s->count = n;
  currentTransaction()->adjustBytes(long(heapElementsCost(owner, *s)) - long(oldCost));
  return true;
}

void* varrayCheck(const VArrayStore* s, int i) {
  uint32_t elemSize = s ? s->elemSize : 64;
  if (!s || s->count == 0) {
    qvSignal(2, qvieVArraySizeZero, s ? ownerOf(s)->id : qvId(), "index " + std::to_string(i) + " into an empty array");
    return scratch(elemSize);
  }
  if (i < 0 || uint32_t(i) >= s->count) {
    qvSignal(2, qvieVArrayBound, ownerOf(s)->id,
             "last valid index " + std::to_string(s->count - 1) + ", index given " + std::to_string(i));
    return scratch(elemSize);
  }
  return s->data + size_t(i) * s->elemSize;
}

}  // namespace qvi_detail
