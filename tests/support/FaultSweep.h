// The fault-sweep driver of the collections' tests. For k = 1, 2, 3 ... a run
// of changes is made in a transaction of its own with the runtime refusing
// the k-th open, update or creation; the run's checks follow with nothing
// refused, and the transaction is aborted. The sweep stops at the first run
// that completes with no refusal fired, or at the first failure.
//
// FaultSweepTest<Base> adds the driver to a collection test's fixture Base,
// which starts an update transaction into `tx` with `begin()` and commits it
// with `commit()`.
#pragma once

#include <gtest/gtest.h>

#include "qv.h"

template <class Base>
class FaultSweepTest : public Base {
 protected:
  // One run with the k-th call refused: begins a transaction and calls
  // `run(refused)`, where `refused(change)` calls `change()` with the
  // refusal armed and disarms it before returning, so that what `run` does
  // after it (its checks) runs unrefused; then commits the transaction when
  // `keep`, aborts it otherwise. Answers whether the refusal fired.
  template <class Run>
  bool runRefusing(long k, bool keep, Run&& run) {
    this->begin();
    bool fired = false;
    run([&](auto&& change) {
      qvFault::refuseNth(qvFault::all, k);
      change();
      fired = qvFault::fired();
      qvFault::clear();
    });
    if (keep) {
      this->commit();
    } else {
      this->tx->abort();
      this->tx.reset();
    }
    return fired;
  }

  // The sweep: `attempt(k)` (a run made with runRefusing, answering whether
  // its refusal fired) for k = 1, 2, 3 ... until a run meets no refusal or
  // the test has failed. Expects more than `atLeast` refused runs: fewer
  // means the run did too little to meet the structure's changes. Answers
  // the k of the last run.
  template <class Attempt>
  long sweepRefusals(Attempt&& attempt, long atLeast, long upTo = 200000) {
    long k = 1;
    for (; k < upTo; ++k)
      if (!attempt(k) || ::testing::Test::HasFailure()) break;
    EXPECT_GT(k, atLeast) << "the runs met few refusals";
    return k;
  }
};
