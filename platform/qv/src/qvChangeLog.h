// What each update commit changed, kept in the store so that object caches
// of every process can tell what they hold that is no longer current.
//
// An entry lists what one commit changed: 9-byte items, a kind and a
// packed identifier (8 bytes BE):
//     'o' an object written or deleted
//     'c' a container deleted or emptied (the identifier of the container)
//     'd' a database deleted (the identifier of the database)
//     '*' too much to list: everything cached is to be dropped
// A commit that changed more objects than kListed names their containers
// instead, and one that changed more containers than that names
// everything. Creations are not listed: nobody else can hold them.
//
// Where the entries are kept is the engine's (EngineTxn::changesSince,
// logCommit). The default, for engines whose writers commit one at a time,
// is a numbered list in Table::changes:
//   key: commit number (8 bytes BE, from 1) -> the commit's entry
//   key: 8 zero bytes, the head -> latest commit number (8 bytes), oldest
//        number kept (8 bytes)
// An update commit writes its entry and the head in its own engine
// transaction, and drops the oldest entry once more than kKept (1024) are
// kept.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "qvEngine.h"

namespace qvi_detail {

// What one transaction has changed so far.
class ChangeSet {
 public:
  static constexpr size_t kListed = 4096;

  void object(uint64_t id);
  void container(uint64_t containerId);
  void database(uint64_t databaseId) { databases_.insert(databaseId); }
  bool empty() const { return objects_.empty() && containers_.empty() && databases_.empty() && !everything_; }
  void clear();

  // The log entry's value.
  std::string encode() const;

 private:
  std::vector<uint64_t> objects_;  // may repeat
  std::unordered_set<uint64_t> containers_, databases_;
  bool everything_ = false;
};

// What caches must drop to catch up with later commits.
struct Catchup {
  bool everything = false;  // the log does not reach back that far, or cannot be read
  std::vector<uint64_t> objects;
  std::unordered_set<uint64_t> containers, databases;
  bool empty() const { return !everything && objects.empty() && containers.empty() && databases.empty(); }
  // Adds what one commit's entry lists; an entry that does not parse
  // means everything.
  void add(Bytes entry);
};

}  // namespace qvi_detail
