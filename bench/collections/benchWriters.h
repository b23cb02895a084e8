// Writer processes for the server workloads: each forked writer adds its
// own elements to a tree set of its own, so that what the figures show is
// how writers scale when they never meet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qv.h"

namespace benchCollections {

// Wall seconds for one writer process per entry of `dbs`, all started at
// once: each opens the federation at `location` with `options` and adds
// `count` new elements to a new tree set (capacity 64) in a new container
// of that database (0: the default database), in transactions of 1000.
// Negative when a writer failed.
double writersSeconds(const std::string& location, const qvFederation::Options& options,
                      const std::vector<uint16_t>& dbs, long count);

}  // namespace benchCollections
