/*
 * Copies an object identifier and its type number into a Java object, one int field at a time. The
 * field identifiers come from a process-wide cache filled on first use, and each store then goes
 * through a helper that repeats the guards.
 */
#include "java/qvJavaOid.h"

#include <array>

#include "java/qvJavaLookup.h"

namespace {

// Position is the link: entry i yields fields[i], so a reorder here must be matched in the stores
// below.
constexpr std::array<const char*, 5> fieldNames = {"DB", "OC", "page", "slot", "typeN"};

constinit qvJavaIdCache<jfieldID, 5> oidFields;

}  // namespace

void jsetJavaOidFromOid(JNIEnv* env, jobject& target, qvId& id, unsigned int typeN) {
  if (env == nullptr || env->ExceptionCheck()) return;
  if (target == nullptr) {
    qvJavaLookup::raiseNull(env, "qvId target");
    return;
  }
  std::array<jfieldID, 5> fields{};
  auto find = [&](jclass cls, std::size_t i) { return env->GetFieldID(cls, fieldNames[i], "I"); };
  // All five must resolve before the first store, so a missing field cannot leave the target half
  // written.
  if (!qvJavaLookup::identifiers(env, oidFields, qvJavaOidClassName, "java/lang/NoSuchFieldError", find, fields))
    return;
  // The fields are unsigned 16-bit: widen before the store so 65535 stays 65535.
  jsetIntField(env, target, fields[0], long(id.get_DB()));
  jsetIntField(env, target, fields[1], long(id.get_OC()));
  jsetIntField(env, target, fields[2], long(id.get_page()));
  jsetIntField(env, target, fields[3], long(id.get_slot()));
  // A typeN above 2147483647 turns negative in the Java int: 4294967295 arrives as -1.
  jsetIntField(env, target, fields[4], long(typeN));
}

void jsetIntField(JNIEnv* env, jobject target, jfieldID field, long value) {
  if (env == nullptr || env->ExceptionCheck()) return;
  if (target == nullptr) {
    qvJavaLookup::raiseNull(env, "int field target");
    return;
  }
  if (field == nullptr) {
    qvJavaLookup::ensurePending(env, "java/lang/NoSuchFieldError", "null field identifier");
    return;
  }
  env->SetIntField(target, field, static_cast<jint>(value));
}
