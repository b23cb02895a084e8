/*
 * Makes room for both elements first, then stores them in order.
 */
#include "hash/qvHashChain.h"

qvHashChain::qvHashChain(const qviRef<qvObj>& placed, const qviRef<qvObj>& occupant) {
  if (!elements.resize(2)) return;
  elements.elem(0) = placed;
  elements.elem(1) = occupant;
}
