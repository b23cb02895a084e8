// Containers, databases and the federation.
//
// A federation (one directory) holds databases; a database holds containers;
// a container holds objects. Each has an identifier that no persistent object
// has (see qvId.h). Containers are plain (qvContObj) or garbage-collectable
// (qvGCContObj), named or not; every database has a default container (OC 1).
#pragma once

#include <cstdint>

#include "qv/qvHandle.h"

class qvContObj : public qvObj {
 public:
  static constexpr int qvTypeN = qvContObjTypeN;
  static constexpr const char* qvTypeName = "qvContObj";

  // Created by placement new near a handle or an identifier: in the database
  // of the object, container or database that `near` designates. The three
  // numbers are accepted for compatibility and not used. A name, when given,
  // names the container in its database (qvieNameTaken when already used:
  // the container is then unnamed).
  explicit qvContObj(const char* name = nullptr, int hashed = 0, int initPages = 1, int growth = 0);
  explicit qvContObj(qvInternalObj m) : qvObj(m) {}

  bool qvIsKindOf(int n) const override { return n == qvContObjTypeN || qvObj::qvIsKindOf(n); }
  int qvGetTypeN() const override { return qvContObjTypeN; }
  const char* qvGetTypeName() const override { return "qvContObj"; }

  // The container's name, nullptr when unnamed. Valid until the transaction ends.
  const char* name() const;
  // Re-opens the container in `mode`; non-zero is success (0 for an update in
  // a read-only transaction or an armed fault). `flagOut` is set to 0.
  int refreshOpen(qvMode mode, unsigned char* flagOut, unsigned char flag) const;
  // The number of objects in the container.
  long objectCount() const;

  static void* operator new(size_t size, const qviHandle<qvObj>& near) noexcept;
  static void* operator new(size_t size, const qvId& near) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, const qviHandle<qvObj>&) noexcept;
  static void operator delete(void* p, const qvId&) noexcept;

 protected:
  explicit qvContObj(int typeN, const char* name);
};

class qvGCContObj : public qvContObj {
 public:
  static constexpr int qvTypeN = qvGCContObjTypeN;
  static constexpr const char* qvTypeName = "qvGCContObj";

  explicit qvGCContObj(const char* name = nullptr, int hashed = 0, int initPages = 1, int growth = 0);
  explicit qvGCContObj(qvInternalObj m) : qvContObj(m) {}

  bool qvIsKindOf(int n) const override { return n == qvGCContObjTypeN || qvContObj::qvIsKindOf(n); }
  int qvGetTypeN() const override { return qvGCContObjTypeN; }
  const char* qvGetTypeName() const override { return "qvGCContObj"; }
};

class qvDBObj : public qvObj {
 public:
  static constexpr int qvTypeN = qvDBObjTypeN;
  static constexpr const char* qvTypeName = "qvDBObj";

  // Created by placement new near the federation handle, with
  // (name, 0, 0, nullptr, nullptr, 1, 0); only the name is used. A name
  // already taken is refused with qvieNameTaken (the database is unnamed).
  qvDBObj(const char* name, int a, int b, const char* host, const char* path, int c, int d);
  explicit qvDBObj(qvInternalObj m) : qvObj(m) {}

  bool qvIsKindOf(int n) const override { return n == qvDBObjTypeN || qvObj::qvIsKindOf(n); }
  int qvGetTypeN() const override { return qvDBObjTypeN; }
  const char* qvGetTypeName() const override { return "qvDBObj"; }

  const char* name() const;       // valid until the transaction ends
  uint16_t number() const;
  // The number the next container of this database will get (tests use it to
  // reach the 29999/30000 boundary). Setting a number at or below one already
  // given is refused (answers 0): identifiers are never reused.
  uint16_t nextContainerNumber() const;
  int setNextContainerNumber(uint16_t oc);

  static void* operator new(size_t size, const qviHandle<qvObj>& federation) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, const qviHandle<qvObj>&) noexcept;
};

class qvFDObj : public qvObj {
 public:
  static constexpr int qvTypeN = qvFDObjTypeN;
  static constexpr const char* qvTypeName = "qvFDObj";
  explicit qvFDObj(qvInternalObj m) : qvObj(m) {}

  bool qvIsKindOf(int n) const override { return n == qvFDObjTypeN || qvObj::qvIsKindOf(n); }
  int qvGetTypeN() const override { return qvFDObjTypeN; }
  const char* qvGetTypeName() const override { return "qvFDObj"; }

  uint16_t pageSize() const;
};
