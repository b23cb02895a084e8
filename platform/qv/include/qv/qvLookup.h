// Named look-up.
//
// A name is unique within its scope: an object, container, database or the
// federation. Databases are named in the federation, containers in their
// database (both by creation); any object can be given a name in any scope.
#pragma once

#include <cstddef>

#include "qv/qvHandle.h"

// The longest name a scope can hold, in bytes: the engine's key limit less
// the scope's identifier. Longer names are refused when given (a signal,
// qvieBadArgument), by qviNameObj and by container and database creation.
constexpr size_t qvMaxNameBytes = 503;

// Looks up `name` in `scope` for an object whose type is a kind of `typeN`.
// On success `out` designates it, opened in `mode` (0: not opened), and the
// answer is 1; 0 when no such name exists, the object is not of that type, or
// the open is refused. Damage is 0 with a signal, never a quiet "no such
// name": a read of the names that fails (qvieStorage), a name's record or
// the named object's record damaged (qvieBadRecord).
int qviLookupObj(int typeN, const qviHandle<qvObj>& scope, const char* name, qvMode mode,
                 qviHandle<qvObj>& out);

// Whether `name` in `scope` designates an object whose type is a kind of `typeN`.
bool qviExist(int typeN, const qviHandle<qvObj>& scope, const char* name);

// Names `obj` `name` in `scope`. 1 on success; 0 when the name is taken in
// that scope (qvieNameTaken), longer than qvMaxNameBytes (qvieBadArgument),
// `scope` or `obj` designates nothing (qvieNoObject), either handle is
// null, or outside an update transaction.
int qviNameObj(const qviHandle<qvObj>& scope, const char* name, const qviHandle<qvObj>& obj);

// Removes a name from `scope`; 1 when it existed.
int qviUnnameObj(const qviHandle<qvObj>& scope, const char* name);
