#include "hash/qvHashSplit.h"

#include <memory>
#include <typeinfo>
#include <utility>

namespace {
thread_local qvHashSplit* activeSplit = nullptr;
// Bookkeeping left by the thread's earlier splits, emptied, with its room.
thread_local std::vector<std::unique_ptr<qvHashSplit::Scratch>> spare;
}

qvHashSplit::qvHashSplit(qvHashSet& set, qviHandle<qvHashBucket>& bucket, qvHashSet::StoredHash rehashBy)
    : set_(set), old_(bucket), rehashBy_(rehashBy) {
  oldDepth_ = old_->localDepth;
  capacity_ = set_.bucketCapacity;
  if (spare.empty()) {
    s_ = std::make_unique<Scratch>();
  } else {
    s_ = std::move(spare.back());
    spare.pop_back();
  }
}

qvHashSplit::~qvHashSplit() {
  if (activeSplit == this) activeSplit = outer_;
  // Emptied here, so that no handle of this split outlives it.
  s_->moved.clear();
  s_->reordered.clear();
  s_->oldChains.clear();
  s_->chains.clear();
  s_->made.clear();
  for (Final& f : s_->finals) f.slots.clear();
  // Kept only for buckets of common sizes: the room grows with the bucket.
  if (capacity_ <= 4096) spare.push_back(std::move(s_));
}

qvHashSplit* qvHashSplit::active(const qvHashSet* set) {
  return activeSplit && &activeSplit->set_ == set ? activeSplit : nullptr;
}

bool qvHashSplit::gather() {
  const int slots = old_->slots.size();
  s_->oldChainAt.assign(size_t(slots), -1);
  s_->moved.reserve(size_t(old_->size()) + 1);
  s_->oldChains.reserve(size_t(old_->chainedCount / 2));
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
      s_->moved.push_back({std::move(element), h});
      continue;
    }
    s_->oldChainAt[size_t(k)] = int(s_->oldChains.size());
    for (int i = 0; i < chain->elements.size(); ++i) {
      qviHandle<qvObj> e(chain->elements.elem(i));
      uint32_t h = 0;
      if (!rehashBy_(e, h)) return false;
      s_->moved.push_back({std::move(e), h});
    }
    s_->oldChains.push_back(std::move(chain));
  }
  return true;
}

bool qvHashSplit::separable(uint32_t hash) const {
  if (oldDepth_ >= qvHashSet::maxGlobalDepth) return false;
  const int shift = 32 - qvHashSet::maxGlobalDepth;
  int sharing = 0;
  for (const Moved& m : s_->moved) {
    if ((m.hash >> shift) == (hash >> shift)) ++sharing;
  }
  return !qvHashSet::isFull(sharing, capacity_);
}

int qvHashSplit::leavesAt(uint32_t hash) const {
  // The i-th split goes by bit 31 - (oldDepth_ + i).
  const uint32_t apart = (hash ^ hash_) << oldDepth_;
  return apart == 0 ? 32 - oldDepth_ : __builtin_clz(apart);
}

qviHandle<qvHashBucket>& qvHashSplit::bucketOf(const Final& f) {
  return f.made < 0 ? old_ : s_->made[size_t(f.made)];
}

int qvHashSplit::levelOf(uint32_t hash) const {
  const int level = leavesAt(hash);
  return level < levels_ ? level : levels_;
}

void qvHashSplit::plan() {
  std::vector<int>& leaving = s_->leaving;
  leaving.assign(size_t(33 - oldDepth_), 0);
  for (const Moved& m : s_->moved) ++leaving[size_t(leavesAt(m.hash))];
  // The bucket is full, so it splits once; h's half splits again while what
  // stays with h would fill it. separable() bounds this by the directory limit.
  int staying = int(s_->moved.size()) - leaving[0];
  levels_ = 1;
  while (oldDepth_ + levels_ < qvHashSet::maxGlobalDepth && qvHashSet::isFull(staying, capacity_)) {
    staying -= leaving[size_t(levels_)];
    ++levels_;
  }
  // Resized rather than assigned, so that each Final keeps its slots' room.
  s_->finals.resize(size_t(levels_) + 1);
  for (Final& f : s_->finals) f = Final{-1, 0, 0, std::move(f.slots)};
  // Each split makes a new bucket for the lower half of the bucket it
  // splits; the half without h is final from then on.
  int withH = -1;  // the old bucket
  for (int i = 0; i < levels_; ++i) {
    Final& f = s_->finals[size_t(i)];
    if ((hash_ >> (31 - oldDepth_ - i)) & 1u) {
      f.made = i;
    } else {
      f.made = withH;
      withH = i;
    }
    f.depth = oldDepth_ + i + 1;
    f.count = leaving[size_t(i)];
  }
  Final& last = s_->finals[size_t(levels_)];
  last.made = withH;
  last.depth = oldDepth_ + levels_;
  last.count = staying;
}

int qvHashSplit::execute(uint32_t hash) {
  if (capacity_ <= 0) return 0;
  hash_ = hash;
  plan();
  if (!openForUpdate()) return 0;
  if (!createBuckets() || !prepareChains() || !reshape()) {
    rollBack();
    return 0;
  }
  orderForPlacement();
  emptyOldBucket();
  replaceAll();
  deleteOldChains();
  return 1;
}

bool qvHashSplit::openForUpdate() {
  return set_.qvUpdate() == 1 && old_.update() == 1 && old_->slots.update() && set_.directory.update();
}

bool qvHashSplit::createBuckets() {
  qviHandle<qvHashAdmin> admin(set_.adminRef);
  if (admin.open(qvReadMode) != 1) return false;
  s_->made.reserve(size_t(levels_));
  for (int i = 0; i < levels_; ++i) {
    qviRef<qvContObj> container = admin.ptr()->provideBucketContainer();
    if (container == 0) return false;
    qvHashBucket* bucket = new (container.id()) qvHashBucket(oldDepth_ + i + 1, capacity_);
    if (!bucket) return false;
    s_->made.emplace_back(bucket);
  }
  return true;
}

bool qvHashSplit::prepareChains() {
  for (Final& f : s_->finals) {
    if (f.count > 0) f.slots.assign(size_t(capacity_), Target());
  }
  for (const Moved& m : s_->moved) ++s_->finals[size_t(levelOf(m.hash))].slots[m.hash % unsigned(capacity_)].count;
  s_->keep.assign(s_->oldChains.size(), false);
  s_->chains.reserve(s_->moved.size() / 2);
  for (Final& f : s_->finals) {
    const qviHandle<qvHashBucket>& near = bucketOf(f);
    for (size_t slot = 0; slot < f.slots.size(); ++slot) {
      Target& t = f.slots[slot];
      if (t.count < 2) continue;
      const int old = f.made < 0 && slot < s_->oldChainAt.size() ? s_->oldChainAt[slot] : -1;
      if (old >= 0) {
        // Already near the old bucket: reuse it rather than make another.
        if (s_->oldChains[size_t(old)].update() != 1) return false;
        t.chain = int(s_->chains.size());
        s_->chains.push_back({s_->oldChains[size_t(old)], true});
        s_->keep[size_t(old)] = true;
        continue;
      }
      qvHashChain* chain = new (near) qvHashChain(nullptr, nullptr);
      if (!chain) return false;
      t.chain = int(s_->chains.size());
      s_->chains.push_back({qviHandle<qvHashChain>(chain), false});
    }
  }
  return true;
}

void qvHashSplit::rollBack() {
  for (const Prepared& p : s_->chains) {
    if (!p.reused) qvDelete(p.chain);
  }
  for (size_t i = s_->made.size(); i-- > 0;) qvDelete(s_->made[i]);
}

bool qvHashSplit::reshape() {
  // Doubling first is the same as doubling between the splits: a doubled
  // directory's entry i holds what entry i / 2 held.
  if (!set_.spreadDirectory(oldDepth_ + levels_)) return false;
  const int start = set_.directoryIndexOf(hash_);
  for (int i = 0; i < levels_; ++i) {
    // The range of the bucket the i-th split divides, h's own: its lower
    // half goes to the new bucket.
    const int span = pow2(set_.globalDepth - (oldDepth_ + i));
    const int from = start & ~(span - 1);
    const qviRef<qvHashBucket> lower(s_->made[size_t(i)]);
    for (int e = from; e < from + span / 2; ++e) set_.directory.elem(e) = lower;
  }
  for (Final& f : s_->finals) bucketOf(f).ptr()->localDepth = f.depth;
  return true;
}

void qvHashSplit::orderForPlacement() {
  if (levels_ < 2) return;  // one split: the gathered order is the pass's
  std::vector<Moved>& moved = s_->moved;
  std::vector<Moved>& out = s_->reordered;
  std::vector<int>& stays = s_->stays;
  std::vector<int>& next = s_->next;
  out.clear();
  out.reserve(moved.size());
  const unsigned capacity = unsigned(capacity_);
  // The gathered elements of one old slot lie together, in stored order.
  for (size_t from = 0; from < moved.size();) {
    const uint32_t slot = moved[from].hash % capacity;
    size_t to = from + 1;
    while (to < moved.size() && moved[to].hash % capacity == slot) ++to;
    stays.clear();
    for (size_t i = from; i < to; ++i) stays.push_back(int(i));
    // Split by split: those that leave go, in their order before this
    // split (their one placement is this split's pass); those that stay
    // take the order the pass gives them.
    for (int level = 0; level < levels_ && stays.size() > 1; ++level) {
      next.clear();
      for (int i : stays) {
        if (levelOf(moved[size_t(i)].hash) == level) out.push_back(std::move(moved[size_t(i)]));
        else next.push_back(i);
      }
      if (next.size() > 1) std::swap(next[0], next[1]);
      stays.swap(next);
    }
    // What stays to the end goes in the order one more pass turns into
    // the order it has now.
    if (stays.size() > 1) std::swap(stays[0], stays[1]);
    for (int i : stays) out.push_back(std::move(moved[size_t(i)]));
    from = to;
  }
  moved.swap(out);
  out.clear();
}

void qvHashSplit::emptyOldBucket() {
  qvHashBucket* b = old_.ptr();
  b->chainedCount = 0;
  b->unchainedCount = 0;
  for (int k = 0; k < b->slots.size(); ++k) b->slots.elem(k) = qviRef<qvObj>();
}

void qvHashSplit::replaceAll() {
  outer_ = activeSplit;
  activeSplit = this;
  // The set's own rehash() hands each element straight to place(); a class
  // that overrides it (the map) re-places through its override.
  if (typeid(set_) == typeid(qvHashSet)) {
    for (const Moved& m : s_->moved) place(m.element, m.hash);
  } else {
    for (const Moved& m : s_->moved) set_.rehash(m.element, m.hash);
  }
  activeSplit = outer_;
}

bool qvHashSplit::place(const qviRef<qvObj>& element, uint32_t hash) {
  Final& f = s_->finals[size_t(levelOf(hash))];
  if (f.slots.empty()) f.slots.assign(size_t(capacity_), Target());
  const int slot = int(hash % unsigned(capacity_));
  Target& t = f.slots[size_t(slot)];
  qviHandle<qvHashBucket>& bucket = bucketOf(f);
  qvHashBucket* b = bucket.ptr();
  qviRef<qvObj>& content = b->slots.elem(slot);
  if (t.placed == 0) {
    content = element;
    ++b->unchainedCount;
  } else if (t.placed == 1) {
    // Only a re-placement that was not planned needs a chain made here.
    if (t.chain < 0) {
      qvHashChain* made = new (bucket) qvHashChain(nullptr, nullptr);
      if (!made) return false;
      t.chain = int(s_->chains.size());
      s_->chains.push_back({qviHandle<qvHashChain>(made), false});
    }
    // Sized once for every element planned for this slot, so that the
    // later placements write in place rather than grow the array.
    const qviHandle<qvHashChain>& chain = s_->chains[size_t(t.chain)].chain;
    qvHashChain* c = chain.ptr();
    const int size = t.count > 2 ? t.count : 2;
    if (c->elements.size() != size) c->elements.resize(size);
    c->elements.elem(0) = element;
    c->elements.elem(1) = content;
    content = qviRef<qvObj>(chain);
    b->chainedCount += 2;
    --b->unchainedCount;
  } else {
    qvHashChain* c = s_->chains[size_t(t.chain)].chain.ptr();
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
  for (size_t i = 0; i < s_->oldChains.size(); ++i) {
    if (!s_->keep[i]) qvDelete(s_->oldChains[i]);
  }
  for (Final& f : s_->finals) {
    for (Target& t : f.slots) {
      if (t.chain < 0) continue;
      const qviHandle<qvHashChain>& chain = s_->chains[size_t(t.chain)].chain;
      if (t.placed < 2) qvDelete(chain);
      // Room planned for an element that was not re-placed here.
      else if (chain.ptr()->elements.size() > t.placed) chain.ptr()->elements.resize(t.placed);
    }
  }
}
