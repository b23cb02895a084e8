// Encoding and validation of object records.
#include "qvRecord.h"

#include <cstdlib>
#include <cstring>

#include "qvCatalogue.h"
#include "qvChecksum.h"
#include "qvTypeRegistry.h"

namespace qvi_detail {

namespace {

// The record fields go through memcpy because an array header follows elements of arbitrary total
// length and so may stand at an unaligned address.
uint32_t read32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t read16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void write32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }
void write16(unsigned char* p, uint16_t v) { std::memcpy(p, &v, 2); }

// The array description of a record, checked against the buffer's length.
struct ArrayView {
  // `data` points into the record's own bytes, not at a copy, so a view lasts only as long as the
  // buffer the record was read from.
  uint32_t offset, elemSize, count;
  const unsigned char* data;
};

// Returns false so that a check can end in `return refuse(...)`; functions that answer a pointer
// write `return refuse(...), nullptr`.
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
      // The ninth array moves the first eight into the vector, because operator[] reads from one
      // place only: the inline buffer while more_ is empty, more_ for each index after that.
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

// Reads a record's `count` array headers and elements from p to end, asking
// `misplaced(a)` of each header (nullptr: it may stand there; otherwise why
// not); the arrays must fill the rest of the record exactly.
template <class Misplaced>
bool walkArrays(const unsigned char* p, const unsigned char* end, uint32_t count, SmallViews& out, qvError& error,
                std::string& why, Misplaced misplaced) {
  for (uint32_t i = 0; i < count; ++i) {
    // p never passes end, so the difference is not negative and the cast to size_t cannot turn it
    // into a huge length.
    if (size_t(end - p) < 12) return refuse(qvieBadRecord, "truncated array header", error, why);
    ArrayView a{read32(p), read32(p + 4), read32(p + 8), p + 12};
    if (const char* wrong = misplaced(a))
      return refuse(qvieBadRecord, "array at offset " + std::to_string(a.offset) + wrong, error, why);
    // The product is taken in 64 bits: a count of 0x40000000 with 4-byte elements makes 2^32,
    // which would wrap to 0 in 32 bits and pass the length check below.
    uint64_t bytes = uint64_t(a.count) * a.elemSize;
    if (bytes > uint64_t(end - a.data)) return refuse(qvieBadRecord, "truncated array elements", error, why);
    out.push_back(a);
    p = a.data + bytes;
  }
  if (p != end) return refuse(qvieBadRecord, "record length does not add up", error, why);
  return true;
}

bool parseArrays(const TypeInfo& type, const unsigned char* p, const unsigned char* end, uint32_t count,
                 SmallViews& out, qvError& error, std::string& why) {
  if (count > type.arrays.size()) return refuse(qvieBadRecord, "more arrays than the class has", error, why);
  size_t next = 0;  // index into the class's layout: offsets come in order
  // The lambda keeps `next` between headers, so a record may leave arrays out but not repeat or
  // reorder them. With class offsets 8, 24 and 40, a record holding 8 and 40 passes: `next` goes
  // to 1, skips 24 and matches at 2. A second 8 would meet 24 and be refused.
  return walkArrays(p, end, count, out, error, why, [&](const ArrayView& a) -> const char* {
    while (next < type.arrays.size() && type.arrays[next].offset < a.offset) ++next;
    if (next == type.arrays.size() || type.arrays[next].offset != a.offset ||
        type.arrays[next].elemSize != a.elemSize)
      return " is not one of the class's";
    ++next;
    return nullptr;
  });
}

// The arrays of a record of an older version, checked only against the
// record itself: each lies inside the old object, after the previous one.
bool parseOldArrays(uint32_t size, const unsigned char* p, const unsigned char* end, uint32_t count,
                    SmallViews& out, qvError& error, std::string& why) {
  uint32_t after = sizeof(void*);  // the lowest offset the next array may have
  return walkArrays(p, end, count, out, error, why, [&](const ArrayView& a) -> const char* {
    // The caller must have checked that size is at least a pointer's, or the subtraction wraps.
    // With 8-byte pointers and a size of 32, offsets 8 to 24 are accepted, and after an array at 8
    // the next may start at 16 at the lowest.
    if (a.offset < after || a.offset > size - sizeof(void*) || a.elemSize == 0) return " lies outside the object";
    after = a.offset + sizeof(void*);
    return nullptr;
  });
}

std::string className(const TypeInfo& type) {
  return "class \"" + std::string(type.prototype->qvGetTypeName()) + "\" (type " + std::to_string(type.typeN) + ")";
}

// What an upgrade function's qvOldRecord reaches through its context.
struct UpgradeContext {
  // These pointers are borrowed, the views from a local of decodeOlder, so a qvOldRecord is usable
  // only while the upgrade function runs.
  Entry* entry;
  const TypeInfo* type;
  const SmallViews* arrays;
};

// Builds the current version of an object from a record of an older one.
Entry* decodeOlder(const qvId& id, const TypeInfo& type, int version, uint32_t size, const unsigned char* body,
                   const unsigned char* end, uint32_t narrays, qvError& error, std::string& why, BlockPool* pool) {
  auto noPath = [&]() {
    refuse(qvieClassVersion, className(type) + ": no upgrade path from the record's version " +
                                 std::to_string(version) + " to the program's version " + std::to_string(type.version),
           error, why);
    return nullptr;
  };
  // The pointer-size test comes first because both this line and parseOldArrays subtract
  // sizeof(void*) from the unsigned size.
  if (size < sizeof(void*) || size_t(end - body) < size - sizeof(void*))
    return refuse(qvieBadRecord, "truncated object bytes", error, why), nullptr;
  SmallViews arrays;
  // The arrays are parsed before the entry is allocated, so a refusal up to here has nothing to
  // free.
  if (!parseOldArrays(size, body + (size - sizeof(void*)), end, narrays, arrays, error, why)) return nullptr;
  if (!type.upgrade) {
    // A prefix of the current layout: no larger, and each stored array one
    // of the class's.
    if (size > type.size) return noPath();
    for (size_t i = 0; i < arrays.size(); ++i) {
      bool known = false;
      for (const ArrayLayout& l : type.arrays) known |= l.offset == arrays[i].offset && l.elemSize == arrays[i].elemSize;
      if (!known) return noPath();
    }
  }
  // No inline room is asked for, unlike in decodeRecord: the elements go through fillArray into
  // memory of their own, which setArrayAt can free and replace.
  Entry* e = allocateEntry(id, type.typeN, uint32_t(type.size), EntryKind::object, &type, false, 0, pool);
  if (!e) return refuse(qvieStorage, "out of memory", error, why), nullptr;
  // The default member initializers, as the registry instance holds them.
  std::memcpy(e->object(), static_cast<const void*>(type.prototype), type.size);
  std::memcpy(e->object(), &type.vtbl, sizeof(void*));
  // Without an upgrade function the old bytes overlay the defaults, and members beyond the old
  // size keep theirs. Growing from 24 to 40 bytes, 8 to 23 come from the record and 24 to 39 from
  // the prototype. With an upgrade function the object holds only defaults until that function
  // fills it.
  if (!type.upgrade) std::memcpy(e->object() + sizeof(void*), body, size - sizeof(void*));
  bool ok = true;
  for (size_t i = 0; i < type.arrays.size(); ++i) {
    const ArrayLayout& layout = type.arrays[i];
    const ArrayView* stored = nullptr;
    for (size_t k = 0; !type.upgrade && k < arrays.size(); ++k)
      if (arrays[k].offset == layout.offset) stored = &arrays[k];
    // fillArray stands to the left of `&& ok` so that it still runs for the remaining arrays after
    // one has failed; the other way round their stores would be left unfilled. For a class with an
    // upgrade function `stored` stays null, so its arrays start empty.
    ok = fillArray(e, int(i), layout.offset, stored ? stored->count : 0, stored ? stored->data : nullptr) && ok;
  }
  if (ok && type.upgrade) {
    UpgradeContext context{e, &type, &arrays};
    qvOldRecord old(version, size, body, &context);
    // A false answer from the upgrade function is reported as a missing upgrade path, and the
    // half-built entry is freed first.
    if (!type.upgrade(reinterpret_cast<qvObj*>(e->object()), old)) {
      freeEntry(e, pool);
      return noPath();
    }
  }
  if (!ok) {
    freeEntry(e, pool);
    return refuse(qvieStorage, "out of memory", error, why), nullptr;
  }
  return e;
}

}  // namespace

uint32_t recordChecksum(const qvId& id, const unsigned char* p, size_t n) {
  ObjectKey key = objectKey(id);
  // Bytes 12 to 15 are skipped because they hold the checksum itself. With n = 40 the sum runs
  // over the key, then 12 header bytes, then 24 bytes of body.
  return crc32c(key.data(), key.size(), p, 12, p + kRecordHeader, n - kRecordHeader);
}

bool recordChecksumHolds(const qvId& id, Bytes record) {
  int version = 0;
  bool checked = false;
  // recordVersion refuses a record shorter than the header, which is what makes the read at byte
  // 12 below stay inside the buffer.
  if (!recordVersion(record, version, checked)) return false;
  return !checked || read32(record.bytes() + 12) == recordChecksum(id, record.bytes(), record.size);
}

bool recordVersion(Bytes record, int& version, bool& checked) {
  if (record.size < kRecordHeader) return false;
  const unsigned char* p = record.bytes();
  version = read16(p + 10);
  // `checked` is taken from the stored value before 0 is replaced by 1; afterwards the two cases
  // could not be told apart.
  checked = version != 0;
  if (!checked) version = 1;
  return true;
}

size_t recordSize(const Entry* e) {
  // This must add up to exactly what encodeRecord writes. With 8-byte pointers, an object of 32
  // bytes with one array of three 4-byte elements takes 16 + 24 + 12 + 12 = 64 bytes.
  size_t n = kRecordHeader + e->size - sizeof(void*);
  const VArrayStore* stores = e->stores();
  for (unsigned i = 0; i < e->narrays; ++i) n += 12 + size_t(stores[i].count) * stores[i].elemSize;
  return n;
}

void encodeRecord(const Entry* e, unsigned char* out) {
  // Only objects of registered types have stores, in the type's offset order.
  const TypeInfo* type = findType(e->typeN);
  write32(out, uint32_t(e->typeN));
  write32(out + 4, e->size);
  write16(out + 8, uint16_t(e->narrays));
  // A type that is not registered is written as version 1, not 0, because 0 marks a record without
  // a checksum.
  write16(out + 10, type ? type->version : 1);
  unsigned char* body = out + kRecordHeader;
  std::memcpy(body, e->object() + sizeof(void*), e->size - sizeof(void*));
  unsigned char* p = body + e->size - sizeof(void*);
  for (unsigned i = 0; i < e->narrays; ++i) {
    uint32_t offset = type->arrays[i].offset;
    // The store pointer is an address in this process and means nothing in a record. The body
    // starts after the dispatch pointer, so a member at offset 24 lies at body + 16 when pointers
    // take 8 bytes.
    std::memset(body + offset - sizeof(void*), 0, sizeof(void*));
    const VArrayStore& s = e->stores()[i];
    write32(p, offset);
    write32(p + 4, s.elemSize);
    write32(p + 8, s.count);
    size_t n = size_t(s.count) * s.elemSize;
    // An empty store may have no data, and memcpy must not be given a null pointer even for zero
    // bytes.
    if (n) std::memcpy(p + 12, s.data, n);
    p += 12 + n;
  }
  // The checksum comes last because it covers the header, body and arrays written above; a later
  // change to any of them would make the record unreadable.
  write32(out + 12, recordChecksum(e->id, out, size_t(p - out)));
}

int recordTypeN(Bytes record) { return record.size >= 4 ? int(read32(record.bytes())) : 0; }

Entry* decodeRecord(const qvId& id, Bytes record, qvError& error, std::string& why, BlockPool* pool,
                    bool unchecked) {
  const unsigned char* p = record.bytes();
  const unsigned char* end = p + record.size;
  if (record.size < kRecordHeader) return refuse(qvieBadRecord, "record shorter than its header", error, why), nullptr;
  uint32_t typeN = read32(p), size = read32(p + 4), narrays = read16(p + 8), version = read16(p + 10);
  uint32_t checksum = read32(p + 12);
  if (version == 0) {
    // A zero version passes only if the caller allows unchecked records and the checksum word is
    // zero too. It then counts as version 1 and may still be upgraded below.
    if (!unchecked || checksum != 0) return refuse(qvieBadRecord, "a record without its class version", error, why), nullptr;
    version = 1;
  } else if (checksum != recordChecksum(id, p, record.size)) {
    return refuse(qvieBadRecord, "checksum mismatch: the record is damaged or stored under another identifier",
                  error, why),
           nullptr;
  }
  const TypeInfo* type = findType(int(typeN));
  if (!type) return refuse(qvieUnknownType, "unknown type number " + std::to_string(typeN), error, why), nullptr;
  if (typeN >= qvContObjTypeN && typeN <= qvFDObjTypeN)
    return refuse(qvieBadRecord, "a catalogue type stored as an object", error, why), nullptr;
  // Versions are compared before sizes, since an older record rightly has the size of its own
  // version, not the class's present one.
  if (version != type->version) {
    if (version > type->version)
      return refuse(qvieClassVersion, className(*type) + ": the record is of version " + std::to_string(version) +
                                          ", newer than the program's version " + std::to_string(type->version),
                    error, why),
             nullptr;
    return decodeOlder(id, *type, int(version), size, p + kRecordHeader, end, narrays, error, why, pool);
  }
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
  // The sum must use the same inlineRun amounts by which `room` advances below, or the last
  // elements would run past the block.
  for (size_t i = 0; i < arrays.size(); ++i) inlineBytes += inlineRun(size_t(arrays[i].count) * arrays[i].elemSize);
  Entry* e = allocateEntry(id, int(typeN), size, EntryKind::object, type, false, inlineBytes, pool);
  if (!e) return refuse(qvieStorage, "out of memory", error, why), nullptr;
  std::memcpy(e->object() + sizeof(void*), p + kRecordHeader, body);
  std::memcpy(e->object(), &type->vtbl, sizeof(void*));
  // Every array of the class gets its store, the ones the record lacks (or
  // stores empty) without elements.
  unsigned char* room = inlineBytes ? e->inlineStart() : nullptr;
  // `next` walks the record's arrays in step with the class's, which works because parseArrays
  // accepted them in layout order. With class offsets 8, 24 and 40 and a record of 8 and 40, the
  // array at 24 gets an empty store and `next` waits at 40.
  size_t next = 0;
  for (size_t i = 0; i < type->arrays.size(); ++i) {
    const ArrayLayout& layout = type->arrays[i];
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

// --- what an upgrade function reaches ----------------------------------------------------

using namespace qvi_detail;

const void* qvOldRecord::arrayAt(size_t offset, size_t elemSize, size_t& count) const {
  const auto* context = static_cast<const UpgradeContext*>(context_);
  // The count is cleared first, so an array that is not found gives null and 0. One stored empty
  // gives a non-null pointer with count 0. The pointer leads into the record and may be unaligned
  // for the element type.
  count = 0;
  const SmallViews& arrays = *context->arrays;
  for (size_t i = 0; i < arrays.size(); ++i)
    if (arrays[i].offset == offset && arrays[i].elemSize == elemSize) {
      count = arrays[i].count;
      return arrays[i].data;
    }
  return nullptr;
}

bool qvOldRecord::setArrayAt(const void* member, size_t elemSize, const void* data, size_t count) const {
  const auto* context = static_cast<const UpgradeContext*>(context_);
  Entry* e = context->entry;
  const auto* at = static_cast<const unsigned char*>(member);
  // `member` must be an address inside the new object, since its distance from the start is what
  // finds the array in the layout. The count must fit the 32 bits that fillArray takes.
  if (at < e->object() || at >= e->object() + e->size || count > UINT32_MAX) return false;
  const uint32_t offset = uint32_t(at - e->object());
  const std::vector<ArrayLayout>& layout = context->type->arrays;
  for (size_t i = 0; i < layout.size(); ++i) {
    if (layout[i].offset != offset) continue;
    if (layout[i].elemSize != elemSize) return false;
    VArrayStore& store = e->stores()[i];
    std::free(store.data);  // an earlier setArray of the same array
    // The store is emptied before it is refilled, so that it does not keep the freed pointer if
    // fillArray fails.
    store.data = nullptr;
    store.count = 0;
    return fillArray(e, int(i), offset, uint32_t(count), data);
  }
  return false;
}
