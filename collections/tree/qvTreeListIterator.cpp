#include "tree/qvTreeListIterator.h"

#include "tree/qvTreeList.h"

namespace {

// The base iterator takes the tree by reference; a temporary typed handle
// lives until the base constructor has read it.
qviHandle<qvBTree>& asTree(qviHandle<qvBTree>&& tree) { return tree; }

}  // namespace

qvTreeListIterator::qvTreeListIterator(qviHandle<qvTreeList>& list)
    : qvTreeIterator(asTree(qviHandle<qvBTree>(list))) {}

qvTreeListIterator::~qvTreeListIterator() = default;

bool qvTreeListIterator::goTo(const void* key) {
  return key != nullptr && goTo(*static_cast<const qviHandle<qvObj>*>(key));
}

bool qvTreeListIterator::goTo(const qviHandle<qvObj>& element) {
  qviRef<qvObj> e;
  while (nextElement(e))
    if (e == element) return true;
  return false;
}

bool qvTreeListIterator::nextElement(qviRef<qvObj>& e) {
  if (!hasNext()) return false;
  const qvId leaf = node.id();
  const int32_t at = nodeIndex;
  e = next(0);
  if (e != 0) return true;
  // next() answers null for a null element and when it could not read:
  // either before moving (the position is unchanged), or the element it
  // moved to, which currentP then tells from a null one.
  if (node.id() == leaf && nodeIndex == at) return false;
  const qviRef<qvObj>* here = currentP(0);
  if (here == &nullQvObjRef) return false;
  e = *here;
  return true;
}

bool qvTreeListIterator::moveCurrentTo(const qviHandle<qvObj>& target) {
  qviHandle<qvUnsortedArray> a = leafArray(1);
  if (a == 0 || nodeIndex < 0 || nodeIndex > a->lastIndex()) return false;
  qviHandle<qvObj> moved(a->at(nodeIndex));
  if (moved == 0 || moved.move(target) != 1) return false;
  // The array was opened for update before the move, so storing the new
  // identifier cannot be refused after the object has changed it.
  (*a)[nodeIndex] = qviRef<qvObj>(moved);
  return true;
}

bool qvTreeListIterator::set(const qviHandle<qvObj>& element) {
  if (node == 0 || !node.isValid()) return false;
  qviHandle<qvUnsortedArray> a = leafArray(0);
  if (a == 0 || nodeIndex < 0 || nodeIndex > a->lastIndex()) return false;
  return a->atPut(nodeIndex, qviRef<qvObj>(element)) == 1;
}

bool qvTreeListIterator::goTo(unsigned int, qvKeyFunction) { return false; }

bool qvTreeListIterator::goTo(jobject&, jobject&, JNIEnv*) { return false; }
