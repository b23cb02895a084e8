// qvtool check: the invariant checkers of the library, on one collection or
// on every collection of the federation.
#include <cstdio>
#include <string>
#include <vector>

#include "btree/qvBTreeMapChecker.h"
#include "btree/qvTreeListChecker.h"
#include "hash/qvHashMap.h"
#include "hash/qvHashMapChecker.h"
#include "qvToolCommands.h"

namespace {

std::vector<std::string> problemsOf(const qvToolCollection& c) {
  switch (c.typeN) {
    case qvTreeSetTypeN: return qvCheckBTree(qviHandle<qvBTree>(c.id));
    case qvTreeMapTypeN: return qvCheckTreeMap(qviHandle<qvBTree>(c.id));
    case qvTreeListTypeN: return qvCheckTreeList(qviHandle<qvBTree>(c.id));
    case qvHashSetTypeN: return qvCheckHashSet(qviHandle<qvHashSet>(c.id));
    case qvHashMapTypeN: return qvCheckHashMap(qviHandle<qvHashMap>(c.id));
    default: return {"not a collection"};
  }
}

// Checks one collection and says what it found; answers its status.
int checkOne(const qvToolCollection& c) {
  const std::string name = qvToolClassName(c.typeN) + " " + qvToolIdText(c.id);
  qviHandle<qvCollection> root(c.id);
  if (root.open(qvReadMode) != 1) {
    std::printf("%s: DAMAGED\n  the collection cannot be read: %s\n", name.c_str(), qvLastSignal().details.c_str());
    return qvToolDamaged;
  }
  // The order and the hash are the comparator's code: without its class
  // the checkers could only report every element as misplaced.
  const qvId unknown = qvToolUnknownComparator(root);
  if (!unknown.isNull()) {
    std::printf("%s: NOT CHECKED\n  its comparator %s is of %s, which qvtool does not know: load the library "
                "that defines it with --load\n",
                name.c_str(), qvToolIdText(unknown).c_str(), qvToolClassName(qviStoredTypeN(unknown)).c_str());
    return qvToolUnchecked;
  }
  const std::vector<std::string> problems = problemsOf(c);
  if (problems.empty()) {
    std::printf("%s: sound\n", name.c_str());
    return qvToolOk;
  }
  std::printf("%s: BROKEN, %zu problem%s\n", name.c_str(), problems.size(), problems.size() == 1 ? "" : "s");
  for (const std::string& p : problems) std::printf("  %s\n", p.c_str());
  return qvToolViolations;
}

}  // namespace

int qvToolCheck(const std::vector<qvToolCollection>& collections) {
  int broken = 0, unchecked = 0, damaged = 0, worst = qvToolOk;
  for (const qvToolCollection& c : collections) {
    const int status = checkOne(c);
    broken += status == qvToolViolations ? 1 : 0;
    unchecked += status == qvToolUnchecked ? 1 : 0;
    damaged += status == qvToolDamaged ? 1 : 0;
    worst = qvToolWorse(worst, status);
  }
  std::printf("%zu collection%s: %zu sound, %d broken, %d damaged, %d not checked\n", collections.size(),
              collections.size() == 1 ? "" : "s", collections.size() - size_t(broken + unchecked + damaged), broken,
              damaged, unchecked);
  return worst;
}
