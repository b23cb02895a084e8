/*
 * Forks a child to run the inspection and turns the way it ended into a tool status. The parent
 * polls until the child ends or the time limit passes, and past the limit it kills the child and
 * reports damage. A child that exits by itself passes its own status through unchanged.
 */
#include "qvToolContain.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "qvToolCommands.h"

namespace {

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Waits for `pid` for at most `seconds` (0: for ever); true with its wait
// status when it ended.
bool waitFor(pid_t pid, unsigned seconds, int& status) {
  // The monotonic clock keeps the limit right when the system time is changed meanwhile.
  const double deadline = now() + seconds;
  long pause = 1000000;  // nanoseconds, growing to 50 ms
  for (;;) {
    // Without a limit the call blocks, so the deadline and the pauses below are used only with
    // one.
    const pid_t r = waitpid(pid, &status, seconds == 0 ? 0 : WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return false;
    if (r == 0) {
      if (now() >= deadline) return false;
      const timespec t{0, pause};
      nanosleep(&t, nullptr);
      // Short inspections are noticed quickly: the pauses run 1, 2, 4 and so on to 64 ms, where
      // doubling stops.
      if (pause < 50000000) pause *= 2;
    }
  }
}

}  // namespace

int qvToolContained(const std::function<int()>& inspect, unsigned seconds) {
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t pid = fork();
  if (pid < 0) return qvToolRefuse(std::string("cannot start the inspection: ") + std::strerror(errno));
  if (pid == 0) {
    const int status = inspect();
    std::fflush(nullptr);
    // Leaves without running the exit handlers and static destructors inherited from the parent,
    // hence the explicit flush before it.
    _exit(status);
  }
  int status = 0;
  if (!waitFor(pid, seconds, status)) {
    kill(pid, SIGKILL);
    // Collects the killed child, which would otherwise remain as a zombie.
    waitpid(pid, &status, 0);
    return qvToolDamage("the inspection was still running after " + std::to_string(seconds) +
                        " s and was stopped: a damaged structure may lead it round in a circle "
                        "(--time-limit sets the limit)");
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return qvToolDamage("the inspection died of signal " + std::to_string(sig) + " (" + strsignal(sig) +
                      "): the storage engine met a page it cannot read");
}
