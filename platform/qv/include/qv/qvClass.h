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
#pragma once

#include <new>

#include "qv/qvHandle.h"

#define QV_PERSISTENT(X, BASE, TYPEN, NAME)                                                        \
 public:                                                                                           \
  static constexpr int qvTypeN = (TYPEN);                                                          \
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
                                                                                                   \
 private:

// Builds the registry instance of X in a local buffer and hands it to the
// type registry. The instance is not destroyed: its destructor would act on
// persistent storage it does not have.
template <class X>
void qvtStealVtblsOf() {
  alignas(16) unsigned char buffer[sizeof(X)];
  const qvObj* instance = ::new (static_cast<void*>(buffer)) X(qvInternalObj{});
  qvtStealVtbls(X::qvTypeN, instance, sizeof(X));
}

#define QV_REGISTER_CLASS(X)                                                                       \
  static const bool qvRegistered_##X [[maybe_unused]] = (qvtAddToVTableInitList(&qvtStealVtblsOf<X>), true);
