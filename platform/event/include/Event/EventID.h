// EventID: the run number and event number that identify an event.
#pragma once

class EventID {
 public:
  EventID(unsigned long run_number, unsigned long event_number)
      : m_run_number(run_number), m_event_number(event_number) {}

  unsigned long run_number() const { return m_run_number; }
  unsigned long event_number() const { return m_event_number; }

 private:
  unsigned long m_run_number;
  unsigned long m_event_number;
};
