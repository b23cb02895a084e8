/*
 * Keeps references in slots 0 to lastUsed of a sized slot array, and removals null the slots they
 * vacate. Mutators test their arguments, then open the object for update, and only then write, so
 * a refused index or open leaves the entries as they were. The readers open nothing themselves.
 * Searches compare identifiers, never contents.
 */
#include "btree/qvUnsortedArray.h"

#include "btree/qvUpdateScope.h"

qvUnsortedArray::qvUnsortedArray(int capacity) {
  // A new object is already open for update; qvUpdate() keeps that explicit
  // for runtimes that hand out read-only storage.
  qvUpdate();
  // -1 stands for empty, which makes lastUsed + 1 both the count and the next free slot.
  lastUsed = -1;
  entries.update();
  entries.resize(capacity > 0 ? capacity : 0);
}

bool qvUnsortedArray::openForUpdate() { return qvEnsureUpdate(qvThis(0)); }

qviRef<qvObj> qvUnsortedArray::first() const {
  return isEmpty() ? qviRef<qvObj>() : entries.elem(0);
}

qviRef<qvObj> qvUnsortedArray::last() const {
  return isEmpty() ? qviRef<qvObj>() : entries.elem(lastUsed);
}

int qvUnsortedArray::find(const qviHandle<qvObj>& h) const { return indexOf(h, 0); }

int qvUnsortedArray::indexOf(const qviHandle<qvObj>& h, int from) const {
  const qvId& id = h.id();
  // A negative start is raised to 0; a start past lastUsed finds nothing.
  for (int i = from < 0 ? 0 : from; i <= lastUsed; ++i)
    if (entries.elem(i).id() == id) return i;
  return -1;
}

int qvUnsortedArray::lastIndexOf(const qviHandle<qvObj>& h, int from) const {
  const qvId& id = h.id();
  // A start past the end is lowered to lastUsed, so unused slots are never matched.
  for (int i = from > lastUsed ? lastUsed : from; i >= 0; --i)
    if (entries.elem(i).id() == id) return i;
  return -1;
}

int qvUnsortedArray::find(const void*) const { return -1; }

qviRef<qvObj> qvUnsortedArray::after(const qviHandle<qvObj>& h) const {
  int i = find(h);  // absent: -1, so slot 0 follows
  // On an empty array both sides are -1, so the answer is null, as it is after the last entry.
  return i < lastUsed ? entries.elem(i + 1) : qviRef<qvObj>();
}

qviRef<qvObj> qvUnsortedArray::before(const qviHandle<qvObj>& h) const {
  int i = find(h);
  // An absent element and the first one both answer null.
  return i >= 1 ? entries.elem(i - 1) : qviRef<qvObj>();
}

int qvUnsortedArray::addLast(const qviRef<qvObj>& r) {
  if (lastUsed + 1 >= size()) return 0;  // never write past the slots
  if (!openForUpdate()) return 0;
  entries.elem(++lastUsed) = r;
  return 1;
}

int qvUnsortedArray::add(const qviRef<qvObj>& r) { return addLast(r) ? lastUsed : -1; }

int qvUnsortedArray::insertBefore(const qviHandle<qvObj>& h, int i) {
  // Position lastUsed + 1 is allowed and appends.
  if (i < 0 || i > lastUsed + 1 || lastUsed + 1 >= size()) return 0;
  if (!openForUpdate()) return 0;
  // Runs from the top down so that no entry is overwritten before it is copied. With lastUsed 2
  // and i 1, slot 2 goes to 3 and slot 1 to 2, which frees slot 1.
  for (int k = lastUsed; k >= i; --k) entries.elem(k + 1) = entries.elem(k);
  entries.elem(i) = qviRef<qvObj>(h);
  ++lastUsed;
  return 1;
}

int qvUnsortedArray::atPut(int i, const qviRef<qvObj>& r) {
  if (i < 0 || i >= size()) return 0;
  if (!openForUpdate()) return 0;
  entries.elem(i) = r;
  // Writing past the end extends the used range: with lastUsed 1 and i 4, slots 2 and 3 count as
  // used with whatever they held.
  if (i > lastUsed) lastUsed = i;
  return 1;
}

int qvUnsortedArray::removeIndex(int i) {
  if (i < 0 || i > lastUsed) return 0;
  if (!openForUpdate()) return 0;
  for (int k = i; k < lastUsed; ++k) entries.elem(k) = entries.elem(k + 1);
  // After the shift the last entry stands twice; the spare copy is cleared while lastUsed still
  // points at it.
  entries.elem(lastUsed) = qviRef<qvObj>();
  --lastUsed;
  return 1;
}

int qvUnsortedArray::removeFirst() { return removeIndex(0); }

// On an empty array the index is -1, which removeIndex refuses.
int qvUnsortedArray::removeLast() { return removeIndex(lastUsed); }

int qvUnsortedArray::remove(const qviHandle<qvObj>& h) {
  // Only the first occurrence goes; later duplicates stay.
  int i = find(h);
  return i < 0 ? 0 : removeIndex(i);
}

void qvUnsortedArray::removeAll() {
  if (!openForUpdate()) return;
  for (int k = 0; k <= lastUsed; ++k) entries.elem(k) = qviRef<qvObj>();
  lastUsed = -1;
}

int qvUnsortedArray::resize(int n) {
  // Refuses to cut off used entries.
  if (n < usedSize()) return 0;
  if (!openForUpdate()) return 0;
  return entries.resize(n) ? 1 : 0;
}

int qvUnsortedArray::replaceAll(const qviRef<qvObj>* refs, int n) {
  if (n < 0 || n > size()) return 0;
  if (!openForUpdate()) return 0;
  for (int k = 0; k < n; ++k) entries.elem(k) = refs[k];
  // Clears what a shorter list leaves behind: going from 5 entries to 3 nulls slots 3 and 4. This
  // must precede the change of lastUsed, which bounds the loop.
  for (int k = n; k <= lastUsed; ++k) entries.elem(k) = qviRef<qvObj>();
  lastUsed = n - 1;
  return 1;
}

int qvUnsortedArray::truncate(int n) {
  if (n < 0 || n > usedSize()) return 0;
  if (!openForUpdate()) return 0;
  for (int k = n; k <= lastUsed; ++k) entries.elem(k) = qviRef<qvObj>();
  lastUsed = n - 1;
  return 1;
}
