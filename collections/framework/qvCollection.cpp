// The defaults and bulk operations shared by every collection. They use only
// the element operations and the iterator contract (qvCoItr.h), so each
// concrete collection gets them by supplying its iterators.
#include "framework/qvCollection.h"

#include <memory>

#include "framework/qvCoItr.h"
#include "framework/qvCompare.h"
#include "framework/qvFollow.h"
#include "framework/qvRefuse.h"

namespace {

// Every iterator a bulk operation creates is deleted on every path.
using IteratorPtr = std::unique_ptr<qvCollectionIterator>;

// Removes from the last element to the first through the key iterator, so
// that a map drops whole entries, and stops at the first refused removal.
// Answers how many elements went.
int removeFromTheEnd(const qvCollection& c) {
  IteratorPtr keys(c.keyIterator());
  const int n = c.size();
  if (!keys || n < 0) return 0;
  keys->goToIndex(n - 1, 0);
  int removed = 0;
  while (removed < n && keys->remove()) ++removed;
  return removed;
}

}  // namespace

const qvCollection* qvCollection::openOther(const qviHandle<qvCollection>& other) const {
  const qvCollection* c = qvOpenedAs(other, qvCollectionTypeN);
  if (!c && other != 0 && qviHandle<qvObj>(other.id()).open(qvReadMode) == 1)
    qvRefuseArgument(qvThis(0).id(), "the argument is not a collection");
  return c;
}

bool qvCollection::equal(const qviHandle<qvObj>& a, const qviHandle<qvObj>& b) const {
  qviHandle<qvCompare> order(comparator());
  if (order == 0) return a == b;
  if (order.open(qvReadMode) != 1) return false;
  return order->equal(a, b);
}

bool qvCollection::addAll(qviHandle<qvCollection>& other) {
  // Adding a collection's keys to itself would walk what it is growing.
  if (other == qvThis(0)) return false;
  const qvCollection* source = openOther(other);
  if (!source) return false;
  IteratorPtr keys(source->keyIterator());
  if (!keys) return false;
  bool added = false;
  while (keys->hasNext()) {
    qviRef<qvObj> key = keys->next(0);
    // A null key from a source that claimed one more means it lost its place.
    if (key == 0) break;
    if (add(qviHandle<qvObj>(key))) added = true;
  }
  return added;
}

void qvCollection::clear() { removeFromTheEnd(*this); }

bool qvCollection::containsAll(qviHandle<qvCollection>& other) const {
  const qvCollection* source = openOther(other);
  if (!source) return false;
  IteratorPtr keys(source->keyIterator());
  if (!keys) return false;
  for (qviRef<qvObj> key = keys->next(0); key != 0; key = keys->next(0)) {
    if (!contains(qviHandle<qvObj>(key))) return false;
  }
  return true;
}

bool qvCollection::contains(const void* key) const { return get(key) != 0; }

qvCollectionIterator* qvCollection::keyIterator() const { return iterator(); }

bool qvCollection::removeAll(qviHandle<qvCollection>& other) {
  // Removing its own keys one by one would walk the collection being emptied.
  if (other == qvThis(0)) return removeFromTheEnd(*this) > 0;
  const qvCollection* source = openOther(other);
  if (!source) return false;
  IteratorPtr keys(source->keyIterator());
  if (!keys) return false;
  bool removed = false;
  for (qviRef<qvObj> key = keys->next(0); key != 0; key = keys->next(0)) {
    if (remove(qviHandle<qvObj>(key))) removed = true;
  }
  return removed;
}

void qvCollection::removeAllDeleted() {
  IteratorPtr elements(iterator());
  if (!elements) return;
  // remove() leaves the iterator on the element before, so next() goes on
  // with the one after the removed reference.
  for (qviRef<qvObj> e = elements->next(0); e != 0; e = elements->next(0)) {
    if (!e.isValid() && !elements->remove()) return;
  }
}

bool qvCollection::retainAll(qviHandle<qvCollection>& other) {
  const qvCollection* keeper = openOther(other);
  if (!keeper) return false;
  // The key iterator, not iterator(): a map is retained as its key set (the
  // hashed map's iterator() yields entries, which no other collection holds).
  IteratorPtr keys(keyIterator());
  const int n = size();
  if (!keys || n < 0) return false;
  // Walking backwards keeps the positions still to visit in place while
  // elements behind them are removed.
  keys->goToIndex(n - 1, 0);
  qviRef<qvObj> element = keys->current(0);
  bool removed = false;
  for (int visited = 0; visited < n && element != 0; ++visited) {
    if (keeper->contains(qviHandle<qvObj>(element))) {
      element = keys->previous(0);
      continue;
    }
    if (!keys->remove()) break;
    removed = true;
    element = keys->current(0);
  }
  return removed;
}

qvCollectionIterator* qvCollection::valueIterator() const { return iterator(); }
