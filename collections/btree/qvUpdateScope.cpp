/*
 * Opens objects through a memory keyed by packed identifier, so that ensure() asks the store only
 * when find() has no live entry in a strong enough mode.
 */
#include "btree/qvUpdateScope.h"

namespace qvUpdateScopeDetail {
thread_local qvUpdateScope* tCurrent __attribute__((tls_model("initial-exec"))) = nullptr;
}  // namespace qvUpdateScopeDetail

qvUpdateScope::Seen* qvUpdateScope::find(uint64_t id) {
  for (int i = 0; i < used_; ++i) {
    if (seen_[i].id == id) return &seen_[i];
  }
  if (!more_) return nullptr;
  auto it = more_->find(id);
  return it == more_->end() ? nullptr : &it->second;
}

bool qvUpdateScope::ensure(const qviHandle<qvObj>& h, qvMode mode) {
  const uint64_t id = h.id().packed();
  Seen* s = find(id);
  // Remembered in this mode or a stronger one, and not deleted since.
  if (s && s->mode >= mode && h.ptr()) return true;
  if (h.open(mode) != 1) return false;
  // An entry held in a weaker mode is raised in place, so an identifier never gets a second entry.
  if (s) {
    s->mode = mode;
    s->pin = h;
  } else if (used_ < kInline) {
    seen_[used_++] = Seen{id, mode, h};
  } else {
    if (!more_) more_ = std::make_unique<std::unordered_map<uint64_t, Seen>>();
    more_->emplace(id, Seen{id, mode, h});
  }
  return true;
}
