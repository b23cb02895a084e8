// Fault injection for tests. State is per thread: a test arms the faults of
// the thread that runs the operations.
#include "qv/qvFault.h"

#include <vector>

#include "qvFaultState.h"
#include "qv/qvSignal.h"

namespace qvi_detail {

constinit thread_local bool tFaultArmed __attribute__((tls_model("initial-exec"))) = false;
constinit thread_local FaultCounters tFaultCalls __attribute__((tls_model("initial-exec")));

namespace {

struct ObjectFault {
  qvId id;
  unsigned ops;
};

struct FaultPlan {
  unsigned nthOps = 0;
  // Matching calls left up to and including the refused one; 0 when no such fault is armed.
  long nthLeft = 0;
  std::vector<ObjectFault> objects;
  bool fired = false;
};
thread_local FaultPlan tPlan;

// Runs after every change of the plan. Adding an object fault therefore zeroes calls() and fired()
// too, but leaves a running countdown where it is.
void rearm() {
  tFaultArmed = tPlan.nthLeft > 0 || !tPlan.objects.empty();
  tFaultCalls = FaultCounters();
  tPlan.fired = false;
}

bool objectRefused(qvFault::Op op, const qvId& id, const qvId& container) {
  for (const ObjectFault& f : tPlan.objects)
    if ((f.ops & op) && (f.id == id || (!container.isNull() && f.id == container))) return true;
  return false;
}

}  // namespace

bool faultFires(qvFault::Op op, const qvId& id, const qvId& container) {
  bool fire = false;
  // Only calls of the chosen kinds count down: after refuseNth(update, 2) the first update leaves
  // 1, the second reaches 0 and is refused, and the countdown stays spent.
  if (tPlan.nthLeft > 0 && (tPlan.nthOps & op) && --tPlan.nthLeft == 0) fire = true;
  if (!fire) fire = objectRefused(op, id, container);
  // The countdown may just have ended; without object faults, later calls then skip this function.
  tFaultArmed = tPlan.nthLeft > 0 || !tPlan.objects.empty();
  if (!fire) return false;
  tPlan.fired = true;
  const char* what = op == qvFault::open ? "open" : op == qvFault::update ? "update" : "creation";
  qvSignal(1, qvieFaultInjected, id, std::string(what) + " refused by an armed fault");
  return true;
}

}  // namespace qvi_detail

using namespace qvi_detail;

namespace qvFault {

void refuseNth(unsigned ops, long k) {
  tPlan.nthOps = ops;
  // Zero or a negative k cancels the countdown; object faults stay.
  tPlan.nthLeft = k > 0 ? k : 0;
  rearm();
}

void refuseObject(const qvId& id, unsigned ops) {
  tPlan.objects.push_back({id, ops});
  rearm();
}

void clear() {
  tPlan = FaultPlan();
  rearm();
}

bool fired() { return tPlan.fired; }

// Includes refused calls, since refused() counts before it consults the plan.
long calls(unsigned ops) {
  long n = 0;
  if (ops & open) n += tFaultCalls.open;
  if (ops & update) n += tFaultCalls.update;
  if (ops & create) n += tFaultCalls.create;
  return n;
}

}  // namespace qvFault
