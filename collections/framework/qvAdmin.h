// qvAdmin: the base of the placement administrators. It holds the
// container-creation policy and the clean-up of emptied containers.
//
// Stored layout: no fields of its own.
#pragma once

#include "qv.h"
#include "store/qvTypeNumbers.h"

class qvAdmin : public qvObj {
  QV_PERSISTENT(qvAdmin, qvObj, qvAdminTypeN, "qvAdmin")

 public:
  qvAdmin() = default;

  // A new unnamed container of the kind of `current` (garbage-collectable or
  // plain): in the same database while `current`'s OC is below 30000,
  // otherwise (or when that fails) in a new database of the federation named
  // "autoDb%i" with the first counter from 0 whose name is free. Null when no
  // container could be created. Does not change the administrator. `current`
  // may have been deleted: its database and number still decide (a deleted
  // container counts as plain).
  virtual qviHandle<qvContObj> newContainer(qviRef<qvContObj>& current);

  // Deletes `c` when it is plain, unnamed and holds no object. Answers 1.
  static int deleteIfEmptyUnnamedNonGC(qviHandle<qvContObj>& c);

 protected:
  // One placement step, shared by the administrators: opens this
  // administrator for update, replaces `current` by newContainer(current)
  // and resets `count` to 0 when `count` has reached `limit`, then counts the
  // placement and answers `current`. A `current` that no longer exists is
  // replaced whatever its count. Null when the update is refused or no
  // new container can be made; the administrator is then left unchanged.
  qviRef<qvContObj> placeNext(qviRef<qvContObj>& current, int32_t& count, int32_t limit);
  // The number of objects of any type a scan of `c` finds, counting no
  // further than `limit`; 0 when `c` designates no container.
  static long objectsInContainer(const qviHandle<qvContObj>& c, long limit);
};
