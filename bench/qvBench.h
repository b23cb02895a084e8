// The benchmark harness: workloads register themselves, the program lists
// them, runs them in one process and prints one line per figure:
//
//   bench <group> <workload> n=<N> <name>=<value> ...
//
// A workload file:
//
//   static void treesetAdd(qvBench::Context& ctx) { ... ctx.line("treeset", "add", {{"ns_per_op", x}}); }
//   QV_BENCH_WORKLOAD(treeset_add, "add N elements to a tree set, one transaction", treesetAdd)
//
// Time with qvBench::Stopwatch; compare with the peers in qvPeers.h (raw
// LMDB, SQLite) in the same run; report memory with qvBench::MemoryPeak.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace qvBench {

struct Context {
  long n = 1000000;            // the problem size
  std::string scratch;          // a directory for this workload, removed afterwards
  uint64_t seed = 42;
  size_t mapSize = size_t(256) << 30;  // QV_BENCH_MAP_GIB overrides (valgrind wants less)

  // A fresh directory path inside `scratch` (not created).
  std::string path(const std::string& name) const { return scratch + "/" + name; }
  // Prints "bench <group> <workload> n=<N> k=v ...".
  void line(const std::string& group, const std::string& workload,
            const std::vector<std::pair<std::string, double>>& figures) const;
  // 0..n-1 shuffled with the context's seed.
  std::vector<uint64_t> shuffled(long count) const;
};

struct Workload {
  const char* name;
  const char* description;
  void (*run)(Context&);
};

// Registers a workload (static initialisation); answers true.
bool registerWorkload(const Workload& w);
const std::vector<Workload>& workloads();

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  // Nanoseconds per operation for `ops` operations since construction.
  double nsPer(long ops) const { return ops > 0 ? seconds() * 1e9 / double(ops) : 0; }

 private:
  std::chrono::steady_clock::time_point start_;
};

// The peak of this process's resident memory while it lives: RssAnon
// (private memory: heap, stacks) sampled by a background thread every few
// milliseconds, and the kernel's peak of all resident memory (VmHWM, reset
// when sampling starts).
class MemoryPeak {
 public:
  MemoryPeak();
  ~MemoryPeak();
  MemoryPeak(const MemoryPeak&) = delete;
  MemoryPeak& operator=(const MemoryPeak&) = delete;
  double rssAnonMiB() const;  // peak so far
  double rssMiB() const;      // peak so far
  // Prints "bench <group> memory n=<N> rss_anon_mib=<x> rss_mib=<y>".
  void report(const Context& ctx, const std::string& group) const;

 private:
  struct State;
  State* state_;
};

// RssAnon / VmRSS of this process now, in KiB.
long rssAnonKiB();
long rssKiB();

}  // namespace qvBench

#define QV_BENCH_WORKLOAD(id, description, fn) \
  static const bool qvBenchRegistered_##id [[maybe_unused]] = ::qvBench::registerWorkload({#id, description, fn});
