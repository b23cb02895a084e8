// The Java bridge in a real JVM: the four call-backs, the element encoding,
// identifier export, and failures (a throwing call-back, missing members,
// missing classes) that must answer failure with the exception left pending.
//
// Usage: qvJava_test full|bare|none [gtest flags]
// The argument picks the class path (see CMakeLists.txt) and the test suite
// that belongs to it. One JVM per process.
#include <gtest/gtest.h>
#include <jni.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "framework/qvCompare.h"
#include "java/qvJavaOid.h"
#include "java/qvJavaPersistor.h"

namespace {

// Filled in by main when the JVM starts. A JNIEnv is valid only on its own thread, which here is
// the main thread that also runs the tests.
JNIEnv* gEnv = nullptr;

// The slash form is what FindClass and DefineClass take, and define() also uses it as the relative
// path of the class file. Both uses are case-sensitive, so the capitals in kOid matter.
constexpr const char* kPersistor = "com/tvrl/pm/qvScalableCollectionsPersistor";
constexpr const char* kOid = "COM/tvrl/pm/qvId";

// The first field takes the low 16 bits and the fourth the top 16: 1 lands in bits 0 to 15, 4 in
// bits 48 to 63.
static_assert(qvJavaPersistor::encode(qvId(1, 2, 3, 4)) == 0x0004000300020001);
static_assert(qvJavaPersistor::decode(0x0004000300020001) == qvId(1, 2, 3, 4));
static_assert(qvJavaPersistor::encode(qvId(0xFFFF, 0, 0, 0)) == 0xFFFF);
// The top bit of the fourth field is the sign bit of the jlong, so a value of 0x8000 or more there
// makes the whole encoding negative.
static_assert(qvJavaPersistor::encode(qvId(0, 0, 0, 0x8000)) < 0);

// Reduces a comparison result to -1, 0 or 1, because a call-back may answer any magnitude:
// sign(12345) is 1.
int sign(long long v) { return (v > 0) - (v < 0); }

// Each test runs in its own local frame, with no exception pending at start
// or end. Helpers never call into the JVM while an exception is pending.
class JavaTest : public testing::Test {
 protected:
  void SetUp() override {
    env = gEnv;
    env->ExceptionClear();
    ASSERT_EQ(env->PushLocalFrame(256), 0);
  }
  void TearDown() override {
    env->ExceptionClear();
    // Releases every local reference made during the test, the fixture members included. Passing
    // null means that no reference is carried out of the frame.
    env->PopLocalFrame(nullptr);
  }

  // Allocates the object and then runs its no-argument constructor as a separate call, so the
  // initial field values set by the class are in place. Answers null with the exception left
  // pending when the class is missing or the constructor throws.
  jobject newObject(const char* cls) {
    jclass c = env->FindClass(cls);
    if (c == nullptr) return nullptr;
    jobject o = env->AllocObject(c);
    jmethodID init = env->GetMethodID(c, "<init>", "()V");
    if (o && init) env->CallVoidMethod(o, init);
    return env->ExceptionCheck() ? nullptr : o;
  }
  // Boxes through Long.valueOf, giving a key object that carries an encoded identifier. Null when
  // the call throws.
  jobject newLong(jlong v) {
    jclass c = env->FindClass("java/lang/Long");
    jmethodID valueOf = env->GetStaticMethodID(c, "valueOf", "(J)Ljava/lang/Long;");
    jobject boxed = env->CallStaticObjectMethod(c, valueOf, v);
    return env->ExceptionCheck() ? nullptr : boxed;
  }
  // Looks the field up in the object's runtime class. An absent field gives a null ID and a
  // pending NoSuchFieldError, and the accessors below don't check for that, so they may only name
  // fields that exist.
  jfieldID field(jobject o, const char* name, const char* sig) {
    jclass c = env->GetObjectClass(o);
    jfieldID f = env->GetFieldID(c, name, sig);
    // Frees the class reference at once, since tests look up many fields within one local frame.
    // The field ID is not a reference and stays valid after this.
    env->DeleteLocalRef(c);
    return f;
  }
  int intField(jobject o, const char* name) { return env->GetIntField(o, field(o, name, "I")); }
  jlong longField(jobject o, const char* name) { return env->GetLongField(o, field(o, name, "J")); }
  jobject objectField(jobject o, const char* name) { return env->GetObjectField(o, field(o, name, "Ljava/lang/Object;")); }
  std::string stringField(jobject o, const char* name) {
    auto s = static_cast<jstring>(env->GetObjectField(o, field(o, name, "Ljava/lang/String;")));
    const char* chars = env->GetStringUTFChars(s, nullptr);
    // Copies the characters while the JVM still lends them; the pointer is invalid after the
    // release.
    std::string out(chars);
    env->ReleaseStringUTFChars(s, chars);
    return out;
  }
  void setInt(jobject o, const char* name, int v) { env->SetIntField(o, field(o, name, "I"), v); }
  void setBool(jobject o, const char* name, bool v) { env->SetBooleanField(o, field(o, name, "Z"), v); }
  void setLong(jobject o, const char* name, jlong v) { env->SetLongField(o, field(o, name, "J"), v); }

  // Takes the pending exception off `env`: null when none.
  jthrowable takePending() {
    // The reference must be fetched before the clear, and it remains usable afterwards as an
    // ordinary local reference.
    jthrowable t = env->ExceptionOccurred();
    env->ExceptionClear();
    return t;
  }
  // The class name of the pending exception ("" when none), which stays pending.
  std::string pendingName() {
    // The exception has to come off first, because the lookups and the getName call below are not
    // allowed while one is pending.
    jthrowable t = takePending();
    if (t == nullptr) return "";
    jclass c = env->GetObjectClass(t);
    jclass classClass = env->FindClass("java/lang/Class");
    // A jclass is itself an object of java.lang.Class, so getName is called on it. It answers the
    // dotted form, such as "java.lang.NullPointerException", unlike the slash form used for
    // lookups.
    jmethodID getName = env->GetMethodID(classClass, "getName", "()Ljava/lang/String;");
    auto name = static_cast<jstring>(env->CallObjectMethod(c, getName));
    // Here getName itself threw, so its exception is now the pending one and the original is not
    // put back.
    if (env->ExceptionCheck()) return "?";
    const char* chars = env->GetStringUTFChars(name, nullptr);
    std::string out(chars);
    env->ReleaseStringUTFChars(name, chars);
    // Puts the same exception object back, so a caller that wants to go on with JNI calls must
    // clear it itself.
    env->Throw(t);
    return out;
  }

  JNIEnv* env = nullptr;
};

// The four Java forms of the comparator, made through one signature so that
// tables can run them alike. Each answers the call's result widened to long long.
struct Form {
  // Also the value expected in the persistor's "lastMethod" field after a call through this form.
  const char* method;
  std::function<long long(jobject& key, jobject& persistor, JNIEnv* env)> call;
};

// Eight different field values, so that a swapped operand or a swapped field shows up in the
// encoded numbers below.
const qviHandle<qvObj> elementA(qvId(1, 2, 3, 4));
const qviHandle<qvObj> elementB(qvId(5, 6, 7, 8));
constexpr jlong encodedA = 0x0004000300020001;
constexpr jlong encodedB = 0x0008000700060005;

// The argument types select the overload of compare or hash. Forms that work only on elements
// ignore the key. The order matters: the first test pairs this list by index with its table of
// expected arguments.
std::vector<Form> forms() {
  return {
      {"cpp_compare", [](jobject& k, jobject& p, JNIEnv* e) { return (long long)qvCompare::compare(elementA, k, p, e); }},
      {"cpp_hash", [](jobject& k, jobject& p, JNIEnv* e) { return (long long)qvCompare::hash(k, p, e); }},
      {"cpp_hash2", [](jobject&, jobject& p, JNIEnv* e) { return (long long)qvCompare::hash(elementA, p, e); }},
      {"cpp_compare2",
       [](jobject&, jobject& p, JNIEnv* e) { return (long long)qvCompare::compare(elementA, elementB, p, e); }},
  };
}

// The five Java relation tests of elementA against a key.
struct Relation {
  const char* name;
  // The pointer type picks the overload that takes an element and a Java key.
  bool (*test)(const qviHandle<qvObj>&, jobject&, jobject&, JNIEnv*);
};
// Kept in the same order as expectedRelation in the ordering test, which pairs the two by index.
const Relation relations[] = {
    {"less", &qvCompare::less},
    {"lessOrEqual", &qvCompare::lessOrEqual},
    {"greater", &qvCompare::greater},
    {"greaterOrEqual", &qvCompare::greaterOrEqual},
    {"equal", &qvCompare::equal},
};

// --- full: the real call-backs -------------------------------------------------------

class Full : public JavaTest {
 protected:
  void SetUp() override {
    // The base must run first, since creating the persistor needs env and the local frame.
    JavaTest::SetUp();
    persistor = newObject(kPersistor);
    ASSERT_NE(persistor, nullptr);
    key = env->NewStringUTF("the key");
  }
  jobject persistor = nullptr;
  jobject key = nullptr;
};

TEST_F(Full, EachCallBackReceivesItsArgumentsInOrderAndEncoding) {
  struct Expected {
    bool key;
    jlong first, second;
  };
  // One row per entry of forms(), in the same order. A zero means the call-back left that field at
  // the value reset before the call.
  const Expected expected[] = {
      {true, 0, encodedA},         // cpp_compare(key, a)
      {true, 0, 0},                // cpp_hash(key)
      {false, encodedA, 0},        // cpp_hash2(a)
      {false, encodedB, encodedA}, // cpp_compare2(b, a): the second operand first
  };
  setInt(persistor, "answer", 12345);
  const std::vector<Form> all = forms();
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].method);
    // Clears what the previous form recorded, so a stale value can't pass for an argument of this
    // call.
    setLong(persistor, "first", 0);
    setLong(persistor, "second", 0);
    env->SetObjectField(persistor, field(persistor, "lastKey", "Ljava/lang/Object;"), nullptr);
    const int callsBefore = intField(persistor, "calls");

    EXPECT_EQ(all[i].call(key, persistor, env), 12345);
    ASSERT_FALSE(qvCompare::javaFailed(env));
    EXPECT_EQ(stringField(persistor, "lastMethod"), all[i].method);
    EXPECT_EQ(intField(persistor, "calls"), callsBefore + 1);
    EXPECT_EQ(longField(persistor, "first"), expected[i].first);
    EXPECT_EQ(longField(persistor, "second"), expected[i].second);
    jobject seenKey = objectField(persistor, "lastKey");
    // Two local references to one object may differ as pointers, so identity is asked of the JVM.
    // The null test keeps an unset lastKey from counting as a match.
    EXPECT_EQ(bool(env->IsSameObject(seenKey, key)) && seenKey != nullptr, expected[i].key);
  }
}

TEST_F(Full, ResultsPassUnchangedAndHashesAreUnsigned) {
  // The extremes would reveal a narrowed result, and 12345 one that is reduced to its sign.
  const int answers[] = {12345, -1, INT_MIN, INT_MAX, 0};
  const std::vector<Form> all = forms();
  for (int answer : answers) {
    setInt(persistor, "answer", answer);
    EXPECT_EQ(qvCompare::compare(elementA, key, persistor, env), answer);
    EXPECT_EQ(qvCompare::compare(elementA, elementB, persistor, env), answer);
    EXPECT_EQ(qvCompare::hash(key, persistor, env), uint32_t(answer));
    EXPECT_EQ(qvCompare::hash(elementA, persistor, env), uint32_t(answer));
  }
  setInt(persistor, "answer", -1);
  EXPECT_EQ(qvCompare::hash(key, persistor, env), 0xFFFFFFFFu);  // a negative Java hash is a large one
  setInt(persistor, "answer", INT_MIN);
  EXPECT_EQ(qvCompare::hash(elementA, persistor, env), 0x80000000u);
}

TEST_F(Full, TheEncodingKeepsEveryBit) {
  struct Case {
    qvId id;
    jlong encoded;
  } cases[] = {
      {qvId(1, 2, 3, 4), 0x0004000300020001},
      {qvId(0xFFFF, 0, 0, 0), 0xFFFF},
      {qvId(0, 0, 0, 0x8000), jlong(0x8000000000000000ull)},
      {qvId(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF), -1},
      {qvId(), 0},
  };
  for (const Case& c : cases) {
    // Only the argument matters here: the persistor records the encoded identifier in "first", and
    // the hash result is ignored.
    qvCompare::hash(qviHandle<qvObj>(c.id), persistor, env);
    const jlong seen = longField(persistor, "first");
    EXPECT_EQ(seen, c.encoded);
    EXPECT_EQ(qvJavaPersistor::decode(seen), c.id);
  }
}

// Draws from 13 equally likely numbers, 0 to 12. The first six select an edge value and the other
// seven take the low 16 bits of a fresh random number, so nearly half of the fields sit on an
// edge. 0x7FFF beside 0x8000 exposes a comparison that treats fields as signed.
uint16_t randomField(std::mt19937& rng) {
  static const uint16_t edges[] = {0, 1, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF};
  std::uniform_int_distribution<int> pick(0, 2 * int(std::size(edges)));
  int i = pick(rng);
  return i < int(std::size(edges)) ? edges[i] : uint16_t(rng());
}

// A Java persistor ordering by identity must give the same order as the
// identity order of the C++ side, through both comparison call-backs and
// all five relation tests.
TEST_F(Full, OrderThroughJavaAgreesWithIdentityOrder) {
  setBool(persistor, "ordering", true);
  // The fixed seed keeps the rounds the same from run to run, so a failing round number can be
  // found again.
  std::mt19937 rng(61);
  for (int i = 0; i < 400; ++i) {
    // A frame per round frees the boxed key and other local references, which would otherwise pile
    // up over 400 rounds.
    ASSERT_EQ(env->PushLocalFrame(8), 0);
    qvId x(randomField(rng), randomField(rng), randomField(rng), randomField(rng));
    // Every fourth round compares equal identifiers, 100 in all, because independent random ones
    // would seldom coincide.
    qvId y = (i % 4 == 0) ? x : qvId(randomField(rng), randomField(rng), randomField(rng), randomField(rng));
    qviHandle<qvObj> a(x), b(y);
    jobject keyOfB = newLong(qvJavaPersistor::encode(y));
    // Compared directly with sign() below, so this expects compareQvId to answer exactly -1, 0 or
    // 1.
    const int model = qvCompare::compareQvId(a, b);
    SCOPED_TRACE(testing::Message() << "round " << i);

    EXPECT_EQ(sign(qvCompare::compare(a, keyOfB, persistor, env)), model);
    EXPECT_EQ(sign(qvCompare::compare(a, b, persistor, env)), model);
    const bool expectedRelation[] = {model < 0, model <= 0, model > 0, model >= 0, model == 0};
    for (size_t r = 0; r < std::size(relations); ++r)
      EXPECT_EQ(relations[r].test(a, keyOfB, persistor, env), expectedRelation[r]) << relations[r].name;
    // In ordering mode the hash is the low 32 bits of the encoding: qvId(1, 2, 3, 4) would give
    // 0x00020001.
    EXPECT_EQ(qvCompare::hash(a, persistor, env), uint32_t(qvJavaPersistor::encode(x)));
    EXPECT_EQ(qvCompare::hash(keyOfB, persistor, env), uint32_t(qvJavaPersistor::encode(y)));
    ASSERT_FALSE(qvCompare::javaFailed(env));
    env->PopLocalFrame(nullptr);
  }
}

TEST_F(Full, AThrowingCallBackFailsLeavesItsExceptionAndBlocksFurtherCalls) {
  const std::vector<Form> all = forms();
  for (const Form& thrower : all) {
    SCOPED_TRACE(thrower.method);
    setBool(persistor, "throwing", true);
    const int callsBefore = intField(persistor, "calls");
    EXPECT_EQ(thrower.call(key, persistor, env), 0);
    EXPECT_TRUE(qvCompare::javaFailed(env));
    // pendingName leaves the exception pending, which the blocked calls below depend on.
    EXPECT_EQ(pendingName(), "java.lang.IllegalStateException");

    // While it is pending no call-back is made, and every form fails.
    for (const Form& next : all) EXPECT_EQ(next.call(key, persistor, env), 0) << next.method;
    for (const Relation& r : relations) EXPECT_FALSE(r.test(elementA, key, persistor, env)) << r.name;
    // The exception must be taken off before the counter is read, as field access is not allowed
    // while one is pending.
    jthrowable still = takePending();
    ASSERT_NE(still, nullptr);
    // The one extra call is the thrower's own; the four forms and five relation tests tried
    // afterwards added none.
    EXPECT_EQ(intField(persistor, "calls"), callsBefore + 1);

    // Once the Java caller has dealt with it, the call-back works again.
    setBool(persistor, "throwing", false);
    setInt(persistor, "answer", 7);
    EXPECT_EQ(thrower.call(key, persistor, env), 7);
    EXPECT_FALSE(qvCompare::javaFailed(env));
  }
}

// A failed comparison answers 0, which must not read as "equal" or
// "less or equal": every relation test answers false.
TEST_F(Full, RelationTestsAnswerFalseWhenTheCallBackThrows) {
  setBool(persistor, "throwing", true);
  for (const Relation& r : relations) {
    EXPECT_FALSE(r.test(elementA, key, persistor, env)) << r.name;
    EXPECT_TRUE(qvCompare::javaFailed(env)) << r.name;
    // Without this, the next relation test would fail on the leftover exception and never reach
    // its call-back.
    env->ExceptionClear();
  }
}

TEST_F(Full, ANullPersistorRaisesNullPointerException) {
  // A named variable, because the forms take the persistor by non-const reference.
  jobject none = nullptr;
  for (const Form& f : forms()) {
    EXPECT_EQ(f.call(key, none, env), 0) << f.method;
    EXPECT_EQ(pendingName(), "java.lang.NullPointerException") << f.method;
    env->ExceptionClear();
  }
}

TEST_F(Full, WithoutAnEnvironmentNothingIsCalled) {
  const int callsBefore = intField(persistor, "calls");
  for (const Form& f : forms()) EXPECT_EQ(f.call(key, persistor, nullptr), 0) << f.method;
  // A missing environment counts as failure, so a caller that checks javaFailed doesn't mistake
  // the 0 for a real answer.
  EXPECT_TRUE(qvCompare::javaFailed(nullptr));
  EXPECT_EQ(intField(persistor, "calls"), callsBefore);
}

// The 16-bit fields go into Java ints, where 65535 must arrive as 65535 and not as -1, and 0x8000
// as 32768.
TEST_F(Full, IdentifiersAreExportedZeroExtended) {
  struct Case {
    qvId id;
    unsigned int typeN;
  } cases[] = {
      {qvId(65535, 2, 3, 4), 4017},
      {qvId(1, 0xFFFF, 0x8000, 0x7FFF), 4028},
      {qvId(), 0},
  };
  for (const Case& c : cases) {
    jobject target = newObject(kOid);
    ASSERT_NE(target, nullptr);
    // The call gets a copy, so the checks below compare against the table's own value.
    qvId id = c.id;
    jsetJavaOidFromOid(env, target, id, c.typeN);
    ASSERT_FALSE(qvCompare::javaFailed(env));
    EXPECT_EQ(intField(target, "DB"), c.id.get_DB());
    EXPECT_EQ(intField(target, "OC"), c.id.get_OC());
    EXPECT_EQ(intField(target, "page"), c.id.get_page());
    EXPECT_EQ(intField(target, "slot"), c.id.get_slot());
    EXPECT_EQ(intField(target, "typeN"), int(c.typeN));
  }
}

TEST_F(Full, IdentifierExportFailuresStoreNothing) {
  jobject target = newObject(kOid);
  qvId id(9, 9, 9, 9);

  jobject none = nullptr;
  jsetJavaOidFromOid(env, none, id, 4013);
  EXPECT_EQ(pendingName(), "java.lang.NullPointerException");
  env->ExceptionClear();

  // An exception already pending: nothing is touched and it stays pending.
  env->ThrowNew(env->FindClass("java/lang/RuntimeException"), "earlier");
  jsetJavaOidFromOid(env, target, id, 4013);
  // A null field ID would raise NoSuchFieldError by itself, as the later call shows. Here the
  // earlier exception has to win.
  jsetIntField(env, target, nullptr, 1);
  EXPECT_EQ(pendingName(), "java.lang.RuntimeException");
  env->ExceptionClear();
  // -5 is the value that a newly constructed target holds, so finding it again proves nothing was
  // stored.
  EXPECT_EQ(intField(target, "DB"), -5);
  EXPECT_EQ(intField(target, "typeN"), -5);

  jsetIntField(env, target, nullptr, 1);
  EXPECT_EQ(pendingName(), "java.lang.NoSuchFieldError");
  env->ExceptionClear();

  // 70000 doesn't fit in 16 bits, which shows that jsetIntField stores the full int.
  jsetIntField(env, target, field(target, "OC", "I"), 70000);
  EXPECT_EQ(intField(target, "OC"), 70000);
}

// --- bare: the classes exist without the members ---------------------------------------

class MissingMembers : public JavaTest {};

// The bare persistor can still be constructed and has a "calls" field, but the call-back methods
// are absent, so each lookup ends in NoSuchMethodError.
TEST_F(MissingMembers, EveryFormFailsWithAPendingErrorEachTime) {
  jobject persistor = newObject(kPersistor);
  ASSERT_NE(persistor, nullptr);
  jobject key = env->NewStringUTF("the key");
  // Twice: a missing method is looked up again, never kept as found.
  for (int round = 0; round < 2; ++round) {
    for (const Form& f : forms()) {
      EXPECT_EQ(f.call(key, persistor, env), 0) << f.method;
      EXPECT_TRUE(qvCompare::javaFailed(env)) << f.method;
      EXPECT_EQ(pendingName(), "java.lang.NoSuchMethodError") << f.method;
      env->ExceptionClear();
    }
    for (const Relation& r : relations) {
      EXPECT_FALSE(r.test(elementA, key, persistor, env)) << r.name;
      EXPECT_EQ(pendingName(), "java.lang.NoSuchMethodError") << r.name;
      env->ExceptionClear();
    }
  }
  EXPECT_EQ(intField(persistor, "calls"), 0);
}

// The four fields read at the end do exist, yet must keep their initial -5. A failed field lookup
// therefore has to stop the export before its first store, so that no half-written identifier is
// left. The second round checks that the failure repeats.
TEST_F(MissingMembers, IdentifierExportWithoutAFieldStoresNothing) {
  jobject target = newObject(kOid);
  ASSERT_NE(target, nullptr);
  qvId id(1, 2, 3, 4);
  for (int round = 0; round < 2; ++round) {
    jsetJavaOidFromOid(env, target, id, 4017);
    EXPECT_EQ(pendingName(), "java.lang.NoSuchFieldError");
    env->ExceptionClear();
  }
  for (const char* name : {"DB", "OC", "page", "slot"}) EXPECT_EQ(intField(target, name), -5) << name;
}

// --- none: the classes appear only during the test -------------------------------------

std::vector<char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MissingClasses : public JavaTest {
 protected:
  // Defines `name` in the system class loader from the full class path.
  bool define(const char* name) {
    std::vector<char> bytes = readFile(std::string(QV_JAVA_CLASSES) + "/full/" + name + ".class");
    if (bytes.empty()) return false;
    jclass loaderClass = env->FindClass("java/lang/ClassLoader");
    // FindClass called from native code with no Java caller searches the system class loader, so a
    // class defined in that loader is found by later lookups.
    jmethodID system = env->GetStaticMethodID(loaderClass, "getSystemClassLoader", "()Ljava/lang/ClassLoader;");
    jobject loader = env->CallStaticObjectMethod(loaderClass, system);
    if (env->ExceptionCheck()) return false;
    // Answers null with an exception pending when the JVM rejects the bytes or the name doesn't
    // match them.
    jclass defined = env->DefineClass(name, loader, reinterpret_cast<const jbyte*>(bytes.data()), jsize(bytes.size()));
    return defined != nullptr;
  }
};

// The order is essential: each entry point must first miss its class, and only then are the
// classes defined. A loaded class can't be taken away again, so the failures couldn't be tested
// afterwards.
TEST_F(MissingClasses, EveryEntryPointFailsUntilTheClassesAppear) {
  // Stands in as persistor and as export target, since the real classes can't be instantiated yet.
  jobject stranger = newObject("java/lang/Object");
  jobject key = env->NewStringUTF("the key");
  for (const Form& f : forms()) {
    EXPECT_EQ(f.call(key, stranger, env), 0) << f.method;
    EXPECT_EQ(pendingName(), "java.lang.NoClassDefFoundError") << f.method;
    env->ExceptionClear();
  }
  qvId id(65535, 1, 2, 3);
  jsetJavaOidFromOid(env, stranger, id, 4013);
  EXPECT_EQ(pendingName(), "java.lang.NoClassDefFoundError");
  env->ExceptionClear();

  // Nothing was cached as found (nor as missing): once the classes exist,
  // the same entry points find them.
  ASSERT_TRUE(define(kPersistor));
  ASSERT_TRUE(define(kOid));
  jobject persistor = newObject(kPersistor);
  ASSERT_NE(persistor, nullptr);
  setInt(persistor, "answer", 3);
  for (const Form& f : forms()) {
    EXPECT_EQ(f.call(key, persistor, env), 3) << f.method;
    EXPECT_FALSE(qvCompare::javaFailed(env)) << f.method;
  }
  jobject target = newObject(kOid);
  jsetJavaOidFromOid(env, target, id, 4013);
  ASSERT_FALSE(qvCompare::javaFailed(env));
  EXPECT_EQ(intField(target, "DB"), 65535);
  EXPECT_EQ(intField(target, "typeN"), 4013);
}

// Answers the gtest filter for the suite that fits the class path, or null for an unknown variant,
// which main turns into the usage message.
const char* suiteFor(const std::string& variant) {
  if (variant == "full") return "Full.*";
  if (variant == "bare") return "MissingMembers.*";
  if (variant == "none") return "MissingClasses.*";
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the argument check: it removes the gtest flags from argv, so argc is 2 when
  // only the variant remains.
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // listing needs no JVM
  const char* suite = argc == 2 ? suiteFor(argv[1]) : nullptr;
  if (suite == nullptr) {
    std::fprintf(stderr, "usage: %s full|bare|none [gtest flags]\n", argv[0]);
    return 2;
  }
  // The variant is also the name of the directory under QV_JAVA_CLASSES. The string must outlive
  // JNI_CreateJavaVM, because the option only points to its characters.
  std::string classPath = std::string("-Djava.class.path=") + QV_JAVA_CLASSES + "/" + argv[1];
  // -Xcheck:jni reports any JNI call made with an exception pending.
  JavaVMOption options[] = {{const_cast<char*>(classPath.c_str()), nullptr},
                            {const_cast<char*>("-Xcheck:jni"), nullptr}};
  // JNI_FALSE makes the JVM refuse to start on an option it doesn't recognise instead of ignoring
  // it.
  JavaVMInitArgs args{JNI_VERSION_1_8, int(std::size(options)), options, JNI_FALSE};
  JavaVM* jvm = nullptr;
  if (JNI_CreateJavaVM(&jvm, reinterpret_cast<void**>(&gEnv), &args) != JNI_OK) {
    std::fprintf(stderr, "cannot start the JVM\n");
    return 3;
  }
  // Narrows the run to the matching suite only when the filter still has its default value; one
  // given on the command line is kept as it is.
  if (GTEST_FLAG_GET(filter) == "*") GTEST_FLAG_SET(filter, suite);
  return RUN_ALL_TESTS();
}
