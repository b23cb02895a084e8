// A first program: a tree set and a hash map built in one transaction and
// read back in the next. The README shows this file.
#include <cstdio>

#include "hash/qvHashMap.h"
#include "qv.h"
#include "tree/qvTreeSet.h"

class Note : public qvObj {  // an application's persistent class
  QV_PERSISTENT(Note, qvObj, 1201, "Note")
 public:
  explicit Note(int n) : number(n) {}
  int32_t number = 0;
};
QV_REGISTER_CLASS(Note)

int main(int argc, char** argv) {
  qvFederation fed = qvFederation::open(argc > 1 ? argv[1] : "notes.qvfd");  // created when missing
  if (qvTransaction tx(fed, qvTransaction::update); !qviHandle<qvTreeSet>::exist(tx.defaultDatabase(), "notes", 0)) {
    qviHandle<qvTreeSet> set = new (tx.defaultContainer()) qvTreeSet(64, nullptr, nullptr);  // identity order
    qviHandle<qvHashMap> map = new (tx.defaultContainer()) qvHashMap(31, 1);
    qviHandle<Note> before;
    for (int i = 0; i < 1000; ++i) {
      qviHandle<Note> note = new (tx.defaultContainer()) Note(i);
      set->add(note);
      map->put(note, before);  // each note -> the note made before it
      before = note;
    }
    qviNameObj(tx.defaultDatabase(), "notes", set);
    qviNameObj(tx.defaultDatabase(), "previous", map);
    tx.commit();
  }
  qvTransaction tx(fed, qvTransaction::read);
  qviHandle<qvTreeSet> set;
  qviHandle<qvHashMap> map;
  if (set.lookupObj(tx.defaultDatabase(), "notes", qvReadMode) != 1 ||
      map.lookupObj(tx.defaultDatabase(), "previous", qvReadMode) != 1) return 1;
  qviHandle<Note> last(set->last());  // the greatest identifier: the last note made
  qviHandle<Note> previous(map->get(last));
  std::printf("%d notes; the last is %d, made after %d\n", set->size(), last->number, previous->number);
  return set->size() == 1000 && previous->number == 998 ? 0 : 1;
}
