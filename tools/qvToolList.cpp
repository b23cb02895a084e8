// qvtool ls: databases, containers, collections.
#include <cstdio>

#include "framework/qvCollection.h"
#include "qvToolCommands.h"

namespace {

const char* kindOf(int typeN) {
  return typeN == qvGCContObjTypeN ? "gc" : (typeN == qvContObjTypeN ? "plain" : "?");
}

void listContainers(const std::vector<qvDatabaseInfo>& databases) {
  std::printf("\ncontainers\n  %-10s %-6s %9s  %s\n", "container", "kind", "objects", "name");
  for (const qvDatabaseInfo& db : databases)
    for (const qvContainerInfo& c : qviListContainers(db.number))
      std::printf("  %-10s %-6s %9ld  %s\n", qvToolContainerText(c.id).c_str(), kindOf(c.typeN), c.objects,
                  c.name.empty() ? "-" : c.name.c_str());
}

void listCollections() {
  const std::vector<qvToolCollection> found = qvToolFindCollections();
  std::printf("\ncollections\n  %-12s %-16s %10s\n", "class", "identifier", "elements");
  for (const qvToolCollection& c : found) {
    qviHandle<qvCollection> root(c.id);
    const int n = root.open(qvReadMode) == 1 ? root->size() : -1;
    const std::string count = n < 0 ? "unreadable" : std::to_string(n);
    std::printf("  %-12s %-16s %10s\n", qvToolClassName(c.typeN).c_str(), qvToolIdText(c.id).c_str(),
                count.c_str());
  }
  if (found.empty()) std::printf("  (none)\n");
}

}  // namespace

int qvToolList(const std::string& directory) {
  std::printf("federation %s, page size %u\n", directory.c_str(), unsigned(qvmGetPageSize()));
  const std::vector<qvDatabaseInfo> databases = qviListDatabases();
  std::printf("\ndatabases\n  %-8s %s\n", "number", "name");
  for (const qvDatabaseInfo& db : databases) std::printf("  %-8u %s\n", unsigned(db.number), db.name.c_str());
  listContainers(databases);
  listCollections();
  return qvToolOk;
}
