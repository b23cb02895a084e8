// qvtool copy while another process keeps writing: every copy is a whole
// committed state (sound to check, its size one the writer committed), and
// copy never writes over anything that exists.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "TempFederation.h"
#include "hash/qvHashSet.h"
#include "tree/qvTreeSet.h"

namespace {

class CopyItem : public qvObj {
  QV_PERSISTENT(CopyItem, qvObj, 9702, "CopyItem")

 public:
  explicit CopyItem(int n) : number(n) {}
  int32_t number = 0;
};
QV_REGISTER_CLASS(CopyItem)

constexpr int kBatch = 40;  // elements added to each collection per commit

::testing::AssertionResult contains(const std::string& haystack, const std::string& needle) {
  if (haystack.find(needle) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << needle << "\" not in:\n" << haystack;
}

// The writer: a tree set and a hash set that grow by kBatch elements per
// transaction, for ever (it is killed). Runs in a child that has opened no
// federation before.
[[noreturn]] void writeForEver(const std::string& dir) {
  qvFederation fed = qvFederation::open(dir);
  qvId tree, hash;
  {
    qvTransaction tx(fed, qvTransaction::update);
    const qviHandle<qvContObj> c = tx.defaultContainer();
    const qviHandle<qvContObj> none;
    tree = qviHandle<qvTreeSet>(static_cast<const qvObj*>(new (c) qvTreeSet(6, none, none))).id();
    hash = qviHandle<qvHashSet>(static_cast<const qvObj*>(new (c) qvHashSet(4, 1))).id();
    if (!tx.commit()) _exit(3);
  }
  std::ofstream(dir + "/../started").put('1');
  for (int n = 0;; ++n) {
    qvTransaction tx(fed, qvTransaction::update);
    qviHandle<qvTreeSet> t(tree);
    qviHandle<qvHashSet> h(hash);
    for (int i = 0; i < kBatch; ++i) {
      const qviHandle<qvObj> item(static_cast<const qvObj*>(new (tx.defaultContainer()) CopyItem(n * kBatch + i)));
      if (!t->add(item) || !h->add(item)) _exit(4);
    }
    if (!tx.commit()) _exit(5);
  }
}

TEST(QvtoolCopy, CopiesAreSoundWhileAWriterRuns) {
  TempDir scratch;
  const std::string fed = scratch.sub("fed");
  std::fflush(nullptr);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) writeForEver(fed);
  while (!std::filesystem::exists(scratch.sub("started"))) usleep(2000);

  std::vector<int> sizes;
  for (int i = 0; i < 4; ++i) {
    const std::string copy = scratch.sub("copy" + std::to_string(i));
    usleep(20000);  // let the writer commit more between copies
    ProgramRun r = runProgram({QVTOOL, "copy", fed, copy}, scratch.path(), 120);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto copied = std::filesystem::file_size(copy + "/data.mdb");
    r = runProgram({QVTOOL, "check", copy}, scratch.path(), 120);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "2 collections: 2 sound"));
    // Opened read-only, the compacted file keeps its size.
    EXPECT_EQ(std::filesystem::file_size(copy + "/data.mdb"), copied);
    // The copy holds whole transactions: both collections agree on a size
    // that is a multiple of a batch.
    r = runProgram({QVTOOL, "ls", copy}, scratch.path(), 120);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("qvTreeSet +\\S+ +(\\d+)\\n +qvHashSet +\\S+ +(\\d+)"))) << r.out;
    EXPECT_EQ(m[1], m[2]) << r.out;
    EXPECT_EQ(std::stoi(m[1]) % kBatch, 0) << r.out;
    sizes.push_back(std::stoi(m[1]));
  }
  EXPECT_LT(sizes.front(), sizes.back()) << "the writer committed nothing while the copies were made";
  kill(writer, SIGKILL);
  int status = 0;
  waitpid(writer, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;
}

TEST(QvtoolCopy, NeverWritesOverWhatExists) {
  TempDir scratch;
  const std::string fed = scratch.sub("fed");
  {
    qvFederation f = qvFederation::open(fed);
    ASSERT_TRUE(f.isOpen());
  }
  const std::string file = scratch.sub("file"), dir = scratch.sub("dir");
  std::ofstream(file) << "keep\n";
  std::filesystem::create_directory(dir);
  for (const std::string& dest : {file, dir, fed}) {
    const ProgramRun r = runProgram({QVTOOL, "copy", fed, dest}, scratch.path());
    EXPECT_EQ(r.status, 2) << dest;
    EXPECT_TRUE(contains(r.err, "exists")) << dest;
  }
  EXPECT_EQ(readFile(file), "keep\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  // A destination whose parent is missing is refused without leaving anything.
  const ProgramRun r = runProgram({QVTOOL, "copy", fed, scratch.sub("no/such/dest")}, scratch.path());
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_FALSE(std::filesystem::exists(scratch.sub("no")));
}

}  // namespace
