// A small collection for testing the bulk operations of qvCollection: its
// keys are one variable-size array kept in identity order. As a set,
// iterator() walks the keys. As a map, every key has a value beside it and,
// like the hashed map, iterator() walks something other than the keys (the
// values), while keyIterator() walks the keys.
//
// Its iterator keeps the iterator contract and records what the bulk
// operations ask of it (ItrLog), so tests can check the calls they make.
//
// Stored layout (after the dispatch pointer), in order:
//   isMap   int32                     4
//   (padding)                         4
//   keys    qviVArray<qviRef<qvObj>>  8
//   vals    qviVArray<qviRef<qvObj>>  8   a map's values, beside keys
//   order   qviRef<qvCompare>         8   null: identity (only equal() uses it)
#pragma once

#include <vector>

#include "framework/qvCoItr.h"
#include "framework/qvCollection.h"
#include "framework/qvCompare.h"
#include "qv.h"

// An element for the collections to hold.
class Item : public qvObj {
  QV_PERSISTENT(Item, qvObj, 9300, "Item")

 public:
  explicit Item(int n) : number(n) {}
  int32_t number = 0;
};

// What the test iterators were asked, since the last reset().
struct ItrLog {
  static inline int live = 0;          // iterators not yet deleted
  static inline int created = 0;
  static inline int nonZeroLockModes = 0;
  static inline std::vector<int> goToIndexCalls;
  static void reset() {
    created = 0;
    nonZeroLockModes = 0;
    goToIndexCalls.clear();
  }
  static void sawMode(qvLockMode m) { if (m != 0) ++nonZeroLockModes; }
};

class ArrayCollection : public qvCollection {
  QV_PERSISTENT(ArrayCollection, qvCollection, 9301, "ArrayCollection")

 public:
  explicit ArrayCollection(bool map) : isMap(map ? 1 : 0) {}

  using qvCollection::contains;

  bool add(const qviHandle<qvObj>& element) override { return put(element, element); }
  qviRef<qvAdmin> admin() const override { return nullptr; }
  qviRef<qvCompare> comparator() const override { return order; }
  bool contains(const qviHandle<qvObj>& element) const override { return find(element.id()) >= 0; }
  // The raw key points to a handle of the element looked for.
  qviRef<qvObj> get(const void* key) const override {
    const qviHandle<qvObj>& h = *static_cast<const qviHandle<qvObj>*>(key);
    return find(h.id()) >= 0 ? qviRef<qvObj>(h) : qviRef<qvObj>();
  }
  qvCollectionIterator* iterator() const override;
  qvCollectionIterator* keyIterator() const override;
  bool isEmpty() const override { return keys.size() == 0; }
  int refresh(qvMode) const override { return 1; }
  bool remove(const qviHandle<qvObj>& element) override {
    const int i = find(element.id());
    return i >= 0 && removeAt(i);
  }
  int size() const override { return keys.size(); }

  // Adds key with value (a set stores the key only); false when present or
  // the update is refused.
  bool put(const qviHandle<qvObj>& key, const qviHandle<qvObj>& value) {
    if (key == 0 || find(key.id()) >= 0 || qvUpdate() != 1) return false;
    const int at = lowerBound(key.id());
    insertAt(keys, at, key);
    if (isMap) insertAt(vals, at, value);
    return true;
  }
  bool removeAt(int i) {
    if (i < 0 || i >= keys.size() || qvUpdate() != 1) return false;
    eraseAt(keys, i);
    if (isMap) eraseAt(vals, i);
    return true;
  }
  int find(const qvId& id) const {
    const int i = lowerBound(id);
    return i < keys.size() && keys.elem(i).id() == id ? i : -1;
  }
  qviRef<qvObj> keyAt(int i) const { return keys.elem(i); }
  qviRef<qvObj> valueAt(int i) const { return vals.elem(i); }
  bool mapLike() const { return isMap != 0; }
  void setComparator(const qviHandle<qvCompare>& c) {
    if (qvUpdate() == 1) order = c;
  }

  // Keys strictly ascending; a map has a value for every key.
  bool wellFormed() const {
    for (int i = 1; i < keys.size(); ++i)
      if (!(keys.elem(i - 1).id().packed() < keys.elem(i).id().packed())) return false;
    return isMap ? vals.size() == keys.size() : vals.size() == 0;
  }

  std::vector<uint64_t> content() const {
    std::vector<uint64_t> out;
    for (int i = 0; i < keys.size(); ++i) out.push_back(keys.elem(i).id().packed());
    return out;
  }

 private:
  int lowerBound(const qvId& id) const {
    int lo = 0, hi = keys.size();
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (keys.elem(mid).id().packed() < id.packed()) lo = mid + 1; else hi = mid;
    }
    return lo;
  }
  static void insertAt(qviVArray<qviRef<qvObj>>& a, int at, const qviHandle<qvObj>& h) {
    const int n = a.size();
    a.resize(n + 1);
    for (int i = n; i > at; --i) a.elem(i) = a.elem(i - 1);
    a.elem(at) = qviRef<qvObj>(h);
  }
  static void eraseAt(qviVArray<qviRef<qvObj>>& a, int at) {
    const int n = a.size();
    for (int i = at; i + 1 < n; ++i) a.elem(i) = a.elem(i + 1);
    a.resize(n - 1);
  }

  int32_t isMap = 0;
  qviVArray<qviRef<qvObj>> keys;
  qviVArray<qviRef<qvObj>> vals;
  qviRef<qvCompare> order;
};

// Walks the keys (or a map's values) by position; removal removes the pair
// and leaves the iterator on the position before.
class ArrayIterator : public qvCollectionIterator {
 public:
  ArrayIterator(const qviHandle<ArrayCollection>& c, bool overValues) : c_(c), overValues_(overValues) {
    cachedIndex = -1;
    ++ItrLog::live;
    ++ItrLog::created;
  }
  ~ArrayIterator() override { --ItrLog::live; }

  qviRef<qvObj>* currentP(qvLockMode mode) override {
    ItrLog::sawMode(mode);
    slot_ = current(0);
    return &slot_;
  }
  qviHandle<qvCollection> collection() override { return c_; }
  qviRef<qvObj> current(qvLockMode mode) override {
    ItrLog::sawMode(mode);
    return inRange(cachedIndex) ? at(cachedIndex) : qviRef<qvObj>();
  }
  int currentIndex() override { return cachedIndex; }
  bool goTo(const void*) override { return false; }
  bool goTo(const qviHandle<qvObj>& element) override {
    const int i = c_->find(element.id());
    if (i < 0) return false;
    cachedIndex = i;
    return true;
  }
  qviRef<qvObj> goToIndex(int index, qvLockMode mode) override {
    ItrLog::sawMode(mode);
    ItrLog::goToIndexCalls.push_back(index);
    if (index < 0) cachedIndex = -1;
    else cachedIndex = index < n() ? index : n();
    return current(0);
  }
  bool hasNext() override { return cachedIndex + 1 < n(); }
  bool moveCurrentTo(const qviHandle<qvObj>&) override { return false; }
  qviRef<qvObj> next(qvLockMode mode) override {
    ItrLog::sawMode(mode);
    cachedIndex = cachedIndex + 1 < n() ? cachedIndex + 1 : n();
    return current(0);
  }
  qviRef<qvObj> previous(qvLockMode mode) override {
    ItrLog::sawMode(mode);
    cachedIndex = cachedIndex - 1 >= 0 && cachedIndex - 1 < n() ? cachedIndex - 1 : -1;
    return current(0);
  }
  bool remove() override {
    if (!inRange(cachedIndex) || !c_->removeAt(cachedIndex)) return false;
    --cachedIndex;
    return true;
  }
  bool goTo(unsigned int, int (*)(unsigned int, unsigned int)) override { return false; }

 private:
  int n() const { return c_->size(); }
  bool inRange(int i) const { return i >= 0 && i < n(); }
  qviRef<qvObj> at(int i) const { return overValues_ ? c_->valueAt(i) : c_->keyAt(i); }

  qviHandle<ArrayCollection> c_;
  bool overValues_;
  qviRef<qvObj> slot_;
};

inline qvCollectionIterator* ArrayCollection::iterator() const {
  return new ArrayIterator(qvThis(0), isMap != 0);
}
inline qvCollectionIterator* ArrayCollection::keyIterator() const { return new ArrayIterator(qvThis(0), false); }
