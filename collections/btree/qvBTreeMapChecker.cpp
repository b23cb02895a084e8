/*
 * Adds the value-array rules of a tree map to the general tree check. One ValueChecks object
 * serves a whole run: qvCheckBTree calls the hook for its nodes, and check() appends what it finds
 * to the shared problem list. A second hook names each node's value array as one of its parts.
 */
#include "btree/qvBTreeMapChecker.h"

#include <memory>
#include <unordered_set>

#include "framework/qvFollow.h"

namespace {

struct IdHash {
  size_t operator()(const qvId& id) const { return std::hash<uint64_t>()(id.packed()); }
};

class ValueChecks {
 public:
  void check(const qviHandle<qvBTree>& node, bool leaf, std::vector<std::string>& problems) {
    auto report = [&](const std::string& what) { problems.push_back("node " + qvIdText(node.id()) + ": " + what); };
    const bool isRoot = node->parent() == 0;
    qviHandle<qvUnsortedArray> values(node->values());
    // An inner node below the root passes silently here, since it must have none.
    if (values == 0) {
      if (leaf || isRoot) report("it has no value array");
      return;
    }
    if (!leaf && !isRoot) {
      report("an inner node with a value array " + qvIdText(values.id()));
      return;
    }
    // insert() answers false for an identifier met before, so sharing is reported at the second
    // node, and the remaining checks still run there.
    if (!shared_.insert(values.id()).second) report("its value array " + qvIdText(values.id()) + " is shared");
    if (values.typeN() != qvUnsortedArrayTypeN || values.open(qvReadMode) != 1) {
      report("its value array " + qvIdText(values.id()) + " cannot be opened as a qvUnsortedArray");
      return;
    }
    qviHandle<qvUnsortedArray> keys(node->array());
    if (!qvOpenedAs(keys, qvUnsortedArrayTypeN)) return;  // the tree's own checks report it
    // A leaf with 3 keys and capacity 8 needs 3 values, capacity 8, and null in slots 3 to 7.
    const int expected = leaf ? keys->usedSize() : 0;
    if (values->usedSize() != expected)
      report("its value array holds " + std::to_string(values->usedSize()) + " values for " +
             std::to_string(expected) + (leaf ? " keys" : " (an inner root keeps it empty)"));
    if (values->size() != keys->size())
      report("its value array has capacity " + std::to_string(values->size()) + ", its key array " +
             std::to_string(keys->size()));
    for (int i = values->usedSize(); i < values->size(); ++i)
      if (values->at(i) != 0) report("a value above lastIndex at " + std::to_string(i));
  }

 private:
  std::unordered_set<qvId, IdHash> shared_;
};

}  // namespace

std::vector<std::string> qvCheckTreeMap(const qviHandle<qvBTree>& root, const qvBTreeCheckOptions& options) {
  auto checks = std::make_shared<ValueChecks>();
  qvBTreeCheckOptions o = options;
  // The shared pointer keeps one set of seen identifiers even when the std::function is copied;
  // separate sets would miss sharing between nodes.
  o.nodeHook = [checks, outer = options.nodeHook](const qviHandle<qvBTree>& node, bool leaf,
                                                  std::vector<std::string>& problems) {
    checks->check(node, leaf, problems);
    if (outer) outer(node, leaf, problems);
  };
  o.nodeParts = [outer = options.nodeParts](const qviHandle<qvBTree>& node) {
    std::vector<qvId> parts = outer ? outer(node) : std::vector<qvId>();
    if (node->values() != 0) parts.push_back(node->values().id());
    return parts;
  };
  return qvCheckBTree(root, o);
}
