// The demo and the README's first program, run as a user runs them: the
// demo at a small size in a temporary directory, its federation checked by
// qvtool afterwards, and the first program twice on one federation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ProgramRun.h"
#include "TempFederation.h"

namespace {

::testing::AssertionResult contains(const std::string& haystack, const std::string& needle) {
  if (haystack.find(needle) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << needle << "\" not in:\n" << haystack;
}

TEST(Qvdemo, BuildsReadsBackAndChecksInASecondProcess) {
  TempDir scratch;
  const std::string fed = scratch.sub("demo.qvfd");
  ProgramRun r = runProgram({QVDEMO, "300", fed}, scratch.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "qvdemo: OK, 300 records read back through 5 collections"));
  EXPECT_TRUE(contains(r.out, "invariant checkers: people sound, mentors sound, active sound, buddies sound, arrivals sound"));
  EXPECT_TRUE(contains(r.out, "Number of buckets: "));  // statistics() of both hashed collections
  EXPECT_EQ(r.err, "");

  // What the demo built is sound to the tool too, comparator included.
  r = runProgram({QVTOOL, "--load", QVDEMO_CLASSES, "check", fed}, scratch.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "5 collections: 5 sound"));

  // A second run starts over in the same directory.
  r = runProgram({QVDEMO, "--count", "40", fed}, scratch.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "qvdemo: OK, 40 records"));
}

TEST(Qvdemo, LeavesADirectoryThatIsNotAFederationAlone) {
  TempDir scratch;
  const std::string mine = scratch.sub("mine");
  std::filesystem::create_directory(mine);
  std::ofstream(mine + "/keep.txt") << "precious\n";
  const ProgramRun r = runProgram({QVDEMO, "10", mine}, scratch.path());
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(contains(r.err, "is not a federation"));
  EXPECT_EQ(readFile(mine + "/keep.txt"), "precious\n");
}

TEST(FirstSteps, RunsAndReadsBackOnEveryRun) {
  TempDir scratch;
  const std::string fed = scratch.sub("notes.qvfd");
  for (int run = 0; run < 2; ++run) {
    const ProgramRun r = runProgram({QVFIRSTSTEPS, fed}, scratch.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1000 notes; the last is 999, made after 998\n");
  }
}

// The README shows examples/first_steps.cpp; the two must not drift apart.
TEST(FirstSteps, IsTheProgramTheReadmeShows) {
  const std::string readme = readFile(std::string(QV_SOURCE_DIR) + "/README.md");
  std::istringstream program(readFile(std::string(QV_SOURCE_DIR) + "/examples/first_steps.cpp"));
  bool started = false;
  for (std::string line; std::getline(program, line);) {
    started = started || line.rfind("#include", 0) == 0;  // the file's own opening comment is not shown
    if (started && !line.empty()) {
      EXPECT_TRUE(contains(readme, line + "\n"));
    }
  }
  EXPECT_TRUE(started);
}

}  // namespace
