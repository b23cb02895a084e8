// Container creation and clean-up shared by the administrators.
#include "framework/qvAdmin.h"

#include <climits>
#include <cstdio>

namespace {

// Below this container number a new container stays in the database of the
// current one; from it on, new containers go to a new database.
constexpr uint16_t firstContainerNumberOfNewDatabase = 30000;

bool isGarbageCollectable(const qviRef<qvObj>& c) { return qvtIsKindOf(c.typeN(), qvGCContObjTypeN); }

// An unnamed container of the asked kind in the database that `near`
// designates or lies in; null when the runtime refuses.
qviHandle<qvContObj> createContainer(const qviHandle<qvObj>& near, bool garbageCollectable) {
  if (garbageCollectable) return qviHandle<qvContObj>(new (near) qvGCContObj(nullptr, 0, 1, 0));
  return qviHandle<qvContObj>(new (near) qvContObj(nullptr, 0, 1, 0));
}

// A new database named "autoDb<n>" with the first free n from 0; null when
// every name is taken or the runtime refuses. The name is formatted with a
// bound, so no counter can overrun the buffer.
qviHandle<qvDBObj> createAutoDatabase(const qviHandle<qvObj>& federation) {
  char name[100];
  for (int counter = 0;; ++counter) {
    std::snprintf(name, sizeof name, "autoDb%i", counter);
    if (!qviHandle<qvDBObj>::exist(federation, name, 0)) break;
    if (counter == INT_MAX) return nullptr;
  }
  return qviHandle<qvDBObj>(new (federation) qvDBObj(name, 0, 0, nullptr, nullptr, 1, 0));
}

}  // namespace

qviHandle<qvContObj> qvAdmin::newContainer(qviRef<qvContObj>& current) {
  if (current == 0) return nullptr;
  const bool garbageCollectable = isGarbageCollectable(current);
  // Placing by the database rather than by the container itself gives the
  // same database and still works when `current` has been deleted meanwhile.
  const qviHandle<qvObj> database(current.id().databaseId());
  if (current.id().get_OC() < firstContainerNumberOfNewDatabase) {
    qviHandle<qvContObj> sameDatabase = createContainer(database, garbageCollectable);
    if (sameDatabase != 0) return sameDatabase;
  }
  const qviHandle<qvDBObj> fresh = createAutoDatabase(database.containedIn());
  if (fresh == 0) return nullptr;
  return createContainer(fresh, garbageCollectable);
}

qviRef<qvContObj> qvAdmin::placeNext(qviRef<qvContObj>& current, int32_t& count, int32_t limit) {
  if (qvUpdate() != 1) return nullptr;
  // A current container that is gone (emptied by removals and deleted with
  // deleteIfEmptyUnnamedNonGC) can take nothing more, whatever its count.
  if (count >= limit || !current.isValid()) {
    // Creating containers and databases may fill the cache: keep this
    // administrator in memory until its fields are written.
    const qviHandle<qvAdmin> pinned = qvThis(0);
    qviHandle<qvContObj> fresh = newContainer(current);
    // Keeping the full container rather than a null one lets a later call
    // try again instead of losing the administrator's place for good.
    if (fresh == 0) return nullptr;
    current = fresh;
    count = 0;
  }
  ++count;
  return current;
}

int qvAdmin::deleteIfEmptyUnnamedNonGC(qviHandle<qvContObj>& c) {
  if (c == 0 || c.open(qvReadMode) != 1) return 1;
  if (isGarbageCollectable(c) || c->name() != nullptr) return 1;
  if (objectsInContainer(c, 1) == 0) qvDelete(c);
  return 1;
}

long qvAdmin::objectsInContainer(const qviHandle<qvContObj>& c, long limit) {
  qviItr<qvObj> scan;
  if (scan.scan(c, 0) != 1) return 0;
  long found = 0;
  while (found < limit && scan.next()) ++found;
  return found;
}
