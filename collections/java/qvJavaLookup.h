// Look-up of Java classes, methods and fields for the Java bridge, through
// a per-entry-point qvJavaIdCache. Internal to collections/java.
#pragma once

#include <jni.h>

#include <array>
#include <cstddef>

#include "java/qvJavaIdCache.h"

namespace qvJavaLookup {

// Raises `errorClass` with `what` on `env` unless an exception is already
// pending, so that every failed look-up leaves one for the Java caller (the
// JNI look-ups raise their own; this covers a virtual machine that does not).
void ensurePending(JNIEnv* env, const char* errorClass, const char* what);

// Raises NullPointerException with `what` (unless one is already pending).
void raiseNull(JNIEnv* env, const char* what);

// The identifiers of `cache`, looking them up on a first call: finds the
// class `className`, then each member with `find(cls, i)`. True with `out`
// filled when every member was found; they are then published to `cache`.
// False with a Java exception pending otherwise (nothing is cached).
// `missingError` is the error raised for a missing member when the virtual
// machine raised none. REQUIRES: no exception pending on `env`.
template <class Id, std::size_t N, class Find>
bool identifiers(JNIEnv* env, qvJavaIdCache<Id, N>& cache, const char* className, const char* missingError,
                 Find find, std::array<Id, N>& out) {
  if (cache.get(out)) return true;
  jclass cls = env->FindClass(className);
  if (cls == nullptr) {
    ensurePending(env, "java/lang/NoClassDefFoundError", className);
    return false;
  }
  bool found = true;
  for (std::size_t i = 0; i < N && found; ++i) {
    out[i] = find(cls, i);
    found = out[i] != nullptr && !env->ExceptionCheck();
  }
  env->DeleteLocalRef(cls);
  if (!found) {
    ensurePending(env, missingError, className);
    return false;
  }
  cache.publish(out);
  return true;
}

}  // namespace qvJavaLookup
