// qvUpdateScope: remembers, for the length of one tree or hash operation, the
// objects it has opened (for reading or update), so that a step that reads or
// writes an object the operation already opened does not ask the object store
// again.
//
// The operations open everything they will change before changing anything;
// with the scope, the changes that follow cannot be refused half way, and an
// operation that is refused changes nothing. The scope holds a handle to each
// object it remembers, so the objects stay in memory (and in update mode)
// until it ends. Scopes nest: an inner scope defers to the outermost one. One
// per thread; internal to the collections.
//
// Outside any scope, qvEnsureRead/qvEnsureUpdate are the plain opens, inline:
// a read-only look-up (a descent, a contains) pays nothing for the scope.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "qv.h"

class qvUpdateScope;

namespace qvUpdateScopeDetail {
// The outermost scope of this thread; null outside every scope. Initial-exec
// so that the test outside a scope is one load from the thread pointer.
extern thread_local qvUpdateScope* tCurrent __attribute__((tls_model("initial-exec")));
}  // namespace qvUpdateScopeDetail

class qvUpdateScope {
 public:
  qvUpdateScope() : outermost_(qvUpdateScopeDetail::tCurrent == nullptr) {
    if (outermost_) qvUpdateScopeDetail::tCurrent = this;
  }
  ~qvUpdateScope() {
    if (outermost_) qvUpdateScopeDetail::tCurrent = nullptr;
  }
  qvUpdateScope(const qvUpdateScope&) = delete;
  qvUpdateScope& operator=(const qvUpdateScope&) = delete;

  // Opens h in `mode` (qvReadMode or qvUpdateMode) unless this scope already
  // did in that mode or a stronger one; true on success. REQUIRES: h not null.
  bool ensure(const qviHandle<qvObj>& h, qvMode mode);

 private:
  // Most operations remember a handful of objects: those live in the scope
  // itself and are found by a linear scan. A split or a compaction that
  // re-parents a node's children remembers more; the rest go to `more_`.
  static constexpr int kInline = 16;
  struct Seen {
    uint64_t id;
    qvMode mode;
    qviHandle<qvObj> pin;
  };
  Seen* find(uint64_t id);

  bool outermost_;
  int used_ = 0;
  Seen seen_[kInline];
  std::unique_ptr<std::unordered_map<uint64_t, Seen>> more_;
};

// Opens h for update unless the current scope already did; true on success.
// Without a scope it is h.update() == 1. A null handle answers false.
inline bool qvEnsureUpdate(const qviHandle<qvObj>& h) {
  if (h == 0) return false;
  qvUpdateScope* s = qvUpdateScopeDetail::tCurrent;
  return s ? s->ensure(h, qvUpdateMode) : h.update() == 1;
}

// Opens h for reading unless the current scope already opened it (for
// reading or update); true on success. Without a scope it is
// h.open(qvReadMode) == 1. A null handle answers false.
inline bool qvEnsureRead(const qviHandle<qvObj>& h) {
  if (h == 0) return false;
  qvUpdateScope* s = qvUpdateScopeDetail::tCurrent;
  return s ? s->ensure(h, qvReadMode) : h.open(qvReadMode) == 1;
}

// As qvEnsureRead, for a handle of class T: false too when the object is
// of another class (a damaged reference), which is asked through the
// untyped object before any T* is made, so that it is never used as a T.
template <class T>
inline bool qvEnsureRead(const qviHandle<T>& h) {
  const qviHandle<qvObj>& any = h;
  if (!qvEnsureRead(any)) return false;
  const qvObj* p = any.ptr();
  return p && p->qvIsKindOf(T::qvTypeN);
}
