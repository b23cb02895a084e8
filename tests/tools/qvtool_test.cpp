// qvtool against federations built here: what ls lists, checks that are
// clean, faults planted through the runtime that check must name, the
// shape and picture of a collection, and arguments it must refuse in one
// line. The tool runs as a subprocess, as a user runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "DemoNameOrder.h"
#include "DemoRecord.h"
#include "ProgramRun.h"
#include "TempFederation.h"
#include "btree/qvBTreeChecker.h"
#include "hash/qvHashMap.h"
#include "tree/qvList.h"
#include "tree/qvTreeMap.h"

namespace {

// Registered in this test process only, so the tool meets objects of type 9701 as a class it has
// no name for; the refusal of an element's identifier relies on that.
class ToolItem : public qvObj {
  QV_PERSISTENT(ToolItem, qvObj, 9701, "ToolItem")

 public:
  explicit ToolItem(int n) : number(n) {}
  int32_t number = 0;
};
QV_REGISTER_CLASS(ToolItem)

std::string text(const qvId& id) { return qvIdText(id); }

// Enough for a tree too large to draw (over 200 nodes at capacity 4).
constexpr int kItems = 500;

// The collections every test starts from, all committed.
struct Built {
  // Entry i is the ToolItem whose number is i. Identifiers are kept instead of handles because
  // they are used again in later transactions and on the tool's command line.
  std::vector<qvId> items;
  qvId treeSet, treeMap, treeList, hashSet, hashMap, bigTree, byName;
};

// The fixture object is new for each test, so the collections are built afresh and a fault planted
// by one test cannot reach the next.
class QvtoolTest : public FederationTest {
 protected:
  void SetUp() override {
    FederationTest::SetUp();
    build();
  }

  // Takes the arguments by value because the program's path is put in front of them before the
  // run.
  ProgramRun tool(std::vector<std::string> args) {
    args.insert(args.begin(), QVTOOL);
    return runProgram(args, dir.path());
  }
  std::string fedDir() const { return dir.sub("fed"); }

  template <class T, class... A>
  qviHandle<T> make(const qviHandle<qvObj>& near, A&&... a) {
    return qviHandle<T>(static_cast<const qvObj*>(new (near) T(std::forward<A>(a)...)));
  }

  // Makes everything in one update transaction. A failed ASSERT returns from here before the
  // identifiers are stored and before the commit, so later failures in the same test may only be a
  // consequence of it.
  void build() {
    qvTransaction tx(fed, qvTransaction::update);
    const qviHandle<qvContObj> c = tx.defaultContainer();
    const qviHandle<qvContObj> none;
    // The items get a container of their own because the ls test expects 1-2 to hold exactly 500
    // objects; nothing else may be created in it.
    const qviHandle<qvContObj> itemsHere(new (tx.defaultDatabase()) qvContObj("items"));
    for (int i = 0; i < kItems; ++i) b.items.push_back(make<ToolItem>(itemsHere, i).id());
    auto item = [&](int i) { return qviHandle<qvObj>(b.items[size_t(i)]); };

    qviHandle<qvTreeSet> set = make<qvTreeSet>(c, 4, none, none);
    qviHandle<qvTreeMap> map = make<qvTreeMap>(c, 4, none, none);
    qviHandle<qvTreeList> list = make<qvTreeList>(c, 4, none, none);
    qviHandle<qvHashSet> hset = make<qvHashSet>(c, 5, 1);
    qviHandle<qvHashMap> hmap = make<qvHashMap>(c, 5, 2);
    qviHandle<qvTreeSet> big = make<qvTreeSet>(c, 4, none, none);  // in order: half-full leaves
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(set->add(item(i)) && hset->add(item(i)));
    // The two maps pair their keys differently: key 3 leads to item 4 in the tree map and to item
    // 5 in the hash map. Both have items 0 to 29 as keys.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(map->put(item(i), item(i + 1)) && list->addLast(item(i)) && hmap->put(item(i), item(i + 2)));
    // The order of insertion matters here. Packed four to a leaf, 500 elements need only 125
    // leaves, but leaves left with two each number 250, which alone passes the 200 nodes that dot
    // must refuse.
    for (int i = 0; i < kItems; ++i) ASSERT_TRUE(big->add(item(i)));

    // The comparator is a stored object of a class the tool knows only after --load, which makes
    // byName the one collection that a plain check cannot judge.
    qviHandle<qvCompare> order = make<DemoNameOrder>(c);
    qviHandle<qvTreeSet> byName = make<qvTreeSet>(c, order, 4, none, none);
    for (int i = 0; i < 10; ++i) {
      const std::string name = "Record-" + std::to_string(100 - i);  // name order is not creation order
      ASSERT_TRUE(byName->add(make<DemoRecord>(c, i, name, std::vector<int32_t>{i})));
    }
    b.treeSet = set.id();
    b.treeMap = map.id();
    b.treeList = list.id();
    b.hashSet = hset.id();
    b.hashMap = hmap.id();
    b.bigTree = big.id();
    b.byName = byName.id();
    // The tool is another process and reads the federation itself, so the tests depend on this
    // commit having happened.
    ASSERT_TRUE(tx.commit());
  }

  // Runs `change` in an update transaction and commits it.
  void change(const std::function<void()>& f) {
    // A failed EXPECT inside f is recorded but does not stop the commit, so the tool still runs on
    // whatever f managed to change.
    qvTransaction tx(fed, qvTransaction::update);
    f();
    ASSERT_TRUE(tx.commit());
  }

  Built b;
};

::testing::AssertionResult contains(const std::string& haystack, const std::string& needle) {
  if (haystack.find(needle) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << needle << "\" not in:\n" << haystack;
}

::testing::AssertionResult matches(const std::string& haystack, const std::string& pattern) {
  // The search accepts a match anywhere in the output, so patterns carry their own newlines to pin
  // a whole line. Identifiers can be pasted in unescaped, since digits and hyphens are literal
  // outside brackets.
  if (std::regex_search(haystack, std::regex(pattern))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "/" << pattern << "/ not in:\n" << haystack;
}

TEST_F(QvtoolTest, ListsDatabasesContainersAndCollections) {
  const ProgramRun r = tool({"ls", fedDir()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(matches(r.out, "\n  1 +default\n"));
  EXPECT_TRUE(matches(r.out, "\n  1-2 +plain +500  items\n"));
  const std::pair<const char*, qvId> expected[] = {{"qvTreeSet", b.treeSet},  {"qvTreeMap", b.treeMap},
                                                   {"qvTreeList", b.treeList}, {"qvHashSet", b.hashSet},
                                                   {"qvHashMap", b.hashMap},  {"qvTreeSet", b.bigTree}};
  const int counts[] = {40, 30, 30, 40, 30, kItems};
  for (size_t i = 0; i < std::size(expected); ++i)
    EXPECT_TRUE(matches(r.out, std::string("\n  ") + expected[i].first + " +" + text(expected[i].second) + " +" +
                                   std::to_string(counts[i]) + "\n"));
  // Tree nodes are collections to the type registry, but not roots (the
  // classes section above lists them with their stored versions).
  EXPECT_FALSE(contains(r.out.substr(r.out.find("\ncollections\n")), "qvBTreeNode"));
}

// Everything the federation holds, as the runtime reads it: the catalogue
// and every stored record. (Opening an environment touches the data file's
// time, and the file is as large as the whole map, so the file itself says
// little.)
std::string contentsOf(qvFederation& fed) {
  // Each call opens and ends its own read transaction, so none is held here while the tool runs
  // between the two calls that are compared.
  qvTransaction tx(fed, qvTransaction::read);
  std::string out;
  for (const qvDatabaseInfo& db : qviListDatabases()) {
    out += "db " + std::to_string(db.number) + " " + db.name + "\n";
    for (const qvContainerInfo& c : qviListContainers(db.number)) {
      out += "container " + text(c.id) + " " + std::to_string(c.typeN) + " " + c.name + "\n";
      qviItr<qvObj> it;
      if (it.scan(qviHandle<qvObj>(c.id), 0))
        while (it.next()) out += text(it.id()) + " " + qvTesting::rawRecord(it.id()) + "\n";
    }
  }
  return out;
}

TEST_F(QvtoolTest, EveryCommandLeavesTheFederationAsItWas) {
  const std::string before = contentsOf(fed);
  ASSERT_GT(before.size(), size_t(kItems) * 8);
  ProgramRun r = tool({"--load", QVDEMO_CLASSES, "check", fedDir()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "7 collections: 7 sound, 0 broken, 0 damaged, 0 not checked"));
  for (const qvId& id : {b.treeSet, b.treeMap, b.treeList, b.hashSet, b.hashMap})
    for (const char* command : {"show", "dot", "check"}) {
      r = tool({command, fedDir(), text(id)});
      EXPECT_EQ(r.status, 0) << command << " " << text(id) << ": " << r.err;
    }
  EXPECT_EQ(tool({"ls", fedDir()}).status, 0);
  EXPECT_TRUE(contentsOf(fed) == before) << "the federation changed";
}

// A fault planted through the runtime, the collection it breaks, and the
// text `check` must print about it.
struct Corruption {
  const char* name;
  qvId Built::*collection;
  std::function<std::string(const Built&)> plant;  // runs in an update transaction
  int lsStatus = 0;  // 4 where ls cannot read the collection whole
};

class QvtoolCorruptionTest : public QvtoolTest, public ::testing::WithParamInterface<Corruption> {};

TEST_P(QvtoolCorruptionTest, CheckNamesTheFaultAndFails) {
  const Corruption& c = GetParam();
  std::string expected;
  change([&] { expected = c.plant(b); });
  ProgramRun r = tool({"check", fedDir(), text(b.*c.collection)});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, text(b.*c.collection) + ": BROKEN"));
  EXPECT_TRUE(contains(r.out, expected));
  r = tool({"--load", QVDEMO_CLASSES, "check", fedDir()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, expected));
  EXPECT_TRUE(contains(r.out, "7 collections: 6 sound, 1 broken, 0 damaged, 0 not checked"));
  // verify runs the same checkers.
  r = tool({"--load", QVDEMO_CLASSES, "verify", fedDir()});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, expected));
  // show and dot go round the damage and draw what they reach; ls lists
  // everything and says when a collection could not be read whole.
  for (const char* command : {"show", "dot"}) {
    r = tool({command, fedDir(), text(b.*c.collection)});
    EXPECT_EQ(r.status, 0) << command << ": " << r.err;
  }
  r = tool({"ls", fedDir()});
  EXPECT_EQ(r.status, c.lsStatus) << r.out << r.err;
  if (c.lsStatus != 0) {
    EXPECT_TRUE(contains(r.out, "\ndamage\n  " + text(b.*c.collection) + ": "));
  }
}

TEST_F(QvtoolTest, VerifyFollowsReferencesAndWarnsOfLeftovers) {
  // The test's own class is not one qvtool can load: its records are
  // counted, not read, and the answer says so.
  ProgramRun r = tool({"--load", QVDEMO_CLASSES, "verify", fedDir()});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_TRUE(matches(r.out, "records +[0-9]+ in [0-9]+ containers, 0 refused, 500 of classes qvtool does not know"));
  EXPECT_TRUE(contains(r.out, "  type 9701: 500 records\n"));
  EXPECT_TRUE(contains(r.out, "verify: sound as far as read"));
  EXPECT_FALSE(contains(r.out, "unreachable"));

  // An array no collection holds is a leftover: a warning, still sound.
  qvId orphan;
  change([&] { orphan = make<qvUnsortedArray>(qviHandle<qvObj>(b.items[0]), 4).id(); });
  r = tool({"--load", QVDEMO_CLASSES, "verify", fedDir()});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "warning: 1 of the library's objects are reached by no collection"));
  EXPECT_TRUE(contains(r.out, "unreachable\n  " + text(orphan) + " (qvUnsortedArray)"));

  // An inner node's entry that is an element rather than a node.
  change([&] {
    qviHandle<qvUnsortedArray> rootArray(qviHandle<qvBTree>(b.treeSet)->array());
    ASSERT_EQ(rootArray.open(qvUpdateMode), 1);
    ASSERT_EQ(rootArray->atPut(1, qviRef<qvObj>(qviHandle<qvObj>(b.items[3]))), 1);
  });
  r = tool({"--load", QVDEMO_CLASSES, "verify", fedDir()});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, text(b.treeSet) + " child entry: " + text(b.items[3]) + " is a type 9701"));
  EXPECT_TRUE(contains(r.out, "verify: BROKEN"));
}

// Runs qvtool as a user who may only read the federation: as itself when
// not root, otherwise as nobody. Its output goes to files opened before
// the change of user.
ProgramRun toolAsReader(const std::vector<std::string>& args, const std::string& scratch) {
  const std::string outPath = scratch + "/reader.out";
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(90);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(91);
    std::vector<char*> argv{const_cast<char*>(QVTOOL)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QVTOOL, argv.data());
    _exit(92);
  }
  ProgramRun run;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.out = readFile(outPath);
  return run;
}

TEST_F(QvtoolTest, InspectsAFederationItMayOnlyRead) {
  namespace fs = std::filesystem;
  const fs::perms readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const fs::perms listable = readable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  fs::permissions(dir.path(), listable | fs::perms::owner_write);
  for (const auto& f : fs::directory_iterator(fedDir())) fs::permissions(f.path(), readable);
  fs::permissions(fedDir(), listable);
  const std::string size = std::to_string(fs::file_size(fedDir() + "/data.mdb"));
  for (const char* command : {"ls", "check", "verify"}) {
    const ProgramRun r = toolAsReader({command, fedDir()}, dir.path());
    EXPECT_TRUE(r.status == 0 || r.status == 3) << command << ": exit " << r.status << "\n" << r.out;
    EXPECT_FALSE(contains(r.out, "qvtool: damaged")) << command;
  }
  EXPECT_EQ(std::to_string(fs::file_size(fedDir() + "/data.mdb")), size);
  fs::permissions(fedDir(), fs::perms::owner_all, fs::perm_options::add);
  for (const auto& f : fs::directory_iterator(fedDir())) fs::permissions(f.path(), fs::perms::owner_write, fs::perm_options::add);
}

// Follows the leaf chain one step from the first leaf. It needs an open transaction and a tree of
// at least two leaves; 30 or 40 elements at capacity 4 give at least eight.
qviHandle<qvBTree> secondLeaf(const qvId& tree) {
  return qviHandle<qvBTree>(qviHandle<qvBTree>(qviHandle<qvBTree>(tree)->atFirst())->next());
}

const Corruption kCorruptions[] = {
    {"TreeSetLowKey", &Built::treeSet,
     [](const Built& b) {
       // The second leaf claims an element of the first as its low key.
       qviHandle<qvBTree> leaf = secondLeaf(b.treeSet);
       // EXPECT is used throughout these lambdas because a fatal ASSERT needs a function returning
       // void, and they return the expected text.
       EXPECT_EQ(leaf->first(qviHandle<qvObj>(b.items[0])), 1);
       return "node " + text(leaf.id()) + ": lowKey " + text(b.items[0]) + " is not slot 0";
     }},
    {"TreeSetUnreadableLeaf", &Built::treeSet,
     [](const Built& b) {
       // A leaf whose stored record is no longer one.
       const qvId leaf = secondLeaf(b.treeSet).id();
       // The leaf can no longer be read as a node, so the expected message speaks of the link that
       // leads to it, not of a fault inside it.
       EXPECT_EQ(qvTesting::putRawRecord(leaf, "not a record"), 1);
       return "leads to " + text(leaf) + ", not an open tree node";
     },
     4},
    {"TreeMapLosesAValue", &Built::treeMap,
     [](const Built& b) {
       qviHandle<qvBTree> leaf = secondLeaf(b.treeMap);
       qviHandle<qvUnsortedArray> values(leaf->values());
       EXPECT_EQ(values.open(qvReadMode), 1);
       // Keys and values sit in separate arrays, so taking one value away leaves the leaf with
       // fewer values than keys. The expected text stops before the counts, which depend on how
       // the leaf was filled.
       EXPECT_EQ(values->removeLast(), 1);
       return "node " + text(leaf.id()) + ": its value array holds";
     }},
    {"TreeListNullEntry", &Built::treeList,
     [](const Built& b) {
       // Thirty elements cannot fit in a root of capacity 4, so the root is an inner node and the
       // entry cleared here is a link to a child, not an element.
       qviHandle<qvUnsortedArray> rootArray(qviHandle<qvBTree>(b.treeList)->array());
       EXPECT_EQ(rootArray.open(qvReadMode), 1);
       EXPECT_EQ(rootArray->atPut(1, qviRef<qvObj>()), 1);
       return "node " + text(b.treeList) + ": null entry at 1";
     },
     4},
    {"HashSetElementTwice", &Built::hashSet,
     [](const Built& b) {
       // Placed a second time, one slot beside where its hash puts it.
       qviHandle<qvHashSet> set(b.hashSet);
       const qviHandle<qvObj> e(b.items[7]);
       EXPECT_TRUE(set->rehash(e, set->hashOf(e) + 1));
       return text(b.items[7]) + " is stored twice";
     }},
    {"HashMapEntryKeyChanged", &Built::hashMap,
     [](const Built& b) {
       // The entry of item 3 now claims item 40 as its key, which hashes elsewhere.
       qviHandle<qvHashMapEntry> entry = qviHandle<qvHashMap>(b.hashMap)->entry(qviHandle<qvObj>(b.items[3]));
       EXPECT_EQ(entry.update(), 1);
       // Item 40 is not a key of this map, whose keys are items 0 to 29, so the fault is an entry
       // in the wrong place and not a duplicate key. The returned text ends before the position,
       // which depends on the hash.
       entry->keyRef = qviRef<qvObj>(b.items[40]);
       return text(entry.id()) + " at ";
     }},
};

// The generator uses the name field as the test's suffix, so names in the table must be unique and
// made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Faults, QvtoolCorruptionTest, ::testing::ValuesIn(kCorruptions),
                         [](const ::testing::TestParamInfo<Corruption>& info) { return info.param.name; });

TEST_F(QvtoolTest, ShowGivesTheShapeOfTreesAndHashes) {
  int depth = 0, globalDepth = 0;
  {
    qvTransaction tx(fed, qvTransaction::read);
    // The expected depths come from the runtime instead of being written down, so a change in how
    // nodes or buckets split does not break the test. The block ends the transaction before the
    // tool starts.
    depth = qviHandle<qvBTree>(b.treeSet)->depth();
    globalDepth = qviHandle<qvHashSet>(b.hashSet)->depth();
  }
  ProgramRun r = tool({"show", fedDir(), text(b.treeSet)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(matches(r.out, "^qvTreeSet " + text(b.treeSet) + "\n"));
  EXPECT_TRUE(matches(r.out, "\n  elements +40\n"));
  EXPECT_TRUE(matches(r.out, "\n  depth +" + std::to_string(depth) + "\n"));
  EXPECT_TRUE(matches(r.out, "\n  leaf fill +min [0-9]+, mean [0-9.]+, max [0-9]+ of 4 entries"));
  EXPECT_TRUE(matches(r.out, "\n  containers +[0-9]+\n"));

  r = tool({"show", fedDir(), text(b.hashSet)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "\nDictionary depth: " + std::to_string(globalDepth) + "\n"));
  EXPECT_TRUE(contains(r.out, "\nMax chain size: "));
  // Asks for at least ten lines in a row of the form "0- 10%  3 ###". A band without buckets still
  // matches, because #* accepts no marks at all.
  EXPECT_TRUE(matches(r.out, "\n  bucket fill .*\n( +[0-9]+- *[0-9]+% +[0-9]+ +#*\n){10}"));
  EXPECT_TRUE(matches(r.out, "\n  chains +[0-9]+\n"));

  // An unknown comparator does not stop show, which exits with 0 and names the class by its
  // number, whereas check on the same collection exits with 3.
  r = tool({"show", fedDir(), text(b.byName)});  // without its comparator's class
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "type 1002, a class qvtool does not know"));
}

// Every node of the tree: the leaves and, climbing their parents, the rest.
std::set<uint64_t> nodesOf(const qvId& tree, int& leaves) {
  // An inner node is reached once for each leaf below it, and the set keeps it once. Packed
  // identifiers are stored so that the result can be used after the caller's transaction has
  // ended. The leaf count goes out through the parameter.
  std::set<uint64_t> nodes;
  leaves = 0;
  for (qviHandle<qvBTree> leaf(qviHandle<qvBTree>(tree)->atFirst()); leaf != 0; leaf = leaf->next()) {
    ++leaves;
    for (qviHandle<qvBTree> n = leaf; n != 0; n = n->parent()) nodes.insert(n.id().packed());
  }
  return nodes;
}

size_t occurrences(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST_F(QvtoolTest, DotDrawsEveryNodeAndBucket) {
  std::set<uint64_t> nodes, buckets;
  int leaves = 0;
  {
    qvTransaction tx(fed, qvTransaction::read);
    nodes = nodesOf(b.treeSet, leaves);
    qviHandle<qvHashSet> set(b.hashSet);
    // Several directory entries may lead to the same bucket, so the set and not the directory size
    // gives the number of edges the drawing must have.
    for (int i = 0; i < set->directorySize(); ++i) buckets.insert(set->directoryEntry(i).id().packed());
  }
  ProgramRun r = tool({"dot", fedDir(), text(b.treeSet)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(matches(r.out, "^digraph \"qvTreeSet " + text(b.treeSet) + "\" \\{\n"));
  EXPECT_TRUE(matches(r.out, "\n\\}\n$"));
  for (uint64_t n : nodes) EXPECT_EQ(occurrences(r.out, "\"" + text(qvId::fromPacked(n)) + "\" [label="), 1u);
  EXPECT_EQ(occurrences(r.out, " [label="), nodes.size());
  // A tree of N nodes has N - 1 edges from parent to child, and a chain of L leaves has L - 1
  // links. With 14 nodes of which 10 are leaves, that would be 13 + 9 = 22 arrows, 9 of them
  // dashed.
  EXPECT_EQ(occurrences(r.out, "->"), nodes.size() - 1 + size_t(leaves - 1));  // tree edges and the leaf chain
  EXPECT_EQ(occurrences(r.out, "[style=dashed"), size_t(leaves - 1));

  r = tool({"dot", fedDir(), text(b.hashSet)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(occurrences(r.out, "  directory -> "), buckets.size());
  for (uint64_t bucket : buckets) EXPECT_TRUE(contains(r.out, "\"qvHashBucket " + text(qvId::fromPacked(bucket))));
}

TEST_F(QvtoolTest, LoadMakesAnApplicationsComparatorKnown) {
  ProgramRun r = tool({"check", fedDir(), text(b.byName)});
  // Status 3 keeps "could not be checked" apart from 1, a broken collection, and 2, refused
  // arguments.
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(contains(r.out, text(b.byName) + ": NOT CHECKED"));
  EXPECT_TRUE(contains(r.out, "--load"));
  r = tool({"--load", QVDEMO_CLASSES, "check", fedDir(), text(b.byName)});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, text(b.byName) + ": sound"));
}

// Arguments qvtool refuses: one line on standard error, nothing on standard
// output, exit status 2. FED, EMPTY, OTHER, ITEM, NODE and BIG stand for
// paths and identifiers made by the test.
struct Refusal {
  const char* name;
  std::vector<std::string> args;
  const char* says;
};

class QvtoolRefusalTest : public QvtoolTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(QvtoolRefusalTest, OneLineAndNonZero) {
  namespace fs = std::filesystem;
  const std::string empty = dir.sub("empty"), other = dir.sub("other");
  fs::create_directory(empty);
  fs::create_directory(other);
  std::ofstream(other + "/notes.txt") << "not a federation\n";
  std::string node;
  {
    qvTransaction tx(fed, qvTransaction::read);
    // The first leaf is certainly not the root, as 40 elements do not fit in one node of 4, so its
    // identifier names a part of a collection.
    node = text(qviHandle<qvBTree>(b.treeSet)->atFirst().id());
  }
  std::vector<std::string> args;
  for (std::string a : GetParam().args) {
    if (a == "FED") a = fedDir();
    if (a == "EMPTY") a = empty;
    if (a == "OTHER") a = other;
    if (a == "ITEM") a = text(b.items[5]);
    if (a == "NODE") a = node;
    if (a == "BIG") a = text(b.bigTree);
    args.push_back(a);
  }
  const ProgramRun r = tool(args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(r.errLines().size(), 1u) << r.err;
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(r.err.rfind("qvtool: ", 0), 0u) << r.err;
  EXPECT_TRUE(contains(r.err, GetParam().says));
  // Nothing was made where there was no federation.
  EXPECT_TRUE(fs::is_empty(empty));
  EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 1);
}

const Refusal kRefusals[] = {
    {"NoCommand", {}, "no command"},
    {"UnknownCommand", {"list", "FED"}, "unknown command list"},
    {"UnknownOption", {"--verbose", "ls", "FED"}, "unknown option --verbose"},
    {"MissingIdentifier", {"show", "FED"}, "qvtool show FED ID"},
    {"TooManyArguments", {"ls", "FED", "1-2-1-0"}, "qvtool ls FED"},
    {"NoSuchDirectory", {"ls", "/nonexistent/qvtool/fed"}, "no such directory"},
    {"EmptyDirectory", {"ls", "EMPTY"}, "is not a federation"},
    {"DirectoryOfOtherFiles", {"check", "OTHER"}, "is not a federation"},
    {"IdentifierOfThreeFields", {"show", "FED", "1-2-1"}, "malformed identifier \"1-2-1\""},
    {"IdentifierNotNumbers", {"dot", "FED", "a-b-c-d"}, "malformed identifier"},
    {"IdentifierFieldTooLarge", {"check", "FED", "1-2-1-65536"}, "malformed identifier"},
    {"IdentifierWithSpaces", {"show", "FED", "1- 2-1-0"}, "malformed identifier"},
    {"IdentifierOfNothing", {"show", "FED", "1-2-999-0"}, "designates nothing"},
    {"IdentifierOfAnElement", {"check", "FED", "ITEM"}, "is a type 9701, not a collection"},
    {"IdentifierOfATreeNode", {"dot", "FED", "NODE"}, "is a qvBTreeNode, not a collection"},
    {"LibraryThatCannotLoad", {"--load", "/nonexistent/libnothing.so", "ls", "FED"}, "cannot load"},
    {"TreeTooLargeToDraw", {"dot", "FED", "BIG"}, "too many to draw"},
    {"CopyWithoutDestination", {"copy", "FED"}, "qvtool copy FED DEST"},
    {"CopyOverAFederation", {"copy", "FED", "FED"}, "exists"},
    {"TimeLimitNotANumber", {"--time-limit", "soon", "ls", "FED"}, "--time-limit needs a number"},
    {"VerifyTakesNoIdentifier", {"verify", "FED", "1-2-1-0"}, "qvtool verify FED"},
};

INSTANTIATE_TEST_SUITE_P(Arguments, QvtoolRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// Needs no federation, so it does without the fixture and runs in an empty temporary directory.
TEST(QvtoolHelp, DocumentsTheIdentifierForm) {
  TempDir scratch;
  const ProgramRun r = runProgram({QVTOOL, "--help"}, scratch.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, "DB-OC-page-slot"));
  EXPECT_TRUE(contains(r.out, "1-2-1-0"));
}

}  // namespace
