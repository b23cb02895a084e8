/*
 * Finds the collection roots of a federation and converts between identifiers and the text users
 * type. Each object a container scan yields is judged by its stored type number, which separates
 * roots from tree nodes. Names come from the type registry of this process, so an unregistered
 * class appears as its number and its comparator is reported as unknown.
 */
#include "qvToolCatalogue.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "framework/qvCollection.h"
#include "store/qvTypeNumbers.h"

bool qvToolIsTree(int typeN) {
  return typeN == qvTreeSetTypeN || typeN == qvTreeMapTypeN || typeN == qvTreeListTypeN;
}

bool qvToolIsCollection(int typeN) {
  return qvToolIsTree(typeN) || typeN == qvHashSetTypeN || typeN == qvHashMapTypeN;
}

std::string qvToolClassName(int typeN) {
  const char* name = qvtTypeName(typeN);
  return name ? name : "type " + std::to_string(typeN);
}

std::vector<qvToolCollection> qvToolFindCollections() {
  std::vector<qvToolCollection> out;
  for (const qvDatabaseInfo& db : qviListDatabases())
    for (const qvContainerInfo& c : qviListContainers(db.number)) {
      // The scan answers every tree node too (they are collections to the
      // type registry); only the roots are wanted.
      qviItr<qvCollection> it;
      if (!it.scan(qviHandle<qvObj>(c.id), 0)) continue;
      while (it.next()) {
        const int typeN = qviStoredTypeN(it.id());
        if (qvToolIsCollection(typeN)) out.push_back({it.id(), typeN});
      }
    }
  return out;
}

bool qvToolParseId(const std::string& text, qvId& out) {
  unsigned long field[4];
  const char* p = text.c_str();
  for (int i = 0; i < 4; ++i) {
    // strtoul would skip spaces and accept a sign, so "1- 2-1-0" has to be stopped here.
    if (*p < '0' || *p > '9') return false;
    char* end = nullptr;
    field[i] = std::strtoul(p, &end, 10);
    // The value test refuses 65536; the length test refuses 000001, whose value would pass.
    if (field[i] > 65535 || end - p > 5) return false;
    p = end;
    if (i < 3 && *p++ != '-') return false;
  }
  // Trailing text fails too, and out is written only on success.
  if (*p != '\0') return false;
  out = qvId(uint16_t(field[0]), uint16_t(field[1]), uint16_t(field[2]), uint16_t(field[3]));
  return true;
}

std::string qvToolIdText(const qvId& id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u-%u-%u-%u", unsigned(id.get_DB()), unsigned(id.get_OC()),
                unsigned(id.get_page()), unsigned(id.get_slot()));
  return buf;
}

std::string qvToolContainerText(const qvId& id) {
  return std::to_string(id.get_DB()) + "-" + std::to_string(id.get_OC());
}

qvId qvToolUnknownComparator(const qviHandle<qvCollection>& root) {
  const qviRef<qvCompare> cmp = root->comparator();
  // No comparator and a known one both give the null identifier.
  if (cmp == 0) return qvId();
  return qvtTypeName(qviStoredTypeN(cmp.id())) ? qvId() : cmp.id();
}
