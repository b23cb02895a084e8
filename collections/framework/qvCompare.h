// qvCompare: the persistent comparator, and the four key forms.
//
// A collection holds at most one comparator (by reference; it never deletes
// it). Without one, elements are ordered and hashed by identity. An
// application derives from qvCompare and overrides the four virtual
// operations to give a collection its own order and hash.
//
// Every comparison answers negative when the first operand (the stored
// element) sorts before the second (the key or other element), zero when
// equal, positive after. Only the sign counts; the identity order answers
// exactly -1, 0 or 1. Hashes are unsigned 32-bit.
//
// Key forms:
//   handle    const qviHandle<qvObj>&          virtual compare(a, b) / hash(element)
//   raw key   const void*                      virtual compare(element, key) / hash(key)
//   function  int (*)(unsigned int, unsigned int), called with the element's
//             identifier as ((DB << 16) | OC, (page << 16) | slot)
//   Java      jobject& key, jobject& persistor, JNIEnv*: call-backs into the
//             Java persistor ("cpp_compare", "cpp_hash", "cpp_hash2",
//             "cpp_compare2"). A failed call-back (missing class or method,
//             or a Java exception) answers 0 and leaves a Java exception
//             pending: test it with javaFailed(env) after the call.
//
// Stored layout: no fields of its own (the dispatch pointer only).
#pragma once

#include <cstdint>

#include "java/qvJniTypes.h"
#include "qv.h"
#include "store/qvTypeNumbers.h"

using qvKeyFunction = int (*)(unsigned int, unsigned int);

class qvCompare : public qvObj {
  QV_PERSISTENT(qvCompare, qvObj, qvCompareTypeN, "qvCompare")

 public:
  qvCompare() = default;

  // --- virtual operations, in dispatch order --------------------------------
  // Raw key: the base class treats `key` as pointing to a qviHandle<qvObj>
  // and compares by identity. Comparators used with raw keys override it.
  virtual int compare(const qviHandle<qvObj>& element, const void*& key) const;
  // Handle: identity order in the base class.
  virtual int compare(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) const;
  // Raw key: the base class hashes the qviHandle<qvObj> `key` points to by identity.
  virtual uint32_t hash(const void*& key) const;
  // Handle: hashQvId in the base class.
  virtual uint32_t hash(const qviHandle<qvObj>& element) const;

  // --- relation tests: handle form (virtual compare(a, b)) -------------------
  bool less(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) const;
  bool lessOrEqual(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) const;
  bool greater(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) const;
  bool greaterOrEqual(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) const;
  bool equal(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) const;

  // --- relation tests: raw-key form (virtual compare(element, key)) ----------
  bool less(const qviHandle<qvObj>& element, const void* key) const;
  bool lessOrEqual(const qviHandle<qvObj>& element, const void* key) const;
  bool greater(const qviHandle<qvObj>& element, const void* key) const;
  bool greaterOrEqual(const qviHandle<qvObj>& element, const void* key) const;
  bool equal(const qviHandle<qvObj>& element, const void* key) const;

  // --- identity order and hash -----------------------------------------------
  // Compares DB, OC, page, slot as unsigned 16-bit numbers: -1, 0 or 1.
  // Inline: every identity-ordered search step calls it.
  static int compareQvId(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) {
    // The packed form holds the four fields in that order, most significant first.
    const uint64_t x = a.id().packed(), y = b.id().packed();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // ((page << 20) | ((slot & 0x7F) << 13) | ((OC & 0x7F) << 6)) + DB, wrapping.
  static uint32_t hashQvId(const qviHandle<qvObj>& h) {
    const qvId& id = h.id();
    // DB is added, not or-ed: it may carry into the OC and slot bits.
    const uint32_t bits = (uint32_t(id.get_page()) << 20) | ((uint32_t(id.get_slot()) & 0x7F) << 13) |
                          ((uint32_t(id.get_OC()) & 0x7F) << 6);
    return bits + id.get_DB();
  }
  static bool lessQvId(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b);
  static bool lessOrEqualQvId(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b);
  static bool greaterQvId(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b);
  static bool greaterOrEqualQvId(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b);
  static bool equalQvId(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b);

  // --- function-pointer form ---------------------------------------------------
  static int compare(const qviHandle<qvObj>& element, qvKeyFunction f);
  static uint32_t hash(const qviHandle<qvObj>& element, qvKeyFunction f);
  static bool less(const qviHandle<qvObj>& element, qvKeyFunction f);
  static bool lessOrEqual(const qviHandle<qvObj>& element, qvKeyFunction f);
  static bool greater(const qviHandle<qvObj>& element, qvKeyFunction f);
  static bool greaterOrEqual(const qviHandle<qvObj>& element, qvKeyFunction f);
  static bool equal(const qviHandle<qvObj>& element, qvKeyFunction f);

  // --- Java form -----------------------------------------------------------------
  // "cpp_compare"(key, element): compares the Java key with a stored element.
  static int compare(const qviHandle<qvObj>& element, jobject& key, jobject& persistor, JNIEnv* env);
  // "cpp_hash"(key).
  static uint32_t hash(jobject& key, jobject& persistor, JNIEnv* env);
  // "cpp_hash2"(element).
  static uint32_t hash(const qviHandle<qvObj>& element, jobject& persistor, JNIEnv* env);
  // "cpp_compare2"(b, a): b first.
  static int compare(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b, jobject& persistor, JNIEnv* env);
  static bool less(const qviHandle<qvObj>& element, jobject& key, jobject& persistor, JNIEnv* env);
  static bool lessOrEqual(const qviHandle<qvObj>& element, jobject& key, jobject& persistor, JNIEnv* env);
  static bool greater(const qviHandle<qvObj>& element, jobject& key, jobject& persistor, JNIEnv* env);
  static bool greaterOrEqual(const qviHandle<qvObj>& element, jobject& key, jobject& persistor, JNIEnv* env);
  static bool equal(const qviHandle<qvObj>& element, jobject& key, jobject& persistor, JNIEnv* env);

  // Whether the last Java call-back made on `env` failed (a Java exception is
  // pending: thrown by the call-back, or raised by a missing class, method or
  // field). Collections give up the operation with a failure answer when it
  // is true, leaving the exception for the Java caller.
  static bool javaFailed(JNIEnv* env);
};
