// Handles and references.
//
// qviRef<T>   the stored form: exactly one qvId (8 bytes), trivially copyable,
//             a persistent field. Opening through it goes by the identifier.
// qviHandle<T> the transient form: an identifier plus the cache entry it was
//             last resolved to in the current transaction. While a handle is
//             resolved it pins its object in the cache, so a pointer obtained
//             through it stays valid as long as the handle lives and the
//             transaction lasts. After the transaction ends a handle keeps
//             its identifier and re-opens in the next one: without a look-up
//             when the entry it knew is still its object's current one in
//             the next transaction's cache (the runtime tells, without
//             reading memory that may have been freed since).
// qviDeref<T> a temporary handle made by qviRef<T>::operator->: pins the
//             object for one access.
//
// Every typed handle derives from qviHandle<qvObj> (every typed reference
// from qviRef<qvObj>), so a typed one binds to `const qviHandle<qvObj>&`
// without a user conversion. Any handle or reference converts to any other;
// the class is checked when the object is first used through a typed
// handle (->, ptr(), open()): an object that is not a T is refused with
// qvieWrongClass (open() and ptr() answer 0, -> throws qvException), never
// used as a T. The check is made once per handle and identifier (the class
// of an identifier never changes), so a bound handle costs one test more.
//
// Null tests: `h == 0`, `h != 0`, `h.isNull()`.
//
// Not thread-safe: a handle belongs to the thread of its transaction.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "qv/qvObj.h"

namespace qvi_detail {

// The part of a cache entry that handles touch inline.
struct EntryHead {
  qvObj* obj = nullptr;  // the object in memory, null once deleted
  int32_t pins = 0;
  uint8_t mode = 0;      // 1 read, 2 update
  uint8_t deleted = 0;
  uint16_t epoch = 0;    // the use of the cache the pins were taken in
};

// Serial number of the thread's current transaction; 0 when none. Read
// inline by every handle (initial-exec: an offset from the thread pointer;
// constinit: no call to a thread-local initialiser before each read).
extern constinit thread_local uint32_t tSerial __attribute__((tls_model("initial-exec")));
inline uint32_t currentSerial() { return tSerial; }

// Lets go of a pin taken in the current transaction. A handle from an ended
// transaction points at freed memory: it is never touched. A resolution
// always carries a transaction's serial, which is never 0, so no test of
// "no transaction" is needed beside the comparison.
inline void unpinIfCurrent(EntryHead* e, uint32_t serial) {
  if (serial == tSerial) --e->pins;
}

// Out-of-line operations behind the templates. `e`/`serial` are the cached
// resolution of `id`; each call may refresh them (and pins accordingly).
int open(const qvId& id, EntryHead*& e, uint32_t& serial, qvMode mode);      // 1 ok; fault-counted
// open(), trying the entry `hint` first when the handle is not resolved.
int openHinted(const qvId& id, EntryHead*& e, uint32_t& serial, qvMode mode, const void* hint);
qvObj* resolve(const qvId& id, EntryHead*& e, uint32_t& serial);             // load, no fault count; nullptr if not loadable
void attach(const qvObj* p, qvId& id, EntryHead*& e, uint32_t& serial);      // from a pointer into runtime storage
bool isValid(const qvId& id);
int typeN(const qvId& id);                                                   // 0 when it designates nothing
qvId containedIn(const qvId& id);
qvId copy(const qvId& id, const qvId& near);                                 // null on failure
qvId move(const qvId& id, const qvId& near);                                 // null on failure
void unpin(EntryHead* e, uint32_t serial);
// The type number of the object of cache entry `e`: the entry keeps it
// right after its head (the runtime checks the layout).
constexpr size_t kEntryTypeNOffset = 24;
inline int32_t entryTypeN(const EntryHead* e) {
  int32_t t;
  __builtin_memcpy(&t, reinterpret_cast<const char*>(e) + kEntryTypeNOffset, sizeof t);
  return t;
}
// Whether the object of the entry `e` (bound in the current transaction)
// is a kind of `typeN`; false with a signal (qvieWrongClass) when not.
bool entryIsKindOf(const EntryHead* e, const qvId& id, int typeN);

}  // namespace qvi_detail

// ---------------------------------------------------------------------------
template <>
class qviRef<qvObj> {
 public:
  constexpr qviRef() = default;
  constexpr qviRef(std::nullptr_t) {}
  constexpr qviRef(const qvId& id) : id_(id) {}
  qviRef(const qvObj* p);
  template <class U> qviRef(const qviHandle<U>& h);
  qviRef(const qviRef&) = default;
  qviRef& operator=(const qviRef&) = default;

  const qvId& id() const { return id_; }
  bool isNull() const { return id_.isNull(); }
  bool operator==(int n) const { return id_ == n; }
  bool operator!=(int n) const { return id_ != n; }
  bool operator==(std::nullptr_t) const { return isNull(); }
  bool operator!=(std::nullptr_t) const { return !isNull(); }
  bool operator==(const qviRef<qvObj>& o) const { return id_ == o.id_; }
  bool operator!=(const qviRef<qvObj>& o) const { return id_ != o.id_; }
  bool operator==(const qviHandle<qvObj>& o) const;
  bool operator!=(const qviHandle<qvObj>& o) const { return !(*this == o); }
  explicit operator bool() const { return !isNull(); }

  // Opens the object in `mode` (1 read, 2 update). Answers 1 on success, 0
  // when it designates nothing, cannot be loaded or the open is refused.
  int open(qvMode mode) const;
  int update() const { return open(qvUpdateMode); }
  bool isValid() const { return qvi_detail::isValid(id_); }
  int typeN() const { return qvi_detail::typeN(id_); }
  // The container of an object, the database of a container, the federation
  // of a database.
  qviHandle<qvObj> containedIn() const;
  // A copy of the object made near `near`; null on failure.
  qviHandle<qvObj> copy(const qviHandle<qvObj>& near) const;
  // Relocates the object near `near`; it gets a new identifier, which this
  // reference takes. The old identifier then designates nothing. Answers 1.
  int move(const qviHandle<qvObj>& near);

 protected:
  qvId id_;
};

template <>
class qviHandle<qvObj> {
 public:
  qviHandle() = default;
  qviHandle(std::nullptr_t) {}
  qviHandle(const qvId& id) : id_(id) {}
  qviHandle(const qvObj* p) { if (p) qvi_detail::attach(p, id_, e_, serial_); }
  template <class U> qviHandle(const qviRef<U>& r) : id_(r.id()) {}
  qviHandle(const qviHandle& o) : id_(o.id_), e_(o.e_), serial_(o.serial_) { pin(); }
  qviHandle(qviHandle&& o) noexcept : id_(o.id_), e_(o.e_), serial_(o.serial_) { o.e_ = nullptr; }
  qviHandle& operator=(const qviHandle& o) {
    if (this != &o) { unpin(); id_ = o.id_; e_ = o.e_; serial_ = o.serial_; pin(); }
    return *this;
  }
  qviHandle& operator=(qviHandle&& o) noexcept {
    if (this != &o) { unpin(); id_ = o.id_; e_ = o.e_; serial_ = o.serial_; o.e_ = nullptr; }
    return *this;
  }
  ~qviHandle() { unpin(); }

  const qvId& id() const { return id_; }
  bool isNull() const { return id_.isNull(); }
  bool operator==(int n) const { return id_ == n; }
  bool operator!=(int n) const { return id_ != n; }
  bool operator==(std::nullptr_t) const { return isNull(); }
  bool operator!=(std::nullptr_t) const { return !isNull(); }
  bool operator==(const qviHandle<qvObj>& o) const { return id_ == o.id_; }
  bool operator!=(const qviHandle<qvObj>& o) const { return id_ != o.id_; }
  bool operator==(const qviRef<qvObj>& o) const { return id_ == o.id(); }
  bool operator!=(const qviRef<qvObj>& o) const { return id_ != o.id(); }
  explicit operator bool() const { return !isNull(); }

  // Opens the object in `mode` (1 read, 2 update; 0 does nothing and answers
  // 1). Answers 1 on success; 0 when the handle is null, the identifier
  // designates nothing, the record cannot be loaded (with a signal), an
  // update is asked in a read-only transaction, or an armed fault refuses it.
  int open(qvMode mode) const { return qvi_detail::open(id_, e_, serial_, mode); }
  int update() const { return open(qvUpdateMode); }
  // Where this handle's object lies in the current transaction's cache, as
  // a hint that lets a later openHinted() of the same identifier skip the
  // look-up; nullptr when the handle is not resolved in the current
  // transaction. The hint is only an address: keeping it pins nothing, and
  // it may outlive the entry (openHinted() finds that out safely).
  const void* hint() const { return e_ && serial_ == qvi_detail::currentSerial() ? e_ : nullptr; }
  // open(mode), reaching the object through `hint` (an earlier hint() of a
  // handle of the same identifier, or nullptr) instead of a look-up when
  // this handle is not resolved yet and the hint still designates the
  // object's live entry in the current transaction's cache: a block the
  // cache's pool handed out, sealed by that cache, of that identifier, not
  // deleted. Any other hint is ignored and the open goes by the identifier.
  // Answers as open().
  int openHinted(qvMode mode, const void* hint) const {
    return qvi_detail::openHinted(id_, e_, serial_, mode, hint);
  }
  bool isValid() const { return qvi_detail::isValid(id_); }
  int typeN() const { return qvi_detail::typeN(id_); }
  qviHandle<qvObj> containedIn() const { return qviHandle<qvObj>(qvi_detail::containedIn(id_)); }
  qviHandle<qvObj> copy(const qviHandle<qvObj>& near) const {
    return qviHandle<qvObj>(qvi_detail::copy(id_, near.id()));
  }
  int copy(const qviHandle<qvObj>& near, qviHandle<qvObj>& out) const {
    out = copy(near);
    return out.isNull() ? 0 : 1;
  }
  // Relocates the object near `near` under a new identifier, which this
  // handle takes; the old identifier then designates nothing. 1 on success.
  int move(const qviHandle<qvObj>& near) {
    qvId moved = qvi_detail::move(id_, near.id());
    if (moved.isNull()) return 0;
    *this = qviHandle<qvObj>(moved);
    return 1;
  }

  // The object, when this handle is resolved in the thread's current
  // transaction and its object is open there (for read or update, through
  // any handle) and not deleted: what open(qvReadMode) would give, without
  // the call, a look-up or a fault count. nullptr otherwise (then open the
  // handle as usual). Lets a walk that holds its path open read it again at
  // every step. Part of the public interface: it opens nothing, never
  // signals, and checks no class beyond what the handle's earlier open did;
  // call it from the handle's own thread (any time, also outside a
  // transaction, where it answers nullptr).
  qvObj* openedObject() const {
    if (!e_ || serial_ != qvi_detail::currentSerial() || !e_->obj || e_->deleted || e_->mode < qvReadMode)
      return nullptr;
    return e_->obj;
  }

  // The object in memory, loading it for reading when needed (no fault is
  // counted). nullptr when the handle is null or the object cannot be loaded.
  qvObj* ptr() const {
    if (e_ && serial_ == qvi_detail::currentSerial() && e_->obj) return e_->obj;
    return qvi_detail::resolve(id_, e_, serial_);
  }
  // As ptr(), but an object that cannot be loaded raises qvThrowException.
  qvObj* operator->() const {
    qvObj* p = ptr();
    if (!p) qvThrowException(qvieNoObject, "dereference of a handle to no loadable object");
    return p;
  }
  qvObj& operator*() const { return *operator->(); }

 protected:
  void pin() const { if (e_ && serial_ == qvi_detail::currentSerial()) ++e_->pins; }
  void unpin() const { if (e_) qvi_detail::unpinIfCurrent(e_, serial_); e_ = nullptr; }

  qvId id_;
  mutable qvi_detail::EntryHead* e_ = nullptr;
  mutable uint32_t serial_ = 0;
};

inline bool qviRef<qvObj>::operator==(const qviHandle<qvObj>& o) const { return id_ == o.id(); }
template <class U> qviRef<qvObj>::qviRef(const qviHandle<U>& h) : id_(h.id()) {}
inline qviRef<qvObj>::qviRef(const qvObj* p) : id_(qviHandle<qvObj>(p).id()) {}
inline int qviRef<qvObj>::open(qvMode mode) const { return qviHandle<qvObj>(id_).open(mode); }
inline qviHandle<qvObj> qviRef<qvObj>::containedIn() const { return qviHandle<qvObj>(qvi_detail::containedIn(id_)); }
inline qviHandle<qvObj> qviRef<qvObj>::copy(const qviHandle<qvObj>& near) const {
  return qviHandle<qvObj>(qvi_detail::copy(id_, near.id()));
}
inline int qviRef<qvObj>::move(const qviHandle<qvObj>& near) {
  qvId moved = qvi_detail::move(id_, near.id());
  if (moved.isNull()) return 0;
  id_ = moved;
  return 1;
}

// Named look-up (qvLookup.h has the details); declared here for lookupObj.
int qviLookupObj(int typeN, const qviHandle<qvObj>& scope, const char* name, qvMode mode,
                 qviHandle<qvObj>& out);
bool qviExist(int typeN, const qviHandle<qvObj>& scope, const char* name);

// ---------------------------------------------------------------------------
template <class T>
class qviHandle : public qviHandle<qvObj> {
  using Base = qviHandle<qvObj>;

 public:
  qviHandle() = default;
  qviHandle(std::nullptr_t) {}
  qviHandle(const qvId& id) : Base(id) {}
  qviHandle(const qvObj* p) : Base(p) {}
  template <class U> qviHandle(const qviRef<U>& r) : Base(r.id()) {}
  template <class U> qviHandle(const qviHandle<U>& h) : Base(static_cast<const Base&>(h)) {}
  qviHandle(const qviHandle&) = default;
  qviHandle(qviHandle&&) noexcept = default;
  qviHandle& operator=(const qviHandle&) = default;
  qviHandle& operator=(qviHandle&&) noexcept = default;

  // As for qviHandle<qvObj>, and 0 (nullptr) with qvieWrongClass when the
  // object is not a T.
  // The class is tested once the object is in memory, so that a record
  // that cannot be loaded is reported as such first.
  int open(qvMode mode) const { return Base::open(mode) == 1 && isOfClass() ? 1 : 0; }
  int openHinted(qvMode mode, const void* hint) const {
    return Base::openHinted(mode, hint) == 1 && isOfClass() ? 1 : 0;
  }
  int update() const { return open(qvUpdateMode); }
  T* ptr() const {
    qvObj* p = Base::ptr();
    return p && isOfClass() ? static_cast<T*>(p) : nullptr;
  }
  T* openedObject() const {
    qvObj* p = Base::openedObject();
    return p && isOfClass() ? static_cast<T*>(p) : nullptr;
  }
  T* operator->() const {
    qvObj* p = Base::operator->();
    if (!isOfClass()) qvThrowException(qvieWrongClass, "dereference of a handle to an object of another class");
    return static_cast<T*>(p);
  }
  T& operator*() const { return *operator->(); }

  qviHandle<T> copy(const qviHandle<qvObj>& near) const { return qviHandle<T>(Base::copy(near)); }
  int copy(const qviHandle<qvObj>& near, qviHandle<T>& out) const {
    out = copy(near);
    return out.isNull() ? 0 : 1;
  }
  // Looks up the object named `name` in `scope` as a T; on success this
  // handle designates it (opened in `mode`) and the answer is 1.
  int lookupObj(const qviHandle<qvObj>& scope, const char* name, qvMode mode) {
    qviHandle<qvObj> out;
    int status = qviLookupObj(T::qvTypeN, scope, name, mode, out);
    if (status == 1) *this = qviHandle<T>(out);
    return status;
  }
  // Whether an object (database, container, named object) of type T named
  // `name` exists in `scope`. `mode` is not used.
  static bool exist(const qviHandle<qvObj>& scope, const char* name, qvMode /*mode*/) {
    return qviExist(T::qvTypeN, scope, name);
  }

 private:
  // Whether the object, which this handle has just bound in memory, is a
  // T (by its cache entry's type); remembered once true.
  bool isOfClass() const {
    if (classChecked_) return true;
    if (!e_ || !isKnownKind(qvi_detail::entryTypeN(e_))) {
      if (!qvi_detail::entryIsKindOf(e_, id_, T::qvTypeN)) return false;
      if (e_) rememberKind(qvi_detail::entryTypeN(e_));
    }
    classChecked_ = true;
    return true;
  }
  // The subclasses of T last found through the registry, so that a fresh
  // handle to one (a tree's node through a handle to its base) is checked
  // inline. A type number's class never changes in a process, so a number
  // once found a kind of T stays one; the slots are shared by all threads,
  // each read or written whole.
  static bool isKnownKind(int32_t typeN) {
    return typeN == T::qvTypeN || typeN == kinds_[0].load(std::memory_order_relaxed) ||
           typeN == kinds_[1].load(std::memory_order_relaxed);
  }
  static void rememberKind(int32_t typeN) {
    kinds_[1].store(kinds_[0].load(std::memory_order_relaxed), std::memory_order_relaxed);
    kinds_[0].store(typeN, std::memory_order_relaxed);
  }
  static inline std::atomic<int32_t> kinds_[2] = {T::qvTypeN, T::qvTypeN};
  mutable bool classChecked_ = false;
};

template <class T>
class qviDeref {
 public:
  explicit qviDeref(const qvId& id) : h_(id) {}
  T* operator->() const { return h_.operator->(); }

 private:
  qviHandle<T> h_;
};

template <class T>
class qviRef : public qviRef<qvObj> {
  using Base = qviRef<qvObj>;

 public:
  constexpr qviRef() = default;
  constexpr qviRef(std::nullptr_t) {}
  constexpr qviRef(const qvId& id) : Base(id) {}
  qviRef(const qvObj* p) : Base(p) {}
  template <class U> qviRef(const qviHandle<U>& h) : Base(h.id()) {}
  template <class U> qviRef(const qviRef<U>& r) : Base(r.id()) {}
  qviRef(const qviRef&) = default;
  qviRef& operator=(const qviRef&) = default;

  // Pins the object for one access (loads it for reading when needed).
  qviDeref<T> operator->() const { return qviDeref<T>(id_); }
  qviHandle<T> handle() const { return qviHandle<T>(id_); }

  int lookupObj(const qviHandle<qvObj>& scope, const char* name, qvMode mode) {
    qviHandle<T> h;
    int status = h.lookupObj(scope, name, mode);
    if (status == 1) id_ = h.id();
    return status;
  }
};

static_assert(sizeof(qviRef<qvObj>) == 8, "a stored reference is exactly one qvId");
