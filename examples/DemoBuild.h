// The building side of the demo: a fresh federation with the records and the
// five collections of the plan, committed.
#pragma once

#include "DemoPlan.h"

// Recreates plan.directory (refusing a directory that holds anything but a
// federation), builds everything and commits. 0 on success; 1 with a line
// on stderr otherwise.
int demoBuild(const DemoPlan& plan);
