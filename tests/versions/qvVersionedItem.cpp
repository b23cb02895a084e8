// One persistent class in three versions, chosen with -DVERSION=n, and a
// small program (or, with -DITEM_LIBRARY, a library for `qvtool upgrade
// --load`) that stores, reads and updates its objects through a tree set.
//
//   version 1: number (32 bits), weight, tags (an array)
//   version 2: version 1 with `stamp` appended (default 7): no upgrade code
//   version 3: weight dropped, number widened to 64 bits, an upgrade
//              function reading versions 1 and 2
//
//   PROGRAM store FED N     N items, number i, tags {i, -i}, in a tree set "items"
//   PROGRAM update FED      (version 2 and up) stamp = 10 * number for even numbers
//   PROGRAM read FED N U    reads every item through the set and checks it
//                           (U: whether update has run); exit 0 when right
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "framework/qvCoItr.h"
#include "qv.h"
#include "tree/qvTreeSet.h"

#ifndef VERSION
#error "build with -DVERSION=1, 2 or 3"
#endif

class Item : public qvObj {
  QV_PERSISTENT_VERSION(Item, qvObj, 1301, "Item", VERSION)

 public:
#if VERSION < 3
  explicit Item(int32_t n) : number(n), weight(2 * n) { setTags(); }
  int32_t number = 0;
  int32_t weight = 0;
  qviVArray<int32_t> tags;
#if VERSION == 2
  int64_t stamp = 7;
#endif
#else
  explicit Item(int64_t n) : number(n) { setTags(); }
  int64_t number = 0;
  qviVArray<int32_t> tags;
  int64_t stamp = 7;

  // Versions 1 and 2 had this layout (version 1 without `stamp`).
  struct Before {
    void* dispatch;
    int32_t number;
    int32_t weight;
    void* tags;
    int64_t stamp;
  };
  static bool qvUpgrade(Item& self, const qvOldRecord& old) {
    if (old.version() > 2) return false;
    self.number = old.field<int32_t>(offsetof(Before, number));
    std::vector<int32_t> tags = old.array<int32_t>(offsetof(Before, tags));
    if (!old.setArray(self.tags, tags.data(), tags.size())) return false;
    if (old.version() == 2) self.stamp = old.field<int64_t>(offsetof(Before, stamp));
    return true;
  }
#endif

 private:
  void setTags() {
    tags.resize(2);
    tags[0] = int32_t(number);
    tags[1] = int32_t(-number);
  }
};
QV_REGISTER_CLASS(Item)

#ifndef ITEM_LIBRARY
namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "version %d: %s: %s\n", VERSION, what.c_str(), qvLastSignal().details.c_str());
  return 1;
}

int store(qvFederation& fed, int n) {
  qvTransaction tx(fed, qvTransaction::update);
  qviHandle<qvTreeSet> set = new (tx.defaultContainer()) qvTreeSet(8, nullptr, nullptr);
  for (int i = 0; i < n; ++i) {
    qviHandle<Item> item = new (tx.defaultContainer()) Item(i);
    if (item == 0 || !set->add(item)) return fail("store");
  }
  if (qviNameObj(tx.defaultDatabase(), "items", set) != 1 || !tx.commit()) return fail("commit");
  return 0;
}

// Calls `visit` on every item of the set, opened in `mode`; false at the first refusal.
template <class Visit>
bool eachItem(const qvTransaction& tx, qvMode mode, long& count, Visit visit) {
  qviHandle<qvTreeSet> set;
  if (set.lookupObj(tx.defaultDatabase(), "items", qvReadMode) != 1) return false;
  std::unique_ptr<qvCollectionIterator> it(set->iterator());
  while (it->hasNext()) {
    qviHandle<Item> item(it->next());
    if (item.open(mode) != 1) return false;
    visit(*item.ptr());
    ++count;
  }
  return true;
}

int update(qvFederation& fed) {
#if VERSION >= 2
  qvTransaction tx(fed, qvTransaction::update);
  long count = 0;
  bool ok = eachItem(tx, qvReadMode, count, [](Item& item) {
    if (item.number % 2 == 0 && item.qvUpdate()) item.stamp = 10 * item.number;
  });
  if (!ok || !tx.commit()) return fail("update");
  return 0;
#else
  (void)fed;
  return fail("version 1 has no stamp to update");
#endif
}

int read(qvFederation& fed, long n, bool updated) {
  qvTransaction tx(fed, qvTransaction::read);
  long count = 0, wrong = 0;
  bool ok = eachItem(tx, qvReadMode, count, [&](const Item& item) {
    const int64_t i = item.number;
    bool right = item.tags.size() == 2 && item.tags[0] == i && item.tags[1] == -i;
#if VERSION < 3
    right = right && item.weight == 2 * i;
#endif
#if VERSION >= 2
    right = right && item.stamp == (updated && i % 2 == 0 ? 10 * i : 7);
#endif
    wrong += !right;
  });
  (void)updated;
  if (!ok) return fail("read");
  if (count != n || wrong) {
    std::fprintf(stderr, "version %d: %ld items, %ld wrong\n", VERSION, count, wrong);
    return 1;
  }
  std::printf("version %d read %ld items\n", VERSION, count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  qvFederation fed = qvFederation::open(argv[2]);
  if (!fed.isOpen()) return fail("open");
  const std::string command = argv[1];
  if (command == "store" && argc == 4) return store(fed, std::atoi(argv[3]));
  if (command == "update") return update(fed);
  if (command == "read" && argc == 5) return read(fed, std::atol(argv[3]), std::atoi(argv[4]) != 0);
  return 2;
}
#endif
