// Encoding and validation of object records.
#include "qvRecord.h"

#include <cstring>

#include "qvTypeRegistry.h"

namespace qvi_detail {

namespace {

// Goes through memcpy because a header that follows array elements can start at any address. The
// byte order is the host's.
uint32_t read32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void write32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The array description of a record, checked against the buffer's length.
struct ArrayView {
  uint32_t offset, elemSize, count;
  const unsigned char* data;
};

// Returns false so that parseArrays can return the refusal directly; decodeRecord turns it into
// nullptr with a comma expression.
bool refuse(qvError e, const std::string& msg, qvError& error, std::string& why) {
  error = e;
  why = msg;
  return false;
}

// The array views of one record: inline for up to 8 arrays.
class SmallViews {
 public:
  void push_back(const ArrayView& a) {
    if (size_ < kInline) inline_[size_] = a;
    else {
      // The ninth array moves the first eight into the vector, so from then on operator[] finds
      // every index there.
      if (more_.empty()) more_.assign(inline_, inline_ + kInline);
      more_.push_back(a);
    }
    ++size_;
  }
  size_t size() const { return size_; }
  const ArrayView& operator[](size_t i) const { return more_.empty() ? inline_[i] : more_[i]; }

 private:
  static constexpr size_t kInline = 8;
  ArrayView inline_[kInline];
  std::vector<ArrayView> more_;
  size_t size_ = 0;
};

// Accepts a subset of the class's arrays, in rising offset order and without repeats. For class
// offsets 16, 40 and 64, a record with 16 and 64 passes (40 is skipped); 64 then 16 is refused,
// because `next` has already run past the end.
bool parseArrays(const TypeInfo& type, const unsigned char* p, const unsigned char* end, uint32_t count,
                 SmallViews& out, qvError& error, std::string& why) {
  if (count > type.arrays.size()) return refuse(qvieBadRecord, "more arrays than the class has", error, why);
  size_t next = 0;  // index into the class's layout: offsets come in order
  for (uint32_t i = 0; i < count; ++i) {
    if (size_t(end - p) < 12) return refuse(qvieBadRecord, "truncated array header", error, why);
    ArrayView a{read32(p), read32(p + 4), read32(p + 8), p + 12};
    while (next < type.arrays.size() && type.arrays[next].offset < a.offset) ++next;
    if (next == type.arrays.size() || type.arrays[next].offset != a.offset ||
        type.arrays[next].elemSize != a.elemSize)
      return refuse(qvieBadRecord, "array at offset " + std::to_string(a.offset) + " is not one of the class's", error, why);
    ++next;
    // Multiplied in 64 bits: 0x80000000 elements of 2 bytes would come to 0 in 32 bits and pass
    // the length check.
    uint64_t bytes = uint64_t(a.count) * a.elemSize;
    if (bytes > uint64_t(end - a.data)) return refuse(qvieBadRecord, "truncated array elements", error, why);
    out.push_back(a);
    p = a.data + bytes;
  }
  if (p != end) return refuse(qvieBadRecord, "record length does not add up", error, why);
  return true;
}

}  // namespace

// Must count exactly what encodeRecord writes. With 8-byte pointers, a 32-byte object with one
// array of five 4-byte elements takes the header, 24 bytes of body and 12 + 20 for the array.
size_t recordSize(const Entry* e) {
  size_t n = kRecordHeader + e->size - sizeof(void*);
  const VArrayStore* stores = e->stores();
  for (unsigned i = 0; i < e->narrays; ++i) n += 12 + size_t(stores[i].count) * stores[i].elemSize;
  return n;
}

// `out` must have room for recordSize(e) bytes; nothing here checks it.
void encodeRecord(const Entry* e, unsigned char* out) {
  write32(out, uint32_t(e->typeN));
  write32(out + 4, e->size);
  write32(out + 8, uint32_t(e->narrays));
  write32(out + 12, 0);
  unsigned char* body = out + kRecordHeader;
  // The dispatch pointer is left out, since its value means nothing in another process;
  // decodeRecord sets it from the registered type.
  std::memcpy(body, e->object() + sizeof(void*), e->size - sizeof(void*));
  // Only objects of registered types have stores, in the type's offset order.
  const TypeInfo* type = e->narrays ? findType(e->typeN) : nullptr;
  unsigned char* p = body + e->size - sizeof(void*);
  for (unsigned i = 0; i < e->narrays; ++i) {
    uint32_t offset = type->arrays[i].offset;
    // Offsets count from the object's start but the body begins after the dispatch pointer, hence
    // the subtraction: offset 24 is body + 16 with 8-byte pointers. The word is blanked in the
    // record only, not in the live object.
    std::memset(body + offset - sizeof(void*), 0, sizeof(void*));
    const VArrayStore& s = e->stores()[i];
    write32(p, offset);
    write32(p + 4, s.elemSize);
    write32(p + 8, s.count);
    size_t n = size_t(s.count) * s.elemSize;
    if (n) std::memcpy(p + 12, s.data, n);
    p += 12 + n;
  }
}

int recordTypeN(Bytes record) { return record.size >= 4 ? int(read32(record.bytes())) : 0; }

// Every check on the record comes before the allocation, so a refusal has no entry to release.
Entry* decodeRecord(const qvId& id, Bytes record, qvError& error, std::string& why, BlockPool* pool) {
  const unsigned char* p = record.bytes();
  const unsigned char* end = p + record.size;
  if (record.size < kRecordHeader) return refuse(qvieBadRecord, "record shorter than its header", error, why), nullptr;
  uint32_t typeN = read32(p), size = read32(p + 4), narrays = read32(p + 8);
  const TypeInfo* type = findType(int(typeN));
  if (!type) return refuse(qvieUnknownType, "unknown type number " + std::to_string(typeN), error, why), nullptr;
  if (typeN >= qvContObjTypeN && typeN <= qvFDObjTypeN)
    return refuse(qvieBadRecord, "a catalogue type stored as an object", error, why), nullptr;
  // From here on the class's own offsets can be applied to the stored bytes.
  if (size != type->size)
    return refuse(qvieBadRecord, "object size " + std::to_string(size) + " is not the class's " + std::to_string(type->size), error, why), nullptr;
  size_t body = size - sizeof(void*);
  if (record.size - kRecordHeader < body) return refuse(qvieBadRecord, "truncated object bytes", error, why), nullptr;
  // A load allocates nothing but the entry and its elements: the views of a
  // class's few arrays fit in a buffer on the stack.
  SmallViews arrays;
  if (!parseArrays(*type, p + kRecordHeader + body, end, narrays, arrays, error, why)) return nullptr;

  // The elements come in the entry's own block: one allocation per load.
  size_t inlineBytes = 0;
  // Must add up the same inlineRun sizes by which `room` advances below, or the elements would
  // overrun the block.
  for (size_t i = 0; i < arrays.size(); ++i) inlineBytes += inlineRun(size_t(arrays[i].count) * arrays[i].elemSize);
  Entry* e = allocateEntry(id, int(typeN), size, EntryKind::object, type, false, inlineBytes, pool);
  if (!e) return refuse(qvieStorage, "out of memory", error, why), nullptr;
  std::memcpy(e->object() + sizeof(void*), p + kRecordHeader, body);
  std::memcpy(e->object(), &type->vtbl, sizeof(void*));
  // Every array of the class gets its store, the ones the record lacks (or
  // stores empty) without elements.
  unsigned char* room = inlineBytes ? e->inlineStart() : nullptr;
  size_t next = 0;
  for (size_t i = 0; i < type->arrays.size(); ++i) {
    const ArrayLayout& layout = type->arrays[i];
    // Walks the class's arrays and the record's together, relying on the order parseArrays
    // checked. With class offsets 16, 40 and 64 and a record holding 16 and 64, the array at 40
    // gets an empty store and `next` stays on 64 for the following turn.
    bool stored = next < narrays && arrays[next].offset == layout.offset;
    const ArrayView* a = stored ? &arrays[next++] : nullptr;
    if (a && a->count) {
      fillArrayAt(e, int(i), layout.offset, a->count, a->data, room);
      room += inlineRun(size_t(a->count) * a->elemSize);
    } else {
      fillArray(e, int(i), layout.offset, 0, nullptr);  // allocates nothing
    }
  }
  return e;
}

}  // namespace qvi_detail
