// Export of object identifiers into the Java binding's identifier objects,
// instances of "COM/tvrl/pm/qvId" with the int fields "DB", "OC", "page",
// "slot" and "typeN".
//
// Failure. Nothing is stored, and a Java exception is left pending, when an
// exception is already pending on `env`, the target is null
// (NullPointerException), or the class or a field cannot be found
// (NoClassDefFoundError or NoSuchFieldError, raised by the look-up; nothing
// is cached, so a later call looks again). A null `env` does nothing. Test
// with qvCompare::javaFailed(env) after the call.
//
// The JNIEnv* is never stored. Thread-safe (the field identifiers are
// published with release/acquire ordering).
#pragma once

#include <jni.h>

#include "qv/qvId.h"

constexpr const char* qvJavaOidClassName = "COM/tvrl/pm/qvId";

// Stores the four fields of `id` into "DB", "OC", "page" and "slot", each as
// an int from 0 to 65535 (DB 65535 arrives as 65535, never -1), then `typeN`
// into "typeN", in that order, each through jsetIntField. The five field
// identifiers are looked up on the first successful call and kept.
void jsetJavaOidFromOid(JNIEnv* env, jobject& target, qvId& id, unsigned int typeN);

// Sets the int field `field` of `target` to `value` (narrowed to a Java int).
// Does nothing while an exception is pending; a null target raises
// NullPointerException, a null field NoSuchFieldError.
void jsetIntField(JNIEnv* env, jobject target, jfieldID field, long value);
