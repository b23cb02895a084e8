// qvtool verify: every record of the federation read with its checksum,
// every reference stored in the library's own objects followed to an object
// of the class it must have, every collection's checker, and the library's
// structure objects that no collection reaches.
#include <cstdio>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "framework/qvHashAdmin.h"
#include "framework/qvTreeAdmin.h"
#include "hash/qvHashMapEntry.h"
#include "qvToolCommands.h"
#include "qvToolHashShape.h"
#include "qvToolTreeShape.h"

namespace {

constexpr size_t kListed = 20;  // findings of one kind printed in full

// Findings of one kind: counted, the first kListed kept to print.
struct Findings {
  long count = 0;
  std::vector<std::string> lines;
  void add(const std::string& line) {
    if (++count <= long(kListed)) lines.push_back(line);
  }
  void print(const char* title) const {
    if (count == 0) return;
    std::printf("%s\n", title);
    for (const std::string& l : lines) std::printf("  %s\n", l.c_str());
    if (count > long(kListed)) std::printf("  ... and %ld more\n", count - long(kListed));
  }
};

// What a stored reference may designate.
enum class Allowed { anything, tree, array, treeAdmin, hashAdmin, hashSet, bucket, comparator, container };

bool allows(Allowed allowed, int typeN) {
  switch (allowed) {
    case Allowed::anything: return true;
    case Allowed::tree: return qvtIsKindOf(typeN, qvBTreeTypeN);
    case Allowed::array: return qvtIsKindOf(typeN, qvUnsortedArrayTypeN);
    case Allowed::treeAdmin: return qvtIsKindOf(typeN, qvTreeAdminTypeN);
    case Allowed::hashAdmin: return qvtIsKindOf(typeN, qvHashAdminTypeN);
    case Allowed::hashSet: return qvtIsKindOf(typeN, qvHashSetTypeN);
    case Allowed::bucket: return qvtIsKindOf(typeN, qvHashBucketTypeN);
    case Allowed::comparator: return qvtIsKindOf(typeN, qvCompareTypeN);
    case Allowed::container: return typeN == qvContObjTypeN || typeN == qvGCContObjTypeN;
  }
  return false;
}

class Verifier {
 public:
  int run() {
    readEveryRecord();
    const std::vector<qvToolCollection> collections = qvToolFindCollections();
    for (const qvToolCollection& c : collections) markReached(c);
    noteUnreached();
    long unknown = 0;
    for (const auto& [typeN, n] : unknown_) unknown += n;
    std::printf("records       %ld in %ld containers, %ld refused, %ld of classes qvtool does not know\n", records_,
                containers_, refused_.count, unknown);
    printUnknown();
    std::printf("references    %ld followed, %ld wrong\n", followed_, wrong_.count);
    refused_.print("records that do not load (damaged)");
    wrong_.print("references to nothing or to an object of the wrong class");
    std::printf("checkers\n");
    std::fflush(stdout);
    const int checked = qvToolCheck(collections);
    if (unreached_.count > 0)
      std::printf("warning: %ld of the library's objects are reached by no collection (left behind, not damage)\n",
                  unreached_.count);
    unreached_.print("unreachable");
    int status = unknown > 0 ? qvToolWorse(checked, qvToolUnchecked) : checked;
    if (wrong_.count > 0) status = qvToolWorse(status, qvToolViolations);
    if (refused_.count > 0) status = qvToolWorse(status, qvToolDamaged);
    std::printf("verify: %s\n", status == qvToolOk ? "sound" : status == qvToolUnchecked ? "sound as far as read, not all read"
                                                  : status == qvToolDamaged ? "DAMAGED" : "BROKEN");
    return status;
  }

 private:
  // Opens every object of every container, in identifier order. Identifiers
  // that do not rise are a damaged table: the container stops there.
  void readEveryRecord() {
    for (const qvDatabaseInfo& db : qvToolDatabases())
      for (const qvContainerInfo& c : qvToolContainers(db.number)) {
        ++containers_;
        qvClearSignal();
        const std::vector<qvId> ids = qviListObjects(c.id);
        if (qvLastSignal().error != qvieNone)
          refused_.add(qvToolContainerText(c.id) + ": " + qvLastSignal().details);
        uint64_t last = 0;
        for (const qvId& id : ids) {
          if (id.packed() <= last) {
            refused_.add(qvToolContainerText(c.id) + ": its records go back to " + qvToolIdText(id));
            break;
          }
          last = id.packed();
          readRecord(id);
        }
      }
  }

  void readRecord(const qvId& id) {
    ++records_;
    const int typeN = qviStoredTypeN(id);
    if (!qvtTypeName(typeN)) {
      // An application's class not loaded, or a type number that damage made.
      ++unknown_[typeN];
      return;
    }
    qviHandle<qvObj> h(id);
    qvClearSignal();
    if (h.open(qvReadMode) != 1) {
      refused_.add(qvToolIdText(id) + " (" + qvToolClassName(typeN) + "): " + qvLastSignal().details);
      return;
    }
    if (isStructure(typeN)) structure_.push_back(id);
    followReferences(id, typeN);
  }

  // The library's classes whose objects exist only as parts of a collection.
  static bool isStructure(int typeN) {
    switch (typeN) {
      case qvBTreeNodeTypeN: case qvTreeMapNodeTypeN: case qvTreeListNodeTypeN: case qvUnsortedArrayTypeN:
      case qvSortedArrayTypeN: case qvHashBucketTypeN: case qvHashChainTypeN: case qvHashMapEntryTypeN:
      case qvTreeAdminTypeN: case qvHashAdminTypeN:
        return true;
      default:
        return false;
    }
  }

  // Checks one stored reference of `from`: null when `nullable`, otherwise
  // an object that exists and is of a class `allowed` admits.
  void follow(const qvId& from, const char* field, const qvId& to, Allowed allowed, bool nullable) {
    ++followed_;
    if (to.isNull()) {
      if (!nullable) wrong_.add(qvToolIdText(from) + " " + field + ": null");
      return;
    }
    const int typeN = qviStoredTypeN(to);
    if (typeN == 0) {
      wrong_.add(qvToolIdText(from) + " " + field + ": " + qvToolIdText(to) + " designates nothing");
    } else if (!allows(allowed, typeN) && !(allowed == Allowed::comparator && !qvtTypeName(typeN))) {
      // A comparator's class this process does not know cannot be tested
      // (an application's, without --load): its records are counted as not
      // read instead. Every other reference leads to one of the library's
      // own classes, which are always known.
      wrong_.add(qvToolIdText(from) + " " + field + ": " + qvToolIdText(to) + " is a " + qvToolClassName(typeN));
    }
  }

  void followReferences(const qvId& id, int typeN) {
    if (qvtIsKindOf(typeN, qvBTreeTypeN)) return followTree(id, typeN);
    if (qvtIsKindOf(typeN, qvUnsortedArrayTypeN)) return followArray(id);
    if (qvtIsKindOf(typeN, qvHashSetTypeN)) return followHashSet(id);
    switch (typeN) {
      case qvHashBucketTypeN: {
        qviHandle<qvHashBucket> b(id);
        for (int k = 0; k < b->capacity(); ++k) follow(id, "slot", b->slots.elem(k).id(), Allowed::anything, true);
        return;
      }
      case qvHashChainTypeN: {
        qviHandle<qvHashChain> chain(id);
        for (int i = 0; i < chain->size(); ++i)
          follow(id, "chain element", chain->elements.elem(i).id(), Allowed::anything, false);
        return;
      }
      case qvHashMapEntryTypeN: {
        qviHandle<qvHashMapEntry> e(id);
        follow(id, "key", e->key().id(), Allowed::anything, false);
        follow(id, "value", e->value().id(), Allowed::anything, true);
        return;
      }
      case qvTreeAdminTypeN: {
        qviHandle<qvTreeAdmin> a(id);
        follow(id, "tree", a->treeRef().id(), Allowed::tree, false);
        follow(id, "node container", a->nodeContainer().id(), Allowed::container, true);
        follow(id, "array container", a->vArrayContainer().id(), Allowed::container, true);
        return;
      }
      case qvHashAdminTypeN: {
        qviHandle<qvHashAdmin> a(id);
        follow(id, "hash set", a->hashSetRef().id(), Allowed::hashSet, false);
        follow(id, "bucket container", a->bucketContainer().id(), Allowed::container, true);
        return;
      }
      default: return;  // an application's class, or one without references
    }
  }

  // A node or root: its array, its neighbours and parent, a map leaf's
  // values; a root its administrator and comparator. An inner node's
  // entries stand for its children and are nodes themselves.
  void followTree(const qvId& id, int typeN) {
    qviHandle<qvBTree> n(id);
    follow(id, "array", n->array().id(), Allowed::array, false);
    follow(id, "low key", n->lowKey().id(), Allowed::anything, true);
    follow(id, "next", n->next().id(), Allowed::tree, true);
    follow(id, "parent", n->parent().id(), Allowed::tree, true);
    follow(id, "values", n->values().id(), Allowed::array, true);
    if (qvToolIsCollection(typeN)) {
      follow(id, "administrator", n->admin().id(), Allowed::treeAdmin, false);
      follow(id, "comparator", n->comparator().id(), Allowed::comparator, true);
    }
    qviHandle<qvUnsortedArray> a(n->array());
    if (n->isLeaf() || !allows(Allowed::array, a.typeN()) || a.open(qvReadMode) != 1) return;
    for (int i = 0; i < a->usedSize() && i < a->size(); ++i) follow(id, "child entry", a->at(i).id(), Allowed::tree, false);
  }

  void followArray(const qvId& id) {
    qviHandle<qvUnsortedArray> a(id);
    for (int i = 0; i < a->usedSize() && i < a->size(); ++i) follow(id, "entry", a->at(i).id(), Allowed::anything, true);
  }

  void followHashSet(const qvId& id) {
    qviHandle<qvHashSet> s(id);
    follow(id, "administrator", s->admin().id(), Allowed::hashAdmin, false);
    follow(id, "comparator", s->comparator().id(), Allowed::comparator, true);
    for (int i = 0; i < s->directorySize(); ++i)
      follow(id, "directory entry", s->directoryEntry(i).id(), Allowed::bucket, false);
  }

  void printUnknown() const {
    if (unknown_.empty()) return;
    std::printf("not read: records of classes qvtool does not know (--load the library that defines them)\n");
    size_t shown = 0;
    for (const auto& [typeN, n] : unknown_) {
      if (++shown > kListed) {
        std::printf("  ... and %zu more type numbers\n", unknown_.size() - kListed);
        break;
      }
      std::printf("  %s: %ld record%s\n", qvToolClassName(typeN).c_str(), n, n == 1 ? "" : "s");
    }
  }

  void reach(const qvId& id) {
    if (!id.isNull()) reached_.insert(id.packed());
  }

  // Marks the parts of the collection `c` that its own walk reaches.
  void markReached(const qvToolCollection& c) {
    reach(c.id);
    if (qvToolIsTree(c.typeN)) {
      qviHandle<qvBTree> root(c.id);
      if (root.open(qvReadMode) != 1) return;
      const qvToolTreeShape shape = qvToolWalkTree(root, false, size_t(-1));
      reach(shape.admin);
      for (const qvToolTreeNode& n : shape.nodes) {
        reach(n.id);
        reach(n.array);
        reach(n.values);
      }
      return;
    }
    qviHandle<qvHashSet> set(c.id);
    if (set.open(qvReadMode) != 1) return;
    const qvToolHashShape shape = qvToolWalkHash(set, true);
    reach(shape.admin);
    for (const qvToolHashBucket& b : shape.buckets) {
      reach(b.id);
      for (const qvToolHashSlot& slot : b.slots) {
        reach(slot.content);
        for (const qvId& e : slot.elements) reach(e);
      }
    }
  }

  void noteUnreached() {
    for (const qvId& id : structure_)
      if (!reached_.count(id.packed()))
        unreached_.add(qvToolIdText(id) + " (" + qvToolClassName(qviStoredTypeN(id)) + ")");
  }

  long records_ = 0, containers_ = 0, followed_ = 0;
  Findings refused_, wrong_, unreached_;
  std::vector<qvId> structure_;
  std::unordered_set<uint64_t> reached_;
  std::map<int, long> unknown_;  // type number -> records not read
};

}  // namespace

int qvToolVerify() { return Verifier().run(); }
