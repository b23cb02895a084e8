// qvId: the object identifier of the object store.
//
// Four unsigned 16-bit fields, DB, OC (container), page and slot, in that
// order. All zero is the null identifier; a default-constructed qvId is null.
// A stored reference (qviRef<T>) is exactly one qvId: these 8 bytes, each
// field in the machine's byte order.
//
// Identifiers the runtime hands out:
//   federation  0.0.0.1
//   database    DB.0.0.0          (DB >= 1)
//   container   DB.OC.0.0         (OC >= 1)
//   object      DB.OC.page.slot   (page >= 1)
// so no persistent object ever shares an identifier with a container, a
// database or the federation. Identifiers are never reused in a federation.
#pragma once

#include <cstdint>

class qvId {
 public:
  constexpr qvId() = default;
  constexpr qvId(uint16_t db, uint16_t oc, uint16_t page, uint16_t slot)
      : db_(db), oc_(oc), page_(page), slot_(slot) {}

  constexpr uint16_t get_DB() const { return db_; }
  constexpr uint16_t get_OC() const { return oc_; }
  constexpr uint16_t get_page() const { return page_; }
  constexpr uint16_t get_slot() const { return slot_; }
  void set_DB(uint16_t v) { db_ = v; }
  void set_OC(uint16_t v) { oc_ = v; }
  void set_page(uint16_t v) { page_ = v; }
  void set_slot(uint16_t v) { slot_ = v; }

  constexpr bool isNull() const { return (db_ | oc_ | page_ | slot_) == 0; }

  constexpr bool operator==(const qvId& o) const {
    return db_ == o.db_ && oc_ == o.oc_ && page_ == o.page_ && slot_ == o.slot_;
  }
  constexpr bool operator!=(const qvId& o) const { return !(*this == o); }
  // `id == n`: with n non-zero, true when not null; with n == 0, true when null.
  constexpr bool operator==(int n) const { return n ? !isNull() : isNull(); }
  constexpr bool operator!=(int n) const { return !(*this == n); }
  // Conversion to integer: 1 when not null, 0 when null.
  constexpr explicit operator int() const { return isNull() ? 0 : 1; }
  constexpr explicit operator bool() const { return !isNull(); }

  // Whether an object (or container, database) with this identifier exists
  // in the current transaction's federation. False without a transaction.
  bool isValid() const;

  // The identifier as one 64-bit number, DB in the high 16 bits; the same
  // order as the identity order of the collections.
  constexpr uint64_t packed() const {
    return (uint64_t(db_) << 48) | (uint64_t(oc_) << 32) | (uint64_t(page_) << 16) | slot_;
  }
  static constexpr qvId fromPacked(uint64_t v) {
    return qvId(uint16_t(v >> 48), uint16_t(v >> 32), uint16_t(v >> 16), uint16_t(v));
  }
  // The container (DB.OC.0.0) or database (DB.0.0.0) this identifier lies in.
  constexpr qvId containerId() const { return qvId(db_, oc_, 0, 0); }
  constexpr qvId databaseId() const { return qvId(db_, 0, 0, 0); }

 private:
  uint16_t db_ = 0;
  uint16_t oc_ = 0;
  uint16_t page_ = 0;
  uint16_t slot_ = 0;
};

static_assert(sizeof(qvId) == 8, "a stored reference is exactly 8 bytes");
