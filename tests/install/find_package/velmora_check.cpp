// velmora from its installed package: a wrapper stamps its event and
// answers the numbers back.
#include <cstdio>

#include "Event/Event.h"
#include "Velmora.h"

int main() {
  Velmora wrapper(new Event());
  wrapper.set(7, 42);
  std::printf("velmora: run %d, event %d\n", wrapper.run_number(), wrapper.event_number());
  return wrapper.run_number() == 7 && wrapper.event_number() == 42 && wrapper.clID() == Velmora::classID() ? 0 : 1;
}
