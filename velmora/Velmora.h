// Velmora: a data object that owns one event, so that the event can live in
// the framework's transient data store, and forwards run number, event
// number, root registration and visitor access to it.
//
// The data store manages a Velmora like any DataObject (addRef/release; the
// last release deletes it), and deleting a Velmora deletes its event. The
// event must therefore have been created with new and must not be deleted by
// anyone else.
//
// A Velmora may be built around a null event. It then forwards nothing:
// run_number() and event_number() answer 0, set() and accept() do nothing,
// and add_root() does not take its element over (the caller still owns it).
//
// Not copyable (a copy would delete the event a second time). Not thread-safe.
#pragma once

#include "Event/Event.h"
#include "GaudiKernel/ClassID.h"
#include "GaudiKernel/DataObject.h"

class IdentifiableVisitor;

// The class identifier of Velmora: 2493.
extern const CLID& CLID_Velmora;

class Velmora : public DataObject {
 public:
  // Both forms take ownership of the event (see above); the data object's
  // name is empty. Explicit, so that an event never turns into a wrapper,
  // and is deleted with it, by an implicit conversion.
  explicit Velmora(Event& anEvt);
  explicit Velmora(Event* anEvt);

  // --- DataObject operations replaced here ---------------------------------------
  // Deletes the event, if any.
  ~Velmora() override;
  // CLID_Velmora.
  const CLID& clID() const override;

  // CLID_Velmora.
  static const CLID& classID();

  // The wrapped event (null if none); ownership stays with the wrapper.
  Event* get_event() const;
  // Stamps the event as a simulated event with the given numbers: hands it a
  // new EventID(run_number, event_number) and a new EventType holding exactly
  // EventType::IS_SIMULATION, which the event owns from then on (it deletes
  // the pair it held before). The numbers are kept as unsigned long and read
  // back unchanged by run_number() and event_number().
  void set(int run_number, int event_number);
  // Registers `element` as a root of the event, which takes it over; a null
  // element or one already registered is not taken over (Event::add_root).
  void add_root(IdentifiableStructure* element);
  // Lets the event's roots accept `visitor`.
  void accept(IdentifiableVisitor& visitor);
  // The event's run and event numbers; 0 when the event has none.
  int run_number() const;
  int event_number() const;

 private:
  Event* m_event;
};
