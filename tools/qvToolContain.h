// Runs an inspection in a child process, so that a damaged file that makes
// the storage engine crash or loop is reported rather than taking qvtool
// down with it.
//
// The engine does not checksum its own pages: a damaged page may make it
// fail an assertion, fault on a wild pointer, or walk in a circle. The
// child is forked before any federation is opened (nothing of one crosses
// the fork), runs `inspect` and exits with its status. A child that dies
// by a signal or outlives the time limit is reported on standard error as
// "qvtool: damaged: ..." and answers qvToolDamaged.
#pragma once

#include <functional>

// Runs `inspect` in a child process and answers its exit status, or
// qvToolDamaged when it died by a signal or was still running after
// `seconds` (0: no limit), when it is killed. qvToolUsage when no child
// could be started.
int qvToolContained(const std::function<int()>& inspect, unsigned seconds);
