// What qvtool finds in a federation: the collections, their classes, and
// the identifiers users write on the command line.
//
// Everything here reads the current (read-only) transaction and changes
// nothing.
#pragma once

#include <string>
#include <vector>

#include "qv.h"

class qvCollection;

// A collection root found in the federation.
struct qvToolCollection {
  qvId id;
  int typeN;  // one of the five collection classes
};

// Whether objects of `typeN` are collection roots (tree set, tree map,
// tree list, hash set, hash map), as opposed to the parts of one.
bool qvToolIsCollection(int typeN);
bool qvToolIsTree(int typeN);

// The registered class name of `typeN`, or "type N" for a class this
// process does not know.
std::string qvToolClassName(int typeN);

// The runtime's catalogue lists, with what they signal (a record that does
// not decode, a table not read to its end) kept as damage.
std::vector<qvDatabaseInfo> qvToolDatabases();
std::vector<qvContainerInfo> qvToolContainers(uint16_t db);
// The damage the catalogue reads and qvToolFindCollections met, each once,
// in order.
const std::vector<std::string>& qvToolFoundDamage();

// Every collection root of every container of every database, in
// identifier order. An administrator whose collection is not among them
// (a root record damaged out of its class) is noted as damage.
std::vector<qvToolCollection> qvToolFindCollections();

// Parses "DB-OC-page-slot" (four numbers 0..65535, e.g. 1-2-1-0).
bool qvToolParseId(const std::string& text, qvId& out);
// "DB-OC-page-slot"; "DB-OC" for a container.
std::string qvToolIdText(const qvId& id);
std::string qvToolContainerText(const qvId& id);

// The comparator of the collection `root` (open for read) when it is of a
// class this process cannot run; null otherwise (none, or known).
qvId qvToolUnknownComparator(const qviHandle<qvCollection>& root);
