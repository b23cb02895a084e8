// qvSortedArray: an entry array kept in ascending order, with the binary
// search and the ordered insertion of the set and map trees.
//
// The order is the collection's for a leaf's elements, and the order of the
// leaves' low keys for an inner node's entries. The array does not check the
// order itself: the code that inserts keeps it.
//
// binarySearch answers an insertion position in 0..lastIndex() + 1:
//   leafArray nonzero: the entries are the elements; the answer is the lowest
//     index whose entry is not less than the key (the position of an equal
//     entry when there is one).
//   leafArray 0: the entries are leaves (qvBTree); each probe opens the leaf
//     for reading and compares its low key. The answer is the lowest index
//     whose leaf's low key is greater than the key, except that a key not
//     above the first low key gives 0. -1 when a leaf probed inside the loop
//     is null or cannot be opened.
// An empty array answers 0 without comparing. The caller has opened the
// array for reading. Key forms:
//   handle    the comparator's order; identity order with a null comparator;
//             0 when a non-null comparator cannot be opened for reading
//   raw key   the comparator's raw-key order; 0 when the comparator is null
//             or cannot be opened
//   function  qvCompare's function-pointer order
//   Java      qvCompare's Java order; -1 when a call-back fails
//
// Stored layout: that of qvUnsortedArray; no field of its own.
// Not thread-safe.
#pragma once

#include "btree/qvUnsortedArray.h"
#include "framework/qvCompare.h"
#include "java/qvJniTypes.h"

class qvSortedArray : public qvUnsortedArray {
  QV_PERSISTENT(qvSortedArray, qvUnsortedArray, qvSortedArrayTypeN, "qvSortedArray")

 public:
  explicit qvSortedArray(int capacity) : qvUnsortedArray(capacity) {}

  int binarySearch(const qviHandle<qvObj>& key, qviHandle<qvCompare>& comparator,
                   unsigned char leafArray) const;
  int binarySearch(const void* key, qviHandle<qvCompare>& comparator, unsigned char leafArray) const;
  int binarySearch(qvKeyFunction f, unsigned char leafArray) const;
  int binarySearch(jobject& key, jobject& persistor, JNIEnv* env, unsigned char leafArray) const;

  using qvUnsortedArray::add;
  // Inserts h at its binarySearch position (addLast on an empty array) and
  // answers that position; -1 when the search or the update fails. Neither
  // rejects duplicates nor checks the capacity.
  int add(const qviHandle<qvObj>& h, qviHandle<qvCompare>& comparator, unsigned char leafArray);
  // The same with the position found by the Java form for `key`; h is the
  // element stored.
  int add(const qviHandle<qvObj>& h, jobject& key, jobject& persistor, JNIEnv* env,
          unsigned char leafArray);
};
