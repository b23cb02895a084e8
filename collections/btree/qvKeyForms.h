// The four key forms as small policies, so that each search, descent, add and
// remove is written once over a template parameter.
//
// A key form answers
//   compare(stored)  the sign of stored-element-versus-key (negative: the
//                    stored element sorts first);
//   comparePacked(v) the same for the stored identifier v (qvId::packed),
//                    without a handle when the form can (identity order
//                    compares the numbers);
//   equal(stored)    whether the stored element matches the key;
//   failed()         whether the last comparison failed (a Java call-back);
//   search(array, leafArray)  the array's binarySearch in this form;
//   descend(tree)    the tree's potentialParentOf in this form;
//   refusal()        null when the form can be used, otherwise what is wrong
//                    with it (a null key handle, a null function, no
//                    comparator for a raw key, no Java environment).
// Internal to the tree engine and the tree collections.
#pragma once

#include <cstdint>

#include "btree/qvSortedArray.h"
#include "framework/qvCompare.h"
#include "java/qvJniTypes.h"

namespace qvKeyForm {

// An element handle under the collection's comparator, or identity order
// when the comparator handle is null.
struct Handle {
  Handle(const qviHandle<qvObj>& k, qviHandle<qvCompare>& c) : key(k), comparator(c), keyId(k.id().packed()) {}

  const qviHandle<qvObj>& key;
  qviHandle<qvCompare>& comparator;
  const uint64_t keyId;  // the key's identifier as one number, for identity order

  int compare(const qviHandle<qvObj>& stored) const {
    return comparator == 0 ? qvCompare::compareQvId(stored, key) : comparator->compare(stored, key);
  }
  // compareQvId's order, on the numbers: a search probes many entries
  // against the same key.
  int comparePacked(uint64_t stored) const {
    if (comparator != 0) return compareThrough(stored);
    return stored < keyId ? -1 : (stored > keyId ? 1 : 0);
  }
  // Out of the probe's inline path: a comparator's call-back.
  [[gnu::noinline]] int compareThrough(uint64_t stored) const {
    return comparator->compare(qviHandle<qvObj>(qvId::fromPacked(stored)), key);
  }
  bool equal(const qviHandle<qvObj>& stored) const { return compare(stored) == 0; }
  bool failed() const { return false; }
  const char* refusal() const { return key == 0 ? "a null element or key" : nullptr; }
  int search(const qvSortedArray& a, unsigned char leafArray) const {
    return a.binarySearch(key, comparator, leafArray);
  }
  template <class Tree> auto descend(const Tree& t) const { return t.potentialParentOf(key); }
};

// A raw key interpreted by the comparator. REQUIRES: comparator not null.
struct RawKey {
  const void* key;
  qviHandle<qvCompare>& comparator;

  int compare(const qviHandle<qvObj>& stored) const {
    const void* k = key;
    return comparator->compare(stored, k);
  }
  int comparePacked(uint64_t stored) const { return compare(qviHandle<qvObj>(qvId::fromPacked(stored))); }
  bool equal(const qviHandle<qvObj>& stored) const { return compare(stored) == 0; }
  bool failed() const { return false; }
  const char* refusal() const { return comparator == 0 ? "a raw key without a comparator" : nullptr; }
  int search(const qvSortedArray& a, unsigned char leafArray) const {
    return a.binarySearch(key, comparator, leafArray);
  }
  template <class Tree> auto descend(const Tree& t) const { return t.potentialParentOf(key); }
};

// A caller-supplied function that compares the element against its own key.
struct Function {
  qvKeyFunction f;

  int compare(const qviHandle<qvObj>& stored) const { return qvCompare::compare(stored, f); }
  int comparePacked(uint64_t stored) const { return compare(qviHandle<qvObj>(qvId::fromPacked(stored))); }
  bool equal(const qviHandle<qvObj>& stored) const { return qvCompare::equal(stored, f); }
  bool failed() const { return false; }
  const char* refusal() const { return f == nullptr ? "a null key function" : nullptr; }
  int search(const qvSortedArray& a, unsigned char leafArray) const { return a.binarySearch(f, leafArray); }
  template <class Tree> auto descend(const Tree& t) const { return t.potentialParentOf(f); }
};

// A Java key compared by call-backs into the persistor.
struct Java {
  jobject& key;
  jobject& persistor;
  JNIEnv* env;

  int compare(const qviHandle<qvObj>& stored) const { return qvCompare::compare(stored, key, persistor, env); }
  int comparePacked(uint64_t stored) const { return compare(qviHandle<qvObj>(qvId::fromPacked(stored))); }
  bool equal(const qviHandle<qvObj>& stored) const {
    return qvCompare::equal(stored, key, persistor, env) && !failed();
  }
  bool failed() const { return qvCompare::javaFailed(env); }
  const char* refusal() const { return env == nullptr ? "a Java key without an environment" : nullptr; }
  int search(const qvSortedArray& a, unsigned char leafArray) const {
    return a.binarySearch(key, persistor, env, leafArray);
  }
  template <class Tree> auto descend(const Tree& t) const { return t.potentialParentOf(key, persistor, env); }
};

}  // namespace qvKeyForm
