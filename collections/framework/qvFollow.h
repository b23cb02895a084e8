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

// Tells a walk along stored links (a tree's parents, a level's neighbours)
// that it is going round: a damaged structure whose links form a loop. The
// walk's position is compared with one saved at doubling distances, so a
// loop is found within about twice its length after the walk enters it, at a
// compare per step and without a bound on legitimate walks (trees may be
// thousands of levels deep).
class qvLoopGuard {
 public:
  // Whether the walk, now at `at`, is in a loop; answers true once it has
  // come back to the saved position, with a level-2 signal (qvieBadRecord)
  // naming it.
  bool revisits(const qvId& at) {
    if (at == saved_) return looped(at);
    if (++steps_ == limit_) {
      saved_ = at;
      limit_ *= 2;
      steps_ = 0;
    }
    return false;
  }

 private:
  [[gnu::cold]] static bool looped(const qvId& at) {
    qvSignal(2, qvieBadRecord, at, "the structure's links lead round in a loop");
    return true;
  }

  qvId saved_;
  uint64_t steps_ = 0;
  uint64_t limit_ = 1;
};
