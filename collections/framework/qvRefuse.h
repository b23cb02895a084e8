// The answer to an argument a collection cannot use: a level-2 signal
// (qvieBadArgument) naming the collection and what was wrong, then false for
// the caller to answer. Nothing is changed before it.
#pragma once

#include "qv/qvSignal.h"

inline bool qvRefuseArgument(const qvId& collection, const char* what) {
  qvSignal(2, qvieBadArgument, collection, what);
  return false;
}
