/*
 * Turns the runtime's database and container lists and its object scans into a flat list of
 * collection roots, and converts identifiers to and from text. What goes wrong on the way is
 * gathered as text in one process-wide list that this code only adds to, so it still holds the
 * damage of earlier calls. The two catalogue reads clear the last signal before they start, so
 * that a signal found afterwards belongs to that read. Finding collections takes two passes: scan
 * every container for roots and administrators, then compare what the administrators serve with
 * the roots found.
 */
#include "qvToolCatalogue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <unordered_set>

#include "framework/qvCollection.h"
#include "framework/qvHashAdmin.h"
#include "framework/qvTreeAdmin.h"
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

namespace {

std::vector<std::string>& catalogueDamage() {
  static std::vector<std::string> damage;
  return damage;
}

void noteDamage(const std::string& what) {
  std::vector<std::string>& damage = catalogueDamage();
  // Repeats are expected: `qvToolList` reads the catalogue itself and again through
  // `qvToolFindCollections`, and the same damage would be listed twice. The linear search keeps
  // the order of first meeting.
  if (std::find(damage.begin(), damage.end(), what) == damage.end()) damage.push_back(what);
}

// Keeps what the last catalogue read signalled.
void noteSignal() {
  if (qvLastSignal().error != qvieNone) noteDamage("catalogue: " + qvLastSignal().details);
}

// The collection an administrator serves; null when it is no administrator.
qvId servedBy(const qvId& admin) {
  // Reads through the administrator, so the caller opens it first and skips one that cannot be
  // read.
  const int typeN = qviStoredTypeN(admin);
  if (typeN == qvTreeAdminTypeN) return qviHandle<qvTreeAdmin>(admin)->treeRef().id();
  if (typeN == qvHashAdminTypeN) return qviHandle<qvHashAdmin>(admin)->hashSetRef().id();
  return qvId();
}

}  // namespace

std::vector<qvDatabaseInfo> qvToolDatabases() {
  qvClearSignal();
  std::vector<qvDatabaseInfo> out = qviListDatabases();
  noteSignal();
  return out;
}

std::vector<qvContainerInfo> qvToolContainers(uint16_t db) {
  qvClearSignal();
  std::vector<qvContainerInfo> out = qviListContainers(db);
  noteSignal();
  return out;
}

const std::vector<std::string>& qvToolFoundDamage() { return catalogueDamage(); }

std::vector<qvToolCollection> qvToolFindCollections() {
  std::vector<qvToolCollection> out;
  std::vector<qvId> admins;
  for (const qvDatabaseInfo& db : qvToolDatabases())
    for (const qvContainerInfo& c : qvToolContainers(db.number)) {
      // The scan answers every tree node too (they are collections to the
      // type registry); only the roots are wanted.
      qviItr<qvCollection> it;
      if (it.scan(qviHandle<qvObj>(c.id), 0))
        while (it.next()) {
          const int typeN = qviStoredTypeN(it.id());
          if (qvToolIsCollection(typeN)) out.push_back({it.id(), typeN});
        }
      qviItr<qvAdmin> admin;
      if (admin.scan(qviHandle<qvObj>(c.id), 0))
        while (admin.next()) admins.push_back(admin.id());
    }
  // Every administrator serves one collection: one whose collection is not
  // found shows a root that damage has made unrecognisable.
  std::unordered_set<uint64_t> roots;
  // Roots are compared by packed identifier, which needs no object to be opened.
  for (const qvToolCollection& c : out) roots.insert(c.id.packed());
  for (const qvId& admin : admins) {
    qviHandle<qvObj> a(admin);
    if (a.open(qvReadMode) != 1) {
      noteDamage("administrator " + qvToolIdText(admin) + " cannot be read (" + qvLastSignal().details + ")");
      continue;
    }
    const qvId served = servedBy(admin);
    // A null `served` (another kind of administrator, or a null reference) is passed over without
    // a note.
    if (!served.isNull() && !roots.count(served.packed()))
      noteDamage("administrator " + qvToolIdText(admin) + " serves " + qvToolIdText(served) + ", which is " +
                 (qviStoredTypeN(served) == 0 ? "nothing" : "a " + qvToolClassName(qviStoredTypeN(served))) +
                 ", not a collection");
  }
  return out;
}

bool qvToolParseId(const std::string& text, qvId& out) {
  unsigned long field[4];
  const char* p = text.c_str();
  for (int i = 0; i < 4; ++i) {
    // `strtoul` alone would accept leading blanks and a sign; asking for a digit first refuses "
    // 1" and "-1".
    if (*p < '0' || *p > '9') return false;
    char* end = nullptr;
    field[i] = std::strtoul(p, &end, 10);
    // The length limit also refuses padded numbers such as 000001, whose value would pass.
    if (field[i] > 65535 || end - p > 5) return false;
    p = end;
    // The dash is stepped over only between fields, so after the fourth number `p` rests where the
    // text must end.
    if (i < 3 && *p++ != '-') return false;
  }
  if (*p != '\0') return false;
  out = qvId(uint16_t(field[0]), uint16_t(field[1]), uint16_t(field[2]), uint16_t(field[3]));
  return true;
}

std::string qvToolIdText(const qvId& id) {
  // The longest text, 65535-65535-65535-65535, takes 23 characters and the terminator.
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
  if (cmp == 0) return qvId();
  return qvtTypeName(qviStoredTypeN(cmp.id())) ? qvId() : cmp.id();
}
