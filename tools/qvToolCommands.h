// The commands of qvtool. Each runs in the thread's current read-only
// transaction, prints its findings on standard output and answers the exit
// status; none changes the federation.
#pragma once

#include <string>
#include <vector>

#include "qvToolCatalogue.h"

enum qvToolStatus : int {
  qvToolOk = 0,
  qvToolViolations = 1,  // check found a broken invariant
  qvToolUsage = 2,       // bad arguments, not a federation, no such collection
  qvToolUnchecked = 3,   // a collection could not be checked (an unknown comparator class)
  qvToolDamaged = 4,     // a record refused to load, or the inspection crashed or ran out of time
};

// Databases, containers and the collections in them.
int qvToolList(const std::string& directory);
// The shape of one collection: depth, nodes, fill and containers of a tree;
// statistics(), bucket fill and chain lengths of a hashed collection.
int qvToolShow(const qvToolCollection& collection);
// The invariant checkers on each collection; qvToolViolations when one fails.
int qvToolCheck(const std::vector<qvToolCollection>& collections);
// Every record read, every reference of the library's objects followed,
// every checker run, and the structure no collection reaches (a warning).
int qvToolVerify();
// A Graphviz picture of one (small) collection.
int qvToolDot(const qvToolCollection& collection);

// `qvtool upgrade` (qvToolUpgrade.cpp), which writes and so runs apart
// from the read-only commands: whether the command line asks for it, and
// the whole command.
bool qvToolIsUpgrade(int argc, char** argv);
int qvToolUpgrade(int argc, char** argv);

// Prints "qvtool: <what>" on standard error and answers qvToolUsage.
int qvToolRefuse(const std::string& what);
// Prints "qvtool: damaged: <what>" on standard error and answers qvToolDamaged.
int qvToolDamage(const std::string& what);
// The worse of two statuses: damage, then a violation, then a collection
// left unchecked, then done.
int qvToolWorse(int a, int b);
