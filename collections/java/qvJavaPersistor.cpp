#include "java/qvJavaPersistor.h"

#include "java/qvJavaLookup.h"

namespace {

using MethodCache = qvJavaIdCache<jmethodID, 1>;

// One cache per call-back, each filled on its own first call.
constinit MethodCache compareMethod;
constinit MethodCache hashMethod;
constinit MethodCache compare2Method;
constinit MethodCache hash2Method;

jmethodID persistorMethod(JNIEnv* env, MethodCache& cache, const char* name, const char* signature) {
  std::array<jmethodID, 1> id{};
  auto find = [&](jclass cls, std::size_t) { return env->GetMethodID(cls, name, signature); };
  if (!qvJavaLookup::identifiers(env, cache, qvJavaPersistor::className, "java/lang/NoSuchMethodError", find, id))
    return nullptr;
  return id[0];
}

// One instance-method call answering int. Nothing is called while an
// exception is pending (JNI allows no call then), and a call-back that throws
// answers 0 with its exception left pending.
template <class... Args>
jint callBack(JNIEnv* env, jobject persistor, MethodCache& cache, const char* name, const char* signature,
              Args... args) {
  if (env == nullptr || env->ExceptionCheck()) return 0;
  if (persistor == nullptr) {
    qvJavaLookup::raiseNull(env, "persistor");
    return 0;
  }
  jmethodID method = persistorMethod(env, cache, name, signature);
  if (method == nullptr) return 0;
  jint result = env->CallIntMethod(persistor, method, args...);
  return env->ExceptionCheck() ? 0 : result;
}

}  // namespace

jint qvJavaPersistor::compare(JNIEnv* env, jobject persistor, jobject key, jlong element) {
  return callBack(env, persistor, compareMethod, "cpp_compare", "(Ljava/lang/Object;J)I", key, element);
}

jint qvJavaPersistor::hash(JNIEnv* env, jobject persistor, jobject key) {
  return callBack(env, persistor, hashMethod, "cpp_hash", "(Ljava/lang/Object;)I", key);
}

jint qvJavaPersistor::compare2(JNIEnv* env, jobject persistor, jlong other, jlong element) {
  return callBack(env, persistor, compare2Method, "cpp_compare2", "(JJ)I", other, element);
}

jint qvJavaPersistor::hash2(JNIEnv* env, jobject persistor, jlong element) {
  return callBack(env, persistor, hash2Method, "cpp_hash2", "(J)I", element);
}

bool qvJavaPersistor::failed(JNIEnv* env) { return env == nullptr || env->ExceptionCheck(); }
