// Prefetching cached objects (qv/qvPrefetch.h).
#include "qv/qvPrefetch.h"

#include "qvBlockPool.h"
#include "qvTransactionImpl.h"

namespace qvi_detail {

// Two passes, so that every slot's miss is under way before the first
// slot is read: the slots first, then the entries (their bookkeeping and
// the object bytes after it).
void Transaction::prefetch(const qvId* ids, size_t count) const {
  for (size_t i = 0; i < count; ++i) cache_->prefetch(ids[i].packed());
  for (size_t i = 0; i < count; ++i) {
    if (const Entry* e = cache_->find(ids[i].packed())) {
      __builtin_prefetch(e);
      __builtin_prefetch(e->object());
    }
  }
}

}  // namespace qvi_detail

void qviPrefetch(const qvId* ids, size_t count) {
  if (qvi_detail::Transaction* tx = qvi_detail::currentTransaction()) tx->prefetch(ids, count);
}

// The check reads the header of the block's slab beside the entry itself
// (BlockPool::handedOut): both are asked for at once.
void qviPrefetchHinted(const void* hint, int lines) {
  if (!hint) return;
  const auto a = reinterpret_cast<uintptr_t>(hint);
  __builtin_prefetch(reinterpret_cast<const void*>(a & ~(qvi_detail::BlockPool::kSlab - 1)));
  for (int i = 0; i < lines; ++i) __builtin_prefetch(reinterpret_cast<const char*>(hint) + 64 * i);
}
