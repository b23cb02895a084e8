// Error signalling: the handler in force and the per-thread last signal.
#include "qv/qvSignal.h"

#include <atomic>

namespace {

thread_local qvSignalInfo tLastSignal;

void defaultHandler(const qvSignalInfo&) {}

std::atomic<qvSignalHandler> gHandler{&defaultHandler};

}  // namespace

int qvSignal(int level, qvError error, const qvId& id, const std::string& details) {
  tLastSignal.level = level;
  tLastSignal.error = error;
  tLastSignal.id = id;
  tLastSignal.details = details;
  // The handler gets a copy so that a handler raising a signal of its own
  // cannot change what it is reading.
  qvSignalInfo info = tLastSignal;
  gHandler.load(std::memory_order_acquire)(info);
  return error;
}

qvSignalHandler qvSetSignalHandler(qvSignalHandler handler) {
  qvSignalHandler previous = gHandler.exchange(handler ? handler : &defaultHandler, std::memory_order_acq_rel);
  return previous == &defaultHandler ? nullptr : previous;
}

const qvSignalInfo& qvLastSignal() { return tLastSignal; }

void qvClearSignal() { tLastSignal = qvSignalInfo(); }

void qvThrowException(qvError error, const std::string& details) {
  qvSignal(3, error, qvId(), details);
  throw qvException(error, details);
}

