// Integrity of the store against what goes wrong outside it: damaged or
// truncated files, files the user may only read, a full disk, and writers
// of several processes aborting at once.
#include <fcntl.h>
#include <lmdb.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "ChildProcess.h"
#include "qv/qvLookup.h"
#include "TempFederation.h"
#include "qvTestClasses.h"

namespace {

namespace fs = std::filesystem;

// A federation at `path` holding `n` Things numbered 0..n-1, closed again.
void makeFederation(const std::string& path, int n, const qvFederation::Options& options = {}) {
  qvFederation fed = qvFederation::open(path, options);
  ASSERT_TRUE(fed.isOpen()) << qvLastSignal().details;
  qvTransaction tx(fed, qvTransaction::update);
  for (int i = 0; i < n; ++i) ASSERT_NE(new (tx.defaultContainer()) Thing(i), nullptr);
  ASSERT_TRUE(tx.commit());
}

long countThings(qvTransaction& tx) {
  qviItr<Thing> it;
  if (it.scan(tx.defaultContainer(), qvReadMode) != 1) return -1;
  long n = 0;
  while (it.next()) ++n;
  return n;
}

// Deletes `key` from the engine table `table` with LMDB itself.
void deleteStored(const std::string& path, const char* table, const std::string& key) {
  MDB_env* env = nullptr;
  ASSERT_EQ(mdb_env_create(&env), 0);
  mdb_env_set_maxdbs(env, 16);
  mdb_env_set_mapsize(env, size_t(1) << 30);
  ASSERT_EQ(mdb_env_open(env, path.c_str(), MDB_NOTLS, 0644), 0);
  MDB_txn* txn = nullptr;
  MDB_dbi dbi;
  ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
  ASSERT_EQ(mdb_dbi_open(txn, table, 0, &dbi), 0);
  MDB_val k{key.size(), const_cast<char*>(key.data())};
  ASSERT_EQ(mdb_del(txn, dbi, &k, nullptr), 0);
  ASSERT_EQ(mdb_txn_commit(txn), 0);
  mdb_env_close(env);
}

// Each damage is answered by a refused open with qvieDamaged, even when
// creation is allowed, and the damaged file is left as it was.
TEST(Damaged, TruncatedOrIncompleteFederationsAreReportedNotRecreated) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> damage;
  };
  const Case cases[] = {
      {"empty data file", [](const std::string& d) { fs::resize_file(d + "/data.mdb", 0); }},
      {"one page left", [](const std::string& d) { fs::resize_file(d + "/data.mdb", 4096); }},
      {"cut after the headers", [](const std::string& d) { fs::resize_file(d + "/data.mdb", 3 * 4096); }},
      {"no federation record", [](const std::string& d) { deleteStored(d, "meta", "federation"); }},
      {"no default database", [](const std::string& d) { deleteStored(d, "databases", std::string("\0\1", 2)); }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.sub("fed");
    makeFederation(path, 3000);
    c.damage(path);
    auto size = fs::file_size(path + "/data.mdb");
    qvClearSignal();
    qvFederation fed = qvFederation::open(path);
    EXPECT_FALSE(fed.isOpen()) << c.what;
    EXPECT_EQ(qvLastSignal().error, qvieDamaged) << c.what << ": " << qvLastSignal().details;
    EXPECT_EQ(fs::file_size(path + "/data.mdb"), size) << c.what;
    qvFederation::Options ro;
    ro.readOnly = true;
    EXPECT_FALSE(qvFederation::open(path, ro).isOpen()) << c.what;
  }
}

TEST(Damaged, AnEmptyDirectoryBecomesAFederation) {
  TempDir dir;
  fs::create_directories(dir.sub("fed"));
  qvFederation fed = qvFederation::open(dir.sub("fed"));
  ASSERT_TRUE(fed.isOpen()) << qvLastSignal().details;
  qvTransaction tx(fed, qvTransaction::read);
  EXPECT_EQ(countThings(tx), 0);
}

// A record whose length, as the storage engine's page gives it, runs past
// the end of the data file: reading it would fault. The load is refused
// with a signal, a scan ends, and the process lives.
TEST(Damaged, ARecordLongerThanTheFileIsRefusedNotRead) {
  TempDir dir;
  std::string built = dir.sub("built"), path = dir.sub("fed");
  qvId victim;
  {
    qvFederation fed = qvFederation::open(built);
    ASSERT_TRUE(fed.isOpen()) << qvLastSignal().details;
    qvTransaction tx(fed, qvTransaction::update);
    for (int i = 0; i < 20; ++i) victim = qviHandle<Thing>(new (tx.defaultContainer()) Thing(i)).id();
    ASSERT_TRUE(tx.commit());
    // The compacted copy ends right after its last page.
    ASSERT_TRUE(fed.copyTo(path));
  }
  // The leaf node holding the record: its data length (two 16-bit halves),
  // flags and key length 8, then the key, the identifier in big-endian order.
  std::string key(8, '\0');
  for (int i = 0; i < 8; ++i) key[size_t(i)] = char(victim.packed() >> (56 - 8 * i));
  std::fstream file(path + "/data.mdb", std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  size_t at = bytes.find(key);
  while (at != std::string::npos && !(at >= 8 && bytes[at - 2] == 8 && bytes[at - 1] == 0)) at = bytes.find(key, at + 1);
  ASSERT_NE(at, std::string::npos);
  file.seekp(long(at - 6));
  file.write("\xff\x7f", 2);  // the high half of the length: about 2 GiB
  file.close();

  qvFederation::Options ro;
  ro.readOnly = true;
  qvFederation fed = qvFederation::open(path, ro);
  ASSERT_TRUE(fed.isOpen()) << qvLastSignal().details;
  qvTransaction tx(fed, qvTransaction::read);
  qvClearSignal();
  EXPECT_NE(qviHandle<Thing>(victim).open(qvReadMode), 1);
  EXPECT_NE(qvLastSignal().error, qvieNone);
  countThings(tx);
}

// A look-up whose read fails (the names' page is damaged) or that leads to
// a record without its type is signalled, never answered as a name that is
// not there.
TEST(Damaged, ALookUpOverDamageIsSignalled) {
  const std::string name = "a-name-to-find-in-the-file";
  struct Case {
    const char* what;
    std::function<void(std::string& bytes, const qvId& named)> damage;
    qvError error;
  };
  const Case cases[] = {
      {"the names' page zeroed",
       [&](std::string& bytes, const qvId&) {
         const size_t at = bytes.find(name);
         ASSERT_NE(at, std::string::npos);
         std::fill(bytes.begin() + long(at / 4096 * 4096), bytes.begin() + long(at / 4096 * 4096 + 4096), '\0');
       },
       qvieStorage},
      {"the named record's type zeroed",
       [&](std::string& bytes, const qvId& named) {
         // The record follows its key, the identifier in big-endian order.
         std::string key(8, '\0');
         for (int i = 0; i < 8; ++i) key[size_t(i)] = char(named.packed() >> (56 - 8 * i));
         size_t at = bytes.find(key);
         while (at != std::string::npos && !(at >= 8 && bytes[at - 2] == 8 && bytes[at - 1] == 0))
           at = bytes.find(key, at + 1);
         ASSERT_NE(at, std::string::npos);
         std::fill(bytes.begin() + long(at + 8), bytes.begin() + long(at + 12), '\0');
       },
       qvieBadRecord},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string built = dir.sub("built"), path = dir.sub("fed");
    qvId named;
    {
      qvFederation fed = qvFederation::open(built);
      ASSERT_TRUE(fed.isOpen()) << qvLastSignal().details;
      qvTransaction tx(fed, qvTransaction::update);
      qviHandle<Thing> thing = new (tx.defaultContainer()) Thing(1);
      named = thing.id();
      ASSERT_EQ(qviNameObj(tx.defaultDatabase(), name.c_str(), thing), 1);
      ASSERT_TRUE(tx.commit());
      ASSERT_TRUE(fed.copyTo(path));
    }
    std::string bytes;
    {
      std::ifstream in(path + "/data.mdb", std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    c.damage(bytes, named);
    std::ofstream(path + "/data.mdb", std::ios::binary | std::ios::trunc).write(bytes.data(), long(bytes.size()));

    qvFederation::Options ro;
    ro.readOnly = true;
    qvFederation fed = qvFederation::open(path, ro);
    ASSERT_TRUE(fed.isOpen()) << c.what << ": " << qvLastSignal().details;
    qvTransaction tx(fed, qvTransaction::read);
    qvClearSignal();
    qviHandle<Thing> thing;
    EXPECT_EQ(thing.lookupObj(tx.defaultDatabase(), name.c_str(), qvReadMode), 0) << c.what;
    EXPECT_EQ(qvLastSignal().error, c.error) << c.what << ": " << qvLastSignal().details;
  }
}

// Reads a federation in the child as the user `nobody`, when this process
// may change users; otherwise as itself.
int asReader(const std::function<int()>& body) {
  return inChild([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 90;
    return body();
  });
}

// A federation whose files its reader may only read opens read-only,
// answers reads, and refuses updates with a signal.
TEST(ReadOnly, AFederationOfReadOnlyFilesOpensForReading) {
  TempDir dir;
  std::string path = dir.sub("fed");
  makeFederation(path, 100);
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  for (const auto& f : fs::directory_iterator(path))
    fs::permissions(f.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

  EXPECT_EQ(asReader([&] {
              qvFederation::Options ro;
              ro.readOnly = true;
              qvFederation fed = qvFederation::open(path, ro);
              if (!fed.isOpen() || !fed.isReadOnly()) return 1;
              {
                qvTransaction tx(fed, qvTransaction::read);
                if (!tx.isActive() || countThings(tx) != 100) return 2;
              }
              qvClearSignal();
              qvTransaction up(fed, qvTransaction::update);
              if (up.isActive() || qvLastSignal().error != qvieReadOnly) return 3;
              return 0;
            }),
            0);
  if (geteuid() == 0) {
    // Without readOnly, a user who may only read is refused with a signal.
    EXPECT_EQ(asReader([&] {
                qvClearSignal();
                qvFederation fed = qvFederation::open(path);
                return !fed.isOpen() && qvLastSignal().error != qvieNone ? 0 : 1;
              }),
              0);
  }
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// A small filesystem of its own (tmpfs with a size), mounted for the test.
class SmallDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    mountPoint = dir.sub("disk");
    fs::create_directories(mountPoint);
    if (geteuid() != 0 || mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=3m") != 0)
      GTEST_SKIP() << "cannot mount a small filesystem here (needs root and mount permission): full-disk test skipped";
    mounted = true;
  }
  void TearDown() override {
    if (mounted) umount2(mountPoint.c_str(), MNT_DETACH);
  }
  TempDir dir;
  std::string mountPoint;
  bool mounted = false;
};

// Filling the disk makes a commit answer false with qvieNoSpace; the
// process lives, every committed object is there, and once room is freed
// a transaction commits again.
TEST_F(SmallDisk, AFullDiskIsAnErrorAnswer) {
  std::string ballast = mountPoint + "/ballast";
  std::ofstream(ballast) << std::string(512 << 10, 'b');
  qvFederation::Options small;
  small.mapSize = 256 << 10;
  small.cacheBudget = 256 << 10;
  qvFederation fed = qvFederation::open(mountPoint + "/fed", small);
  ASSERT_TRUE(fed.isOpen()) << qvLastSignal().details;
  long committed = 0;
  bool refused = false;
  for (int round = 0; round < 200 && !refused; ++round) {
    qvTransaction tx(fed, qvTransaction::update);
    ASSERT_TRUE(tx.isActive()) << qvLastSignal().details;
    for (int i = 0; i < 500; ++i) new (tx.defaultContainer()) Thing(int(committed + i));
    qvClearSignal();
    if (tx.commit()) {
      committed += 500;
    } else {
      refused = true;
      EXPECT_EQ(qvLastSignal().error, qvieNoSpace) << qvLastSignal().details;
    }
  }
  ASSERT_TRUE(refused) << "the disk never filled";
  EXPECT_GT(committed, 1000);
  {
    qvTransaction tx(fed, qvTransaction::read);
    std::vector<bool> seen(committed);
    qviItr<Thing> it;
    ASSERT_EQ(it.scan(tx.defaultContainer(), qvReadMode), 1);
    long n = 0;
    while (it.next()) {
      ASSERT_GE(it->number, 0);
      ASSERT_LT(it->number, committed);
      seen[it->number] = true;
      ++n;
    }
    EXPECT_EQ(n, committed);
  }
  fs::remove(ballast);
  qvTransaction tx(fed, qvTransaction::update);
  ASSERT_TRUE(tx.isActive());
  for (int i = 0; i < 500; ++i) new (tx.defaultContainer()) Thing(-1);
  EXPECT_TRUE(tx.commit()) << qvLastSignal().details;
}

class BadInput : public FederationTest {};

// Each bad argument is refused when given, with its signal, and the
// transaction still commits everything else.
TEST_F(BadInput, NamesAndScopesAreRefusedWhenGiven) {
  const std::string tooLong(qvMaxNameBytes + 1, 'n'), longest(qvMaxNameBytes, 'm');
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<Thing> thing = new (tx.defaultContainer()) Thing(1);
  qviHandle<SubThing> sub = new (tx.defaultContainer()) SubThing(2);
  ASSERT_TRUE(sub->values.resize(3));
  struct Case {
    const char* what;
    std::function<bool()> call;  // true when the call answered a failure
    qvError error;
  };
  const Case cases[] = {
      {"name too long", [&] { return qviNameObj(tx.defaultDatabase(), tooLong.c_str(), thing) == 0; }, qvieBadArgument},
      {"scope of nothing", [&] { return qviNameObj(qviHandle<qvObj>(qvId(1, 1, 900, 9)), "x", thing) == 0; }, qvieNoObject},
      {"object of nothing", [&] { return qviNameObj(tx.defaultDatabase(), "y", qviHandle<qvObj>(qvId(1, 1, 900, 9))) == 0; },
       qvieNoObject},
      {"container name too long",
       [&] {
         qviHandle<qvContObj> c = new (tx.defaultDatabase()) qvContObj(tooLong.c_str());
         return c != 0 && (!c->name() || !*c->name());
       },
       qvieBadArgument},
      {"array past a record", [&] { return !sub->values.resize(INT_MAX); }, qvieBadArgument},
      {"negative array size", [&] { return !sub->values.resize(-1); }, qvieBadArgument},
      {"database name too long",
       [&] {
         qviHandle<qvDBObj> d = new (tx.federation()) qvDBObj(tooLong.c_str(), 0, 0, nullptr, nullptr, 0, 0);
         return d != 0;
       },
       qvieBadArgument},
  };
  for (const Case& c : cases) {
    qvClearSignal();
    EXPECT_TRUE(c.call()) << c.what;
    EXPECT_EQ(qvLastSignal().error, c.error) << c.what << ": " << qvLastSignal().details;
  }
  EXPECT_EQ(sub->values.size(), 3);
  EXPECT_EQ(qviNameObj(tx.defaultDatabase(), longest.c_str(), thing), 1);
  ASSERT_TRUE(tx.commit()) << qvLastSignal().details;
  qvTransaction rd(fed, qvTransaction::read);
  EXPECT_TRUE(qviExist(thing.typeN(), rd.defaultDatabase(), longest.c_str()));
}

TEST(Helper, CommitManyObjects) {
  const char* path = std::getenv("QV_HELPER_DIR");
  if (!path) GTEST_SKIP() << "runs as a helper process only";
  qvFederation fed = qvFederation::open(path);
  ASSERT_TRUE(fed.isOpen());
  qvTransaction tx(fed, qvTransaction::update);
  for (int i = 0; i < 40000; ++i) ASSERT_NE(new (tx.defaultContainer()) SubThing(i), nullptr);
  ASSERT_TRUE(tx.commit());
}

// A typed handle on an object of another class refuses it, through open,
// ptr and ->, and never reaches it as that class; a base class is fine.
TEST_F(BadInput, AHandleOfTheWrongClassRefusesTheObject) {
  qvId thingId, subId, otherId;
  {
    qvTransaction tx(fed, qvTransaction::update);
    thingId = qviHandle<Thing>(new (tx.defaultContainer()) Thing(5)).id();
    otherId = qviHandle<Other>(new (tx.defaultContainer()) Other(7)).id();
    subId = qviHandle<SubThing>(new (tx.defaultContainer()) SubThing(6)).id();
    ASSERT_TRUE(tx.commit());
  }
  for (int round = 0; round < 2; ++round) {  // cold (loaded here), then cached
    qvTransaction tx(fed, qvTransaction::read);
    qviHandle<Other> other(thingId);
    qvClearSignal();
    EXPECT_EQ(other.open(qvReadMode), 0);
    EXPECT_EQ(qvLastSignal().error, qvieWrongClass);
    EXPECT_EQ(other.ptr(), nullptr);
    try {
      (void)other->value;
      ADD_FAILURE() << "-> reached an object of another class";
    } catch (const qvException& e) {
      EXPECT_EQ(e.error, qvieWrongClass);
    }
    EXPECT_EQ(qviHandle<SubThing>(thingId).open(qvReadMode), 0);
    qviHandle<Thing> base(subId);
    ASSERT_EQ(base.open(qvReadMode), 1);
    EXPECT_EQ(base->number, 6);
    EXPECT_EQ(qviHandle<Thing>(thingId)->number, 5);
    // Subclasses found once are checked inline after: that must never let
    // an unrelated class through, nor a base through a subclass's handle.
    EXPECT_EQ(qviHandle<Thing>(otherId).open(qvReadMode), 0);
    EXPECT_EQ(qviHandle<SubThing>(thingId).ptr(), nullptr);
    EXPECT_EQ(qviHandle<Thing>(subId).open(qvReadMode), 1);
  }
}

// A process whose map is smaller than what another process wrote follows
// the other's map when its next transaction begins: it reads everything
// and goes on writing.
TEST(Processes, AMapGrownElsewhereIsFollowed) {
  TempDir dir;
  std::string path = dir.sub("fed");
  qvFederation::Options small;
  small.mapSize = 1 << 20;
  qvFederation fed = qvFederation::open(path, small);
  ASSERT_TRUE(fed.isOpen());
  // Another program image: nothing of this process's open may cross fork().
  EXPECT_EQ(inChild([&] {
              setenv("QV_HELPER_DIR", path.c_str(), 1);
              execl("/proc/self/exe", "qvIntegrity_test", "--gtest_filter=Helper.CommitManyObjects",
                    static_cast<char*>(nullptr));
              return 127;
            }),
            0);
  ASSERT_GT(fs::file_size(path + "/data.mdb"), uintmax_t(1 << 20));
  {
    qvTransaction tx(fed, qvTransaction::read);
    ASSERT_TRUE(tx.isActive()) << qvLastSignal().details;
    EXPECT_EQ(countThings(tx), 40000);
  }
  qvTransaction tx(fed, qvTransaction::update);
  ASSERT_TRUE(tx.isActive()) << qvLastSignal().details;
  for (int i = 0; i < 1000; ++i) new (tx.defaultContainer()) Thing(i);
  EXPECT_TRUE(tx.commit()) << qvLastSignal().details;
}

// One transaction may write far more than a small federation holds, with
// the default options: objects evicted early and written at commit all
// land, and the transaction is never refused for want of room.
TEST(BigTransaction, WritingWellPastTheFirstFileSizeCommits) {
  TempDir dir;
  std::string path = dir.sub("fed");
  qvFederation fed = qvFederation::open(path);
  ASSERT_TRUE(fed.isOpen()) << qvLastSignal().details;
  constexpr int kObjects = 20000, kValues = 1000;  // about 80 MiB of arrays
  {
    qvTransaction tx(fed, qvTransaction::update);
    for (int i = 0; i < kObjects; ++i) {
      qviHandle<SubThing> t = new (tx.defaultContainer()) SubThing(i);
      ASSERT_TRUE(t != 0 && t->values.resize(kValues)) << qvLastSignal().details;
      t->values[kValues - 1] = i;
    }
    ASSERT_TRUE(tx.commit()) << qvLastSignal().details;
  }
  EXPECT_GT(fs::file_size(path + "/data.mdb"), uintmax_t(64) << 20);
  qvTransaction tx(fed, qvTransaction::read);
  qviItr<SubThing> it;
  ASSERT_EQ(it.scan(tx.defaultContainer(), qvReadMode), 1);
  long n = 0;
  while (it.next()) {
    ASSERT_EQ(it->values.size(), kValues);
    ASSERT_EQ(it->values[kValues - 1], it->number);
    ++n;
  }
  EXPECT_EQ(n, kObjects);
}

// Writers of several processes that abort at the same time never hand out
// an identifier twice: each child writes the identifiers it was given,
// committed or not, and the parent finds no two alike.
TEST(Processes, AbortsInParallelNeverReuseIdentifiers) {
  TempDir dir;
  std::string path = dir.sub("fed");
  makeFederation(path, 1);
  constexpr int kChildren = 4, kRounds = 40;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      std::ofstream out(dir.sub("ids" + std::to_string(c)));
      qvFederation fed = qvFederation::open(path);
      for (int r = 0; r < kRounds; ++r) {
        qvTransaction tx(fed, qvTransaction::update);
        if (!tx.isActive()) _exit(1);
        for (int k = 0; k < 3; ++k) {
          qviHandle<Thing> t = new (tx.defaultContainer()) Thing(k);
          if (t == 0) _exit(2);
          out << t.id().packed() << "\n";
        }
        if (r % 5 == 4) {
          if (!tx.commit()) _exit(3);
        } else {
          tx.abort();
        }
      }
      out.close();
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::set<uint64_t> ids;
  long total = 0;
  for (int c = 0; c < kChildren; ++c) {
    std::ifstream in(dir.sub("ids" + std::to_string(c)));
    for (uint64_t id; in >> id; ++total) EXPECT_TRUE(ids.insert(id).second) << "identifier given twice: " << id;
  }
  EXPECT_EQ(total, long(kChildren) * kRounds * 3);
}

}  // namespace
