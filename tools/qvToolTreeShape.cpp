/*
 * Walks a stored B-tree breadth first and fills a qvToolTreeShape with what it reaches. An inner
 * node's entries are leaves rather than children, so each child is found by climbing parent() from
 * such a leaf. Adding a node queues its entries, and expanding it one round later consumes them;
 * both steps use the node's index in the shape. Damage is noted and the walk goes on with the next
 * entry.
 */
#include "qvToolTreeShape.h"

#include <unordered_set>
#include <utility>

#include "qvToolCatalogue.h"

namespace {

class Walker {
 public:
  Walker(qvToolTreeShape& shape, bool entries, size_t maxNodes)
      : shape_(shape), keepEntries_(entries), maxNodes_(maxNodes) {}

  // `root` must already be open for read: its members are used at once and nothing here opens it.
  void run(const qviHandle<qvBTree>& root) {
    shape_.typeN = qviStoredTypeN(root.id());
    shape_.admin = root->admin().id();
    shape_.comparator = root->comparator().id();
    seen_.insert(root.id().packed());
    std::vector<size_t> level{add(root, 0)};
    while (!level.empty()) {
      shape_.perLevel.push_back(int(level.size()));
      std::vector<size_t> next;
      for (size_t k : level) expand(k, next);
      level.swap(next);
    }
    if (!shape_.nodes.empty()) shape_.capacity = shape_.nodes[0].capacity;
  }

 private:
  void note(const qvId& at, const std::string& what) {
    // Trouble past the twentieth note is dropped without a mark, so a full list may be incomplete.
    if (shape_.trouble.size() < 20) shape_.trouble.push_back(qvToolIdText(at) + ": " + what);
  }

  // Records node `h` (open for read) and its array.
  size_t add(const qviHandle<qvBTree>& h, int level) {
    qvToolTreeNode n;
    n.id = h.id();
    n.typeN = qviStoredTypeN(h.id());
    n.level = level;
    n.leaf = h->isLeaf();
    n.array = h->array().id();
    std::vector<qvId> inner;  // the leftmost leaves that lead to the children
    qviHandle<qvUnsortedArray> a(h->array());
    if (!qvtIsKindOf(a.typeN(), qvUnsortedArrayTypeN)) {
      note(h.id(), "its array " + qvToolIdText(a.id()) + " is " + qvToolClassName(a.typeN()) + ", not an array");
    } else if (a.open(qvReadMode) == 1) {
      n.used = a->usedSize();
      n.capacity = a->size();
      // Bounded by the capacity as well, because a damaged used count may exceed the array's size.
      for (int i = 0; i < n.used && i < n.capacity; ++i) {
        const qviRef<qvObj>& entry = a->at(i);
        if (keepEntries_) n.entries.push_back(entry.id());
        if (!n.leaf) inner.push_back(entry.id());
        // An element the store no longer holds: its record is gone.
        if (n.leaf && entry != 0 && entry.typeN() == 0)
          note(h.id(), "element " + qvToolIdText(entry.id()) + " at " + std::to_string(i) + " designates nothing");
      }
    } else {
      note(h.id(), "its array cannot be opened");
    }
    addValues(h, n);
    if (n.leaf) shape_.elements += n.used;
    shape_.nodes.push_back(n);
    // Pushed for leaves too, as an empty list, so that pending_[k] keeps belonging to nodes[k].
    pending_.push_back(inner);
    return shape_.nodes.size() - 1;
  }

  void addValues(const qviHandle<qvBTree>& h, qvToolTreeNode& n) {
    const qviRef<qvUnsortedArray> values = h->values();
    if (values == 0) return;
    n.values = values.id();
    qviHandle<qvUnsortedArray> v(values);
    if (!qvtIsKindOf(v.typeN(), qvUnsortedArrayTypeN))
      return note(h.id(), "its value array " + qvToolIdText(v.id()) + " is " + qvToolClassName(v.typeN()) + ", not an array");
    if (v.open(qvReadMode) != 1) return note(h.id(), "its value array cannot be opened");
    // Without keepEntries_ nothing is copied, but the array has still been opened, so its damage
    // is noted either way.
    for (int i = 0; keepEntries_ && n.leaf && i < v->usedSize() && i < v->size(); ++i)
      n.valueIds.push_back(v->at(i).id());
  }

  // The child of `parent` that leaf `entry` stands for: climbing parent()
  // from the leaf to the node whose parent is `parent`.
  qviHandle<qvBTree> childFor(const qvId& parent, const qvId& entry) {
    qviHandle<qvBTree> cur(entry);
    std::unordered_set<uint64_t> climbed;
    // The set ends the climb when damaged parent links form a cycle. Example: for root R over
    // inner node A over leaf L, entry L of R climbs L, then A, whose parent is R, and A is
    // returned.
    while (climbed.insert(cur.id().packed()).second) {
      if (!qvtIsKindOf(cur.typeN(), qvBTreeTypeN) || cur.open(qvReadMode) != 1) break;
      qviHandle<qvBTree> up = cur->parent();
      if (up.id() == parent) return cur;
      if (up == 0) break;
      cur = up;
    }
    note(parent, "entry " + qvToolIdText(entry) + " leads to no child");
    return qviHandle<qvBTree>();
  }

  void expand(size_t k, std::vector<size_t>& next) {
    // Moved out because add() below grows pending_, which would invalidate a reference into it;
    // each node is expanded only once.
    const std::vector<qvId> entries = std::move(pending_[k]);
    for (const qvId& e : entries) {
      // Tested before each further child, so the root is recorded even when maxNodes is 0. With
      // maxNodes 3 and a root of four children, two are added and the third entry sets truncated.
      if (shape_.nodes.size() >= maxNodes_) {
        shape_.truncated = true;
        return;
      }
      qviHandle<qvBTree> child = childFor(shape_.nodes[k].id, e);
      if (child == 0) continue;
      if (!seen_.insert(child.id().packed()).second) {
        note(shape_.nodes[k].id, "child " + qvToolIdText(child.id()) + " is reached twice");
        continue;
      }
      const size_t c = add(child, shape_.nodes[k].level + 1);
      // Indexed afresh, since add() may have reallocated the nodes.
      shape_.nodes[k].children.push_back(c);
      next.push_back(c);
    }
  }

  qvToolTreeShape& shape_;
  bool keepEntries_;
  size_t maxNodes_;
  std::unordered_set<uint64_t> seen_;
  std::vector<std::vector<qvId>> pending_;  // an inner node's entries, by node index
};

}  // namespace

qvToolTreeShape qvToolWalkTree(const qviHandle<qvBTree>& root, bool entries, size_t maxNodes) {
  qvToolTreeShape shape;
  Walker(shape, entries, maxNodes).run(root);
  return shape;
}
