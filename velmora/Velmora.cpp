/*
 * Forwards calls to one owned event, with each forwarding method checking for a null event first.
 */
#include "Velmora.h"

#include "Event/EventID.h"
#include "Event/EventType.h"

namespace {
constexpr CLID kVelmoraId = 2493;
}

// Bound to a compile-time constant, so the reference is already valid while static initializers in
// other source files run.
const CLID& CLID_Velmora = kVelmoraId;

Velmora::Velmora(Event& anEvt) : DataObject(""), m_event(&anEvt) {}

Velmora::Velmora(Event* anEvt) : DataObject(""), m_event(anEvt) {}

// Deleting a null pointer does nothing, so an empty wrapper needs no check here.
Velmora::~Velmora() { delete m_event; }

const CLID& Velmora::clID() const { return classID(); }

const CLID& Velmora::classID() { return CLID_Velmora; }

Event* Velmora::get_event() const { return m_event; }

void Velmora::set(int run_number, int event_number) {
  // Leaving before the two allocations below matters: without an event, nothing would take
  // ownership of them.
  if (m_event == nullptr) return;
  auto* type = new EventType();
  type->add_type(EventType::IS_SIMULATION);
  // Through unsigned long the int converts both ways without loss, so a
  // negative number reads back as itself.
  m_event->set(new EventID(static_cast<unsigned long>(run_number), static_cast<unsigned long>(event_number)), type);
}

void Velmora::add_root(IdentifiableStructure* element) {
  if (m_event != nullptr) m_event->add_root(element);
}

void Velmora::accept(IdentifiableVisitor& visitor) {
  if (m_event != nullptr) m_event->accept(visitor);
}

// Narrowing undoes the widening in set(): -1 is stored as the largest unsigned long and comes back
// as -1.
int Velmora::run_number() const { return m_event ? static_cast<int>(m_event->run_number()) : 0; }

int Velmora::event_number() const { return m_event ? static_cast<int>(m_event->event_number()) : 0; }
