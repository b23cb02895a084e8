/*
 * Finds where a key belongs in an ordered entry array and inserts there. Each binarySearch
 * overload wraps its kind of key in one key form, so a single pair of templates serves them all.
 * leafArray then decides whether entries are compared as elements or opened as leaves. Both add
 * overloads search first and shift slots only once a position is known.
 */
#include "btree/qvSortedArray.h"
#include "btree/qvUpdateScope.h"

#include "btree/qvBTree.h"
#include "framework/qvKeyForms.h"
#include "btree/qvLeafSearch.h"

namespace {

// Among elements: the lowest index whose entry is not less than the key.
template <class Key>
int searchElements(const qvSortedArray& a, const Key& key) {
  // A key ordered by identity is compared with the packed ids directly, with no comparator call.
  if (uint64_t id = 0; qvLeafSearch::byIdentity(key, id)) {
    const qviRef<qvObj>* e = &a.at(0);
    return qvLeafSearch::countBelow<false>(a.usedSize(), id, [e](int i) { return e[i].id().packed(); });
  }
  auto cmp = [&](int i) { return key.comparePacked(a.at(i).id().packed()); };
  int lo = 0, hi = a.lastIndex();
  // Testing both ends first settles keys outside the range and gives the loop its invariant: entry
  // lo is less than the key, entry hi is not.
  int c = cmp(lo);
  if (key.failed()) return -1;
  if (c >= 0) return 0;
  c = cmp(hi);
  if (key.failed()) return -1;
  if (c < 0) return hi + 1;
  // With values 10, 20, 20, 30 and key 20, mid 1 moves hi to 1 and the loop ends: the first equal
  // entry wins.
  while (hi - lo > 1) {
    int mid = (lo + hi) / 2;
    c = cmp(mid);
    if (key.failed()) return -1;
    if (c >= 0) hi = mid; else lo = mid;
  }
  return hi;
}

template <class Key>
int search(const qvSortedArray& a, const Key& key, unsigned char leafArray) {
  if (a.isEmpty()) return 0;
  if (leafArray) return searchElements(a, key);
  qviHandle<qvBTree> none, chosen;
  return qvLeafSearch::searchLeaves<false>(a, key, none, chosen);
}

}  // namespace

int qvSortedArray::binarySearch(const qviHandle<qvObj>& key, qviHandle<qvCompare>& comparator,
                                unsigned char leafArray) const {
  if (isEmpty()) return 0;
  if (comparator != 0 && !qvEnsureRead(comparator)) return 0;
  return search(*this, qvKeyForm::Handle{key, comparator}, leafArray);
}

int qvSortedArray::binarySearch(const void* key, qviHandle<qvCompare>& comparator,
                                unsigned char leafArray) const {
  if (isEmpty()) return 0;
  if (comparator == 0 || !qvEnsureRead(comparator)) return 0;
  return search(*this, qvKeyForm::RawKey{key, comparator}, leafArray);
}

int qvSortedArray::binarySearch(qvKeyFunction f, unsigned char leafArray) const {
  return search(*this, qvKeyForm::Function{f}, leafArray);
}

int qvSortedArray::binarySearch(jobject& key, jobject& persistor, JNIEnv* env,
                                unsigned char leafArray) const {
  return search(*this, qvKeyForm::Java{key, persistor, env}, leafArray);
}

int qvSortedArray::add(const qviHandle<qvObj>& h, qviHandle<qvCompare>& comparator, unsigned char leafArray) {
  if (isEmpty()) return addLast(h) ? 0 : -1;
  int p = binarySearch(h, comparator, leafArray);
  // In a leaf array, a new element lands in front of its equals.
  return p >= 0 && insertBefore(h, p) ? p : -1;
}

int qvSortedArray::add(const qviHandle<qvObj>& h, jobject& key, jobject& persistor, JNIEnv* env,
                       unsigned char leafArray) {
  if (isEmpty()) return addLast(h) ? 0 : -1;
  int p = binarySearch(key, persistor, env, leafArray);
  // A failed call-back gives p = -1, which skips the insertion.
  return p >= 0 && insertBefore(h, p) ? p : -1;
}
