// The type registry: per type number, the dispatch table and size that
// loaded objects get, a prototype to ask type questions, and the offsets of
// the variable-size arrays inside the object.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qv/qvClass.h"

namespace qvi_detail {

struct ArrayLayout {
  uint32_t offset;
  uint32_t elemSize;
};

struct TypeInfo {
  int typeN = 0;
  size_t size = 0;
  const void* vtbl = nullptr;      // the dispatch pointer written at offset 0
  const qvObj* prototype = nullptr;  // a byte copy of the registry instance
  std::vector<ArrayLayout> arrays;   // in offset order
  uint16_t version = 1;              // the class version its records are written in
  qvUpgradeFunction upgrade = nullptr;  // builds it from an older record; nullptr: prefix
  bool usedOnce = false;  // its objects are evicted first (qvUsedOnce, qvEviction.h)
  // The bytes that the first array of the type's latest new object took
  // when it was first given elements, if they were few (0 otherwise): the
  // room in its own block that the next new object of the type gets for
  // them (see createdElementsRoom()).
  mutable std::atomic<uint32_t> firstArrayBytes{0};
};

// Registered type numbers are 1..kMaxTypeN.
constexpr int kMaxTypeN = 65535;

// The registered type, nullptr when unknown. Lock-free.
const TypeInfo* findType(int typeN);

// Runs the dispatch-table initialisers registered since the last run.
void runPendingInitialisers();

// Called by a variable-size array that lies in no runtime object: the
// registry instance's arrays tell the registry where a type keeps them.
void noteOrphanArray(const void* member, uint32_t elemSize);

}  // namespace qvi_detail
