/*
 * Answers order, equality and hash questions about persistent objects for four kinds of operand:
 * another handle, a raw key pointer, a key function and a Java key. The relation tests read the
 * sign of a matching compare, so the handle and raw-key ones follow whatever a subclass puts in
 * the virtual compare(). By default that compare() and its hash() go by object identifier. The
 * function-pointer form splits the identifier into two words, while the Java form passes it as one
 * jlong to qvJavaPersistor.
 */
#include "framework/qvCompare.h"

#include "java/qvJavaPersistor.h"

namespace {

// The base raw-key pair reads the key as a handle; a null key stands for the
// null identifier rather than being dereferenced.
const qviHandle<qvObj>& keyHandle(const void* key) {
  // Static because the function returns a reference, which must outlive the call.
  static const qviHandle<qvObj> none;
  return key == nullptr ? none : *static_cast<const qviHandle<qvObj>*>(key);
}

// The element's identifier as the two words of the function-pointer form.
unsigned int highWord(const qvId& id) { return (unsigned(id.get_DB()) << 16) | id.get_OC(); }
// Page 2 and slot 5 give 2 * 65536 + 5 = 131077. The cast precedes the shift so that a page of
// 32768 or more is not shifted into the sign bit of an int.
unsigned int lowWord(const qvId& id) { return (unsigned(id.get_page()) << 16) | id.get_slot(); }

jlong element(const qviHandle<qvObj>& h) { return qvJavaPersistor::encode(h.id()); }

// A Java comparison that failed has no sign: every relation test answers
// false for it, so a failure is never taken for a match or an order.
template <class Test>
bool javaRelation(const qviHandle<qvObj>& e, jobject& key, jobject& persistor, JNIEnv* env, Test test) {
  // The call-back has to run before javaFailed() is asked, since the failure it reports is the one
  // this call may leave in env.
  const int c = qvCompare::compare(e, key, persistor, env);
  return !qvCompare::javaFailed(env) && test(c);
}

}  // namespace

// --- virtual operations --------------------------------------------------------

int qvCompare::compare(const qviHandle<qvObj>& element, const void*& key) const {
  // A subclass whose raw keys are not pointers to handles must override this and the raw-key
  // hash(), because keyHandle() casts the pointer unchecked.
  return compareQvId(element, keyHandle(key));
}

int qvCompare::compare(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) const { return compareQvId(a, b); }

// A key handle and an element with the same identifier hash alike, since both overloads end in
// hashQvId(). An override of one needs a matching override of the other.
uint32_t qvCompare::hash(const void*& key) const { return hashQvId(keyHandle(key)); }

uint32_t qvCompare::hash(const qviHandle<qvObj>& element) const { return hashQvId(element); }

// --- relation tests: handle form -------------------------------------------------

bool qvCompare::less(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) const { return compare(a, b) < 0; }
bool qvCompare::lessOrEqual(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) const { return compare(a, b) <= 0; }
bool qvCompare::greater(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) const { return compare(a, b) > 0; }
bool qvCompare::greaterOrEqual(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) const {
  return compare(a, b) >= 0;
}
// Two distinct objects that an overriding compare() ranks level count as equal here.
bool qvCompare::equal(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) const { return compare(a, b) == 0; }

// --- relation tests: raw-key form ------------------------------------------------
// The virtual raw-key compare takes the key by reference; each test hands it a copy.

bool qvCompare::less(const qviHandle<qvObj>& element, const void* key) const { return compare(element, key) < 0; }
bool qvCompare::lessOrEqual(const qviHandle<qvObj>& element, const void* key) const {
  return compare(element, key) <= 0;
}
bool qvCompare::greater(const qviHandle<qvObj>& element, const void* key) const { return compare(element, key) > 0; }
bool qvCompare::greaterOrEqual(const qviHandle<qvObj>& element, const void* key) const {
  return compare(element, key) >= 0;
}
bool qvCompare::equal(const qviHandle<qvObj>& element, const void* key) const { return compare(element, key) == 0; }

// --- identity order and hash -------------------------------------------------------

bool qvCompare::lessQvId(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) { return compareQvId(a, b) < 0; }
bool qvCompare::lessOrEqualQvId(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) {
  return compareQvId(a, b) <= 0;
}
bool qvCompare::greaterQvId(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) { return compareQvId(a, b) > 0; }
bool qvCompare::greaterOrEqualQvId(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) {
  return compareQvId(a, b) >= 0;
}
// Going straight to compareQvId() keeps this a test of identity even where a subclass overrides
// compare().
bool qvCompare::equalQvId(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) { return compareQvId(a, b) == 0; }

// --- function-pointer form -----------------------------------------------------------

int qvCompare::compare(const qviHandle<qvObj>& element, qvKeyFunction f) {
  // The function carries the key itself: it is given just the element's two words, and a negative
  // result means the element lies below that key.
  return f(highWord(element.id()), lowWord(element.id()));
}

uint32_t qvCompare::hash(const qviHandle<qvObj>& element, qvKeyFunction f) {
  // The cast keeps the bits of a negative result, so -1 becomes 4294967295.
  return static_cast<uint32_t>(f(highWord(element.id()), lowWord(element.id())));
}

bool qvCompare::less(const qviHandle<qvObj>& element, qvKeyFunction f) { return compare(element, f) < 0; }
bool qvCompare::lessOrEqual(const qviHandle<qvObj>& element, qvKeyFunction f) { return compare(element, f) <= 0; }
bool qvCompare::greater(const qviHandle<qvObj>& element, qvKeyFunction f) { return compare(element, f) > 0; }
bool qvCompare::greaterOrEqual(const qviHandle<qvObj>& element, qvKeyFunction f) { return compare(element, f) >= 0; }
bool qvCompare::equal(const qviHandle<qvObj>& element, qvKeyFunction f) { return compare(element, f) == 0; }

// --- Java form ---------------------------------------------------------------------------

int qvCompare::compare(const qviHandle<qvObj>& e, jobject& key, jobject& persistor, JNIEnv* env) {
  // The int alone cannot show a failure, so a direct caller has to ask javaFailed() before using
  // it.
  return qvJavaPersistor::compare(env, persistor, key, element(e));
}

uint32_t qvCompare::hash(jobject& key, jobject& persistor, JNIEnv* env) {
  return static_cast<uint32_t>(qvJavaPersistor::hash(env, persistor, key));
}

uint32_t qvCompare::hash(const qviHandle<qvObj>& e, jobject& persistor, JNIEnv* env) {
  // Takes the element's encoded identifier where the overload above takes a Java key; a hashed
  // look-up needs both to agree for a matching pair.
  return static_cast<uint32_t>(qvJavaPersistor::hash2(env, persistor, element(e)));
}

// The second operand goes first, as with "cpp_compare": the stored element a
// is the call-back's second argument.
int qvCompare::compare(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b, jobject& persistor, JNIEnv* env) {
  return qvJavaPersistor::compare2(env, persistor, element(b), element(a));
}

bool qvCompare::less(const qviHandle<qvObj>& e, jobject& key, jobject& persistor, JNIEnv* env) {
  return javaRelation(e, key, persistor, env, [](int c) { return c < 0; });
}
bool qvCompare::lessOrEqual(const qviHandle<qvObj>& e, jobject& key, jobject& persistor, JNIEnv* env) {
  return javaRelation(e, key, persistor, env, [](int c) { return c <= 0; });
}
bool qvCompare::greater(const qviHandle<qvObj>& e, jobject& key, jobject& persistor, JNIEnv* env) {
  return javaRelation(e, key, persistor, env, [](int c) { return c > 0; });
}
// Not the negation of less(): after a failed call-back both answer false.
bool qvCompare::greaterOrEqual(const qviHandle<qvObj>& e, jobject& key, jobject& persistor, JNIEnv* env) {
  return javaRelation(e, key, persistor, env, [](int c) { return c >= 0; });
}
bool qvCompare::equal(const qviHandle<qvObj>& e, jobject& key, jobject& persistor, JNIEnv* env) {
  return javaRelation(e, key, persistor, env, [](int c) { return c == 0; });
}

bool qvCompare::javaFailed(JNIEnv* env) { return qvJavaPersistor::failed(env); }
