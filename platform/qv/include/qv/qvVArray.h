// qviVArray<T>: a variable-size array stored inside its owning object's
// record.
//
// Declare it as a member of a persistent class. When the owner is created in
// runtime storage the array attaches itself to the owner's cache entry; its
// elements live there (not in the object's bytes), are stored with the
// owner's record and come back when the owner is loaded. An array that was
// never resized has size() 0. An array outside runtime storage (the registry
// instance) stays empty and refuses every change.
//
// T must be trivially copyable (qviRef<U>, qvId, numbers).
//
// Checks and signals (level 2, through qvSignal):
//   qvieVArraySizeZero  operator[] on an array of size 0
//   qvieVArrayBound     operator[] with an index past the end
//                       (details: the last valid index and the index given)
//   qvieUpdateVArray    a change (non-const operator[], resize, extend)
//                       while the owner is not open for update
// After a signal operator[] answers a reference to a zeroed scratch element,
// so the caller never touches memory outside the array.
//
// An array's elements are stored in its owner's record, one value of the
// storage engine: a resize or extend that would make the record pass
// qvMaxRecordBytes (what every engine stores in one value) is refused
// (false, qvieBadArgument) before any memory is taken.
//
// Element references are valid until the next resize/extend of this array,
// the eviction of the owner (impossible while a handle pins it) or the end of
// the transaction.
#pragma once

#include <cstdint>
#include <type_traits>

#include "qv/qvObj.h"

inline constexpr size_t qvMaxRecordBytes = (size_t(1) << 30) - (size_t(1) << 20);  // 1 GiB less 1 MiB

namespace qvi_detail {

struct EntryHead;

struct VArrayStore {
  EntryHead* owner = nullptr;
  unsigned char* data = nullptr;
  uint32_t count = 0;
  uint32_t elemSize = 0;
};

// Attaches the array member at `member` to the object under construction
// that contains it; nullptr when it lies in no object of runtime storage.
VArrayStore* varrayAttach(void* member, uint32_t elemSize);
bool varrayUpdate(VArrayStore* s);                 // opens the owner for update
bool varrayWritable(const VArrayStore* s);         // owner open for update (signals when not)
bool varrayResize(VArrayStore* s, uint32_t n);     // new elements zeroed; refuses a record too large
void varrayBadSize(const VArrayStore* s, long n);  // signals qvieBadArgument
void* varrayCheck(const VArrayStore* s, int i);    // bounds; signals and answers scratch on error

}  // namespace qvi_detail

template <class T>
class qviVArray {
  static_assert(std::is_trivially_copyable_v<T>, "qviVArray elements are stored as bytes");

 public:
  qviVArray() : s_(qvi_detail::varrayAttach(this, sizeof(T))) {}
  qviVArray(const qviVArray&) = delete;
  qviVArray& operator=(const qviVArray&) = delete;

  // The number of elements; 0 for an array never allocated.
  int size() const { return s_ ? int(s_->count) : 0; }

  // Unchecked access. REQUIRES: 0 <= i < size().
  T& elem(int i) { return reinterpret_cast<T*>(s_->data)[i]; }
  const T& elem(int i) const { return reinterpret_cast<const T*>(s_->data)[i]; }

  // Checked read access.
  const T& operator[](int i) const { return *static_cast<const T*>(qvi_detail::varrayCheck(s_, i)); }
  // Checked write access: also signals qvieUpdateVArray when the owner is not
  // open for update (the reference is still answered).
  T& operator[](int i) {
    qvi_detail::varrayWritable(s_);
    return *static_cast<T*>(qvi_detail::varrayCheck(s_, i));
  }

  // Opens the owner for update. True on success; false in a read-only
  // transaction, when a fault refuses it, or outside runtime storage.
  bool update() { return qvi_detail::varrayUpdate(s_); }

  // Changes the size to n; new elements are zero (null references). False,
  // with a signal, when the owner is not open for update, n is negative or
  // the record would pass qvMaxRecordBytes (qvieBadArgument).
  bool resize(int n) {
    if (n < 0) return qvi_detail::varrayBadSize(s_, n), false;
    return qvi_detail::varrayWritable(s_) && qvi_detail::varrayResize(s_, uint32_t(n));
  }

  // Appends x. False, with a signal, when the owner is not open for update.
  bool extend(const T& x) {
    if (!qvi_detail::varrayWritable(s_) || !qvi_detail::varrayResize(s_, s_->count + 1)) return false;
    elem(int(s_->count) - 1) = x;
    return true;
  }

 private:
  qvi_detail::VArrayStore* s_;
};
