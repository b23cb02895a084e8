// qvtool over damaged copies of a small federation (the demo's): random
// byte flips, a zeroed 4 KiB page, a truncated data file. Every run of
// check, ls and verify must end by itself (no hang), exit with one of the
// tool's statuses (no crash, no sanitizer report), and may say "sound"
// (exit 0) only with the very answer it gives on the undamaged file, so
// that damage is either reported or did not touch anything read.
//
// QV_SOAK=<factor> runs more damaged copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "TempFederation.h"

namespace {

namespace fs = std::filesystem;

constexpr unsigned kToolLimit = 20;    // qvtool's own --time-limit
constexpr unsigned kRunLimit = 60;     // the test's limit on one run: past it, qvtool hung
constexpr size_t kPage = 4096;

int soak() {
  const char* s = std::getenv("QV_SOAK");
  const int n = s ? std::atoi(s) : 1;
  return n > 0 ? n : 1;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// One kind of damage applied to the bytes of a data file.
enum class Damage { flipBytes, zeroPage, truncate };
const char* const kDamageName[] = {"flipped bytes", "a zeroed page", "truncated"};

std::string damaged(const std::string& pristine, Damage kind, std::mt19937& rng, std::string& what) {
  std::string bytes = pristine;
  switch (kind) {
    case Damage::flipBytes: {
      const int n = 1 + int(rng() % 8);
      for (int i = 0; i < n; ++i) {
        const size_t at = rng() % bytes.size();
        bytes[at] = char(bytes[at] ^ char(1 + rng() % 255));
        what += " " + std::to_string(at);
      }
      break;
    }
    case Damage::zeroPage: {
      const size_t at = (rng() % (bytes.size() / kPage)) * kPage;
      std::fill(bytes.begin() + long(at), bytes.begin() + long(std::min(at + kPage, bytes.size())), '\0');
      what = " page at " + std::to_string(at);
      break;
    }
    case Damage::truncate: {
      const size_t at = rng() % bytes.size();
      bytes.resize(at);
      what = " at " + std::to_string(at);
      break;
    }
  }
  return bytes;
}

class QvtoolDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A crash in the storage engine is the tool's to contain: under the
    // sanitizers, let a fault be the signal it is for the tool's parent.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan ? asan : "") + ":handle_segv=0:handle_sigbus=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);

    const std::string built = scratch.sub("built.qvfd");
    ProgramRun r = runProgram({QVDEMO, "300", built}, scratch.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The compacted copy holds only the pages in use, so that nearly all
    // damage lands on something read.
    r = runProgram({QVTOOL, "copy", built, scratch.sub("pristine.qvfd")}, scratch.path());
    ASSERT_EQ(r.status, 0) << r.err;
    pristine = readAll(scratch.sub("pristine.qvfd") + "/data.mdb");
    ASSERT_GE(pristine.size(), 8 * kPage);
    for (const char* command : kCommands) {
      install(pristine);
      const ProgramRun sound = tool(command);
      ASSERT_EQ(sound.status, 0) << command << "\n" << sound.out << sound.err;
      baseline.push_back(sound.out);
    }
  }

  // Puts `bytes` in place as the data file of a fresh federation directory
  // (the same path each time, so that ls prints the same directory).
  void install(const std::string& bytes) {
    fs::remove_all(caseDir());
    fs::create_directory(caseDir());
    writeAll(caseDir() + "/data.mdb", bytes);
  }
  std::string caseDir() const { return scratch.sub("case.qvfd"); }

  ProgramRun tool(const std::string& command) {
    return runProgram({QVTOOL, "--load", QVDEMO_CLASSES, "--time-limit", std::to_string(kToolLimit), command,
                       caseDir()},
                      scratch.path(), kRunLimit);
  }

  static constexpr const char* kCommands[] = {"check", "ls", "verify"};
  TempDir scratch;
  std::string pristine;
  std::vector<std::string> baseline;  // each command's output on the undamaged file
};

TEST_F(QvtoolDamageTest, NeverCrashesHangsOrCallsDamageSound) {
  std::mt19937 rng(20);
  const int copies = 30 * soak();
  int reported = 0;
  for (int i = 0; i < copies; ++i) {
    const Damage kind = Damage(i % 3);
    std::string what;
    const std::string bytes = damaged(pristine, kind, rng, what);
    for (size_t c = 0; c < std::size(kCommands); ++c) {
      install(bytes);
      const ProgramRun r = tool(kCommands[c]);
      const std::string name = std::string(kCommands[c]) + " on copy " + std::to_string(i) + ", " +
                               kDamageName[int(kind)] + what;
      ASSERT_FALSE(r.timedOut) << name << ": hung";
      ASSERT_EQ(r.signal, 0) << name << ": died of signal " << r.signal << "\n" << r.err;
      EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << name << "\n" << r.err;
      EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << name << "\n" << r.err;
      // 0 sound, 1 a violation, 4 damaged; never 2: the directory holds a data file.
      EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 4) << name << ": exit " << r.status << "\n" << r.err;
      if (r.status == 0) {
        EXPECT_EQ(r.out, baseline[c]) << name << ": \"sound\" with another answer than on the undamaged file";
      } else {
        ++reported;
        EXPECT_FALSE(r.out.empty() && r.err.empty()) << name << ": failed without a word";
      }
    }
  }
  // Damage almost always lands on something read: the tool must see it.
  EXPECT_GT(reported, copies);
}

// One record's class version changed: ls, which reads only the records'
// headers, must not list it as objects of a version nobody stored, with
// exit 0; every command reports the damage.
TEST_F(QvtoolDamageTest, ARecordFailingItsChecksumIsDamageForEveryCommand) {
  // A record of the demo's class 1001, version 1: type, size, arrays, version.
  const std::string type("\xe9\x03\x00\x00", 4);
  size_t at = pristine.find(type);
  while (at != std::string::npos && pristine.compare(at + 10, 2, std::string("\x01\x00", 2)) != 0)
    at = pristine.find(type, at + 1);
  ASSERT_NE(at, std::string::npos);
  std::string bytes = pristine;
  bytes[at + 10] = '\x05';
  for (const char* command : kCommands) {
    install(bytes);
    const ProgramRun r = tool(command);
    EXPECT_TRUE(r.status == 1 || r.status == 4) << command << ": exit " << r.status << "\n" << r.out << r.err;
  }
}

}  // namespace
