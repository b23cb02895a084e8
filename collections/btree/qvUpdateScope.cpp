#include "btree/qvUpdateScope.h"

namespace {
thread_local qvUpdateScope* current = nullptr;
}  // namespace

qvUpdateScope::qvUpdateScope() : outermost_(current == nullptr) {
  if (outermost_) current = this;
}

qvUpdateScope::~qvUpdateScope() {
  if (outermost_) current = nullptr;
}

bool qvEnsureUpdate(const qviHandle<qvObj>& h) {
  if (h == 0) return false;
  if (current && current->ids_.count(h.id().packed()) && h.ptr()) return true;  // not deleted since
  if (h.update() != 1) return false;
  if (current) {
    current->ids_.insert(h.id().packed());
    current->pins_.push_back(h);
  }
  return true;
}

bool qvEnsureRead(const qviHandle<qvObj>& h) {
  if (h == 0) return false;
  const uint64_t id = h.id().packed();
  if (current && (current->readIds_.count(id) || current->ids_.count(id)) && h.ptr()) return true;
  if (h.open(qvReadMode) != 1) return false;
  if (current) {
    current->readIds_.insert(id);
    current->pins_.push_back(h);
  }
  return true;
}
