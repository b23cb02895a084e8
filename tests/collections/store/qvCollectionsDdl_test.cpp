// The class registry: type numbers, names and kind chains of every library
// class, the dispatch tables objects get when another process loads them,
// and the placement forms of creation.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "TempFederation.h"
#include "store/qvCollectionClasses.h"

namespace {

// --- the documented table, the model every present class is checked against ---

struct Documented {
  const char* name;
  int typeN;
  // Direct base only; longer chains come from following this number from row to row. A base other
  // than qvObjTypeN must have a row of its own, or the walk in modelKindOf meets a null row.
  int baseTypeN;
};

// Row order carries no meaning, since look-ups scan by name or number. A new library class needs a
// row here and an entry in libraryClasses(), because the first Registry test compares the two
// sizes.
constexpr Documented documented[] = {
    {"qvCompare", 4013, qvObjTypeN},        {"qvUnsortedArray", 4022, qvObjTypeN},
    {"qvSortedArray", 4026, 4022},          {"qvCollection", 4023, qvObjTypeN},
    {"qvBTree", 4015, 4023},                {"qvBTreeNode", 4016, 4015},
    {"qvTreeSet", 4017, 4015},              {"qvTreeList", 4020, 4015},
    {"qvTreeListNode", 4021, 4015},         {"qvTreeMap", 4018, 4017},
    {"qvTreeMapNode", 4019, 4015},          {"qvAdmin", 4014, qvObjTypeN},
    {"qvHashAdmin", 4011, 4014},            {"qvTreeAdmin", 4010, 4014},
    {"qvHashMapEntry", 4029, qvObjTypeN},   {"qvHashChain", 4027, qvObjTypeN},
    {"qvHashBucket", 4024, qvObjTypeN},     {"qvHashSet", 4025, 4023},
    {"qvHashMap", 4028, 4025},
};

const Documented* documentedByName(const std::string& name) {
  for (const Documented& d : documented)
    if (name == d.name) return &d;
  return nullptr;
}
// Answers null for a number without a row, such as 4012 or qvObjTypeN itself. Callers must either
// test for that or pass a number known to be in the table.
const Documented* documentedByTypeN(int typeN) {
  for (const Documented& d : documented)
    if (d.typeN == typeN) return &d;
  return nullptr;
}

// Whether the documented class `typeN` is `n` or derives from it.
bool modelKindOf(int typeN, int n) {
  // Climbs one base per step until the root. For qvTreeMap the steps are 4018, 4017, 4015, 4023,
  // then qvObjTypeN: asking for 4023 succeeds on the fourth step, while asking for 4025 runs out
  // of steps. `typeN` must be the root or a documented number.
  for (int t = typeN; t != qvObjTypeN; t = documentedByTypeN(t)->baseTypeN)
    if (t == n) return true;
  // The loop stops before testing the root, so the question whether a class is a qvObj is answered
  // here: true for qvObjTypeN, false for a number the climb did not meet.
  return n == qvObjTypeN;
}

// --- the library's classes ---------------------------------------------------------

template <class X>
const qvObj* registryInstance() {
  // Built like the schema unit's instances and never destroyed: a destructor
  // would act on persistent storage the instance does not have.
  alignas(16) static unsigned char buffer[sizeof(X)];
  // Each X has its own buffer and pointer, filled by placement new on the first call. Later calls
  // answer the same object, so libraryClasses() can be called repeatedly without constructing
  // anything twice.
  static const qvObj* instance = ::new (static_cast<void*>(buffer)) X(qvInternalObj{});
  return instance;
}

struct LibraryClass {
  std::string name;
  int typeN;
  const char* typeName;
  // Points into the static buffer of registryInstance and is not owned: copies of this struct
  // share it, and it must not be deleted.
  const qvObj* instance;  // null for an abstract class
};

template <class X>
LibraryClass present(const char* name) {
  const qvObj* instance = nullptr;
  // The test has to be made at compile time: for an abstract X the body of registryInstance would
  // not compile. The number and name below are read from the class itself, so they are available
  // without an instance.
  if constexpr (!std::is_abstract_v<X>) instance = registryInstance<X>();
  return {name, X::qvTypeN, X::qvTypeName, instance};
}

std::vector<LibraryClass> libraryClasses() {
  std::vector<LibraryClass> out;
  out.push_back(present<qvCompare>("qvCompare"));
  out.push_back(present<qvUnsortedArray>("qvUnsortedArray"));
  out.push_back(present<qvSortedArray>("qvSortedArray"));
  out.push_back(present<qvCollection>("qvCollection"));
  out.push_back(present<qvBTree>("qvBTree"));
  out.push_back(present<qvBTreeNode>("qvBTreeNode"));
  out.push_back(present<qvTreeSet>("qvTreeSet"));
  out.push_back(present<qvTreeList>("qvTreeList"));
  out.push_back(present<qvTreeListNode>("qvTreeListNode"));
  out.push_back(present<qvTreeMap>("qvTreeMap"));
  out.push_back(present<qvTreeMapNode>("qvTreeMapNode"));
  out.push_back(present<qvAdmin>("qvAdmin"));
  out.push_back(present<qvHashAdmin>("qvHashAdmin"));
  out.push_back(present<qvTreeAdmin>("qvTreeAdmin"));
  out.push_back(present<qvHashMapEntry>("qvHashMapEntry"));
  out.push_back(present<qvHashChain>("qvHashChain"));
  out.push_back(present<qvHashBucket>("qvHashBucket"));
  out.push_back(present<qvHashSet>("qvHashSet"));
  out.push_back(present<qvHashMap>("qvHashMap"));
  return out;
}

// Type numbers asked about: the runtime's own, the library's range with its
// unused 4012, and numbers belonging to nothing.
std::vector<int> probeNumbers() {
  // The loop below runs one number past each end of the documented range 4010 to 4029, so 4009 and
  // 4030 check that a class does not claim a neighbour outside the table.
  std::vector<int> out = {0, qvObjTypeN, qvContObjTypeN, qvGCContObjTypeN, qvDBObjTypeN, qvFDObjTypeN, 1201, 9999};
  for (int n = 4009; n <= 4030; ++n) out.push_back(n);
  return out;
}

TEST(Registry, EveryClassHasItsDocumentedNumberNameAndKinds) {
  const std::vector<LibraryClass> classes = libraryClasses();
  // Equal sizes catch a documented row with no class listed; the name look-up in the loop catches
  // a listed class with no row.
  ASSERT_EQ(classes.size(), std::size(documented));

  for (const LibraryClass& p : classes) {
    SCOPED_TRACE(p.name);
    const Documented* d = documentedByName(p.name);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(p.typeN, d->typeN);
    EXPECT_STREQ(p.typeName, d->name);
    if (p.instance == nullptr) {
      // Abstract: nothing of it is ever loaded, so the registry does not know it.
      EXPECT_EQ(qvtTypeName(d->typeN), nullptr);
      continue;
    }
    // Asked through a qvObj pointer, so these answers come from the object's dispatch, whereas the
    // two checks above read the constants of the class.
    EXPECT_EQ(p.instance->qvGetTypeN(), d->typeN);
    EXPECT_STREQ(p.instance->qvGetTypeName(), d->name);
    EXPECT_STREQ(qvtTypeName(d->typeN), d->name);
    // Both ways of asking are held to the same model: the object's own method and the registry
    // function that has only numbers to go by. False answers matter as much as true ones, which is
    // why unrelated numbers are probed too.
    for (int n : probeNumbers()) {
      EXPECT_EQ(p.instance->qvIsKindOf(n), modelKindOf(d->typeN, n)) << "qvIsKindOf(" << n << ")";
      EXPECT_EQ(qvtIsKindOf(d->typeN, n), modelKindOf(d->typeN, n)) << "qvtIsKindOf(" << d->typeN << ", " << n << ")";
    }
  }
  EXPECT_EQ(qvtTypeName(4012), nullptr);
}

// The chains spelled out, so that a slip in the model table above cannot
// hide a wrong base.
TEST(Registry, KindChainsOfTheCollections) {
  struct Fact {
    const char* cls;
    int n;
    bool expected;
  } facts[] = {
      {"qvTreeSet", 4023, true},      {"qvTreeMap", 4023, true},      {"qvTreeList", 4023, true},
      {"qvHashSet", 4023, true},      {"qvHashMap", 4023, true},      {"qvTreeSet", 4013, false},
      {"qvTreeMap", 4013, false},     {"qvTreeList", 4013, false},    {"qvHashSet", 4013, false},
      {"qvHashMap", 4013, false},     {"qvTreeSet", 4015, true},      {"qvTreeMap", 4015, true},
      {"qvTreeList", 4015, true},     {"qvBTreeNode", 4015, true},    {"qvTreeListNode", 4015, true},
      {"qvTreeMapNode", 4015, true},  {"qvHashMap", 4025, true},      {"qvTreeMap", 4025, false},
      {"qvTreeMap", 4017, true},      {"qvHashSet", 4015, false},     {"qvSortedArray", 4022, true},
      {"qvUnsortedArray", 4026, false}, {"qvTreeAdmin", 4014, true},  {"qvHashAdmin", 4010, false},
      {"qvHashMapEntry", 4023, false}, {"qvCompare", 4013, true},     {"qvCompare", qvObjTypeN, true},
  };
  const std::vector<LibraryClass> classes = libraryClasses();
  for (const Fact& f : facts) {
    for (const LibraryClass& p : classes) {
      // A fact is checked only when its name equals that of a listed class with an instance, so
      // new facts must name concrete classes from libraryClasses(), spelled exactly.
      if (p.name != f.cls || p.instance == nullptr) continue;
      EXPECT_EQ(p.instance->qvIsKindOf(f.n), f.expected) << f.cls << "::qvIsKindOf(" << f.n << ")";
    }
  }
}

// --- loading in another process ----------------------------------------------------

// Makes at least one object of every class with instances near `c`: the
// classes that can stand alone by their constructors, and each collection
// filled until its structure splits, so that nodes, administrators, arrays,
// buckets, chains and entries exist too. False at the first refusal.
template <class X, class... Args>
bool make(const qviHandle<qvObj>& near, const Args&... args) {
  // A refused creation shows up as a null pointer from new, which becomes false here and ends the
  // chain of || tests in makeOneOfEach.
  return new (near) X(args...) != nullptr;
}

bool makeOneOfEach(const qviHandle<qvContObj>& c) {
  // These identifiers are literals, not taken from created objects. They only give the entry and
  // chain constructors something to hold, and nothing in this function opens them.
  const qviRef<qvObj> one(qvId(1, 1, 1, 1)), two(qvId(1, 1, 1, 2)), none;
  if (!make<qvCompare>(c) || !make<qvUnsortedArray>(c, 4) || !make<qvSortedArray>(c, 4) || !make<qvAdmin>(c) ||
      !make<qvHashMapEntry>(c, one, none) || !make<qvHashChain>(c, one, two) || !make<qvHashBucket>(c, 0, 7))
    return false;
  // The small constructor arguments keep the structures small enough for the twelve elements below
  // to split them. Raising them without raising the element count could leave node or bucket
  // classes without an object, and the loading test would then miss those types.
  qviHandle<qvTreeSet> set = new (c) qvTreeSet(3, nullptr, nullptr);
  qviHandle<qvTreeMap> map = new (c) qvTreeMap(3, nullptr, nullptr);
  qviHandle<qvTreeList> list = new (c) qvTreeList(3, nullptr, nullptr);
  qviHandle<qvHashSet> hashSet = new (c) qvHashSet(3, 1);
  qviHandle<qvHashMap> hashMap = new (c) qvHashMap(3, 1);
  if (set == 0 || map == 0 || list == 0 || hashSet == 0 || hashMap == 0) return false;
  for (int i = 0; i < 12; ++i) {
    qviHandle<qvObj> e = new (c) qvCompare();
    // Each new comparator goes into all five collections and serves as both key and value in the
    // maps. The tree map's put must answer exactly 1, a new entry; the other calls are tested for
    // truth.
    if (e == 0 || !set->add(e) || map->put(e, e) != 1 || !list->add(e) || !hashSet->add(e) || !hashMap->put(e, e))
      return false;
  }
  return true;
}

// The writing process: answers its exit status (0 on success).
int writeOneOfEach(const std::string& path) {
  qvFederation fed = qvFederation::open(path);
  // Each step has its own status: 2 for opening, 3 for the transaction, 4 for creation, 5 for the
  // commit. The parent compares the status with 0, so a failure report shows which step stopped
  // the writer.
  if (!fed.isOpen()) return 2;
  qvTransaction tx(fed, qvTransaction::update);
  if (!tx.isActive()) return 3;
  if (!makeOneOfEach(tx.defaultContainer())) return 4;
  return tx.commit() ? 0 : 5;
}

TEST(Registry, ObjectsMadeInAnotherProcessLoadWithTheirClassDispatch) {
  TempDir dir;
  const std::string path = dir.location("fed");
  // The writer forks before anything here opens the federation: an LMDB
  // environment must not cross a fork.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // _exit keeps the child from running the remaining tests and from flushing output buffers copied
  // from the parent. The writer's federation and transaction are locals of writeOneOfEach, so they
  // are already destroyed when it is called.
  if (pid == 0) _exit(writeOneOfEach(path));
  int status = 0;
  // Waiting here also orders the two processes: the writer has committed and ended before the
  // federation is opened below. The exit status is meaningful only after WIFEXITED has ruled out
  // death by a signal.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  qvFederation fed = qvFederation::open(path);
  ASSERT_TRUE(fed.isOpen());
  qvTransaction tx(fed, qvTransaction::read);
  ASSERT_TRUE(tx.isActive());
  std::set<int> loaded;
  // Walks each listed container of each listed database, not just the default one, so an object is
  // checked wherever its creation placed it.
  for (const qvDatabaseInfo& db : qviListDatabases()) {
    for (const qvContainerInfo& c : qviListContainers(db.number)) {
      qviItr<qvObj> it;
      ASSERT_EQ(it.scan(qviHandle<qvObj>(c.id), qvReadMode), 1);
      while (it.next()) {
        // The number is obtained from the identifier, then compared with what the loaded object
        // answers through its own methods. An object given the wrong dispatch table would disagree
        // with it.
        const int stored = qviStoredTypeN(it.id());
        const Documented* d = documentedByTypeN(stored);
        ASSERT_NE(d, nullptr) << "an object of type " << stored;
        const qvObj* p = it.handle().ptr();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->qvGetTypeN(), stored);
        EXPECT_STREQ(p->qvGetTypeName(), d->name);
        EXPECT_TRUE(p->qvIsKindOf(stored));
        loaded.insert(stored);
      }
    }
  }
  std::set<int> withInstances;
  for (const LibraryClass& k : libraryClasses())
    if (k.instance != nullptr) withInstances.insert(k.typeN);
  // Set equality works both ways: a concrete class that makeOneOfEach does not produce fails, and
  // so does a loaded type that has no instance in libraryClasses(). A new concrete class must
  // therefore be made there as well.
  EXPECT_EQ(loaded, withInstances);
}

// --- the placement forms ------------------------------------------------------------

class Creation : public FederationTest {};

TEST_F(Creation, TheNamedFormPlacesAsTheOthersAndNamesNothing) {
  qvTransaction tx(fed, qvTransaction::update);
  ASSERT_TRUE(tx.isActive());
  const qviHandle<qvObj> base = tx.defaultContainer();
  const qviHandle<qvObj> database = tx.defaultDatabase();
  // A second container in the same database, so that placement near something can be told from
  // placement in the session default. The anchor is made inside it, and forms placed near the
  // anchor must land here too.
  const qviHandle<qvObj> other = new (database) qvContObj();
  ASSERT_NE(other, 0);
  const qviHandle<qvCompare> anchor = new (other) qvCompare();
  ASSERT_NE(anchor, 0);

  const char* names[] = {"byContainer", "byObject", "byDatabase"};
  struct Form {
    const char* what;
    qviHandle<qvCompare> made;
    // The container expected for the new object. Naming a database gives no container, so those
    // forms are expected in the default one, like plain new.
    qvId container;
  } forms[] = {
      {"session default", new qvCompare(), base.id()},
      {"near a container", new (other) qvCompare(), other.id()},
      {"named, near a container", new (other, names[0]) qvCompare(), other.id()},
      {"near an object", new (qviHandle<qvObj>(anchor)) qvCompare(), other.id()},
      {"named, near an object", new (qviHandle<qvObj>(anchor), names[1]) qvCompare(), other.id()},
      {"near an identifier", new (anchor.id()) qvCompare(), other.id()},
      {"near an address", new (static_cast<const qvObj*>(anchor.ptr())) qvCompare(), other.id()},
      {"near a database", new (database) qvCompare(), base.id()},
      {"named, near a database", new (database, names[2]) qvCompare(), base.id()},
  };
  for (const Form& f : forms) {
    ASSERT_NE(f.made, 0) << f.what;
    EXPECT_EQ(f.made.id().containerId(), f.container) << f.what;
    EXPECT_EQ(f.made.typeN(), qvCompareTypeN) << f.what;
  }

  // The names are looked for under everything they could have been attached to: the federation,
  // the database, both containers, the anchor and an object made with a name. Three names and six
  // scopes give eighteen pairs.
  const qviHandle<qvObj> scopes[] = {tx.federation(), database, base, other, anchor, forms[2].made};
  for (const char* name : names) {
    for (const qviHandle<qvObj>& scope : scopes) {
      EXPECT_FALSE(qviExist(qvObjTypeN, scope, name)) << name;
      qviHandle<qvCompare> found;
      // Declaring `found` afresh for each pair means a null handle afterwards cannot be hidden by
      // an earlier result.
      EXPECT_NE(found.lookupObj(scope, name, qvNoOpen), 1) << name;
      EXPECT_EQ(found, 0) << name;
    }
  }
}

// What every class carries besides creation: self-reference, copy and the
// typed named look-up, shown on the comparator.
TEST_F(Creation, SelfReferenceCopyAndTypedLookUp) {
  qvTransaction tx(fed, qvTransaction::update);
  ASSERT_TRUE(tx.isActive());
  const qviHandle<qvObj> database = tx.defaultDatabase();
  const qviHandle<qvObj> other = new (database) qvContObj();
  qviHandle<qvCompare> c = new (tx.defaultContainer()) qvCompare();
  ASSERT_NE(c, 0);

  // The three forms of qvThis must agree: the returned handle, a handle filled in, and a reference
  // filled in.
  EXPECT_EQ(c->qvThis(qvNoOpen), c);
  qviHandle<qvCompare> self;
  c->qvThis(self, qvReadMode);
  EXPECT_EQ(self, c);
  qviRef<qvCompare> selfRef;
  c->qvThis(selfRef, qvNoOpen);
  EXPECT_EQ(selfRef, c);

  qviHandle<qvCompare> copy = c.copy(other);
  ASSERT_NE(copy, 0);
  EXPECT_NE(copy, c);
  EXPECT_EQ(copy.id().containerId(), other.id());
  EXPECT_EQ(copy.typeN(), qvCompareTypeN);
  qviHandle<qvCompare> filled;
  EXPECT_EQ(c.copy(other, filled), 1);
  // The second copy goes to the same container but must be a new object, not the first copy
  // answered again.
  EXPECT_NE(filled, copy);

  ASSERT_EQ(qviNameObj(database, "shared order", c), 1);
  qviHandle<qvCompare> byHandle;
  EXPECT_EQ(byHandle.lookupObj(database, "shared order", qvReadMode), 1);
  EXPECT_EQ(byHandle, c);
  qviRef<qvCompare> byRef;
  EXPECT_EQ(byRef.lookupObj(database, "shared order", qvNoOpen), 1);
  EXPECT_EQ(byRef, c);
  // The look-up is typed: a comparator is not found as a collection.
  qviHandle<qvCollection> asCollection;
  // The name exists, as the two look-ups above show, so only the requested class can make this one
  // fail.
  EXPECT_NE(asCollection.lookupObj(database, "shared order", qvNoOpen), 1);
  EXPECT_EQ(asCollection, 0);

  qviItr<qvCompare> it;
  ASSERT_EQ(it.scan(other, qvNoOpen), 1);
  int found = 0;
  while (it.next()) ++found;
  // The two are `copy` and `filled`. The original stays in the default container, so it is not met
  // by this scan; a count of 3 would mean that something else was created here.
  EXPECT_EQ(found, 2);
}

}  // namespace
