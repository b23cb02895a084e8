// qvdemo [dir] [count]: stores `count` readings (default 300) in a fresh
// federation in `dir` (default ./demo.qvfd), commits, then reads them back
// in a second process (this program again, run as `qvdemo --read dir`) that
// opens the federation read-only.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qv.h"

// A sensor reading: a station number, a value and the readings it follows.
class Reading : public qvObj {
  QV_PERSISTENT(Reading, qvObj, 2001, "Reading")

 public:
  Reading(int station, double value) : station(station), value(value) {}

  int32_t station = 0;
  int32_t spare = 0;
  double value = 0;
  qviVArray<qviRef<Reading>> follows;
};
QV_REGISTER_CLASS(Reading)

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "qvdemo: %s: %s\n", what, qvLastSignal().details.c_str());
  return 1;
}

// Writes `count` readings; each one follows the (up to) three before it.
// Removes an earlier demo federation in `dir`; refuses to touch a directory
// that holds anything else.
bool makeRoom(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return true;
  if (!fs::is_directory(dir, ec)) return false;
  for (const fs::directory_entry& f : fs::directory_iterator(dir, ec)) {
    std::string name = f.path().filename().string();
    if (name != "data.mdb" && name != "lock.mdb") return false;
  }
  fs::remove_all(dir, ec);
  return !ec;
}

int store(const std::string& dir, int count) {
  if (!makeRoom(dir)) {
    std::fprintf(stderr, "qvdemo: %s exists and is not a federation; not touching it\n", dir.c_str());
    return 1;
  }
  qvFederation fed = qvFederation::open(dir);
  if (!fed.isOpen()) return fail("cannot create the federation");
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<qvContObj> box = new (tx.defaultDatabase()) qvContObj("readings");
  if (box == 0) return fail("cannot create the container");
  qviHandle<Reading> first, prev[3];
  for (int i = 0; i < count; ++i) {
    qviHandle<Reading> r = new (box) Reading(i % 7, i * 0.5);
    if (r == 0) return fail("cannot create a reading");
    for (const qviHandle<Reading>& p : prev)
      if (p != 0) r->follows.extend(qviRef<Reading>(p));
    prev[2] = prev[1];
    prev[1] = prev[0];
    prev[0] = r;
    if (i == 0) first = r;
  }
  if (qviNameObj(tx.defaultDatabase(), "first", first) != 1) return fail("cannot name the first reading");
  if (!tx.commit()) return fail("commit");
  std::printf("stored %d readings in %s (page size %u)\n", count, fed.directory().c_str(), fed.pageSize());
  return 0;
}

// Reads everything back, read-only.
int readBack(const std::string& dir) {
  qvFederation::Options existing;
  existing.create = false;
  qvFederation fed = qvFederation::open(dir, existing);
  if (!fed.isOpen()) return fail("cannot open the federation");
  qvTransaction tx(fed, qvTransaction::read);
  qviHandle<qvContObj> box;
  if (box.lookupObj(tx.defaultDatabase(), "readings", qvReadMode) != 1) return fail("no container \"readings\"");
  long n = 0, links = 0;
  double sum = 0;
  int stations[7] = {};
  qviItr<Reading> it;
  it.scan(box, qvReadMode);
  while (it.next()) {
    ++n;
    sum += it->value;
    links += it->follows.size();
    ++stations[it->station];
  }
  qviHandle<Reading> first;
  first.lookupObj(tx.defaultDatabase(), "first", qvReadMode);
  std::printf("process %d read %ld objects of class \"%s\" from container \"%s\" (%ld objects)\n", int(getpid()), n,
              first != 0 ? first->qvGetTypeName() : "?", box->name(), box->objectCount());
  std::printf("  values sum to %.1f; %ld references between readings\n", sum, links);
  std::printf("  readings per station:");
  for (int s : stations) std::printf(" %d", s);
  std::printf("\n  an update in this read-only transaction is refused: %s\n",
              first.update() == 0 && qvLastSignal().error == qvieReadOnly ? "yes" : "no");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--read") return readBack(argv[2]);
  std::string dir = argc > 1 ? argv[1] : "./demo.qvfd";
  int count = argc > 2 ? std::atoi(argv[2]) : 300;
  if (count < 1) count = 1;
  if (int rc = store(dir, count)) return rc;
  std::fflush(stdout);
  // A new program image opens the federation afresh: an environment never
  // crosses a fork.
  pid_t pid = fork();
  if (pid == 0) {
    execl("/proc/self/exe", argv[0], "--read", dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
