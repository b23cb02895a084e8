// Fault injection inside the runtime: every open, update and creation asks
// refused() first. Unarmed, that is a counter increment and one branch.
#pragma once

#include "qv/qvFault.h"
#include "qv/qvId.h"

namespace qvi_detail {

struct FaultCounters {
  long open = 0, update = 0, create = 0;
};
extern constinit thread_local bool tFaultArmed __attribute__((tls_model("initial-exec")));
extern constinit thread_local FaultCounters tFaultCalls __attribute__((tls_model("initial-exec")));

bool faultFires(qvFault::Op op, const qvId& id, const qvId& container);

// Counts the call and answers whether an armed fault refuses it (with the
// qvieFaultInjected signal). `container` is the container a creation goes
// to (null for other calls).
inline bool refused(qvFault::Op op, const qvId& id, const qvId& container = qvId()) {
  switch (op) {
    case qvFault::open: ++tFaultCalls.open; break;
    case qvFault::update: ++tFaultCalls.update; break;
    default: ++tFaultCalls.create; break;
  }
  return tFaultArmed && faultFires(op, id, container);
}

}  // namespace qvi_detail
