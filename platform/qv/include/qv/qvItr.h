// qviItr<T>: scans a container for its objects of type T and its subtypes.
//
//   qviItr<qvBTree> it;
//   if (it.scan(container, 0)) while (it.next()) use(it.handle());
//
// The scan sees the current transaction's own changes (objects created or
// deleted before scan() or during the walk, read in chunks in identifier
// order). Objects are not loaded to test their type.
#pragma once

#include <cstdint>
#include <vector>

#include "qv/qvHandle.h"

namespace qvi_detail {
class Scan {
 public:
  // Starts a scan of `container` for objects whose type is a kind of
  // `typeN`. 1 on success; 0 when `container` designates no container.
  int start(const qvId& container, int typeN);
  // The next matching identifier; false at the end.
  bool next(qvId& out);

 private:
  qvId container_;
  int typeN_ = 0;
  uint64_t resumeAfter_ = 0;
  bool done_ = true;
  std::vector<qvId> chunk_;
  size_t pos_ = 0;
};
}  // namespace qvi_detail

template <class T>
class qviItr {
 public:
  // Starts a scan of the container `container` designates. `mode` is the
  // mode in which next() opens each object (0: not opened). 1 on success.
  int scan(const qviHandle<qvObj>& container, qvMode mode) {
    mode_ = mode;
    cur_ = nullptr;
    return scan_.start(container.id(), T::qvTypeN);
  }
  // Steps to the next object of type T; true once per such object.
  bool next() {
    qvId id;
    while (scan_.next(id)) {
      cur_ = qviHandle<T>(id);
      if (mode_ == 0 || cur_.open(mode_) == 1) return true;
    }
    cur_ = nullptr;
    return false;
  }
  const qviHandle<T>& handle() const { return cur_; }
  T* operator->() const { return cur_.operator->(); }
  const qvId& id() const { return cur_.id(); }

 private:
  qvi_detail::Scan scan_;
  qviHandle<T> cur_;
  qvMode mode_ = 0;
};
