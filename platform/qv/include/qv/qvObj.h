// qvObj, the base of every persistent class, with creation, deletion and the
// type registry.
//
// A persistent object is a C++ object that lives in the object cache of the
// current transaction. Its bytes after the dispatch pointer are stored as one
// record; loading copies them into aligned storage and installs the dispatch
// pointer that the type registry holds for the record's type number. So:
//   - single inheritance only, dispatch pointer at offset 0;
//   - persistent fields are numbers, qvId, qviRef<T> and qviVArray<T>; never
//     handles, raw pointers or types that own heap memory;
//   - a loaded object is not constructed again: only the registry constructor
//     (taking qvInternalObj) ever runs outside runtime storage.
// Use QV_PERSISTENT / QV_REGISTER_CLASS (qvClass.h) to declare a class.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qv/qvId.h"
#include "qv/qvSignal.h"

// Open mode: 0 no open, 1 read, 2 update.
using qvMode = int;
constexpr qvMode qvNoOpen = 0;
constexpr qvMode qvReadMode = 1;
constexpr qvMode qvUpdateMode = 2;

// Lock mode of iterator operations that hand out an element: 0 read access
// only; non-zero also opens what holds the element for update.
using qvLockMode = int;
constexpr qvLockMode qvLockRead = 0;
constexpr qvLockMode qvLockUpdate = 1;

// Marker of the registry-only constructor.
struct qvInternalObj {};

template <class T> class qviHandle;
template <class T> class qviRef;

// Type numbers of the runtime's own classes. Applications use numbers of
// 100 and above (the registry refuses a number given twice).
enum : int {
  qvObjTypeN = 1,
  qvContObjTypeN = 2,
  qvGCContObjTypeN = 3,
  qvDBObjTypeN = 4,
  qvFDObjTypeN = 5,
};

class qvObj {
 public:
  static constexpr int qvTypeN = qvObjTypeN;
  static constexpr const char* qvTypeName = "qvObj";

  qvObj() = default;
  explicit qvObj(qvInternalObj) {}

  // Common virtual operations, in dispatch order.
  virtual bool qvIsKindOf(int typeN) const { return typeN == qvObjTypeN; }
  virtual int qvGetTypeN() const { return qvObjTypeN; }
  virtual int qvValidate() const { return 1; }
  virtual const char* qvGetTypeName() const { return "qvObj"; }
  virtual ~qvObj() = default;
  virtual int qvNewVersInit() { return 1; }
  virtual int qvCopyInit() { return 1; }      // called on a copy after copy()
  virtual int qvPreMoveInit() { return 1; }   // called before move()
  virtual int qvPostMoveInit() { return 1; }  // called on the moved object

  // Marks this object for update. Answers 1 on success; 0 when refused (a
  // read-only transaction, an armed fault, an object not in runtime storage).
  int qvUpdate() const;

  // A handle to this object, opened in `mode` (0: not opened).
  // REQUIRES: this object lives in runtime storage.
  qviHandle<qvObj> qvThis(qvMode mode) const;
  void qvThis(qviHandle<qvObj>& out, qvMode mode) const;
  void qvThis(qviRef<qvObj>& out, qvMode mode) const;

  static void qvAssocRegister() {}

  // Storage comes from the runtime (qviNewObj). Deleting a persistent object
  // through `delete` deletes it from the store (see qvDelete).
  static void operator delete(void* p) noexcept;
};

// --- creation ----------------------------------------------------------------

// Storage for a new object of type `typeN` and `size` bytes, clustered near
// `near`: in the same container as the object `near` designates, or in the
// container (or the default container of the database) that `near` is.
// Answers nullptr, with a signal, when there is no update transaction, the
// hint designates nothing, an armed fault refuses the creation, or the
// container has no identifier left. The new object is open for update.
void* qviNewObj(int typeN, size_t size, const qviHandle<qvObj>& near);
void* qviNewObj(int typeN, size_t size, const qvId& near);
void* qviNewObj(int typeN, size_t size, const qvObj* near);

// The session's default placement hint: the default container of the current
// transaction's default database (a null handle outside a transaction).
const qviHandle<qvObj>& qviSessionDataGetFunction();

// Called by qvObj::operator delete: marks the object at `p` deleted.
void qviDeleteStorage(void* p) noexcept;

// Deletes the object `h` designates: opens it for update (answers 0 when
// refused), runs its destructor and removes it from the store. Deleting a
// container deletes its contents; deleting a database deletes its containers.
// Answers 1 on success.
int qvDelete(const qviHandle<qvObj>& h);

// --- type registry -----------------------------------------------------------

// Registers a dispatch-table initialiser. The runtime runs every registered
// initialiser once, in registration order, before the first transaction of
// the process begins (and initialisers added later before the next one).
void qvtAddToVTableInitList(void (*init)());

// Takes over the dispatch table of `instance` (built with the registry
// constructor) for objects of type `typeN` of `size` bytes that the runtime
// brings into memory. A number given twice with another dispatch table is
// refused with a signal (qvieTypeTaken) and answers 0; otherwise 1.
int qvtStealVtbls(int typeN, const qvObj* instance, size_t size);

// Whether type `typeN` is `baseTypeN` or derives from it (false when
// `typeN` is not registered).
bool qvtIsKindOf(int typeN, int baseTypeN);

// The registered type name of `typeN`, nullptr when unknown.
const char* qvtTypeName(int typeN);

// The page size of the current transaction's federation (0 outside one).
uint16_t qvmGetPageSize();
