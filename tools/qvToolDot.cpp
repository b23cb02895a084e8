// qvtool dot: a Graphviz picture of a small collection. A tree is drawn as
// its nodes (the elements in each leaf) with the leaf chain beneath; a
// hashed collection as its directory, its buckets with the slots in use,
// and its chains.
#include <cstdio>
#include <string>

#include "hash/qvHashMapEntry.h"
#include "qvToolCommands.h"
#include "qvToolHashShape.h"
#include "qvToolTreeShape.h"

namespace {

// The limit counts every node of the tree, inner ones included. A tree of exactly 200 nodes is
// still drawn.
constexpr size_t kMaxTreeNodes = 200;
constexpr size_t kMaxBuckets = 64;
constexpr size_t kLinesPerBox = 8;  // elements listed in one node or bucket

// The quotes are needed because an identifier with dashes, such as 1-2-1-0, is not a plain DOT
// name. Boxes and edges both take their names from here, so an edge meets its box only while the
// two texts stay equal.
std::string node(const qvId& id) { return "\"" + qvToolIdText(id) + "\""; }

// The label of a box: lines joined by Graphviz's line break, with the
// lines beyond kLinesPerBox summed up.
std::string label(const std::string& title, const std::vector<std::string>& lines) {
  std::string out = title;
  // The backslash is doubled so that the output holds a backslash and an n, which Graphviz reads
  // as a break. Eleven lines give eight and then "... 3 more". A leaf's fill line is one of the
  // eight, so at most seven of its elements appear.
  for (size_t i = 0; i < lines.size() && i < kLinesPerBox; ++i) out += "\\n" + lines[i];
  if (lines.size() > kLinesPerBox) out += "\\n... " + std::to_string(lines.size() - kLinesPerBox) + " more";
  return "\"" + out + "\"";
}

std::string title(int typeN, const qvId& id) { return qvToolClassName(typeN) + " " + qvToolIdText(id); }

std::vector<std::string> leafLines(const qvToolTreeNode& n) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < n.entries.size(); ++i) {
    std::string line = n.entries[i].isNull() ? "null" : qvToolIdText(n.entries[i]);
    // valueIds can be shorter than entries, for instance when the value array could not be opened.
    // The index is therefore tested first, and a missing value prints as null, just as a null one
    // does.
    if (!n.values.isNull()) line += " -> " + (i < n.valueIds.size() && !n.valueIds[i].isNull() ? qvToolIdText(n.valueIds[i]) : "null");
    lines.push_back(line);
  }
  return lines;
}

int dotTree(const qvToolCollection& c) {
  // One node more than the limit is asked for: 201 nodes prove the tree too large without walking
  // the rest of it.
  const qvToolTreeShape shape = qvToolWalkTree(qviHandle<qvBTree>(c.id), true, kMaxTreeNodes + 1);
  if (shape.nodes.size() > kMaxTreeNodes)
    return qvToolRefuse(qvToolIdText(c.id) + " has more than " + std::to_string(kMaxTreeNodes) +
                        " nodes, too many to draw (qvtool show summarises it)");
  std::printf("digraph \"%s\" {\n  node [shape=box, fontname=\"monospace\", fontsize=10];\n  edge [fontname=\"monospace\", fontsize=9];\n", title(c.typeN, c.id).c_str());
  std::vector<qvId> leaves;
  for (const qvToolTreeNode& n : shape.nodes) {
    const std::string kind = n.leaf ? "leaf" : "inner";
    const std::string fill = kind + ", " + std::to_string(n.used) + " of " + std::to_string(n.capacity);
    std::vector<std::string> lines{fill};
    if (n.leaf) {
      const std::vector<std::string> elements = leafLines(n);
      lines.insert(lines.end(), elements.begin(), elements.end());
      // Nodes come level by level, so the leaves are gathered in the order in which the walk
      // reached them.
      leaves.push_back(n.id);
    }
    std::printf("  %s [label=%s];\n", node(n.id).c_str(), label(title(n.typeN, n.id), lines).c_str());
    // Children are indexes into shape.nodes. An edge may name a box that is printed later, since
    // DOT lets a node's attributes follow its first mention.
    for (size_t child : n.children) std::printf("  %s -> %s;\n", node(n.id).c_str(), node(shape.nodes[child].id).c_str());
  }
  // The leaves side by side in list order, linked as next() walks them.
  std::printf("  { rank=same;");
  for (const qvId& leaf : leaves) std::printf(" %s;", node(leaf).c_str());
  std::printf(" }\n");
  // Starting at 1 pairs each leaf with the one before it: three leaves give two dashed edges, a
  // single leaf none. constraint=false keeps these edges from affecting the ranks set by the solid
  // ones.
  for (size_t i = 1; i < leaves.size(); ++i)
    std::printf("  %s -> %s [style=dashed, arrowsize=0.5, constraint=false];\n", node(leaves[i - 1]).c_str(),
                node(leaves[i]).c_str());
  std::printf("}\n");
  return qvToolOk;
}

// What a slot's element stands for: a map's entry shows its binding.
std::string elementText(const qvId& element, bool map) {
  if (!map) return qvToolIdText(element);
  qviHandle<qvHashMapEntry> e(element);
  // The type is tested before the open, so an object of another class is never opened as an entry.
  // A failed open gets the same remark as a wrong class.
  if (!qvtIsKindOf(e.typeN(), qvHashMapEntryTypeN) || e.open(qvReadMode) != 1) return qvToolIdText(element) + " (not an entry)";
  return qvToolIdText(e->key().id()) + " -> " + (e->value() == 0 ? "null" : qvToolIdText(e->value().id()));
}

void dotBucket(const qvToolHashBucket& b, bool map) {
  // The first number counts elements, the second slots. Several elements of a chain share one
  // slot, so the first can be the larger.
  std::vector<std::string> lines{"local depth " + std::to_string(b.localDepth) + ", " +
                                 std::to_string(b.chained + b.unchained) + " in " + std::to_string(b.capacity) +
                                 " slots"};
  for (const qvToolHashSlot& s : b.slots)
    lines.push_back("slot " + std::to_string(s.slot) + ": " +
                    (s.chain ? "chain " + qvToolIdText(s.content) : elementText(s.content, map)));
  std::printf("  %s [label=%s];\n", node(b.id).c_str(), label(title(qvHashBucketTypeN, b.id), lines).c_str());
  for (const qvToolHashSlot& s : b.slots) {
    if (!s.chain) continue;
    std::vector<std::string> elements;
    for (const qvId& e : s.elements) elements.push_back(elementText(e, map));
    // The chain gets its own box, tied to the bucket by an edge that names the slot. The bucket's
    // box lists only the chain's identifier there.
    std::printf("  %s [label=%s];\n  %s -> %s [label=\"slot %d\"];\n", node(s.content).c_str(),
                label(title(qvHashChainTypeN, s.content), elements).c_str(), node(b.id).c_str(),
                node(s.content).c_str(), s.slot);
  }
}

int dotHash(const qvToolCollection& c) {
  const qvToolHashShape shape = qvToolWalkHash(qviHandle<qvHashSet>(c.id), true);
  // Unlike the tree's walk, this one has no limit to pass: the whole collection has been read by
  // now, and the refusal can give the exact number of buckets.
  if (shape.buckets.size() > kMaxBuckets)
    return qvToolRefuse(qvToolIdText(c.id) + " has " + std::to_string(shape.buckets.size()) +
                        " buckets, too many to draw (at most " + std::to_string(kMaxBuckets) +
                        "; qvtool show summarises it)");
  const bool map = c.typeN == qvHashMapTypeN;
  std::printf("digraph \"%s\" {\n  rankdir=LR;\n  node [shape=box, fontname=\"monospace\", fontsize=10];\n  edge [fontname=\"monospace\", fontsize=9];\n",
              title(c.typeN, c.id).c_str());
  std::printf("  directory [label=\"%s\\ndirectory of %d entries, depth %d\"];\n", title(c.typeN, c.id).c_str(),
              shape.directorySize, shape.globalDepth);
  for (const qvToolHashBucket& b : shape.buckets) {
    // The last directory entry is included: firstIndex 4 with span 4 gives the edge label "4-7",
    // and span 1 gives just "4".
    const int last = b.firstIndex + b.span - 1;
    const std::string range = b.span == 1 ? std::to_string(b.firstIndex)
                                          : std::to_string(b.firstIndex) + "-" + std::to_string(last);
    std::printf("  directory -> %s [label=\"%s\"];\n", node(b.id).c_str(), range.c_str());
    dotBucket(b, map);
  }
  std::printf("}\n");
  return qvToolOk;
}

}  // namespace

// Whatever is not a tree is taken for a hashed collection, so the caller must have made sure that
// typeN is a collection's.
int qvToolDot(const qvToolCollection& c) { return qvToolIsTree(c.typeN) ? dotTree(c) : dotHash(c); }
