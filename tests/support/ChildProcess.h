// Running a check in a child process, so that a test can read back what its
// process committed the way another program would. The caller closes its
// federation first: nothing of it may cross fork().
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "qv.h"

// Runs `body` in a child process and answers its exit status (0: passed),
// -1 when the child could not be started or waited for, 128 when it did
// not exit normally.
inline int inChild(const std::function<int()>& body) {
  std::fflush(nullptr);  // buffered output is not written twice
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Runs `check` in a child process that opens the federation at `path`
// itself, in a read-only transaction; true when it answered true.
inline bool checkInChild(const std::string& path, const std::function<bool()>& check) {
  return inChild([&] {
    int status = 1;
    {
      qvFederation child = qvFederation::open(path);
      qvTransaction rtx(child, qvTransaction::read);
      if (rtx.isActive() && check()) status = 0;
    }
    return status;
  }) == 0;
}
