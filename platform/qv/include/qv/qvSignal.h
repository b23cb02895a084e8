// Error signalling of the object store runtime.
//
// The runtime reports its own errors through qvSignal(level, error, id,
// details). The handler in force decides what happens; the default handler
// keeps the last signal where qvLastSignal() reads it and prints nothing.
// Where the caller cannot go on at all (operator-> on an object that cannot
// be brought into memory), the runtime calls qvThrowException, which throws
// qvException.
//
// Thread-safety: the handler is process-wide; the last signal is per thread.
#pragma once

#include <stdexcept>
#include <string>

#include "qv/qvId.h"

// Error numbers. The three qvieVArray* errors are the level-2 signals of
// variable-size arrays; the others are the runtime's own.
enum qvError : int {
  qvieNone = 0,
  qvieVArraySizeZero = 1,   // index into an array of size 0
  qvieVArrayBound = 2,      // index past the end; details: last valid index, index given
  qvieUpdateVArray = 3,     // array written or resized without update()
  qvieNoTransaction = 10,   // a call that needs a transaction was made outside one
  qvieReadOnly = 11,        // update refused in a read-only transaction
  qvieNoObject = 12,        // the identifier designates nothing
  qvieBadRecord = 13,       // a stored record is corrupt, truncated or foreign
  qvieUnknownType = 14,     // a record's type number is not registered
  qvieTypeTaken = 15,       // a type number registered twice
  qvieFaultInjected = 16,   // refused by an armed fault (tests)
  qvieNotFederation = 17,   // a directory that is not a federation
  qvieStorage = 18,         // the storage engine failed (details: its message)
  qvieIdSpace = 19,         // no identifier left (pages, containers or databases)
  qvieNameTaken = 20,       // a name already used in its scope
  qvieBadArgument = 21,     // an argument the call cannot use
  qvieDamaged = 22,         // a federation whose files are damaged or truncated
  qvieNoSpace = 23,         // no room left: the disk, or the federation's map, is full
  qvieWrongClass = 24,      // an object is not of the class the handle or call expects
  qvieConflict = 25,        // another transaction changed the same data first: commit refused, retry
  qvieClassVersion = 26,    // a record of a class version the program cannot read
};

struct qvSignalInfo {
  int level = 0;
  qvError error = qvieNone;
  qvId id;               // the object concerned, null when none
  std::string details;
};

using qvSignalHandler = void (*)(const qvSignalInfo&);

// Raises a signal: calls the handler in force (the default records it as
// the thread's last signal). Answers the error number.
int qvSignal(int level, qvError error, const qvId& id, const std::string& details);

// Installs a handler (nullptr restores the default); answers the previous one.
// Every handler's signal is also recorded as the last signal.
qvSignalHandler qvSetSignalHandler(qvSignalHandler handler);

// The last signal raised on this thread (level 0 / qvieNone when none since
// the last qvClearSignal()).
const qvSignalInfo& qvLastSignal();
void qvClearSignal();

class qvException : public std::runtime_error {
 public:
  qvException(qvError e, const std::string& what) : std::runtime_error(what), error(e) {}
  qvError error;
};

// Throws qvException with the given error; never returns.
[[noreturn]] void qvThrowException(qvError error, const std::string& details);
