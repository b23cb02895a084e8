// qvUpdateScope: remembers, for the length of one tree operation, the objects
// it has opened (for reading or update), so that a step that reads or writes
// an object the operation already opened does not ask the object store again.
//
// The tree operations open everything they will change before changing
// anything; with the scope, the changes that follow cannot be refused half
// way, and an operation that is refused changes nothing. The scope holds a
// handle to each object it remembers, so the objects stay in memory (and in
// update mode) until it ends. Scopes nest: an inner scope defers to the
// outermost one. One per thread; internal to the tree engine.
#pragma once

#include <unordered_set>
#include <vector>

#include "qv.h"

class qvUpdateScope {
 public:
  qvUpdateScope();
  ~qvUpdateScope();
  qvUpdateScope(const qvUpdateScope&) = delete;
  qvUpdateScope& operator=(const qvUpdateScope&) = delete;

 private:
  friend bool qvEnsureUpdate(const qviHandle<qvObj>& h);
  friend bool qvEnsureRead(const qviHandle<qvObj>& h);
  bool outermost_;
  std::unordered_set<uint64_t> ids_;      // opened for update
  std::unordered_set<uint64_t> readIds_;  // opened for reading
  std::vector<qviHandle<qvObj>> pins_;
};

// Opens h for update unless the current scope already did; true on success.
// Without a scope it is h.update() == 1.
bool qvEnsureUpdate(const qviHandle<qvObj>& h);
// Opens h for reading unless the current scope already opened it (for
// reading or update); true on success. Without a scope it is h.open(1) == 1.
bool qvEnsureRead(const qviHandle<qvObj>& h);
