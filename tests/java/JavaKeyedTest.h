// The fixture of the collections' Java key form tests: a fresh federation
// with an update transaction, the environment of the JVM the test process
// started, the test persistor (keyed/com/tvrl/pm/...Persistor.java) and
// elements that it knows, and the sweep that makes each call-back of an
// operation throw in turn.
//
// The persistor orders and hashes as the collections under test do: by
// identity (keys are Long, the element's 64-bit encoding), or by the
// elements' numbers (keys are Integer) under ItemNumberOrder, the
// comparator below that orders and hashes the same way.
#pragma once

#include <gtest/gtest.h>
#include <jni.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TempFederation.h"
#include "framework/qvCompare.h"
#include "java/qvJavaPersistor.h"

// The JVM's environment for the test thread, set by main().
inline JNIEnv* gEnv = nullptr;

// An element. Its padding gives each element a page of its own, so that
// identity hashes differ in their page bits (the directory index) rather
// than only in the slot bits of side-by-side objects, which would drive the
// directory of a hashed collection very deep.
class JavaItem : public qvObj {
  QV_PERSISTENT(JavaItem, qvObj, 9801, "JavaItem")

 public:
  explicit JavaItem(int32_t n) : number(n) {}
  int32_t number = 0;
  int32_t padding[1100] = {};
};

// Orders by number and hashes the number, as the persistor does in number
// mode; `groups` non-zero leaves only that many distinct hashes. A raw key
// points to an int32_t number.
class ItemNumberOrder : public qvCompare {
  QV_PERSISTENT(ItemNumberOrder, qvCompare, 9802, "ItemNumberOrder")

 public:
  explicit ItemNumberOrder(int32_t g) : groups(g) {}

  static uint32_t hashOfNumber(int32_t n, int32_t groups) {
    return uint32_t(groups == 0 ? n : n % groups) * 0x9E3779B1u;
  }
  static int32_t numberOf(const qviHandle<qvObj>& h) {
    qviHandle<JavaItem> item(h);
    return item.open(qvReadMode) == 1 ? item->number : -1;
  }
  static int sign(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

  int compare(const qviHandle<qvObj>& element, const void*& key) const override {
    return sign(numberOf(element), *static_cast<const int32_t*>(key));
  }
  int compare(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) const override {
    return sign(numberOf(a), numberOf(b));
  }
  uint32_t hash(const void*& key) const override {
    return hashOfNumber(*static_cast<const int32_t*>(key), groups);
  }
  uint32_t hash(const qviHandle<qvObj>& element) const override { return hashOfNumber(numberOf(element), groups); }

  int32_t groups = 0;
};

// How the collections of a test order and hash, and the persistor with them.
struct KeyOrder {
  const char* name;
  bool byNumber;
  int32_t groups;  // number mode: distinct hashes, 0 for a spread hash
};

// An element as the tests use it: its handle, number and Java encoding.
struct Item {
  qviHandle<qvObj> h;
  int32_t number = 0;
  jlong encoded = 0;
};

// A run length scaled by QV_SOAK (a factor, default 1) for manual soaks.
inline int soak(int n) {
  const char* s = std::getenv("QV_SOAK");
  const int f = s ? std::max(1, std::atoi(s)) : 1;
  return n * f;
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// Runs `body` inside a local frame of its own, so that the keys a step
// makes are released with it.
template <class Body>
void inFrame(JNIEnv* env, Body&& body) {
  if (env->PushLocalFrame(16) != 0) {
    ADD_FAILURE() << "no local frame";
    return;
  }
  body();
  env->PopLocalFrame(nullptr);
}

class JavaKeyedTest : public FederationTest {
 protected:
  void SetUp() override {
    FederationTest::SetUp();
    env = gEnv;
    env->ExceptionClear();
    ASSERT_EQ(env->PushLocalFrame(64), 0);
    tx = std::make_unique<qvTransaction>(fed, qvTransaction::update);
    ASSERT_TRUE(tx->isActive());
    jclass c = env->FindClass(qvJavaPersistor::className);
    ASSERT_NE(c, nullptr) << "the keyed class path lacks the persistor";
    persistor = env->AllocObject(c);
    jmethodID init = env->GetMethodID(c, "<init>", "()V");
    ASSERT_NE(init, nullptr);
    env->CallNonvirtualVoidMethod(persistor, c, init);
    ASSERT_FALSE(env->ExceptionCheck());
    numberMethod = env->GetMethodID(c, "number", "(JI)V");
    byNumberField = env->GetFieldID(c, "byNumber", "Z");
    groupsField = env->GetFieldID(c, "groups", "I");
    callsField = env->GetFieldID(c, "calls", "I");
    throwAtField = env->GetFieldID(c, "throwAt", "I");
    ASSERT_TRUE(numberMethod && byNumberField && groupsField && callsField && throwAtField);
    illegalState = env->FindClass("java/lang/IllegalStateException");
    classCast = env->FindClass("java/lang/ClassCastException");
    ASSERT_TRUE(illegalState && classCast);
  }
  void TearDown() override {
    tx.reset();
    env->ExceptionClear();
    env->PopLocalFrame(nullptr);
  }

  // --- orders, elements and keys ---------------------------------------------------

  void useOrder(const KeyOrder& o) {
    order = o;
    env->SetBooleanField(persistor, byNumberField, o.byNumber);
    env->SetIntField(persistor, groupsField, o.groups);
  }
  // The comparator of a collection under the current order: null in
  // identity mode.
  qviHandle<qvCompare> comparator() {
    if (!order.byNumber) return qviHandle<qvCompare>();
    return qviHandle<qvCompare>(new (tx->defaultContainer()) ItemNumberOrder(order.groups));
  }
  // `n` elements numbered by a random permutation of 0..n-1 (so that number
  // order and identity order differ), each in one of several containers: two
  // of the default database and three of a second one, whose container
  // numbers reach past 0x7FFF (identity order compares them unsigned). Each
  // is made known to the persistor.
  //
  // The identity hash keeps the low seven bits of the container number at
  // bits 6 to 12; the containers' numbers keep bit 12 clear, so that elements
  // on equal page numbers either share the hash's top 20 bits or differ below
  // them, and a hashed collection never doubles its directory to the limit
  // to tell them apart by that one bit.
  std::vector<Item> makeItems(int n, unsigned seed) {
    if (containers.empty()) makeContainers();
    std::mt19937 rng(seed);
    std::vector<int32_t> numbers(size_t(n), 0);
    for (int i = 0; i < n; ++i) numbers[size_t(i)] = i;
    std::shuffle(numbers.begin(), numbers.end(), rng);
    std::vector<Item> items;
    for (int i = 0; i < n; ++i) {
      Item it;
      it.number = numbers[size_t(i)];
      it.h = qviHandle<qvObj>(new (containers[rng() % containers.size()]) JavaItem(it.number));
      it.encoded = qvJavaPersistor::encode(it.h.id());
      env->CallVoidMethod(persistor, numberMethod, it.encoded, jint(it.number));
      EXPECT_FALSE(env->ExceptionCheck());
      items.push_back(it);
    }
    return items;
  }
  // The Java key of `item` under the current order (a new local reference).
  jobject keyOf(const Item& item) {
    jobject key = order.byNumber ? box("java/lang/Integer", "(I)Ljava/lang/Integer;", jvalue{.i = item.number})
                                 : box("java/lang/Long", "(J)Ljava/lang/Long;", jvalue{.j = item.encoded});
    EXPECT_NE(key, nullptr);
    return key;
  }
  // A key the persistor refuses: it is of no class the persistor knows.
  jobject refusedKey() { return env->NewStringUTF("not a key"); }
  // The hash of `item` as every key form must give it.
  uint32_t hashOf(const Item& item) const {
    return order.byNumber ? ItemNumberOrder::hashOfNumber(item.number, order.groups) : qvCompare::hashQvId(item.h);
  }
  // The items sorted in the collections' order.
  std::vector<int> sortedIndexes(const std::vector<Item>& items, std::vector<int> which) const {
    std::sort(which.begin(), which.end(), [&](int a, int b) { return before(items[size_t(a)], items[size_t(b)]); });
    return which;
  }
  bool before(const Item& a, const Item& b) const {
    return order.byNumber ? a.number < b.number : qvCompare::compareQvId(a.h, b.h) < 0;
  }

  // --- failures ----------------------------------------------------------------------

  // Makes the persistor's k-th call-back from now throw (-1: none).
  void armThrow(int k) {
    env->SetIntField(persistor, callsField, 0);
    env->SetIntField(persistor, throwAtField, k);
  }
  int calls() { return env->GetIntField(persistor, callsField); }

  // Takes the pending exception off the environment; whether there was one
  // and it is of class `cls`. `thrown` tells whether there was any.
  bool takePending(jclass cls, bool& thrown) {
    jthrowable t = env->ExceptionOccurred();
    thrown = t != nullptr;
    if (!thrown) return false;
    env->ExceptionClear();
    const bool of = env->IsInstanceOf(t, cls);
    env->DeleteLocalRef(t);
    return of;
  }

  // Runs `op` (which answers whether it reported success: true, non-null,
  // 1) with the persistor's k-th call-back throwing, k = 0, 1, ..., until a
  // run makes no call-back throw, and answers that run's answer. After each
  // run that threw: `op` answered failure, the exception it met was left
  // pending, no call-back came after it, and `unchanged()` holds (it checks
  // the collection against its model with gtest assertions).
  bool sweep(const std::function<bool()>& op, const std::function<void()>& unchanged) {
    for (int k = 0;; ++k) {
      armThrow(k);
      const bool answer = op();
      bool thrown = false;
      const bool ours = takePending(illegalState, thrown);
      if (!thrown) {
        armThrow(-1);
        return answer;
      }
      EXPECT_TRUE(ours) << "call-back " << k << ": another exception than the one thrown is pending";
      EXPECT_FALSE(answer) << "call-back " << k << " threw, yet the operation reported success";
      EXPECT_EQ(calls(), k + 1) << "call-backs made after call-back " << k << " threw";
      unchanged();
      if (HasFailure() || k > 100000) {
        armThrow(-1);
        return answer;
      }
    }
  }

  // Runs `op` with a key of a class the persistor refuses and with an
  // exception already pending; each time it must answer failure, leave the
  // exception pending (or make no call-back at all) and change nothing.
  void refusals(const std::function<bool(jobject& key)>& op, const std::function<void()>& unchanged) {
    inFrame(env, [&] { refusalsInFrame(op, unchanged); });
  }

  JNIEnv* env = nullptr;
  std::unique_ptr<qvTransaction> tx;
  jobject persistor = nullptr;
  KeyOrder order{"identity", false, 0};

 private:
  void refusalsInFrame(const std::function<bool(jobject& key)>& op, const std::function<void()>& unchanged) {
    armThrow(-1);
    jobject refused = refusedKey();
    const bool answer = op(refused);
    bool thrown = false;
    const bool cast = takePending(classCast, thrown);
    EXPECT_FALSE(answer) << "a refused key reported success";
    if (thrown) {
      EXPECT_TRUE(cast) << "another exception than the persistor's refusal is pending";
    } else {
      EXPECT_EQ(calls(), 0) << "a call-back refused the key but nothing is pending";
    }
    unchanged();

    armThrow(-1);
    env->ThrowNew(env->FindClass("java/lang/RuntimeException"), "raised before the operation");
    jthrowable earlier = env->ExceptionOccurred();
    const bool afterPending = op(refused);
    jthrowable still = env->ExceptionOccurred();
    env->ExceptionClear();
    EXPECT_FALSE(afterPending) << "an operation with an exception pending reported success";
    EXPECT_TRUE(still != nullptr && env->IsSameObject(still, earlier)) << "the pending exception was not kept";
    EXPECT_EQ(calls(), 0) << "a call-back was made with an exception pending";
    unchanged();
  }

  void makeContainers() {
    qviHandle<qvDBObj> first = tx->defaultDatabase();
    containers.push_back(qviHandle<qvObj>(new (first) qvContObj(nullptr, 0, 1, 0)));
    containers.push_back(qviHandle<qvObj>(new (first) qvContObj(nullptr, 0, 1, 0)));
    qviHandle<qvDBObj> second(new (tx->federation()) qvDBObj("keyed", 0, 0, nullptr, nullptr, 1, 0));
    ASSERT_NE(second, 0);
    containers.push_back(qviHandle<qvObj>(new (second) qvContObj(nullptr, 0, 1, 0)));
    for (uint16_t oc : {uint16_t(0x8001), uint16_t(0xFF90)}) {
      ASSERT_EQ(second->setNextContainerNumber(oc), 1);
      containers.push_back(qviHandle<qvObj>(new (second) qvContObj(nullptr, 0, 1, 0)));
    }
    for (const auto& c : containers) ASSERT_NE(c, 0);
  }
  jobject box(const char* cls, const char* signature, jvalue v) {
    jclass c = env->FindClass(cls);
    jmethodID valueOf = env->GetStaticMethodID(c, "valueOf", signature);
    jobject boxed = env->CallStaticObjectMethodA(c, valueOf, &v);
    env->DeleteLocalRef(c);
    return env->ExceptionCheck() ? nullptr : boxed;
  }

  std::vector<qviHandle<qvObj>> containers;
  jmethodID numberMethod = nullptr;
  jfieldID byNumberField = nullptr, groupsField = nullptr, callsField = nullptr, throwAtField = nullptr;
  jclass illegalState = nullptr, classCast = nullptr;
};

