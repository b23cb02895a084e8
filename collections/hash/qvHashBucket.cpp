#include "hash/qvHashBucket.h"

qvHashBucket::qvHashBucket(int depth, int capacity) : localDepth(depth) {
  // New slots are null references.
  slots.resize(capacity < 0 ? 0 : capacity);
}
