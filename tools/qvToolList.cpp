// qvtool ls: databases, containers, stored class versions, collections.
#include <algorithm>
#include <cstdio>

#include "qv/qvUpgrade.h"
#include "qvToolCommands.h"
#include "qvToolHashShape.h"
#include "qvToolTreeShape.h"

namespace {

const char* kindOf(int typeN) {
  return typeN == qvGCContObjTypeN ? "gc" : (typeN == qvContObjTypeN ? "plain" : "?");
}

void listContainers(const std::vector<qvDatabaseInfo>& databases) {
  std::printf("\ncontainers\n  %-10s %-6s %9s  %s\n", "container", "kind", "objects", "name");
  for (const qvDatabaseInfo& db : databases)
    for (const qvContainerInfo& c : qvToolContainers(db.number))
      std::printf("  %-10s %-6s %9ld  %s\n", qvToolContainerText(c.id).c_str(), kindOf(c.typeN), c.objects,
                  c.name.empty() ? "-" : c.name.c_str());
}

// Per class, the versions its objects were stored by, beside the version
// of the class loaded (older ones are read by upgrading them). Answers how
// many records failed their checksum (listed as damaged, not by class).
long listClassVersions() {
  std::printf("\nclasses\n  %-16s %6s %8s %9s  %s\n", "class", "type", "version", "objects", "loaded version");
  long damaged = 0;
  for (const qvStoredVersion& v : qviListStoredVersions(&damaged)) {
    const int loaded = qvtClassVersion(v.typeN);
    const std::string note = loaded ? std::to_string(loaded) : "not loaded";
    std::printf("  %-16s %6d %8d %9ld  %s%s\n", qvToolClassName(v.typeN).c_str(), v.typeN, v.version, v.objects,
                note.c_str(), v.checked ? "" : " (stored without checksum)");
  }
  if (damaged) std::printf("  %ld records fail their checksum (damaged)\n", damaged);
  return damaged;
}

// The elements the collection's structure holds, counted by the tool's own
// walks, which go round damage rather than follow it; -1 when the root
// cannot be read. `trouble` gets what the walk could not read.
long elementsOf(const qvToolCollection& c, std::vector<std::string>& trouble) {
  if (qvToolIsTree(c.typeN)) {
    qviHandle<qvBTree> root(c.id);
    if (root.open(qvReadMode) != 1) return -1;
    const qvToolTreeShape shape = qvToolWalkTree(root, false, size_t(-1));
    trouble = shape.trouble;
    return shape.elements;
  }
  qviHandle<qvHashSet> set(c.id);
  if (set.open(qvReadMode) != 1) return -1;
  const qvToolHashShape shape = qvToolWalkHash(set, false);
  trouble = shape.trouble;
  return shape.elements;
}

// Lists the collections; false when one of them could not be read whole.
bool listCollections() {
  const std::vector<qvToolCollection> found = qvToolFindCollections();
  std::printf("\ncollections\n  %-12s %-16s %10s\n", "class", "identifier", "elements");
  std::vector<std::string> damage;
  for (const qvToolCollection& c : found) {
    std::vector<std::string> trouble;
    const long n = elementsOf(c, trouble);
    const std::string count = n < 0 ? "unreadable" : std::to_string(n) + (trouble.empty() ? "" : " (damaged)");
    std::printf("  %-12s %-16s %10s\n", qvToolClassName(c.typeN).c_str(), qvToolIdText(c.id).c_str(),
                count.c_str());
    if (n < 0) damage.push_back(qvToolIdText(c.id) + ": the collection cannot be read");
    for (const std::string& t : trouble) damage.push_back(qvToolIdText(c.id) + ": " + t);
  }
  if (found.empty()) std::printf("  (none)\n");
  if (!damage.empty()) std::printf("\ndamage\n");
  for (const std::string& d : damage) std::printf("  %s\n", d.c_str());
  return damage.empty();
}

}  // namespace

int qvToolList(const std::string& directory) {
  std::printf("federation %s, page size %u\n", directory.c_str(), unsigned(qvmGetPageSize()));
  const std::vector<qvDatabaseInfo> databases = qvToolDatabases();
  // A federation over several servers shows where each database lives.
  const bool servers =
      std::any_of(databases.begin(), databases.end(), [](const qvDatabaseInfo& db) { return !db.server.empty(); });
  if (servers) std::printf("\ndatabases\n  %-8s %-16s %s\n", "number", "name", "server");
  else std::printf("\ndatabases\n  %-8s %s\n", "number", "name");
  for (const qvDatabaseInfo& db : databases) {
    if (servers) std::printf("  %-8u %-16s %s\n", unsigned(db.number), db.name.c_str(), db.server.c_str());
    else std::printf("  %-8u %s\n", unsigned(db.number), db.name.c_str());
  }
  listContainers(databases);
  const long damagedRecords = listClassVersions();
  if (!listCollections())
    return qvToolDamage("some collections could not be read whole (listed under \"damage\")");
  if (damagedRecords) return qvToolDamage(std::to_string(damagedRecords) + " records fail their checksum");
  return qvToolOk;
}
