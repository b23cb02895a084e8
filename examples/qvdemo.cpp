// qvdemo: builds records and five persistent collections in a federation,
// then reads them back in a second process.
//
//   qvdemo [--count N | N] [DIR]     DIR defaults to ./demo.qvfd, recreated;
//                                    a postgresql:// location keeps its
//                                    federation and recreates the demo's database
//
// The building process commits and closes the federation before it starts
// the reader (itself again, with --read): an LMDB environment never crosses
// a fork, and the reader sees only what was committed.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "DemoBuild.h"
#include "DemoRead.h"

namespace {

void usage(FILE* to) {
  std::fprintf(to,
               "usage: qvdemo [--count N | N] [DIR]\n"
               "  builds N records (default 20000) and five collections of them in the\n"
               "  federation DIR (default ./demo.qvfd, recreated), then reads everything\n"
               "  back in a second, read-only process and checks it. DIR may be a\n"
               "  postgresql:// location: there the demo's database is recreated\n");
}

bool isNumber(const char* s) { return *s && std::strspn(s, "0123456789") == std::strlen(s); }

// Parses the arguments into `plan`; `reader` tells the second process.
bool parse(int argc, char** argv, DemoPlan& plan, bool& reader) {
  plan.directory = "demo.qvfd";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--read") {
      reader = true;
    } else if ((a == "--count" || a == "-n") && i + 1 < argc && isNumber(argv[i + 1])) {
      plan.count = std::atoi(argv[++i]);
    } else if (isNumber(argv[i])) {
      plan.count = std::atoi(argv[i]);
    } else if (!a.empty() && a[0] != '-') {
      plan.directory = a;
    } else {
      return false;
    }
  }
  return plan.count >= 1;
}

// Runs this program again as the reader and answers its exit status.
int runReader(const char* self, const DemoPlan& plan) {
  std::fflush(stdout);
  std::fflush(stderr);
  const std::string count = std::to_string(plan.count);
  const pid_t pid = fork();
  if (pid < 0) return std::perror("qvdemo: fork"), 1;
  if (pid == 0) {
    execl(self, self, "--read", "--count", count.c_str(), plan.directory.c_str(), static_cast<char*>(nullptr));
    std::perror("qvdemo: exec");
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  DemoPlan plan;
  bool reader = false;
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    usage(stdout);
    return 0;
  }
  if (!parse(argc, argv, plan, reader)) {
    usage(stderr);
    return 2;
  }
  if (reader) return demoRead(plan);
  if (plan.directory.find("://") == std::string::npos)
    plan.directory = std::filesystem::absolute(plan.directory).lexically_normal().string();
  if (demoBuild(plan) != 0) return 1;
  std::printf("qvdemo: reading them back in another process, read-only\n");
  return runReader("/proc/self/exe", plan);
}
