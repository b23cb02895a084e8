// Persistent classes shared by the runtime's tests. Include in one source
// file per test binary (it registers the classes).
#pragma once

#include <cstdint>

#include "qv.h"

// A plain object with a number, a reference and an array of references.
class Thing : public qvObj {
  QV_PERSISTENT(Thing, qvObj, 1001, "Thing")

 public:
  explicit Thing(int n = 0) : number(n) {}

  int32_t number = 0;
  int32_t spare = 0;
  qviRef<qvObj> other;
  qviVArray<qviRef<qvObj>> refs;
};

// A subclass with an array of its own.
class SubThing : public Thing {
  QV_PERSISTENT(SubThing, Thing, 1002, "SubThing")

 public:
  explicit SubThing(int n = 0) : Thing(n) {}

  int64_t extra = 0;
  qviVArray<int32_t> values;
};

// An unrelated class, for scans by kind.
class Other : public qvObj {
  QV_PERSISTENT(Other, qvObj, 1003, "Other")

 public:
  explicit Other(int64_t v = 0) : value(v) {}

  int64_t value = 0;
};

// A class whose constructor creates further objects before its own array
// member exists: the array must still attach to it.
class Nest : public qvObj {
  QV_PERSISTENT(Nest, qvObj, 1004, "Nest")

 public:
  explicit Nest(int children) {
    for (int i = 0; i < children; ++i) {
      qviHandle<Other> o = new (qvThis(0)) Other(i);
      if (o != 0 && kids.update()) kids.extend(qviRef<qvObj>(o));
    }
  }

  qviVArray<qviRef<qvObj>> kids;
};

// A base whose constructor creates objects, then a derived member array.
class NestBase : public qvObj {
  QV_PERSISTENT(NestBase, qvObj, 1005, "NestBase")

 public:
  explicit NestBase(int n) {
    for (int i = 0; i < n; ++i) { qviHandle<Other> o = new (qvThis(0)) Other(i); }
  }
  int64_t base = 7;
};

class NestDerived : public NestBase {
  QV_PERSISTENT(NestDerived, NestBase, 1006, "NestDerived")

 public:
  explicit NestDerived(int n) : NestBase(n) { tail.resize(3); }
  qviVArray<int64_t> tail;
};

QV_REGISTER_CLASS(Thing)
QV_REGISTER_CLASS(SubThing)
QV_REGISTER_CLASS(Other)
QV_REGISTER_CLASS(Nest)
QV_REGISTER_CLASS(NestBase)
QV_REGISTER_CLASS(NestDerived)
