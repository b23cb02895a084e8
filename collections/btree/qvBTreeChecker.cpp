/*
 * Verifies a stored tree against its invariants and returns one text per problem found, going on
 * after most problems instead of stopping at the first. The run opens the root, takes its capacity
 * and comparator as the measure for every other node, and then walks breadth-first, each level
 * yielding the nodes of the next. On the way the node checks share state: the last element seen,
 * the nodes already reached, the objects that belong to the tree and the containers they lie in.
 * The container scan has to come last, because it compares against the set of parts that the walk
 * fills.
 */
#include "btree/qvBTreeChecker.h"

#include <cstdio>
#include <set>
#include <unordered_set>

#include "framework/qvCompare.h"

std::string qvIdText(const qvId& id) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%u-%u-%u-%u", unsigned(id.get_DB()), unsigned(id.get_OC()),
                unsigned(id.get_page()), unsigned(id.get_slot()));
  return buf;
}

namespace {

struct IdHash {
  size_t operator()(const qvId& id) const { return std::hash<uint64_t>()(id.packed()); }
};

class Checker {
 public:
  Checker(const qviHandle<qvBTree>& root, const qvBTreeCheckOptions& o) : root_(root), opt_(o) {}

  std::vector<std::string> run() {
    if (!openRead(root_, qvBTreeTypeN)) {
      report(root_.id(), "the root cannot be opened as a tree");
      return problems_;
    }
    if (root_->parent() != 0) report(root_.id(), "the root has a parent");
    qviHandle<qvUnsortedArray> ra = arrayOf(root_);
    // Without the root's array there is no capacity or entry to check the rest against, so the run
    // ends with what was reported so far.
    if (ra == 0) return problems_;
    capacity_ = ra->size();
    if (capacity_ < 2) report(root_.id(), "capacity " + std::to_string(capacity_) + " is below 2");
    comparator_ = qviHandle<qvCompare>(root_->comparator());
    if (comparator_ != 0 && !openRead(comparator_, qvCompareTypeN)) {
      report(root_.id(), "the comparator cannot be opened");
      // Dropping the handle makes compare() fall back to the order of identifiers instead of
      // calling a comparator that is not open.
      comparator_ = qviHandle<qvCompare>();
    }
    parts_.insert(root_.id());
    // The walk visits only nodes, so the administrator is entered here; otherwise one lying in a
    // scanned container would be reported as foreign.
    if (root_->admin() != 0) parts_.insert(root_->admin().id());
    walkLevels();
    if (opt_.exclusiveContainers) checkContainers();
    return problems_;
  }

 private:
  // Once true, report() drops further texts and the loops wind down. With maxProblems 0 it holds
  // from the start, so no level is walked and the result is empty.
  bool full() const { return problems_.size() >= opt_.maxProblems; }

  void report(const qvId& id, const std::string& what) {
    if (!full()) problems_.push_back("node " + qvIdText(id) + ": " + what);
  }

  static bool openRead(const qviHandle<qvObj>& h, int typeN) {
    return h != 0 && qvtIsKindOf(h.typeN(), typeN) && h.open(qvReadMode) == 1;
  }

  qviHandle<qvUnsortedArray> arrayOf(const qviHandle<qvBTree>& n) {
    qviHandle<qvUnsortedArray> a(n->array());
    if (!openRead(a, qvUnsortedArrayTypeN)) {
      report(n.id(), "its array " + qvIdText(a.id()) + " cannot be opened");
      return qviHandle<qvUnsortedArray>();
    }
    parts_.insert(a.id());
    noteContainer(n.id(), a.id(), "array");
    // run() calls this for the root while capacity_ is still 0, hence the second condition.
    if (a->size() != capacity_ && capacity_ > 0)
      report(n.id(), "capacity " + std::to_string(a->size()) + ", the root's is " + std::to_string(capacity_));
    if (a->usedSize() > a->size()) report(n.id(), "more entries than slots");
    // Slots past the used ones must be null: with 3 used of 5, slots 3 and 4 are tested.
    for (int i = a->usedSize(); i < a->size(); ++i)
      if (a->at(i) != 0) report(n.id(), "entry above lastIndex at " + std::to_string(i));
    return a;
  }

  void checkNoNullInUse(const qviHandle<qvBTree>& n, const qviHandle<qvUnsortedArray>& a) {
    for (int i = 0; i <= a->lastIndex() && i < a->size(); ++i)
      if (a->at(i) == 0) report(n.id(), "null entry at " + std::to_string(i));
  }

  void noteContainer(const qvId& owner, const qvId& part, const std::string& what) {
    const qvId c = part.containerId();
    // The root's own container is never recorded, so other objects stored beside the root are not
    // reported.
    if (!c.isValid()) report(owner, "the container of its " + what + " does not exist");
    else if (c != root_.id().containerId()) containers_.insert(c.packed());
  }

  int compare(const qviRef<qvObj>& a, const qviRef<qvObj>& b) const {
    qviHandle<qvObj> ha(a), hb(b);
    return comparator_ == 0 ? qvCompare::compareQvId(ha, hb) : comparator_->compare(ha, hb);
  }

  // The child of `n` that the leaf `e` stands for: the node reached from e by
  // parent() whose parent is n. Null, with a problem, when there is none.
  qviHandle<qvBTree> childFor(const qviHandle<qvBTree>& n, const qviRef<qvObj>& e) {
    qviHandle<qvBTree> cur(e);
    std::unordered_set<qvId, IdHash> climbed;  // a cycle of parents ends the climb
    while (climbed.insert(cur.id()).second) {
      if (!openRead(cur, qvBTreeTypeN)) {
        report(n.id(), "entry " + qvIdText(e.id()) + " leads to " + qvIdText(cur.id()) + ", not an open tree node");
        return qviHandle<qvBTree>();
      }
      qviHandle<qvBTree> up = cur->parent();
      if (up == n) return cur;
      if (up == 0) break;
      cur = up;
    }
    report(n.id(), "entry " + qvIdText(e.id()) + " does not lead back to this node by its parents");
    return qviHandle<qvBTree>();
  }

  void checkLeaf(const qviHandle<qvBTree>& n, const qviHandle<qvUnsortedArray>& a) {
    if (a->isEmpty()) {
      if (n != root_) report(n.id(), "an empty leaf that is not the root");
      if (opt_.lowKeyIsFirst && n->lowKey() != 0) report(n.id(), "an empty leaf with a low key");
      return;
    }
    if (opt_.lowKeyIsFirst && n->lowKey() != a->at(0))
      report(n.id(), "lowKey " + qvIdText(n->lowKey().id()) + " is not slot 0 " + qvIdText(a->at(0).id()));
    if (!opt_.sortedLeaves) return;
    for (int i = 0; i <= a->lastIndex(); ++i) {
      const qviRef<qvObj> e = a->at(i);
      // lastElement_ survives from one leaf to the next, so order is checked across leaf borders
      // too: after a leaf ending in 7, a leaf starting with 7 is reported, since equal elements
      // compare as 0. This relies on the walk visiting leaves from left to right.
      if (lastElement_ != 0 && compare(lastElement_, e) >= 0)
        report(n.id(), "element " + qvIdText(e.id()) + " at " + std::to_string(i) +
                           " is not above the element before it " + qvIdText(lastElement_.id()));
      lastElement_ = e;
    }
  }

  // The children of inner node n in entry order, appended to `next`.
  void checkInner(const qviHandle<qvBTree>& n, const qviHandle<qvUnsortedArray>& a,
                  std::vector<qviHandle<qvBTree>>& next, std::vector<qviRef<qvObj>>& entries) {
    if (a->isEmpty()) report(n.id(), "an empty inner node");
    if (n != root_ && n->lowKey() != 0 && opt_.lowKeyIsFirst) report(n.id(), "an inner node with a low key");
    for (int i = 0; i <= a->lastIndex() && !full(); ++i) {
      qviHandle<qvBTree> c = childFor(n, a->at(i));
      if (c == 0) continue;
      // Admitting each node once keeps a damaged tree with shared children from being walked
      // repeatedly and guarantees that the walk ends.
      if (!seen_.insert(c.id()).second) {
        report(n.id(), "child " + qvIdText(c.id()) + " is reached twice");
        continue;
      }
      next.push_back(c);
      entries.push_back(a->at(i));
    }
  }

  void checkLeftmost(const qviHandle<qvBTree>& parent, const qviHandle<qvBTree>& c, const qviRef<qvObj>& entry,
                     bool leaf, const qviHandle<qvUnsortedArray>& ca) {
    // A leaf stands for itself, while an inner child must pass on its own slot 0: a child with
    // entries L1 and L4 has to appear in its parent as L1. An empty inner child gives null, which
    // never matches the entry.
    const qviRef<qvObj> leftmost = leaf ? qviRef<qvObj>(c) : (ca->notEmpty() ? ca->at(0) : qviRef<qvObj>());
    if (leftmost != entry)
      report(parent.id(), "entry " + qvIdText(entry.id()) + " is not the leftmost leaf of child " + qvIdText(c.id()));
  }

  void walkLevels() {
    // The three vectors run in parallel: index k gives a node, its parent's entry for it and that
    // parent. The root has neither, so its slots are null.
    std::vector<qviHandle<qvBTree>> level{root_};
    std::vector<qviRef<qvObj>> entryOf{qviRef<qvObj>()};  // the parent's entry for each node
    std::vector<qviHandle<qvBTree>> parentOf{qviHandle<qvBTree>()};
    seen_.insert(root_.id());
    for (int depth = 1; !level.empty() && !full(); ++depth) {
      std::vector<qviHandle<qvBTree>> next, nextParent;
      std::vector<qviRef<qvObj>> nextEntry;
      int leaves = 0;
      for (size_t k = 0; k < level.size() && !full(); ++k) {
        const qviHandle<qvBTree>& n = level[k];
        parts_.insert(n.id());
        if (n != root_) noteContainer(n.id(), n.id(), "node");
        qviHandle<qvUnsortedArray> a = arrayOf(n);
        if (a == 0) continue;
        const bool leaf = n->isLeaf();
        // Null is allowed only as an element of a leaf, and only when the options say so; an inner
        // node's entries must always name leaves.
        if (!leaf || !opt_.nullElements) checkNoNullInUse(n, a);
        leaves += leaf ? 1 : 0;
        if (parentOf[k] != 0) checkLeftmost(parentOf[k], n, entryOf[k], leaf, a);
        if (leaf) {
          checkLeaf(n, a);
        } else {
          checkInner(n, a, next, nextEntry);
          // Gives this node as parent to just the children it appended: if next grew from 2 to 5,
          // slots 2 to 4 receive n and the earlier ones keep their parents.
          nextParent.resize(next.size(), n);
        }
        if (opt_.nodeHook) opt_.nodeHook(n, leaf, problems_);
        // Further objects a node owns, such as a second array beside its keys, must be named here
        // or the container scan would report them.
        if (opt_.nodeParts)
          for (const qvId& part : opt_.nodeParts(n)) {
            parts_.insert(part);
            noteContainer(n.id(), part, "part " + qvIdText(part));
          }
      }
      // A level must be all inner nodes or all leaves; 3 leaves among 4 nodes is a problem. If the
      // cap cut the inner loop short the counts may differ too, but report() then adds nothing.
      if (leaves != 0 && leaves != int(level.size()))
        report(root_.id(), "level " + std::to_string(depth) + " mixes " + std::to_string(leaves) +
                               " leaves with inner nodes: leaves are not at one depth");
      level.swap(next);
      parentOf.swap(nextParent);
      entryOf.swap(nextEntry);
    }
  }

  void checkContainers() {
    // A container that cannot be scanned is skipped silently. If the walk stopped at the cap,
    // parts_ is incomplete, but full() then keeps this loop from reporting.
    for (uint64_t packed : containers_) {
      qviItr<qvObj> it;
      if (!it.scan(qviHandle<qvObj>(qvId::fromPacked(packed)), 0)) continue;
      while (it.next() && !full())
        if (!parts_.count(it.id()))
          problems_.push_back("container " + qvIdText(qvId::fromPacked(packed)) + " holds " + qvIdText(it.id()) +
                              ", which is not part of the tree");
    }
  }

  qviHandle<qvBTree> root_;
  // Held by reference, so the options must outlive the checker; qvCheckBTree uses it only within
  // one expression.
  const qvBTreeCheckOptions& opt_;
  std::vector<std::string> problems_;
  int capacity_ = 0;
  qviHandle<qvCompare> comparator_;
  qviRef<qvObj> lastElement_;
  std::unordered_set<qvId, IdHash> seen_, parts_;
  std::set<uint64_t> containers_;
};

}  // namespace

std::vector<std::string> qvCheckBTree(const qviHandle<qvBTree>& root, const qvBTreeCheckOptions& options) {
  return Checker(root, options).run();
}
