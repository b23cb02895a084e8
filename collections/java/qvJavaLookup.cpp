#include "java/qvJavaLookup.h"

namespace qvJavaLookup {

void ensurePending(JNIEnv* env, const char* errorClass, const char* what) {
  if (env->ExceptionCheck()) return;
  jclass error = env->FindClass(errorClass);
  // When even the error class cannot be found, FindClass has raised its own.
  if (error == nullptr) return;
  env->ThrowNew(error, what);
  env->DeleteLocalRef(error);
}

void raiseNull(JNIEnv* env, const char* what) { ensurePending(env, "java/lang/NullPointerException", what); }

}  // namespace qvJavaLookup
