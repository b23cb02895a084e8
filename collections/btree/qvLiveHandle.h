// qvLiveHandle: a handle that can tell, without asking the object store,
// whether the object it was opened on is still open and in memory.
//
// An iterator opens the array of the leaf it stands on once and then reads
// it again at every step; an open of an object that the same transaction
// already opened and still holds is a no-op, so live() hands out the object
// directly in that case. live() answers nullptr (and the caller opens the
// handle as usual) when the handle was not opened in the thread's current
// transaction, or its object has since been deleted or was never opened
// for reading. It never answers an object that an open would refuse for a
// reason other than an armed fault.
//
// Internal to the tree collections. Not thread-safe.
#pragma once

#include "qv.h"

template <class T>
class qvLiveHandle : public qviHandle<T> {
 public:
  qvLiveHandle() = default;
  qvLiveHandle(const qviHandle<T>& h) : qviHandle<T>(h) {}
  qvLiveHandle& operator=(const qviHandle<T>& h) {
    qviHandle<T>::operator=(h);
    return *this;
  }

  // The object, when this handle's resolution is of the current transaction
  // and the object is open for reading (or update) and not deleted.
  T* live() const {
    const qvi_detail::EntryHead* e = this->e_;
    if (!e || this->serial_ != qvi_detail::currentSerial() || this->serial_ == 0) return nullptr;
    if (!e->obj || e->deleted || e->mode < qvReadMode) return nullptr;
    return static_cast<T*>(e->obj);
  }
};
