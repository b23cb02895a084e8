// The harness: registry, output lines, memory sampling and the program.
#include "qvBench.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace qvBench {

namespace {

// The list is a function-local static, built on the first call, because workloads register from
// static initialisers in other source files and the order between files is unspecified.
std::vector<Workload>& registry() {
  static std::vector<Workload> list;
  return list;
}

// Matches by prefix, so callers pass the colon too; atol then skips the blanks and stops at the
// unit: "RssAnon:   1234 kB" gives 1234. A field that is not found gives 0.
long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
  return 0;
}

}  // namespace

bool registerWorkload(const Workload& w) {
  registry().push_back(w);
  return true;
}
const std::vector<Workload>& workloads() { return registry(); }

void Context::line(const std::string& group, const std::string& workload,
                   const std::vector<std::pair<std::string, double>>& figures) const {
  std::printf("bench %s %s n=%ld", group.c_str(), workload.c_str(), n);
  for (const auto& [name, value] : figures) std::printf(" %s=%.3g", name.c_str(), value);
  std::printf("\n");
  // Flushed at once, so that figures already printed survive a crash in a later workload.
  std::fflush(stdout);
}

// The engine is seeded afresh on each call, so equal counts give equal orders within a run.
// `count` must not be negative.
std::vector<uint64_t> Context::shuffled(long count) const {
  std::vector<uint64_t> v(static_cast<size_t>(count));
  for (long i = 0; i < count; ++i) v[size_t(i)] = uint64_t(i);
  std::shuffle(v.begin(), v.end(), std::mt19937_64(seed));
  return v;
}

long rssAnonKiB() { return statusKiB("RssAnon:"); }
long rssKiB() { return statusKiB("VmRSS:"); }

struct MemoryPeak::State {
  std::atomic<bool> stop{false};
  std::atomic<long> anonPeak{0};
  std::thread sampler;
};

MemoryPeak::MemoryPeak() : state_(new State) {
  malloc_trim(0);  // what earlier workloads freed is not this one's
  std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM
  // The first sample is taken before the thread starts; afterwards only the thread writes
  // anonPeak.
  state_->anonPeak = rssAnonKiB();
  state_->sampler = std::thread([s = state_] {
    while (!s->stop.load()) {
      long now = rssAnonKiB();
      if (now > s->anonPeak.load()) s->anonPeak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
}

MemoryPeak::~MemoryPeak() {
  // The order matters: the thread reads the state until it sees `stop`, so the state may be
  // deleted only after the join, which can wait out one 5 ms sleep.
  state_->stop = true;
  state_->sampler.join();
  delete state_;
}

// Takes a fresh reading as well, so growth since the last sample counts; 2048 KiB gives 2.0.
double MemoryPeak::rssAnonMiB() const { return std::max(state_->anonPeak.load(), rssAnonKiB()) / 1024.0; }
double MemoryPeak::rssMiB() const { return std::max(statusKiB("VmHWM:"), rssKiB()) / 1024.0; }

void MemoryPeak::report(const Context& ctx, const std::string& group) const {
  ctx.line(group, "memory", {{"rss_anon_mib", rssAnonMiB()}, {"rss_mib", rssMiB()}});
}

}  // namespace qvBench

// qvbench [N] [workload ...]: runs every workload (or those named) with size N.
int main(int argc, char** argv) {
  using namespace qvBench;
  Context ctx;
  // Text that is not a number reads as 0 and is raised to 1.
  if (argc > 1) ctx.n = std::max(1L, std::atol(argv[1]));
  // The variable counts GiB: "4" gives 4 << 30 = 4294967296 bytes.
  if (const char* gib = std::getenv("QV_BENCH_MAP_GIB")) ctx.mapSize = size_t(std::atol(gib)) << 30;
  // Without arguments argc is 1, so both ends are argv + 1 and the list is empty, which selects
  // every workload.
  std::vector<std::string> only(argv + std::min(argc, 2), argv + argc);
  std::printf("qvbench: n=%ld; workloads:\n", ctx.n);
  for (const Workload& w : workloads()) std::printf("  %-20s %s\n", w.name, w.description);
  std::fflush(stdout);
  // A writable array, since mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/qvbench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  for (const Workload& w : workloads()) {
    if (!only.empty() && std::find(only.begin(), only.end(), w.name) == only.end()) continue;
    ctx.scratch = std::string(tmpl) + "/" + w.name;
    std::filesystem::create_directories(ctx.scratch);
    w.run(ctx);
    std::filesystem::remove_all(ctx.scratch);
  }
  std::filesystem::remove_all(tmpl);
  return 0;
}
