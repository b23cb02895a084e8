// Declaring a persistent class.
//
//   class Record : public qvObj {
//     QV_PERSISTENT(Record, qvObj, 1001, "Record")
//    public:
//     Record(int n) : number(n) { tags.resize(4); }
//     int number = 0;
//     qviVArray<qviRef<qvObj>> tags;
//   };
//   QV_REGISTER_CLASS(Record)   // in one .cpp file
//
// QV_PERSISTENT gives the class its type number and name, the type queries,
// the registry constructor (taking qvInternalObj), the placement forms of
// new, qvThis in its three forms and the empty qvAssocRegister.
// QV_REGISTER_CLASS hands the class to the type registry when the program or
// library is loaded.
//
// Class versions. Every record stores the version of the class that wrote
// it; QV_PERSISTENT declares version 1, QV_PERSISTENT_VERSION(X, BASE,
// TYPEN, NAME, V) version V (1..65535). A record of an older version is
// upgraded in memory when it is opened and written in the current version
// only when the object is updated:
//   - without an upgrade function the older layout must be a prefix of the
//     current one (fields and arrays appended at the end): the stored bytes
//     fill the prefix and the appended fields take their default member
//     initializers (an appended array starts empty);
//   - with one, any change is possible (a field dropped, reordered or
//     widened, an array added or changed). Declare, in the class,
//       static bool qvUpgrade(Record& self, const qvOldRecord& old);
//     It is called for every older version, on an object whose fields hold
//     their default member initializers and whose arrays are empty; it reads
//     the old layout through `old` and sets the fields (and, with
//     old.setArray, the arrays) of `self`. It opens no object. Answering
//     false refuses the version (no upgrade path).
// A record of a newer version than the program's, or one the class cannot
// upgrade, is refused with a signal (qvieClassVersion) naming the class and
// both versions, and its open answers 0.
#pragma once

#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "qv/qvHandle.h"
#include "qv/qvVArray.h"

// Eviction. A class whose objects each serve one operation at a time (a
// hash map's entries: each is met by the look-ups of its own key only)
// declares, in the class,
//     static constexpr bool qvUsedOnce = true;
// and the cache then evicts its objects before the records that many
// operations share (buckets, chains, a tree's nodes), whatever their size:
// one used in a single pass of the eviction hand goes at the next. An
// object used again and again still climbs as any other. The hint changes
// no result, only what stays cached; subclasses inherit it.
//
// An older record of a class, as an upgrade function sees it. Offsets are
// those the fields had in the older class (offsetof in a struct that mirrors
// it, the dispatch pointer at 0 included). Reads outside the old object
// answer zero; nothing outside the record is ever read. It is valid only
// during the upgrade function's call, which runs in the thread that opens
// the object, inside the runtime's load.
class qvOldRecord {
 public:
  // The version that wrote the record and the object size it had then.
  int version() const { return version_; }
  size_t size() const { return size_; }

  // The field of type T at `offset` in the old object.
  template <class T>
  T field(size_t offset) const {
    static_assert(std::is_trivially_copyable_v<T>, "fields are read as bytes");
    T v{};
    if (offset >= sizeof(void*) && offset <= size_ && sizeof(T) <= size_ - offset)
      std::memcpy(&v, body_ + (offset - sizeof(void*)), sizeof(T));
    return v;
  }

  // A copy of the elements of the old array member at `offset` (the stored
  // ones may lie at any alignment); empty when the record has none there or
  // its elements are not sizeof(T) bytes.
  template <class T>
  std::vector<T> array(size_t offset) const {
    static_assert(std::is_trivially_copyable_v<T>, "elements are read as bytes");
    size_t count = 0;
    const void* data = arrayAt(offset, sizeof(T), count);
    std::vector<T> out(count);
    if (count) std::memcpy(out.data(), data, count * sizeof(T));
    return out;
  }

  // Gives `member`, an array of the object being upgraded, `count` elements
  // copied from `data`. False when `member` is not one of its arrays or
  // memory runs out.
  template <class T>
  bool setArray(qviVArray<T>& member, const T* data, size_t count) const {
    return setArrayAt(&member, sizeof(T), data, count);
  }

  qvOldRecord(int version, size_t size, const unsigned char* body, void* context)
      : version_(version), size_(size), body_(body), context_(context) {}

 private:
  const void* arrayAt(size_t offset, size_t elemSize, size_t& count) const;
  bool setArrayAt(const void* member, size_t elemSize, const void* data, size_t count) const;

  int version_;
  size_t size_;
  const unsigned char* body_;  // the old object's bytes after its dispatch pointer
  void* context_;              // the runtime's view of the record and the new object
};

// An upgrade function of the registry: builds `self` from `old`.
using qvUpgradeFunction = bool (*)(qvObj* self, const qvOldRecord& old);

// As qvtStealVtbls, for a class of version `version` (1..65535) that upgrades
// older records with `upgrade` (nullptr: older layouts are prefixes);
// `usedOnce` is the class's eviction hint (qvUsedOnce above).
int qvtStealVtblsVersioned(int typeN, const qvObj* instance, size_t size, int version, qvUpgradeFunction upgrade,
                           bool usedOnce = false);

// The version of registered class `typeN` (0 when unknown).
int qvtClassVersion(int typeN);

template <class X>
void qvtStealVtblsOf();

#define QV_PERSISTENT(X, BASE, TYPEN, NAME) QV_PERSISTENT_VERSION(X, BASE, TYPEN, NAME, 1)

#define QV_PERSISTENT_VERSION(X, BASE, TYPEN, NAME, VERSION)                                       \
 public:                                                                                           \
  static constexpr int qvTypeN = (TYPEN);                                                          \
  static constexpr int qvClassVersion = (VERSION);                                                 \
  static_assert((VERSION) >= 1 && (VERSION) <= 65535, "class versions are 1..65535");              \
  [[maybe_unused]] static constexpr const char* qvTypeName = NAME;                                                \
  explicit X(qvInternalObj m) : BASE(m) {}                                                         \
  bool qvIsKindOf(int n) const override { return n == (TYPEN) || BASE::qvIsKindOf(n); }            \
  int qvGetTypeN() const override { return (TYPEN); }                                              \
  const char* qvGetTypeName() const override { return NAME; }                                      \
  static void* operator new(size_t s) noexcept {                                                   \
    return qviNewObj((TYPEN), s, qviSessionDataGetFunction());                                     \
  }                                                                                                \
  static void* operator new(size_t s, const qviHandle<qvObj>& near) noexcept {                     \
    return qviNewObj((TYPEN), s, near);                                                            \
  }                                                                                                \
  static void* operator new(size_t s, const qvId& near) noexcept { return qviNewObj((TYPEN), s, near); } \
  static void* operator new(size_t s, const qvObj* near) noexcept { return qviNewObj((TYPEN), s, near); } \
  static void* operator new(size_t s, const qviHandle<qvObj>& near, const char*) noexcept {        \
    return qviNewObj((TYPEN), s, near);                                                            \
  }                                                                                                \
  static void operator delete(void* p) noexcept { qviDeleteStorage(p); }                           \
  static void operator delete(void* p, const qviHandle<qvObj>&) noexcept { qviDeleteStorage(p); }  \
  static void operator delete(void* p, const qvId&) noexcept { qviDeleteStorage(p); }              \
  static void operator delete(void* p, const qvObj*) noexcept { qviDeleteStorage(p); }             \
  static void operator delete(void* p, const qviHandle<qvObj>&, const char*) noexcept {            \
    qviDeleteStorage(p);                                                                           \
  }                                                                                                \
  qviHandle<X> qvThis(qvMode mode) const {                                                         \
    qviHandle<X> h(static_cast<const qvObj*>(this));                                               \
    if (mode) h.open(mode);                                                                        \
    return h;                                                                                      \
  }                                                                                                \
  void qvThis(qviHandle<X>& out, qvMode mode) const { out = qvThis(mode); }                        \
  void qvThis(qviRef<X>& out, qvMode mode) const { out = qvThis(mode); }                           \
  static void qvAssocRegister() {}                                                                 \
  template <class>                                                                                 \
  friend void qvtStealVtblsOf();                                                                   \
                                                                                                   \
 private:

// Builds the registry instance of X in a local buffer and hands it to the
// type registry. The instance is not destroyed: its destructor would act on
// persistent storage it does not have.
template <class X>
void qvtStealVtblsOf() {
  alignas(16) unsigned char buffer[sizeof(X)];
  const qvObj* instance = ::new (static_cast<void*>(buffer)) X(qvInternalObj{});
  qvUpgradeFunction upgrade = nullptr;
  // The class's own upgrade function, not one it inherits (which takes a base).
  if constexpr (requires { &X::qvUpgrade; }) {
    if constexpr (std::is_same_v<decltype(&X::qvUpgrade), bool (*)(X&, const qvOldRecord&)>)
      upgrade = [](qvObj* self, const qvOldRecord& old) { return X::qvUpgrade(*static_cast<X*>(self), old); };
  }
  int version = 1;  // the runtime's own classes declare none
  if constexpr (requires { X::qvClassVersion; }) version = X::qvClassVersion;
  bool usedOnce = false;
  if constexpr (requires { X::qvUsedOnce; }) usedOnce = X::qvUsedOnce;
  qvtStealVtblsVersioned(X::qvTypeN, instance, sizeof(X), version, upgrade, usedOnce);
}

#define QV_REGISTER_CLASS(X)                                                                       \
  static const bool qvRegistered_##X [[maybe_unused]] = (qvtAddToVTableInitList(&qvtStealVtblsOf<X>), true);
