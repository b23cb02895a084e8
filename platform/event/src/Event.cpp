#include "Event/Event.h"

#include <algorithm>

#include "Event/IdentifiableVisitor.h"

namespace {

// Replaces what `held` owns by `given`, unless they are the same object:
// resetting a unique_ptr to its own pointer would delete what it then holds.
template <typename T>
void takeOver(std::unique_ptr<T>& held, T* given) {
  if (held.get() != given) held.reset(given);
}

}  // namespace

Event::Event() = default;

Event::~Event() = default;

void Event::set(EventID* id, EventType* type) {
  takeOver(m_id, id);
  takeOver(m_type, type);
}

bool Event::add_root(IdentifiableStructure* root) {
  if (root == nullptr) return false;
  const bool held = std::any_of(m_roots.begin(), m_roots.end(),
                                [root](const auto& r) { return r.get() == root; });
  if (held) return false;
  m_roots.emplace_back(root);
  return true;
}

void Event::accept(IdentifiableVisitor& visitor) {
  // By index: a visitor may add roots as it goes, which would invalidate an
  // iterator; the added ones are visited too.
  for (std::size_t i = 0; i < m_roots.size(); ++i) m_roots[i]->accept(visitor);
}

unsigned long Event::run_number() const { return m_id ? m_id->run_number() : 0; }

unsigned long Event::event_number() const { return m_id ? m_id->event_number() : 0; }
