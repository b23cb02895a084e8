// qvtool ls: databases, containers, collections.
#include <cstdio>

#include "qvToolCommands.h"
#include "qvToolHashShape.h"
#include "qvToolTreeShape.h"

namespace {

const char* kindOf(int typeN) {
  return typeN == qvGCContObjTypeN ? "gc" : (typeN == qvContObjTypeN ? "plain" : "?");
}

// Containers are listed database by database, and one without a name shows a dash. The widths here
// must match those of the rows below.
void listContainers(const std::vector<qvDatabaseInfo>& databases) {
  std::printf("\ncontainers\n  %-10s %-6s %9s  %s\n", "container", "kind", "objects", "name");
  for (const qvDatabaseInfo& db : databases)
    for (const qvContainerInfo& c : qviListContainers(db.number))
      std::printf("  %-10s %-6s %9ld  %s\n", qvToolContainerText(c.id).c_str(), kindOf(c.typeN), c.objects,
                  c.name.empty() ? "-" : c.name.c_str());
}

// The elements the collection's structure holds, counted by the tool's own
// walks, which go round damage rather than follow it.
long elementsOf(const qvToolCollection& c) {
  // The root is opened before either walk, because the walks read from it at once. -1 says that it
  // could not be opened, which keeps it apart from an empty collection's 0.
  if (qvToolIsTree(c.typeN)) {
    qviHandle<qvBTree> root(c.id);
    // size_t(-1) is the largest size_t, so the node limit does not cut the count short.
    return root.open(qvReadMode) == 1 ? qvToolWalkTree(root, false, size_t(-1)).elements : -1;
  }
  qviHandle<qvHashSet> set(c.id);
  return set.open(qvReadMode) == 1 ? qvToolWalkHash(set, false).elements : -1;
}

void listCollections() {
  const std::vector<qvToolCollection> found = qvToolFindCollections();
  std::printf("\ncollections\n  %-12s %-16s %10s\n", "class", "identifier", "elements");
  for (const qvToolCollection& c : found) {
    const long n = elementsOf(c);
    // An unreadable collection keeps its row, so its identifier can still be passed to check.
    const std::string count = n < 0 ? "unreadable" : std::to_string(n);
    std::printf("  %-12s %-16s %10s\n", qvToolClassName(c.typeN).c_str(), qvToolIdText(c.id).c_str(),
                count.c_str());
  }
  if (found.empty()) std::printf("  (none)\n");
}

}  // namespace

// Must run inside the caller's transaction. The status is qvToolOk even when some collections are
// unreadable: listing them is no check.
int qvToolList(const std::string& directory) {
  std::printf("federation %s, page size %u\n", directory.c_str(), unsigned(qvmGetPageSize()));
  const std::vector<qvDatabaseInfo> databases = qviListDatabases();
  std::printf("\ndatabases\n  %-8s %s\n", "number", "name");
  for (const qvDatabaseInfo& db : databases) std::printf("  %-8u %s\n", unsigned(db.number), db.name.c_str());
  listContainers(databases);
  listCollections();
  return qvToolOk;
}
