// The two JNI types that the collections' Java key forms name: declared here
// as <jni.h> declares them for C++, so that a program that never calls a Java
// form compiles without the JDK's headers. The Java bridge's sources and
// every caller of a Java form include <jni.h> itself; its declarations of the
// same two names match these (a repeated typedef of the same type is legal).
#pragma once

class _jobject;
typedef _jobject* jobject;
struct JNIEnv_;
typedef JNIEnv_ JNIEnv;
