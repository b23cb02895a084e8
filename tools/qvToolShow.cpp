// qvtool show: the shape of one collection.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "framework/qvCollection.h"
#include "qvToolCommands.h"
#include "qvToolHashShape.h"
#include "qvToolTreeShape.h"

namespace {

// A walk of `show` never stops early: it counts every node.
constexpr size_t kAllNodes = size_t(-1);

// `none` is the caller's wording for a collection without a comparator, since a list and a set
// mean different things by that. A null qvtTypeName marks a class that this process does not know;
// its stored type number still gets a text.
std::string orderOf(const qvId& comparator, const char* none) {
  if (comparator.isNull()) return none;
  const int typeN = qviStoredTypeN(comparator);
  const std::string of = qvtTypeName(typeN) ? ", a " + qvToolClassName(typeN)
                                             : ", of " + qvToolClassName(typeN) + ", a class qvtool does not know";
  return "by the comparator " + qvToolIdText(comparator) + of;
}

// "entry" is the one word here with an irregular plural; any other gets an s, so 3 and "value
// array" give "3 value arrays". A new word for the tally has to fit this rule.
std::string counted(int n, const std::string& what) {
  if (n == 1) return "1 " + what;
  if (what == "entry") return std::to_string(n) + " entries";
  return std::to_string(n) + " " + what + "s";
}

std::string bar(int n, int most) {
  // Rounds up, so that a count above zero shows at least one mark: 1 of 100 gives (40 + 99) / 100
  // = 1. The largest count gets the full 40, and with `most` at 0 the bar is empty.
  const int width = most > 0 ? (n * 40 + most - 1) / most : 0;
  return std::string(size_t(width), '#');
}

// What lies in each container that holds a part of the collection.
class ContainerTally {
 public:
  void add(const qvId& part, const std::string& what) {
    // Null parts are skipped, so callers can pass an administrator or value array without testing
    // that there is one. A new container or kind starts at zero through operator[].
    if (!part.isNull()) ++parts_[part.containerId().packed()][what];
  }
  void print() const {
    std::printf("  containers    %zu\n", parts_.size());
    size_t shown = 0;
    for (const auto& [packed, counts] : parts_) {
      // With 25 containers, 20 lines are printed and then "... and 5 more"; the total above still
      // counts them all.
      if (++shown > 20) {
        std::printf("                ... and %zu more\n", parts_.size() - 20);
        break;
      }
      std::string line;
      for (const auto& [what, n] : counts) line += (line.empty() ? "" : ", ") + counted(n, what);
      std::printf("    %-10s  %s\n", qvToolContainerText(qvId::fromPacked(packed)).c_str(), line.c_str());
    }
  }

 private:
  std::map<uint64_t, std::map<std::string, int>> parts_;
};

void printTrouble(const std::vector<std::string>& trouble) {
  for (const std::string& t : trouble) std::printf("  trouble       %s\n", t.c_str());
}

void printLeafFill(const qvToolTreeShape& shape) {
  int leaves = 0, least = 0, most = 0;
  long total = 0;
  for (const qvToolTreeNode& n : shape.nodes) {
    if (!n.leaf) continue;
    // The first leaf sets the minimum; starting from 0 would leave it at 0 for good.
    least = leaves == 0 ? n.used : std::min(least, n.used);
    most = std::max(most, n.used);
    total += n.used;
    ++leaves;
  }
  // Without a leaf there is nothing to report, and the mean would divide by zero.
  if (leaves == 0) return;
  const double mean = double(total) / leaves;
  std::printf("  leaf fill     min %d, mean %.1f, max %d of %d entries (%.0f%% on average)\n", least, mean, most,
              shape.capacity, shape.capacity > 0 ? 100.0 * mean / shape.capacity : 0.0);
}

void printNodes(const qvToolTreeShape& shape) {
  int leaves = 0;
  for (const qvToolTreeNode& n : shape.nodes) leaves += n.leaf ? 1 : 0;
  std::string levels;
  for (int n : shape.perLevel) levels += (levels.empty() ? "" : ", ") + std::to_string(n);
  // The root is left out of the inner nodes. With 16 nodes, 12 of them leaves, 16 - 12 - 1 = 3 are
  // inner. A root that is itself a leaf is already among the leaves, so a single-node tree gives 1
  // - 1 - 0 = 0.
  const int inner = int(shape.nodes.size()) - leaves - (shape.nodes.empty() ? 0 : (shape.nodes[0].leaf ? 0 : 1));
  std::printf("  depth         %zu\n", shape.perLevel.size());
  std::printf("  nodes         %zu: the root, %d inner, %d leaves (per level from the root: %s)\n",
              shape.nodes.size(), inner, leaves, levels.c_str());
}

int showTree(const qvToolCollection& c) {
  qviHandle<qvBTree> root(c.id);
  const qvToolTreeShape shape = qvToolWalkTree(root, false, kAllNodes);
  std::printf("%s %s\n", qvToolClassName(c.typeN).c_str(), qvToolIdText(c.id).c_str());
  std::printf("  order         %s\n", orderOf(shape.comparator, c.typeN == qvTreeListTypeN ? "list order" : "by identity").c_str());
  std::printf("  elements      %ld\n", shape.elements);
  std::printf("  capacity      %d entries per node\n", shape.capacity);
  printNodes(shape);
  printLeafFill(shape);
  ContainerTally tally;
  tally.add(shape.admin, "administrator");
  // The tally covers the parts that make up the tree: nodes, arrays and value arrays. The elements
  // themselves are not counted in.
  for (const qvToolTreeNode& n : shape.nodes) {
    tally.add(n.id, n.level == 0 ? "root" : "node");
    tally.add(n.array, "array");
    tally.add(n.values, "value array");
  }
  tally.print();
  printTrouble(shape.trouble);
  return qvToolOk;
}

void printBucketFill(const qvToolHashShape& shape) {
  int deciles[11] = {0};
  for (const qvToolHashBucket& b : shape.buckets) {
    // Whole tenths, rounded down: 45 elements in 100 slots fall in tenth 4, shown as 40-50%.
    // Chains can bring a bucket above its slot count, hence the clamp to 10. A bucket that could
    // not be opened has capacity 0 and counts in the first tenth.
    const int fill = b.capacity > 0 ? (b.chained + b.unchained) * 10 / b.capacity : 0;
    ++deciles[std::clamp(fill, 0, 10)];
  }
  deciles[9] += deciles[10];  // a completely full bucket counts with 90-100%
  // The range ends before deciles[10], whose count has just moved into deciles[9].
  const int most = *std::max_element(deciles, deciles + 10);
  std::printf("  bucket fill   elements per bucket, in tenths of its %d slots\n", shape.bucketCapacity);
  for (int d = 0; d < 10; ++d)
    std::printf("    %3d-%3d%%  %6d  %s\n", d * 10, d * 10 + 10, deciles[d], bar(deciles[d], most).c_str());
}

void printChainLengths(const qvToolHashShape& shape) {
  std::printf("  chains        %zu\n", shape.chainIds.size());
  int most = 0;
  // A first pass finds the most frequent length, so that all bars share one scale.
  for (const auto& [length, n] : shape.chainLengths) most = std::max(most, n);
  for (const auto& [length, n] : shape.chainLengths)
    std::printf("    length %-3d %6d  %s\n", length, n, bar(n, most).c_str());
}

int showHash(const qvToolCollection& c) {
  qviHandle<qvHashSet> set(c.id);
  const bool map = c.typeN == qvHashMapTypeN;  // a map's entries are parts of it, a set's elements are not
  const qvToolHashShape shape = qvToolWalkHash(set, map);
  std::printf("%s %s\n", qvToolClassName(c.typeN).c_str(), qvToolIdText(c.id).c_str());
  std::printf("  hashing       %s\n", orderOf(shape.comparator, "by identity").c_str());
  std::printf("  elements      %ld\n", shape.elements);
  std::printf("  buckets       %zu of %d slots, full at 9/10\n", shape.buckets.size(), shape.bucketCapacity);
  std::printf("  directory     %d entries (depth %d)\n", shape.directorySize, shape.globalDepth);
  std::printf("statistics():\n");
  // Empties the buffer before the call, so that the heading comes first even if statistics()
  // writes by another route than stdout.
  std::fflush(stdout);
  set->statistics();
  printBucketFill(shape);
  printChainLengths(shape);
  ContainerTally tally;
  tally.add(shape.admin, "administrator");
  tally.add(c.id, "root");
  for (const qvToolHashBucket& b : shape.buckets) tally.add(b.id, "bucket");
  for (const qvId& chain : shape.chainIds) tally.add(chain, "chain");
  for (const qvToolHashBucket& b : shape.buckets)
    for (const qvToolHashSlot& slot : b.slots) {
      // For a set the walk kept no slots, so nothing is added here. A map's entries are counted
      // whether they lie in a slot or in a chain; the chain itself was counted from chainIds.
      if (!slot.chain) tally.add(slot.content, "entry");
      for (const qvId& e : slot.elements) tally.add(e, "entry");
    }
  tally.print();
  printTrouble(shape.trouble);
  return qvToolOk;
}

}  // namespace

int qvToolShow(const qvToolCollection& c) { return qvToolIsTree(c.typeN) ? showTree(c) : showHash(c); }
