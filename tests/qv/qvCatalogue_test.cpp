// Containers, databases, scans, named look-up, identifier allocation and
// directories that are not federations.
#include <lmdb.h>

#include <fstream>
#include <set>
#include <vector>

#include "TempFederation.h"
#include "qvTestClasses.h"

namespace {

// Checks the bookkeeping around objects by making changes in an update transaction, testing them
// there, and usually testing them again from a later transaction once they are committed.
// Identifiers or handles carry the objects from one transaction to the next. Scans are reduced to
// sets of packed identifiers and compared with a set the test maintains as it creates and deletes.
// The last part needs no ready federation: it builds foreign directories and files itself and
// expects an open to refuse them.
class Catalogue : public FederationTest {};

// Only Thing::qvTypeN selects the typed walk; every other kind walks all objects, whatever their
// type. The result is a set, so the order of the walk does not matter, and a scan that does not
// start gives an empty set.
std::set<uint64_t> scanIds(const qviHandle<qvObj>& container, int kind) {
  std::set<uint64_t> out;
  if (kind == Thing::qvTypeN) {
    qviItr<Thing> it;
    if (it.scan(container, 0)) while (it.next()) out.insert(it.id().packed());
  } else {
    qviItr<qvObj> it;
    if (it.scan(container, 0)) while (it.next()) out.insert(it.id().packed());
  }
  return out;
}

TEST_F(Catalogue, ContainersClimbToTheFederation) {
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<qvContObj> plain = new (tx.defaultDatabase()) qvContObj();
  // Created near a container, not a database: the new container still lands in that container's
  // database, as the containedIn check below shows.
  qviHandle<qvGCContObj> gc = new (tx.defaultContainer()) qvGCContObj("gc");
  ASSERT_TRUE(plain != 0 && gc != 0);
  qviHandle<Thing> t = new (gc) Thing(1);
  EXPECT_EQ(t.containedIn(), gc);
  EXPECT_EQ(gc.containedIn(), tx.defaultDatabase());
  EXPECT_EQ(tx.defaultDatabase().containedIn(), tx.federation());
  EXPECT_TRUE(tx.federation().containedIn() == 0);
  EXPECT_EQ(plain->name(), nullptr);
  EXPECT_STREQ(gc->name(), "gc");
  EXPECT_TRUE(qvtIsKindOf(gc.typeN(), qvGCContObjTypeN));
  EXPECT_TRUE(qvtIsKindOf(gc.typeN(), qvContObjTypeN));
  EXPECT_FALSE(qvtIsKindOf(plain.typeN(), qvGCContObjTypeN));
  // Starts at 9 so that the 0 expected afterwards can only come from the call writing it.
  unsigned char flag = 9;
  EXPECT_NE(plain->refreshOpen(qvUpdateMode, &flag, 0), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(gc->objectCount(), 1);
  EXPECT_STREQ(tx.defaultDatabase()->name(), "default");
  EXPECT_EQ(tx.defaultDatabase()->number(), 1);
  EXPECT_EQ(tx.federation()->pageSize(), 8192);
  EXPECT_EQ(qvmGetPageSize(), 8192);
  // A container name is unique in its database.
  qvClearSignal();
  // A taken name does not stop the creation: the signal is raised, but the container exists
  // without a name and counts in the listing below.
  qviHandle<qvContObj> again = new (tx.defaultDatabase()) qvContObj("gc");
  EXPECT_EQ(qvLastSignal().error, qvieNameTaken);
  EXPECT_EQ(again->name(), nullptr);
  ASSERT_TRUE(tx.commit());

  qvTransaction rd(fed, qvTransaction::read);
  EXPECT_STREQ(qviHandle<qvContObj>(gc.id())->name(), "gc");
  EXPECT_EQ(qviHandle<qvContObj>(gc.id()).typeN(), qvGCContObjTypeN);
  // The same call that succeeded in the update transaction answers 0 in a read transaction; the
  // flag pointer may be null.
  EXPECT_EQ(plain->refreshOpen(qvUpdateMode, nullptr, 0), 0);
  std::vector<qvContainerInfo> list = qviListContainers(1);
  // The four are the default container, plain, gc and the unnamed one left by the refused name, so
  // gc stands at index 2.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[2].name, "gc");
  EXPECT_EQ(list[2].objects, 1);
}

TEST_F(Catalogue, DatabasesByNameAndNumber) {
  qvTransaction tx(fed, qvTransaction::update);
  EXPECT_TRUE(qviHandle<qvDBObj>::exist(tx.federation(), "default", 0));
  EXPECT_FALSE(qviHandle<qvDBObj>::exist(tx.federation(), "autoDb0", 0));
  qviHandle<qvDBObj> db = new (tx.federation()) qvDBObj("autoDb0", 0, 0, nullptr, nullptr, 1, 0);
  ASSERT_TRUE(db != 0) << qvLastSignal().details;
  // A database's identifier holds its number first and zeros after it. The default database is
  // number 1, so the first one made here is 2.
  EXPECT_EQ(db.id(), qvId(2, 0, 0, 0));
  EXPECT_TRUE(qviHandle<qvDBObj>::exist(tx.federation(), "autoDb0", 0));
  // Its default container takes objects at once.
  qviHandle<Thing> t = new (db) Thing(1);
  ASSERT_TRUE(t != 0);
  // The default container is number 1 of its database, which is why the container made next gets
  // number 2.
  EXPECT_EQ(t.id().containerId(), qvId(2, 1, 0, 0));
  qviHandle<qvContObj> c = new (db) qvContObj();
  EXPECT_EQ(c.id(), qvId(2, 2, 0, 0));
  qviHandle<qvDBObj> found;
  EXPECT_EQ(found.lookupObj(tx.federation(), "autoDb0", qvReadMode), 1);
  EXPECT_EQ(found, db);
  ASSERT_TRUE(tx.commit());

  qvTransaction tx2(fed, qvTransaction::update);
  std::vector<qvDatabaseInfo> dbs = qviListDatabases();
  ASSERT_EQ(dbs.size(), 2u);
  EXPECT_EQ(dbs[1].name, "autoDb0");
  // Deleting the database takes its contents along at once: handles to its object and its
  // container turn invalid before the commit.
  ASSERT_EQ(qvDelete(db), 1);
  EXPECT_FALSE(qviHandle<qvDBObj>::exist(tx2.federation(), "autoDb0", 0));
  EXPECT_FALSE(t.isValid());
  EXPECT_FALSE(c.isValid());
  // The default database cannot be deleted; the refusal answers 0 and leaves the transaction able
  // to commit.
  EXPECT_EQ(qvDelete(tx2.defaultDatabase()), 0);
  ASSERT_TRUE(tx2.commit());
  qvTransaction rd(fed, qvTransaction::read);
  EXPECT_EQ(qviListDatabases().size(), 1u);
  EXPECT_FALSE(db.isValid());
}

// The container goes while it holds one object committed earlier and since changed, and one
// created in the deleting transaction. Both must vanish, within that transaction and after its
// commit.
TEST_F(Catalogue, DeletingAContainerDeletesItsContents) {
  qvId stored, pending, cont;
  {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvContObj> c = new (tx.defaultDatabase()) qvContObj("box");
    stored = qviHandle<Thing>(new (c) Thing(1)).id();
    cont = c.id();
    ASSERT_TRUE(tx.commit());
  }
  {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<Thing> s(stored);
    ASSERT_EQ(s.update(), 1);  // cached and dirty when the container goes
    qviHandle<Thing> p = new (qviHandle<qvObj>(cont)) Thing(2);
    pending = p.id();
    ASSERT_EQ(qvDelete(qviHandle<qvObj>(cont)), 1);
    EXPECT_FALSE(s.isValid());
    EXPECT_FALSE(p.isValid());
    EXPECT_EQ(s.open(1), 0);
    // The deleted container can no longer serve as a place for new objects: creation gives a null
    // pointer.
    EXPECT_EQ(new (qviHandle<qvObj>(cont)) Thing(3), nullptr);
    EXPECT_FALSE(qviHandle<qvContObj>::exist(tx.defaultDatabase(), "box", 0));
    ASSERT_TRUE(tx.commit());
  }
  qvTransaction tx(fed, qvTransaction::read);
  // Asked again after the commit, because writing out the changed object or the pending one after
  // the deletion would bring it back.
  EXPECT_FALSE(cont.isValid());
  EXPECT_FALSE(stored.isValid());
  EXPECT_FALSE(pending.isValid());
  EXPECT_EQ(qviListContainers(1).size(), 1u);
}

TEST_F(Catalogue, ScansFindKindsAndSeePendingChanges) {
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<qvContObj> c = new (tx.defaultDatabase()) qvContObj();
  std::set<uint64_t> things, all;
  for (int i = 0; i < 1500; ++i) {  // several chunks
    qviHandle<qvObj> h;
    if (i % 3 == 0) h = new (c) Other(i);
    else if (i % 3 == 1) h = new (c) Thing(i);
    else h = new (c) SubThing(i);
    all.insert(h.id().packed());
    // Remainders 1 and 2 are Thing and SubThing, so things gets 1000 of the 1500 identifiers and
    // all gets every one.
    if (i % 3) things.insert(h.id().packed());
  }
  // Lies in another container, so it must appear in neither scan of c.
  qviHandle<Thing> elsewhere = new (tx.defaultContainer()) Thing(0);
  EXPECT_EQ(scanIds(c, Thing::qvTypeN), things);  // a base type finds its subtypes
  EXPECT_EQ(scanIds(c, qvObj::qvTypeN), all);
  ASSERT_TRUE(tx.commit());

  qvTransaction tx2(fed, qvTransaction::update);
  // Deletions before the scan and during the walk are seen.
  qvDelete(qviHandle<qvObj>(qvId::fromPacked(*things.begin())));
  things.erase(things.begin());
  qviItr<Thing> it;
  ASSERT_EQ(it.scan(c, qvReadMode), 1);
  std::set<uint64_t> seen;
  // The highest identifier, deleted below once ten objects are seen. The final comparison holds
  // only if the walk has not met it by then and leaves it out afterwards.
  qvId last = qvId::fromPacked(*things.rbegin());
  while (it.next()) {
    seen.insert(it.id().packed());
    EXPECT_TRUE(it->qvIsKindOf(Thing::qvTypeN));
    if (seen.size() == 10) {
      ASSERT_EQ(qvDelete(qviHandle<qvObj>(last)), 1);
      things.erase(last.packed());
    }
  }
  EXPECT_EQ(seen, things);
  EXPECT_EQ(it.scan(elsewhere, 0), 0);  // not a container
}

// More creations and deletions in one transaction than the list of them
// that scans settle holds (a 64th of the budget): scans and counts still see
// every object made and none deleted, before and after more changes, and the
// commit keeps the same set.
class ManyPendingChanges : public FederationTest {
 protected:
  // 256 << 10 is 262144 bytes, and a 64th of that is 4096, which the 6000 creations of the first
  // round outgrow.
  qvFederation::Options options() const override {
    qvFederation::Options o;
    o.cacheBudget = 256 << 10;
    return o;
  }
};

TEST_F(ManyPendingChanges, ScansAndCountsSeeThemAll) {
  std::set<uint64_t> live;
  qvId container;
  {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvContObj> c = new (tx.defaultDatabase()) qvContObj();
    container = c.id();
    std::vector<qvId> made;
    auto make = [&](int n) {
      for (int i = 0; i < n; ++i) {
        qviHandle<Thing> t = new (c) Thing(i);
        ASSERT_TRUE(t != 0) << qvLastSignal().details;
        made.push_back(t.id());
        live.insert(t.id().packed());
      }
    };
    auto removeEvery = [&](size_t step) {
      // made keeps deleted identifiers too, so a later pass meets some again; live.erase answers 1
      // only for those still live, and each object is deleted once.
      for (size_t i = 0; i < made.size(); i += step)
        if (live.erase(made[i].packed())) {
          ASSERT_EQ(qvDelete(qviHandle<qvObj>(made[i])), 1);
        }
    };
    make(6000);
    removeEvery(7);
    EXPECT_EQ(scanIds(c, Thing::qvTypeN), live);
    make(300);  // listed again after the settle
    removeEvery(5);
    // Step 7 deleted 858 of the first 6000, leaving 5142. With 300 more, step 5 picks 1260
    // positions, 172 of them already gone, so 1088 go and 4354 remain.
    EXPECT_EQ(c->objectCount(), long(live.size()));
    EXPECT_EQ(scanIds(c, Thing::qvTypeN), live);
    make(4000);
    removeEvery(3);
    // No scan or count comes between the last changes and the commit, so the commit itself must
    // bring them all in.
    ASSERT_TRUE(tx.commit()) << qvLastSignal().details;
  }
  qvTransaction rd(fed, qvTransaction::read);
  EXPECT_EQ(scanIds(qviHandle<qvObj>(container), Thing::qvTypeN), live);
}

TEST_F(Catalogue, NamedLookUp) {
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<Thing> t = new (tx.defaultContainer()) Thing(4);
  qviHandle<Other> o = new (tx.defaultContainer()) Other(4);
  ASSERT_EQ(qviNameObj(tx.defaultDatabase(), "root", t), 1);
  // A name is unique in its scope whatever the type: an Other cannot take the name a Thing holds.
  EXPECT_EQ(qviNameObj(tx.defaultDatabase(), "root", o), 0);
  EXPECT_EQ(qvLastSignal().error, qvieNameTaken);
  ASSERT_EQ(qviNameObj(t, "child", o), 1);  // any object can be a scope
  ASSERT_TRUE(tx.commit());

  qvTransaction tx2(fed, qvTransaction::update);
  qviHandle<Thing> found;
  EXPECT_EQ(found.lookupObj(tx2.defaultDatabase(), "root", qvUpdateMode), 1);
  EXPECT_EQ(found, t);
  qviRef<Other> child;
  EXPECT_EQ(child.lookupObj(t, "child", qvReadMode), 1);
  EXPECT_EQ(child, o);
  // Each row differs from a valid look-up in one respect, and both qviLookupObj and qviExist must
  // answer 0 for it; a null scope is just another miss.
  struct Miss {
    int typeN;
    qviHandle<qvObj> scope;
    const char* name;
  } misses[] = {
      {Thing::qvTypeN, tx2.defaultDatabase(), "nothing"},
      {Other::qvTypeN, tx2.defaultDatabase(), "root"},  // the wrong type
      {Thing::qvTypeN, tx2.defaultContainer(), "root"},  // the wrong scope
      {Thing::qvTypeN, qviHandle<qvObj>(), "root"},
  };
  for (const Miss& m : misses) {
    qviHandle<qvObj> out;
    EXPECT_EQ(qviLookupObj(m.typeN, m.scope, m.name, 0, out), 0) << m.name;
    EXPECT_FALSE(qviExist(m.typeN, m.scope, m.name)) << m.name;
  }
  // A name whose object is deleted designates nothing, and can be taken again.
  ASSERT_EQ(qvDelete(o), 1);
  EXPECT_FALSE(qviExist(Other::qvTypeN, t, "child"));
  // t is here both the scope and the object named.
  EXPECT_EQ(qviNameObj(t, "child", t), 1);
  EXPECT_EQ(qviUnnameObj(tx2.defaultDatabase(), "root"), 1);
  EXPECT_FALSE(qviExist(Thing::qvTypeN, tx2.defaultDatabase(), "root"));
}

TEST_F(Catalogue, NextContainerNumberHookReachesTheBoundary) {
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<qvDBObj> db = tx.defaultDatabase();
  EXPECT_EQ(db->nextContainerNumber(), 2);
  // The next number may be moved forward, here to just below 30000 so that two creations cross it.
  ASSERT_EQ(db->setNextContainerNumber(29999), 1);
  EXPECT_EQ(qviHandle<qvContObj>(new (db) qvContObj()).id(), qvId(1, 29999, 0, 0));
  EXPECT_EQ(qviHandle<qvContObj>(new (db) qvContObj()).id(), qvId(1, 30000, 0, 0));
  EXPECT_EQ(db->setNextContainerNumber(100), 0);  // numbers given are never given again
  // 65535 is the largest value of 16 bits. After it is given, creation yields null with
  // qvieIdSpace, yet the transaction still commits.
  ASSERT_EQ(db->setNextContainerNumber(65535), 1);
  EXPECT_EQ(qviHandle<qvContObj>(new (db) qvContObj()).id(), qvId(1, 65535, 0, 0));
  qvClearSignal();
  EXPECT_EQ(new (db) qvContObj(), nullptr);
  EXPECT_EQ(qvLastSignal().error, qvieIdSpace);
  ASSERT_TRUE(tx.commit());
  qvTransaction rd(fed, qvTransaction::read);
  // 0 means that no container number is left.
  EXPECT_EQ(qviHandle<qvDBObj>(qvId(1, 0, 0, 0))->nextContainerNumber(), 0);
}

// Identifiers are packed into pages slot by slot and never handed out twice,
// not even after an abort.
TEST_F(Catalogue, IdentifiersAreNeverReused) {
  // Outlives the rounds, so an identifier from an aborted round that comes back in a later one
  // fails the insert.
  std::set<uint64_t> given;
  auto make = [&](qvTransaction& tx, int n) {
    for (int i = 0; i < n; ++i) {
      qviHandle<Other> o = new (tx.defaultContainer()) Other(i);
      ASSERT_TRUE(o != 0);
      EXPECT_GE(o.id().get_page(), 1);
      EXPECT_TRUE(given.insert(o.id().packed()).second) << "reused";
    }
  };
  for (int round = 0; round < 4; ++round) {
    qvTransaction tx(fed, qvTransaction::update);
    // More than one page of small objects, with a scan between the halves:
    // the scan writes the catalogue, and the second half must be written
    // again at commit.
    make(tx, 350);
    scanIds(tx.defaultContainer(), Other::qvTypeN);
    make(tx, 350);
    qviHandle<qvContObj> c = new (tx.defaultDatabase()) qvContObj();
    EXPECT_TRUE(given.insert(c.id().packed()).second);
    qviHandle<qvDBObj> db = new (tx.federation()) qvDBObj(nullptr, 0, 0, nullptr, nullptr, 1, 0);
    EXPECT_TRUE(given.insert(db.id().packed()).second);
    // Rounds 0 and 2 abort, 1 and 3 commit, so numbers are drawn after both outcomes.
    if (round % 2) ASSERT_TRUE(tx.commit());
    else tx.abort();
  }
  qvTransaction tx(fed, qvTransaction::read);
  std::set<uint16_t> pages;
  // Container and database identifiers have page 0 and are left out; what remains are the pages of
  // the 2800 objects, all in the default container.
  for (uint64_t v : given) if (qvId::fromPacked(v).get_page()) pages.insert(qvId::fromPacked(v).get_page());
  EXPECT_GT(pages.size(), 4u);
}

// An LMDB environment of someone else's: a key in its main table, and the
// named tables given, each with a "federation" record that is not ours.
void lmdbEnv(const std::string& path, const std::vector<std::string>& tables) {
  std::filesystem::create_directories(path);
  MDB_env* env = nullptr;
  MDB_txn* txn = nullptr;
  ASSERT_EQ(mdb_env_create(&env), 0);
  // LMDB wants the limit on named tables set before the environment is opened; 10 leaves room for
  // the six used below.
  mdb_env_set_maxdbs(env, 10);
  ASSERT_EQ(mdb_env_open(env, path.c_str(), 0, 0644), 0);
  ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
  MDB_dbi dbi;
  // A null name opens the main table, where LMDB also records the named ones.
  ASSERT_EQ(mdb_dbi_open(txn, nullptr, 0, &dbi), 0);
  char k[] = "something", v[] = "else";
  MDB_val key{sizeof k, k}, val{sizeof v, v};
  if (tables.empty()) {
    ASSERT_EQ(mdb_put(txn, dbi, &key, &val, 0), 0);
  }
  for (const std::string& t : tables) {
    ASSERT_EQ(mdb_dbi_open(txn, t.c_str(), MDB_CREATE, &dbi), 0);
    char fk[] = "federation", fv[] = "NOTQVFED____________";
    // The minus 1 drops the closing zero byte, so the key is exactly the ten letters of
    // "federation".
    MDB_val fkey{sizeof fk - 1, fk}, fval{sizeof fv - 1, fv};
    ASSERT_EQ(mdb_put(txn, dbi, &fkey, &fval, 0), 0);
  }
  ASSERT_EQ(mdb_txn_commit(txn), 0);
  // Must be closed before the test opens the path, as LMDB does not allow one environment to be
  // open twice in a process.
  mdb_env_close(env);
}

TEST(NotAFederation, DirectoriesAndFilesAreRefused) {
  TempDir dir;
  // The stream is a temporary, so the file is flushed and closed when the statement ends, before
  // any open looks at it.
  auto write = [](const std::string& path, const std::string& bytes) { std::ofstream(path) << bytes; };
  std::filesystem::create_directories(dir.sub("plain"));
  write(dir.sub("plain") + "/notes.txt", "hello");
  std::filesystem::create_directories(dir.sub("garbage"));
  write(dir.sub("garbage") + "/data.mdb", std::string(20000, 'x'));
  write(dir.sub("afile"), "x");
  lmdbEnv(dir.sub("foreign"), {});
  // The six tables are all present, so here the refusal has to come from the content of the
  // record.
  lmdbEnv(dir.sub("badmagic"), {"objects", "containers", "databases", "dbnames", "names", "meta"});
  const std::string refused[] = {dir.sub("plain"), dir.sub("garbage"), dir.sub("afile"), dir.sub("foreign"),
                                 dir.sub("badmagic")};
  for (const std::string& path : refused) {
    qvClearSignal();
    qvFederation f = qvFederation::open(path);
    EXPECT_FALSE(f.isOpen()) << path;
    EXPECT_EQ(qvLastSignal().error, qvieNotFederation) << path << ": " << qvLastSignal().details;
  }
  // A refused open must leave the directory as it was, without starting an environment beside the
  // user's files.
  EXPECT_FALSE(std::filesystem::exists(dir.sub("plain") + "/data.mdb"));
  qvFederation::Options noCreate;
  noCreate.create = false;
  // With create off, a path that does not exist fails to open and is not made on the way.
  EXPECT_FALSE(qvFederation::open(dir.sub("missing"), noCreate).isOpen());
  EXPECT_FALSE(std::filesystem::exists(dir.sub("missing")));
}

}  // namespace
