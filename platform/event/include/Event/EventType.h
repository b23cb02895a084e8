// EventType: the set of type codes that describe how an event came about
// (IS_SIMULATION for a simulated event). A new type has no codes.
#pragma once

#include <set>

class EventType {
 public:
  static constexpr unsigned int IS_SIMULATION = 1;

  // Adds `type` to the set; adding a code already present changes nothing.
  void add_type(unsigned int type) { m_types.insert(type); }
  // Whether `type` has been added.
  bool test(unsigned int type) const { return m_types.count(type) != 0; }
  // Every code added, in increasing order.
  const std::set<unsigned int>& types() const { return m_types; }

 private:
  std::set<unsigned int> m_types;
};
