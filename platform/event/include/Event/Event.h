// Event: one event, with its identifier, its type and the structures (roots)
// registered with it.
//
// The event owns everything it is handed: the identifier and type given to
// set(), and each root given to add_root(). It deletes them when it is
// deleted, and deletes an identifier or type when set() replaces it. All of
// them must therefore have been created with new, and a caller keeps no
// pointer to them that outlives the event (or the next set()).
//
// Not copyable: two events would delete the same parts. Not thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "Event/EventID.h"
#include "Event/EventType.h"
#include "Event/IdentifiableStructure.h"

class IdentifiableVisitor;

class Event {
 public:
  // An event without identifier, type or roots.
  Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  // Deletes the identifier, the type and every root.
  virtual ~Event();

  // Takes over `id` and `type` (either may be null) and deletes the ones held
  // before; one passed in again is kept, not deleted.
  void set(EventID* id, EventType* type);
  // Takes over `root` and appends it to the roots. Answers false, taking
  // nothing over, for a null root or one the event already holds.
  bool add_root(IdentifiableStructure* root);
  // Lets each root accept `visitor`, in the order the roots were added
  // (including roots the visitor adds on the way).
  void accept(IdentifiableVisitor& visitor);

  // The identifier's numbers; 0 while the event has no identifier.
  unsigned long run_number() const;
  unsigned long event_number() const;

  // What the event holds; null when unset. Ownership stays with the event.
  const EventID* id() const { return m_id.get(); }
  const EventType* type() const { return m_type.get(); }
  std::size_t root_count() const { return m_roots.size(); }
  IdentifiableStructure* root(std::size_t index) const { return m_roots.at(index).get(); }

 private:
  std::unique_ptr<EventID> m_id;
  std::unique_ptr<EventType> m_type;
  std::vector<std::unique_ptr<IdentifiableStructure>> m_roots;
};
