// Following a reference to an object of an expected class. The object is
// opened through the untyped handle and asked its class before any typed
// view of it is made, so that an object of another class behind a reference
// (a damaged reference, or an argument of the wrong kind) is told apart and
// never cast.
#pragma once

#include "qv.h"

// The object `h` designates, open for read, when it is of class `typeN` or
// derives from it; nullptr when it designates nothing, cannot be opened or is
// of another class (qvIsKindOf(h, typeN) tells the last case apart).
template <class T>
const T* qvOpenedAs(const qviHandle<T>& h, int typeN) {
  const qviHandle<qvObj>& any = h;
  if (any == 0 || any.open(qvReadMode) != 1) return nullptr;
  const qvObj* p = any.ptr();
  return p && p->qvIsKindOf(typeN) ? static_cast<const T*>(p) : nullptr;
}
