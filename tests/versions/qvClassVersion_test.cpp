// One class in three versions, each its own program, against one
// federation: older records are read by newer programs, a program is
// refused clearly on records newer than it, and `qvtool upgrade` rewrites
// everything in the current version, also after being killed half-way.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRun.h"
#include "TempFederation.h"

namespace {

const std::string kV1 = ITEM_V1, kV2 = ITEM_V2, kV3 = ITEM_V3, kTool = QVTOOL, kClasses = ITEM_V3_CLASSES;

class ClassVersions : public ::testing::Test {
 protected:
  ProgramRun run(const std::vector<std::string>& args) { return runProgram(args, dir.path()); }
  // The items' lines of `qvtool ls`'s classes section: "version objects" each.
  std::vector<std::string> storedItemVersions() {
    const ProgramRun r = run({kTool, "--load", kClasses, "ls", fed});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string name, type, version, objects, loaded;
      if (words >> name >> type >> version >> objects >> loaded && name == "Item") {
        EXPECT_EQ(type, "1301");
        EXPECT_EQ(loaded, "3");
        lines.push_back(version + " " + objects);
      }
    }
    return lines;
  }

  TempDir dir;
  const std::string fed = dir.sub("fed");
};

TEST_F(ClassVersions, NewerProgramsReadOlderRecordsAndOlderOnesAreRefused) {
  const std::string n = "200";
  ASSERT_EQ(run({kV1, "store", fed, n}).status, 0);
  EXPECT_EQ(run({kV1, "read", fed, n, "0"}).status, 0);
  // Version 2 appends a field: the older records take its default.
  ProgramRun r = run({kV2, "read", fed, n, "0"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = run({kV2, "update", fed});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run({kV2, "read", fed, n, "1"}).status, 0);
  // Only the updated objects were written again, in version 2.
  EXPECT_EQ(storedItemVersions(), (std::vector<std::string>{"1 100", "2 100"}));
  // Version 3 drops a field and widens one: both older versions upgrade.
  r = run({kV3, "read", fed, n, "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "version 3 read 200 items\n");
  // Reading changes nothing stored; version 1 is refused on version 2's records.
  EXPECT_EQ(storedItemVersions(), (std::vector<std::string>{"1 100", "2 100"}));
  r = run({kV1, "read", fed, n, "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("class \"Item\" (type 1301): the record is of version 2, newer than the program's version 1"),
            std::string::npos)
      << r.err;
}

// Starts `args` with its standard output in `out`; answers its process id.
pid_t start(const std::vector<std::string>& args, const std::string& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

size_t count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(ClassVersions, UpgradeKilledHalfWayFinishesOnTheNextRun) {
  const std::string n = "3000";
  ASSERT_EQ(run({kV1, "store", fed, n}).status, 0);
  ASSERT_EQ(run({kV2, "update", fed}).status, 0);
  // Killed after its second transaction of 20 objects has committed, while
  // it goes on with the next ones.
  const std::string out = dir.sub("upgrade.out");
  const pid_t pid = start({kTool, "upgrade", fed, "--load", kClasses, "--batch", "20"}, out);
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (count(readFile(out), "objects rewritten\n") < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the upgrade ended before it could be killed:\n" << readFile(out);

  // What it committed is in version 3; the rest is as it was, and all reads.
  const std::vector<std::string> half = storedItemVersions();
  ASSERT_EQ(half.size(), 3u) << ::testing::PrintToString(half);
  EXPECT_EQ(half[0].substr(0, 2), "1 ");
  EXPECT_EQ(half[1].substr(0, 2), "2 ");
  EXPECT_EQ(half[2].substr(0, 2), "3 ");
  ProgramRun r = run({kV3, "read", fed, n, "1"});
  EXPECT_EQ(r.status, 0) << r.err;

  r = run({kTool, "upgrade", fed, "--load", kClasses});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(storedItemVersions(), (std::vector<std::string>{"3 3000"}));
  EXPECT_EQ(run({kV3, "read", fed, n, "1"}).status, 0);
  r = run({kV2, "read", fed, n, "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("newer than the program's version 2"), std::string::npos) << r.err;
  // Nothing is left to do.
  r = run({kTool, "upgrade", fed, "--load", kClasses});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\n0 objects rewritten"), std::string::npos) << r.out;
}

}  // namespace
