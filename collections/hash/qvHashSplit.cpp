#include "hash/qvHashSplit.h"

#include <utility>

namespace {
thread_local qvHashSplit* activeSplit = nullptr;
}

qvHashSplit::qvHashSplit(qvHashSet& set, qviHandle<qvHashBucket>& bucket, qvHashSet::StoredHash rehashBy)
    : set_(set), old_(bucket), rehashBy_(rehashBy) {
  oldDepth_ = old_->localDepth;
  capacity_ = set_.bucketCapacity;
}

qvHashSplit::~qvHashSplit() {
  if (activeSplit == this) activeSplit = outer_;
}

qvHashSplit* qvHashSplit::active(const qvHashSet* set) {
  return activeSplit && &activeSplit->set_ == set ? activeSplit : nullptr;
}

bool qvHashSplit::gather() {
  const int slots = old_->slots.size();
  oldChainAt_.assign(size_t(slots), -1);
  moved_.reserve(size_t(old_->size()) + 1);
  for (int k = 0; k < slots; ++k) {
    qviRef<qvObj> content = old_->slots.elem(k);
    if (content == 0) continue;
    qviHandle<qvHashChain> chain;
    qviHandle<qvObj> element;
    const int chained = qvHashSet::chainIn(content, old_, chain, element);
    if (chained < 0) return false;
    if (chained == 0) {
      // Opened to tell its type when it lies in the bucket's container.
      if (element == 0) element = qviHandle<qvObj>(content);
      uint32_t h = 0;
      if (!rehashBy_(element, h)) return false;
      moved_.push_back({std::move(element), h});
      continue;
    }
    oldChainAt_[size_t(k)] = int(oldChains_.size());
    oldChains_.push_back(chain);
    for (int i = 0; i < chain->elements.size(); ++i) {
      qviHandle<qvObj> e(chain->elements.elem(i));
      uint32_t h = 0;
      if (!rehashBy_(e, h)) return false;
      moved_.push_back({std::move(e), h});
    }
  }
  return true;
}

bool qvHashSplit::separable(uint32_t hash) const {
  if (oldDepth_ >= qvHashSet::maxGlobalDepth) return false;
  const int shift = 32 - qvHashSet::maxGlobalDepth;
  int sharing = 0;
  for (const Moved& m : moved_) {
    if ((m.hash >> shift) == (hash >> shift)) ++sharing;
  }
  return !qvHashSet::isFull(sharing, capacity_);
}

int qvHashSplit::half(uint32_t hash) const {
  // The bit below the old bucket's shared prefix: 0 goes to the lower half
  // of its directory range (the new bucket), 1 stays.
  return int((hash >> (31 - oldDepth_)) & 1u);
}

int qvHashSplit::execute(uint32_t hash) {
  if (capacity_ <= 0 || oldDepth_ >= set_.globalDepth) return 0;
  if (!openForUpdate() || !createNewBucket()) return 0;
  if (!prepareChains()) {
    rollBack();
    return 0;
  }
  repointDirectory(hash);
  emptyOldBucket();
  replaceAll();
  deleteOldChains();
  return 1;
}

bool qvHashSplit::openForUpdate() {
  return set_.qvUpdate() == 1 && old_.update() == 1 && old_->slots.update() && set_.directory.update();
}

bool qvHashSplit::createNewBucket() {
  qviHandle<qvHashAdmin> admin(set_.adminRef);
  if (admin.open(qvReadMode) != 1) return false;
  qviRef<qvContObj> container = admin.ptr()->provideBucketContainer();
  if (container == 0) return false;
  qvHashBucket* bucket = new (container.id()) qvHashBucket(oldDepth_ + 1, capacity_);
  if (!bucket) return false;
  new_ = qviHandle<qvHashBucket>(bucket);
  return true;
}

bool qvHashSplit::prepareChains() {
  for (auto& side : targets_) side.assign(size_t(capacity_), Target());
  for (const Moved& m : moved_) ++targets_[half(m.hash)][m.hash % unsigned(capacity_)].count;
  keep_.assign(oldChains_.size(), false);
  for (int side = 0; side < 2; ++side) {
    const qviHandle<qvHashBucket>& near = side ? old_ : new_;
    for (size_t slot = 0; slot < targets_[side].size(); ++slot) {
      Target& t = targets_[side][slot];
      if (t.count < 2) continue;
      const int old = side && slot < oldChainAt_.size() ? oldChainAt_[slot] : -1;
      if (old >= 0) {
        // Already near the old bucket: reuse it rather than make another.
        if (oldChains_[size_t(old)].update() != 1) return false;
        t.chain = oldChains_[size_t(old)];
        t.reused = true;
        keep_[size_t(old)] = true;
        continue;
      }
      qvHashChain* chain = new (near) qvHashChain(nullptr, nullptr);
      if (!chain) return false;
      t.chain = qviHandle<qvHashChain>(chain);
    }
  }
  return true;
}

void qvHashSplit::rollBack() {
  for (auto& side : targets_) {
    for (Target& t : side) {
      if (t.chain != 0 && !t.reused) qvDelete(t.chain);
    }
  }
  qvDelete(new_);
}

void qvHashSplit::repointDirectory(uint32_t hash) {
  const int span = pow2(set_.globalDepth - oldDepth_);
  const int start = set_.directoryIndexOf(hash) & ~(span - 1);
  const qviRef<qvHashBucket> lower(new_);
  for (int i = start; i < start + span / 2; ++i) set_.directory.elem(i) = lower;
}

void qvHashSplit::emptyOldBucket() {
  qvHashBucket* b = old_.ptr();
  b->localDepth = oldDepth_ + 1;
  b->chainedCount = 0;
  b->unchainedCount = 0;
  for (int k = 0; k < b->slots.size(); ++k) b->slots.elem(k) = qviRef<qvObj>();
}

void qvHashSplit::replaceAll() {
  outer_ = activeSplit;
  activeSplit = this;
  for (const Moved& m : moved_) set_.rehash(m.element, m.hash);
  activeSplit = outer_;
}

bool qvHashSplit::place(const qviRef<qvObj>& element, uint32_t hash) {
  const int side = half(hash);
  const int slot = int(hash % unsigned(capacity_));
  Target& t = targets_[side][size_t(slot)];
  qviHandle<qvHashBucket>& bucket = side ? old_ : new_;
  qvHashBucket* b = bucket.ptr();
  qviRef<qvObj>& content = b->slots.elem(slot);
  if (t.placed == 0) {
    content = element;
    ++b->unchainedCount;
  } else if (t.placed == 1) {
    // Only a re-placement that was not planned needs a chain made here.
    if (t.chain == 0) {
      qvHashChain* made = new (bucket) qvHashChain(nullptr, nullptr);
      if (!made) return false;
      t.chain = qviHandle<qvHashChain>(made);
    }
    // Sized once for every element planned for this slot, so that the
    // later placements write in place rather than grow the array.
    qvHashChain* c = t.chain.ptr();
    const int size = t.count > 2 ? t.count : 2;
    if (c->elements.size() != size) c->elements.resize(size);
    c->elements.elem(0) = element;
    c->elements.elem(1) = content;
    content = qviRef<qvObj>(t.chain);
    b->chainedCount += 2;
    --b->unchainedCount;
  } else {
    qvHashChain* c = t.chain.ptr();
    if (t.placed < c->elements.size()) c->elements.elem(t.placed) = element;
    else c->elements.extend(element);
    ++b->chainedCount;
  }
  ++t.placed;
  return true;
}

void qvHashSplit::deleteOldChains() {
  // A refused deletion leaves an unreferenced chain behind; every element
  // is already in its new place.
  for (size_t i = 0; i < oldChains_.size(); ++i) {
    if (!keep_[i]) qvDelete(oldChains_[i]);
  }
  for (auto& side : targets_) {
    for (Target& t : side) {
      if (t.chain == 0) continue;
      if (t.placed < 2) qvDelete(t.chain);
      // Room planned for an element that was not re-placed here.
      else if (t.chain.ptr()->elements.size() > t.placed) t.chain.ptr()->elements.resize(t.placed);
    }
  }
}
