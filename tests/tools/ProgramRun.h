// Runs a program as a subprocess and collects its exit status and output.
//
// The child is started with posix_spawn, which execs at once: a federation
// the test holds open is never used across the fork.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

struct ProgramRun {
  int status = -1;  // the exit status; -1 when it did not exit normally
  int signal = 0;    // the signal that ended it, 0 when none
  bool timedOut = false;  // still running at the time limit, and killed
  std::string out;
  std::string err;

  // The lines of standard error.
  std::vector<std::string> errLines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits for `pid` at most `seconds` (0: for ever); kills it when it runs
// longer. Answers waitpid's status.
inline int waitWithin(pid_t pid, unsigned seconds, bool& timedOut) {
  int wstatus = 0;
  timespec start{}, now{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    const pid_t r = waitpid(pid, &wstatus, seconds == 0 ? 0 : WNOHANG);
    if (r == pid || r < 0) return wstatus;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec >= long(seconds)) {
      timedOut = true;
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      return wstatus;
    }
    const timespec pause{0, 2000000};
    nanosleep(&pause, nullptr);
  }
}

// Runs `args` (args[0] is the program) with its output sent to files in
// `scratch`, a directory that exists; kills it after `seconds` (0: no limit).
inline ProgramRun runProgram(const std::vector<std::string>& args, const std::string& scratch,
                             unsigned seconds = 0) {
  const std::string outPath = scratch + "/stdout", errPath = scratch + "/stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ProgramRun run;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  const int wstatus = waitWithin(pid, seconds, run.timedOut);
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) run.signal = WTERMSIG(wstatus);
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  return run;
}
