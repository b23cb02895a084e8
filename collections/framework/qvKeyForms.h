// The four key forms (an element handle, a raw key, a key function, a Java
// key) as small policies, so that each search, descent, look-up, add and
// remove of the trees and the hashed collections is written once over a
// template parameter.
//
// For the ordered trees a key form answers
//   compare(stored)  the sign of stored-element-versus-key (negative: the
//                    stored element sorts first);
//   comparePacked(v) the same for the stored identifier v (qvId::packed),
//                    without a handle when the form can (identity order
//                    compares the numbers);
//   equal(stored)    whether the stored element matches the key in order;
//   search(array, leafArray)  the sorted array's binarySearch in this form;
//   descend(tree)    the tree's potentialParentOf in this form.
// For the hashed collections it answers
//   hash(h)          the key's hash into h; false when it cannot be computed
//                    (a failed Java call-back). The function form's hash is
//                    the caller's: it answers false;
//   match(stored)    1 when the stored element matches the key under the
//                    collection's equality, 0 when it does not, -1 when the
//                    test failed (a Java call-back). A comparator never reads
//                    an object that has been deleted: such an element
//                    matches nothing;
//   storedHash(stored, h)  the hash under which a split re-places a stored
//                    element; false when it cannot be computed;
//   quick()          the identifier that the match accepts without a call
//                    (identity equality), or null.
// And for both
//   failed()         whether the last comparison failed (a Java call-back);
//   refusal()        null when the form can be used, otherwise what is wrong
//                    with it (a null key handle, a null raw key or
//                    function, no comparator for a raw key, no Java
//                    environment).
// A comparator handle given to a form is open for read.
// Internal to the collections.
#pragma once

#include <cstdint>

#include "framework/qvCompare.h"
#include "framework/qvFollow.h"
#include "framework/qvRefuse.h"
#include "java/qvJniTypes.h"

namespace qvKeyForm {

// Opens a collection's comparator for the forms: true without one (identity),
// or when it opens as a qvCompare; false when it cannot be opened or is an
// object of another class (a damaged reference).
inline bool openComparator(const qviHandle<qvCompare>& c) { return c == 0 || qvOpenedAs(c, qvCompareTypeN); }

// Whether `form` cannot be used (its refusal()): then refused with a signal
// naming `collection`, before anything is asked of the form.
template <class Key>
bool refused(const Key& form, const qvId& collection) {
  const char* why = form.refusal();
  return why && !qvRefuseArgument(collection, why);
}

// An element handle under the collection's comparator, or identity order
// and identity equality when the comparator handle is null.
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
  template <class Array> int search(const Array& a, unsigned char leafArray) const {
    return a.binarySearch(key, comparator, leafArray);
  }
  template <class Tree> auto descend(const Tree& t) const { return t.potentialParentOf(key); }

  bool hash(uint32_t& h) const {
    h = comparator == 0 ? qvCompare::hashQvId(key) : comparator->hash(key);
    return true;
  }
  int match(const qviHandle<qvObj>& stored) const {
    if (comparator == 0) return stored == key ? 1 : 0;
    if (!stored.isValid()) return 0;
    return comparator->equal(stored, key) ? 1 : 0;
  }
  // An element whose object was deleted keeps a place by its identity.
  bool storedHash(const qviHandle<qvObj>& stored, uint32_t& h) const {
    h = comparator == 0 || !stored.isValid() ? qvCompare::hashQvId(stored) : comparator->hash(stored);
    return true;
  }
  const qvId* quick() const { return comparator == 0 ? &key.id() : nullptr; }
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
  const char* refusal() const {
    if (comparator == 0) return "a raw key without a comparator";
    return key == nullptr ? "a null raw key" : nullptr;
  }
  template <class Array> int search(const Array& a, unsigned char leafArray) const {
    return a.binarySearch(key, comparator, leafArray);
  }
  template <class Tree> auto descend(const Tree& t) const { return t.potentialParentOf(key); }

  bool hash(uint32_t& h) const {
    const void* k = key;
    h = comparator->hash(k);
    return true;
  }
  int match(const qviHandle<qvObj>& stored) const {
    if (!stored.isValid()) return 0;
    return comparator->equal(stored, key) ? 1 : 0;
  }
  const qvId* quick() const { return nullptr; }
};

// A caller-supplied function f that compares the element against its own
// key; in the hashed collections g hashes a stored element when a split
// re-places it (null where nothing is re-placed).
struct Function {
  qvKeyFunction f;
  qvKeyFunction g = nullptr;

  int compare(const qviHandle<qvObj>& stored) const { return qvCompare::compare(stored, f); }
  int comparePacked(uint64_t stored) const { return compare(qviHandle<qvObj>(qvId::fromPacked(stored))); }
  bool equal(const qviHandle<qvObj>& stored) const { return qvCompare::equal(stored, f); }
  bool failed() const { return false; }
  const char* refusal() const { return f == nullptr ? "a null key function" : nullptr; }
  template <class Array> int search(const Array& a, unsigned char leafArray) const {
    return a.binarySearch(f, leafArray);
  }
  template <class Tree> auto descend(const Tree& t) const { return t.potentialParentOf(f); }

  bool hash(uint32_t&) const { return false; }
  int match(const qviHandle<qvObj>& stored) const { return qvCompare::equal(stored, f) ? 1 : 0; }
  bool storedHash(const qviHandle<qvObj>& stored, uint32_t& h) const {
    if (!g) return false;
    h = qvCompare::hash(stored, g);
    return true;
  }
  const qvId* quick() const { return nullptr; }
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
  template <class Array> int search(const Array& a, unsigned char leafArray) const {
    return a.binarySearch(key, persistor, env, leafArray);
  }
  template <class Tree> auto descend(const Tree& t) const { return t.potentialParentOf(key, persistor, env); }

  bool hash(uint32_t& h) const {
    h = qvCompare::hash(key, persistor, env);
    return !failed();
  }
  int match(const qviHandle<qvObj>& stored) const {
    const int c = qvCompare::compare(stored, key, persistor, env);
    if (failed()) return -1;
    return c == 0 ? 1 : 0;
  }
  bool storedHash(const qviHandle<qvObj>& stored, uint32_t& h) const {
    h = qvCompare::hash(stored, persistor, env);
    return !failed();
  }
  const qvId* quick() const { return nullptr; }
};

}  // namespace qvKeyForm
