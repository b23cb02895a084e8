// Fault sweeps: for k = 1, 2, 3 ... the runtime refuses the k-th open,
// update or creation inside a run of list changes (insertions in the middle,
// at the front and at the end, each with its split mode; replacements;
// removals by element and by range), until a run completes with no refusal
// fired. After every run the list is sound and holds exactly what the
// answers say: a refused single change changes nothing, a refused range
// removal keeps the positions below the one it stopped at. One refused run
// is committed and read back in another process.
#include "FaultSweep.h"
#include "treelist_support.h"

namespace {

struct Sweep {
  int capacity;
  int prefill;     // elements in the committed list before each run
  int operations;  // changes a run makes
};

using Model = std::vector<qvId>;

class TreeListFaultSweep : public FaultSweepTest<ListTest>, public ::testing::WithParamInterface<Sweep> {
 protected:
  using Run = std::function<void(qviHandle<qvTreeList>&, Model&)>;

  void prepare(const Sweep& s) {
    qviHandle<qvTreeList> list = newList(s.capacity);
    listId_ = list.id();
    items_ = makeItems(8);
    items_.push_back(qviRef<qvObj>());  // the null element
    // Appends and insertions in the middle, with duplicates and nulls, give
    // full and part-full leaves.
    for (int i = 0; i < s.prefill; ++i) {
      const qviHandle<qvObj> x(item(i));
      const int at = i % 3 == 0 ? int(committed_.size()) / 2 : int(committed_.size());
      ASSERT_EQ(list->add(at, x), 1);
      committed_.insert(committed_.begin() + at, x.id());
    }
    ASSERT_EQ(listProblems(list), "");
    list = qviHandle<qvTreeList>();
    commit();
  }

  const qviRef<qvObj>& item(int i) const { return items_[size_t(i) % items_.size()]; }

  // Runs `run` with the k-th call refused and checks the outcome; the
  // transaction is aborted, or committed with `keep`. Answers whether the
  // refusal fired.
  bool runWithRefusal(long k, const Run& run, bool keep = false) {
    return runRefusing(k, keep, [&](auto refused) {
      Model model = committed_;
      qviHandle<qvTreeList> list(listId_);
      refused([&] { run(list, model); });
      EXPECT_EQ(listProblems(list, true), "") << "refusing call " << k;
      EXPECT_EQ(listContents(list), model) << "refusing call " << k;
      EXPECT_EQ(list->size(), int(model.size())) << "refusing call " << k;
      if (keep) committed_ = model;
    });
  }

  // Sweeps k upward until a run meets no refusal; then commits the run that
  // was refused half way through and reads the list back in another process.
  void sweep(const Run& run) {
    const long k = sweepRefusals([&](long k) { return runWithRefusal(k, run); }, 10);
    if (HasFailure()) return;
    ASSERT_TRUE(runWithRefusal(k / 2, run, true));
    const std::string path = fed.directory();
    fed = qvFederation();  // the child opens the federation itself
    EXPECT_TRUE(readsBackInChild(path, listId_, committed_)) << "refusing call " << k / 2;
  }

  qvId listId_;
  std::vector<qviRef<qvObj>> items_;
  Model committed_;
};

TEST_P(TreeListFaultSweep, MiddleInsertionsLoseNothing) {
  const Sweep s = GetParam();
  prepare(s);
  sweep([&](qviHandle<qvTreeList>& list, Model& model) {
    for (int i = 0; i < s.operations; ++i) {
      const int at = int(model.size()) * (i % 4 + 1) / 5;
      if (list->add(at, qviHandle<qvObj>(item(i))) == 1) model.insert(model.begin() + at, item(i).id());
    }
  });
}

TEST_P(TreeListFaultSweep, PrependsLoseNothing) {
  const Sweep s = GetParam();
  prepare(s);
  sweep([&](qviHandle<qvTreeList>& list, Model& model) {
    for (int i = 0; i < s.operations; ++i)
      if (list->addFirst(qviHandle<qvObj>(item(i))) == 1) model.insert(model.begin(), item(i).id());
  });
}

TEST_P(TreeListFaultSweep, AppendsLoseNothing) {
  const Sweep s = GetParam();
  prepare(s);
  sweep([&](qviHandle<qvTreeList>& list, Model& model) {
    for (int i = 0; i < s.operations; ++i)
      if (list->addLast(qviHandle<qvObj>(item(i))) == 1) model.push_back(item(i).id());
  });
}

TEST_P(TreeListFaultSweep, ReplacementsLoseNothing) {
  const Sweep s = GetParam();
  prepare(s);
  sweep([&](qviHandle<qvTreeList>& list, Model& model) {
    for (int i = 0; i < s.operations; ++i) {
      const int at = (i * 5) % int(model.size());
      if (list->set(at, qviHandle<qvObj>(item(i + 3))) == 1) model[size_t(at)] = item(i + 3).id();
    }
  });
}

TEST_P(TreeListFaultSweep, RemovalsLoseNothing) {
  const Sweep s = GetParam();
  prepare(s);
  sweep([&](qviHandle<qvTreeList>& list, Model& model) {
    // Each element's first occurrence, nulls included: leaves empty and go.
    for (int i = 0; i < s.operations; ++i) {
      const qviHandle<qvObj> x(item(i));
      auto found = std::find(model.begin(), model.end(), x.id());
      if (list->remove(x)) {
        ASSERT_NE(found, model.end());
        model.erase(found);
      }
    }
  });
}

TEST_P(TreeListFaultSweep, RangeRemovalsKeepWhatIsBelowTheStop) {
  const Sweep s = GetParam();
  prepare(s);
  sweep([&](qviHandle<qvTreeList>& list, Model& model) {
    for (int i = 0; i < s.operations / 2 && model.size() > 4; ++i) {
      const int from = int(model.size()) / 3, to = from + 2;
      if (list->removeRange(from, to) == 1) {
        model.erase(model.begin() + from, model.begin() + to + 1);
        continue;
      }
      // Refused: the removals go from `to` down, so some positions from the
      // top of the range may be gone. Nothing else may have changed.
      const Model now = listContents(list);
      const size_t gone = model.size() - now.size();
      ASSERT_LE(gone, 3u);
      model.erase(model.begin() + to + 1 - int(gone), model.begin() + to + 1);
      return;  // the run stops at its first refused change
    }
  });
}

// A refused addAll keeps the elements added before the refusal: a prefix of
// the other list's, in its order, at the place asked for.
TEST_P(TreeListFaultSweep, AddAllKeepsAPrefix) {
  const Sweep s = GetParam();
  prepare(s);
  begin();
  qviHandle<qvTreeList> other = newList(s.capacity);
  Model otherModel;
  for (int i = 0; i < s.operations; ++i) {
    ASSERT_EQ(other->addLast(qviHandle<qvObj>(item(i + 5))), 1);
    otherModel.push_back(item(i + 5).id());
  }
  const qvId otherId = other.id();
  other = qviHandle<qvTreeList>();
  commit();
  for (bool atIndex : {true, false}) {
    sweep([&](qviHandle<qvTreeList>& list, Model& model) {
      qviHandle<qvCollection> source(otherId);
      const int at = atIndex ? int(model.size()) / 2 : int(model.size());
      const size_t before = model.size();
      const bool whole = atIndex ? list->addAll(at, source) : list->addAll(source);
      const size_t added = whole ? otherModel.size() : listContents(list).size() - before;
      ASSERT_LE(added, otherModel.size());
      model.insert(model.begin() + at, otherModel.begin(), otherModel.begin() + long(added));
    });
    if (HasFailure()) return;
    fed = qvFederation::open(dir.location("fed"));
    ASSERT_TRUE(fed.isOpen());
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, TreeListFaultSweep, ::testing::Values(Sweep{2, 8, 3}, Sweep{4, 30, 8}),
                         [](const ::testing::TestParamInfo<Sweep>& i) {
                           return "cap" + std::to_string(i.param.capacity);
                         });

}  // namespace
