// The operations every iterator derives from the abstract ones.
#include "framework/qvCoItr.h"

qviRef<qvObj> qvCollectionIterator::currentValue() { return current(0); }

bool qvCollectionIterator::hasPrevious() { return currentIndex() > 0; }

int qvCollectionIterator::nextIndex() { return currentIndex() + 1; }

int qvCollectionIterator::previousIndex() { return currentIndex() - 1; }

// Iterators that can replace an element in place override this.
bool qvCollectionIterator::set(const qviHandle<qvObj>& /*element*/) { return false; }
