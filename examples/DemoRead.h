// The reading side of the demo: opens the federation read-only in a process
// of its own, finds the collections by name, asks them questions whose
// answers the plan knows, walks them, prints the hashed collections'
// statistics() and runs the invariant checkers.
#pragma once

#include "DemoPlan.h"

// 0 when every answer and every check is right; 1 otherwise, after saying
// what was wrong.
int demoRead(const DemoPlan& plan);
