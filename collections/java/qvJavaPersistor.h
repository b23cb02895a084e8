// qvJavaPersistor: the call-backs into the Java binding's persistor, and the
// encoding of a stored element for Java.
//
// The Java binding's native library calls the collections' Java key forms
// with a key object, a persistor object and the JNIEnv* of its thread (which
// must be attached to the virtual machine). To compare or hash, the
// collections call these four instance methods of the persistor class
// "com/tvrl/pm/qvScalableCollectionsPersistor":
//
//   "cpp_compare"   (Ljava/lang/Object;J)I   key object, stored element
//   "cpp_hash"      (Ljava/lang/Object;)I    key object
//   "cpp_compare2"  (JJ)I                    other element, stored element
//   "cpp_hash2"     (J)I                     stored element
//
// Both comparisons take the thing compared against first and the stored
// element second; their result counts by its sign, negative when the stored
// element sorts before the first argument. A hash result is used as an
// unsigned 32-bit number.
//
// Each call-back keeps its own method identifier, looked up (class by name,
// then the instance method by name and signature) on its first successful
// call and reused afterwards; the class itself is not kept.
//
// Failure. A call answers 0 and leaves a Java exception pending when
//   - an exception is already pending on `env` (no call-back is made),
//   - the class or method cannot be found (NoClassDefFoundError or
//     NoSuchMethodError, raised by the look-up; nothing is cached, so a later
//     call looks again),
//   - the persistor is null (NullPointerException),
//   - the call-back throws (its exception stays pending).
// A null `env` answers 0 and raises nothing. The collections test
// qvCompare::javaFailed(env) (or failed(env)) after a call and give up the
// operation; the exception is left for the Java caller. Nothing here clears
// an exception.
//
// The JNIEnv* is never stored. Thread-safe (the identifier caches publish
// with release/acquire ordering).
#pragma once

#include <jni.h>

#include <cstdint>

#include "qv/qvId.h"

class qvJavaPersistor {
 public:
  static constexpr const char* className = "com/tvrl/pm/qvScalableCollectionsPersistor";

  // The 64-bit form of a stored element: bits 0-15 DB, 16-31 OC, 32-47 page,
  // 48-63 slot. DB 1, OC 2, page 3, slot 4 is 0x0004000300020001.
  static constexpr jlong encode(const qvId& id) {
    return static_cast<jlong>((uint64_t(id.get_slot()) << 48) | (uint64_t(id.get_page()) << 32) |
                              (uint64_t(id.get_OC()) << 16) | uint64_t(id.get_DB()));
  }
  // The identifier `encode` made `element` from.
  static constexpr qvId decode(jlong element) {
    const auto v = static_cast<uint64_t>(element);
    return qvId(uint16_t(v), uint16_t(v >> 16), uint16_t(v >> 32), uint16_t(v >> 48));
  }

  // "cpp_compare"(key, element).
  static jint compare(JNIEnv* env, jobject persistor, jobject key, jlong element);
  // "cpp_hash"(key).
  static jint hash(JNIEnv* env, jobject persistor, jobject key);
  // "cpp_compare2"(other, element).
  static jint compare2(JNIEnv* env, jobject persistor, jlong other, jlong element);
  // "cpp_hash2"(element).
  static jint hash2(JNIEnv* env, jobject persistor, jlong element);

  // Whether a Java exception is pending on `env` (true for a null `env`,
  // on which no call-back can be made).
  static bool failed(JNIEnv* env);
};
