// Shared pieces of the tree list tests: a fixture that makes lists, the
// list's contents with null elements, its leaf fill, the list checker, and a
// read-back in another process.
#pragma once

#include <functional>

#include "btree/qvTreeListChecker.h"
#include "tree/qvList.h"
#include "tree/qvTreeListIterator.h"
#include "treeset_support.h"

class ListTest : public TreeTest {
 protected:
  qviHandle<qvTreeList> newList(int capacity) {
    qviHandle<qvContObj> none;
    return qviHandle<qvTreeList>(static_cast<const qvObj*>(new (tx->defaultContainer()) qvTreeList(capacity, none, none)));
  }
};

// The list's elements in order, null elements included: hasNext() ends the
// walk, and currentP tells a null element from one that could not be read
// (a null address entry then stands for it).
inline std::vector<qvId> listContents(const qviHandle<qvBTree>& list) {
  std::vector<qvId> out;
  std::unique_ptr<qvCollectionIterator> it(list->iterator());
  while (it->hasNext()) {
    it->next(0);
    const qviRef<qvObj>* e = it->currentP(0);
    out.push_back(e == &nullQvObjRef ? qvId(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF) : e->id());
  }
  return out;
}

// The list checker's problems, one per line ("" when sound).
inline std::string listProblems(const qviHandle<qvBTree>& list, bool exclusiveContainers = false) {
  std::string out;
  for (const std::string& p : qvCheckTreeList(list, exclusiveContainers)) out += p + "\n";
  return out;
}

// The used size of every leaf, from the leftmost to the rightmost.
inline std::vector<int> leafFill(const qviHandle<qvBTree>& list) {
  std::vector<int> out;
  for (qviHandle<qvBTree> leaf(list->atFirst()); leaf != 0; leaf = qviHandle<qvBTree>(leaf->next())) {
    qviHandle<qvUnsortedArray> a(leaf->array());
    out.push_back(a.open(qvReadMode) == 1 ? a->usedSize() : -1);
  }
  return out;
}

// The list `listId` in the federation at `path`, read back in another
// process: sound, and holding exactly `expected`.
inline bool readsBackInChild(const std::string& path, const qvId& listId, const std::vector<qvId>& expected) {
  return checkInChild(path, [&] {
    qviHandle<qvTreeList> list(listId);
    return list.open(qvReadMode) == 1 && qvCheckTreeList(list).empty() && listContents(list) == expected &&
           list->size() == int(expected.size());
  });
}
